// The SFTP commands.
#include "sftp/sftp_commands.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "sftp/sftp_events.h"
#include "sftp/sftp_session.h"
#include "sftp/sftp_status.h"
#include "sftp/sftp_wait.h"

namespace {

enum class Command { kMkdir, kRmdir, kRemove, kRename, kSize, kMtime, kExists, kUnknown };

// Compares whole words without regard to case: "mkdir" gives kMkdir, while "MKDIRS" gives
// kUnknown.
Command commandOf(const char* word) {
  static const struct {
    const char* name;
    Command command;
  } names[] = {{"MKDIR", Command::kMkdir},   {"RMDIR", Command::kRmdir}, {"REMOVE", Command::kRemove},
               {"RENAME", Command::kRename}, {"SIZE", Command::kSize},   {"MTIME", Command::kMtime},
               {"EXISTS", Command::kExists}};
  for (const auto& entry : names) {
    if (::strcasecmp(word, entry.name) == 0) return entry.command;
  }
  return Command::kUnknown;
}

unsigned int lengthOf(const char* text) { return static_cast<unsigned int>(std::strlen(text)); }

// One command on the server: the library's outcome; a stat fills `attributes`.
int runCommand(SftpSession& session, Command command, const char* first, const char* second,
               LIBSSH2_SFTP_ATTRIBUTES* attributes, const Deadline& deadline) {
  LIBSSH2_SFTP* sftp = session.sftp;
  // The session is non-blocking, so libssh2 may have to be called again until the server's answer
  // is in. The lambda repeats the call with the same arguments, as libssh2 requires to continue a
  // request it has begun.
  return sftpRetry(session, deadline, [&] {
    switch (command) {
      case Command::kMkdir:
        return libssh2_sftp_mkdir_ex(sftp, first, lengthOf(first), 0755);
      case Command::kRmdir:
        return libssh2_sftp_rmdir_ex(sftp, first, lengthOf(first));
      case Command::kRemove:
        return libssh2_sftp_unlink_ex(sftp, first, lengthOf(first));
      case Command::kRename:
        return libssh2_sftp_rename_ex(
            sftp, first, lengthOf(first), second, lengthOf(second),
            LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
      // SIZE, MTIME and EXISTS all come down to one stat, which follows symbolic links. kUnknown
      // never gets here because sftpCommand turns it away first.
      default:
        return libssh2_sftp_stat_ex(sftp, first, lengthOf(first), LIBSSH2_SFTP_STAT, attributes);
    }
  });
}

// The value a command gives once the server did it.
bool commandValue(Command command, const LIBSSH2_SFTP_ATTRIBUTES& attributes, char* value) {
  if (command == Command::kSize) {
    // The flags tell which fields the server filled in. Without this test a missing size would
    // read as 0 from the zeroed structure and pass for an empty file.
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) == 0) return false;
    std::snprintf(value, kCommandValueRoom, "%llu", static_cast<unsigned long long>(attributes.filesize));
    return true;
  }
  if (command == Command::kMtime) {
    // The same test for the time: a missing one would otherwise come out as "1970-01-01 00:00:00".
    // A real one takes 19 characters and a NUL of the 32 bytes.
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) == 0) return false;
    const std::time_t when = static_cast<std::time_t>(attributes.mtime);
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    std::strftime(value, kCommandValueRoom, "%Y-%m-%d %H:%M:%S", &utc);
    return true;
  }
  // EXISTS gives "1" because its stat succeeded; the commands that only change something give "0".
  std::snprintf(value, kCommandValueRoom, "%s", command == Command::kExists ? "1" : "0");
  return true;
}

// Turns the library's outcome into a result code, and writes `value` only when it returns 0.
std::int32_t commandOn(SftpSession& session, Command command, const char* first, const char* second, char* value) {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int outcome = runCommand(session, command, first, second, &attributes, sftpSessionDeadline(session));
  // Success on the server is not enough for SIZE and MTIME: if the attribute is missing, the
  // command still fails.
  if (outcome == 0) {
    if (commandValue(command, attributes, value)) return 0;
    noteLastError("The server did not say.");
    return kSftpCommandFailed;
  }
  // For EXISTS a missing file is an answer, not an error. Other failures, such as a refused
  // permission, go on to sftpStepFailed, so they are not mistaken for "0".
  if (command == Command::kExists && sftpNoSuchFile(session, outcome)) {
    std::snprintf(value, kCommandValueRoom, "0");
    return 0;
  }
  return static_cast<std::int32_t>(sftpStepFailed(session, outcome, kSftpCommandFailed, kConnectionTimeout));
}

}  // namespace

std::int32_t sftpCommand(std::int32_t number, const char* command, const char* first, const char* second, char* value) {
  // The guard holds the taken session until this function returns, on the early returns too. The
  // number is checked before the command word, so a bad session is reported even when the word is
  // also unknown.
  const SftpSessionGuard session(sftpTake(number));
  if (session.session == nullptr) return kBadSftpSession;
  const Command which = commandOf(command);
  if (which == Command::kUnknown) {
    noteLastError("Unknown SFTP command: MKDIR, RMDIR, REMOVE, RENAME, SIZE, MTIME or EXISTS.");
    return kSftpCommandFailed;
  }
  const std::int32_t result = commandOn(*session.session, which, first, second, value);
  char status[kSftpOperationRoom + 32];
  // The precisions bound the text: 16 + 1 + 280 + 2 characters and at most 11 for the number make
  // 310, which fits the 352 bytes. The second path is not traced.
  std::snprintf(status, sizeof status, "%.16s %.280s: %d", command, first, result);
  reportSftpEvent(session.session->socket, SftpEvent::kOperation, status);
  return result;
}
