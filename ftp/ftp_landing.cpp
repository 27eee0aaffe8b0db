// The size check, the rename of a temporary server file and its removal.
#include "ftp/ftp_landing.h"

#include <cstdio>

#include "ftp/ftp_commands.h"
#include "ftp/ftp_session.h"
#include "ftp/ftp_verify.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {

// FTP's "command not recognised" and "not implemented".
bool unknownCommand(const FtpReply& reply) { return reply.code == 500 || reply.code == 502; }

// One command and its reply: kDone with the reply's code, kTimedOut, kFailed.
Io command(Connection& control, const char* form, const char* name, const PumpLimits& limits, FtpReply* reply) {
  char line[kCommandArea + 8];
  std::snprintf(line, sizeof line, form, name);
  char last[256];
  return ftpAsk(control, line, limits, reply, last);
}

}  // namespace

// `*size` may be read only when `*known` is true: kDone alone says that the control connection
// held, not that the server gave a size.
Io ftpSizeForCheck(Connection& control, const char* name, const PumpLimits& limits, bool* known, std::uint64_t* size) {
  *known = false;
  FtpSessionNotes session;
  // A socket with no session notes is asked all the same, and its reply then decides; only a
  // session noted as lacking SIZE saves the round trip.
  if (ftpSessionOf(control.socket, &session) && !session.features.size) return Io::kDone;
  char line[kCommandArea + 8];
  std::snprintf(line, sizeof line, "SIZE %s", name);
  char last[256];
  FtpReply reply;
  const Io asked = ftpAsk(control, line, limits, &reply, last);
  if (asked != Io::kDone) return asked;
  *known = !unknownCommand(reply) && ftpSizeOf(last, size);
  return Io::kDone;
}

std::int64_t ftpRenameOnto(Connection& control, const char* from, const char* to, const PumpLimits& limits) {
  FtpReply reply;
  // Both steps write the one `reply` outside the lambda, so after a failure it holds the answer
  // that stopped the pair.
  const auto renamed = [&]() -> Io {
    Io step = command(control, "RNFR %s", from, limits, &reply);
    if (step != Io::kDone || reply.code != 350) return step == Io::kDone ? Io::kFailed : step;
    step = command(control, "RNTO %s", to, limits, &reply);
    if (step != Io::kDone || reply.code / 100 != 2) return step == Io::kDone ? Io::kFailed : step;
    return Io::kDone;
  };
  Io outcome = renamed();
  // kFailed covers a refusal and a broken connection alike, so reply.status tells them apart. A
  // refusal in the 400s, such as 450, leaves the target alone.
  if (outcome == Io::kFailed && reply.status == Io::kDone && reply.code / 100 == 5) {
    // Some servers will not rename onto an existing file: the target goes first.
    if (command(control, "DELE %s", to, limits, &reply) == Io::kTimedOut) return kConnectionTimeout;
    // The outcome of DELE is not looked at unless it timed out: this second try decides.
    outcome = renamed();
  }
  if (outcome == Io::kTimedOut) return kConnectionTimeout;
  if (outcome == Io::kDone) return 0;
  char reason[2 * kCommandArea + 64];
  std::snprintf(reason, sizeof reason, "The server did not rename %s onto %s; %s is kept.", from, to, from);
  noteLastError(reason);
  return kStoreFailed;
}

void ftpRemoveTemporary(Connection& control, const char* name, const PumpLimits& limits) {
  // A reply still waiting from the failed store would otherwise be taken for the answer to DELE.
  if (ftpFlushReplies(control, limits.total) == Io::kTimedOut) return;
  FtpReply reply;
  command(control, "DELE %s", name, limits, &reply);
}
