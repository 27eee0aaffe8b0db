// The FTP transfers' attempts: the transfer run once per attempt, the failure judged, the wait
// kept, a broken session opened again, and the next attempt resumed from what arrived.
#include "ftp/ftp_retry.h"

#include <poll.h>

#include "ftp/ftp_session.h"
#include "ftp/ftp_transfers.h"
#include "platform/halt.h"
#include "platform/result_codes.h"
#include "transfer/transfer_receipt.h"

namespace {

// The peer ended the control connection, or it failed: a look that never waits.
bool connectionBroke(int socket) {
  pollfd watched{socket, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&watched, 1, 0) != 1) return false;
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A reply line beginning with 5 to the REST a retry added: the server cannot resume.
bool restartRefused(const TransferReceipt& receipt) { return receipt.command[0] == '\0' && receipt.reply[0] == '5'; }

// Runs `attempt` with the arguments of each attempt until one succeeds, a failure cannot be
// mended or the attempts are used up. `resumable`: later attempts go on from what arrived.
template <typename Attempt>
std::int64_t retrying(const TransferArguments& given, FailureText text, bool resumable, Attempt attempt) {
  if (given.attempts <= 1) return attempt(given);
  const RetryPolicy policy{given.attempts, text};
  const timespec started = monotonicNow();
  // A session's open is kept for the call: one that broke is opened again from it.
  FtpOpenRecord opened;
  const bool reopenable = ftpSessionOpenRecord(given.socket, &opened);
  TransferArguments args = given;
  bool moved = false;  // an attempt moved data: the local or server file holds the call's bytes
  bool reopen = false;
  bool resumed = false;
  std::int64_t result = 0;
  int made = 0;
  while (made < policy.attempts) {
    ++made;
    args.keepTemporary = made < policy.attempts;
    bool broke = false;
    if (reopen) {
      result = ftpReopen(args.socket, opened, args.limits.quiet);
      // The server not there yet, or not taking users yet: worth another attempt.
      broke = result == kConnectFailed || result == kLineNotRead || result == kLineNotSent ||
              result == kFtpConnectionRefused;
      reopen = result != kSuccess;
    }
    if (!reopen) {
      result = attempt(args);
      moved = moved || lastReceipt().bytes > 0;
      broke = result < 0 && connectionBroke(args.socket);
    }
    if (result >= 0 || made == policy.attempts || callHalted()) break;
    // A socket that is no session is the script's own login: it is not opened again.
    if (broke && !reopenable) break;
    // Data added to what the local or server file held before cannot be resumed from there.
    if (resumable && moved && given.append) break;
    const char* reply = reopen ? "" : lastReceipt().reply;
    const bool startOver = !reopen && resumed && restartRefused(lastReceipt());
    if (!startOver && !worthAnotherAttempt(result, reply, broke, args.limits.total)) break;
    const std::int64_t waited =
        waitForAttempt(made + 1, policy, result, args.limits.quiet, args.socket, args.limits.total);
    if (waited != 0) {
      result = waited;
      break;
    }
    reopen = reopen || (broke && reopenable);
    resumed = resumable && moved && !startOver;
    args.resume = given.resume || resumed;
  }
  receiptAttempts(made, started, result);
  return result;
}

}  // namespace

std::int64_t ftpGetRetrying(const TransferArguments& args, FailureText text, const char* serverName,
                            const char* localName) {
  return retrying(args, text, true, [&](const TransferArguments& each) { return ftpGet(each, serverName, localName); });
}

std::int64_t ftpSendRetrying(const TransferArguments& args, FailureText text, const char* serverName,
                             const char* localName) {
  return retrying(args, text, true,
                  [&](const TransferArguments& each) { return ftpSend(each, serverName, localName); });
}

std::int64_t ftpDirRetrying(const TransferArguments& args, FailureText text, const char* type, const char* localName) {
  return retrying(args, text, false, [&](const TransferArguments& each) { return ftpDir(each, type, localName); });
}

std::int64_t ftpListRetrying(const TransferArguments& args, FailureText text, const char* folder,
                             std::vector<ListEntry>* entries) {
  return retrying(args, text, false, [&](const TransferArguments& each) {
    entries->clear();
    return ftpList(each, folder, entries);
  });
}
