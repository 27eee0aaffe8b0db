// The SFTP transfers' attempts: the transfer run once per attempt, the failure judged, the
// wait kept, a broken session opened again under its number, and the next attempt resumed.
#include "sftp/sftp_retry.h"

#include "platform/halt.h"
#include "platform/result_codes.h"
#include "sftp/sftp_open.h"
#include "sftp/sftp_session.h"
#include "transfer/transfer_receipt.h"

namespace {

// The socket a session's events go to in the trace (-1 when it is not open).
int traceSocketOf(std::int32_t number) {
  SftpSession* session = sftpTake(number);
  if (session == nullptr) return -1;
  const int socket = session->socket;
  sftpReturn(session);
  return socket;
}

// Runs `attempt` with the arguments of each attempt until one succeeds, a failure cannot be
// mended or the attempts are used up. `resumable`: later attempts go on from what arrived.
template <typename Attempt>
std::int64_t retrying(const SftpTransferArguments& given, FailureText text, bool resumable, Attempt attempt) {
  if (given.attempts <= 1) return attempt(given);
  const RetryPolicy policy{given.attempts, text};
  const timespec started = monotonicNow();
  // The session's open is kept for the call: one that broke is opened again from it.
  SftpOpenRecord opened;
  const bool reopenable = sftpSessionOpenRecord(given.session, &opened);
  SftpTransferArguments args = given;
  bool moved = false;  // an attempt moved data: the local or server file holds the call's bytes
  bool reopen = false;
  int socket = traceSocketOf(given.session);
  std::int64_t result = 0;
  int made = 0;
  while (made < policy.attempts) {
    ++made;
    args.keepTemporary = made < policy.attempts;
    bool broke = false;
    if (reopen) {
      const std::int32_t number = sftpReopen(given.session, opened);
      result = number == given.session ? 0 : number;
      // The server not there yet, or out of time: worth another attempt.
      broke = result == kSshConnectFailed || result == kConnectionTimeout;
      reopen = result != 0;
      if (!reopen) socket = traceSocketOf(given.session);
    }
    if (!reopen) {
      result = attempt(args);
      moved = moved || lastReceipt().bytes > 0;
      broke = result < 0 && reopenable && !sftpSessionOpen(given.session);
    }
    if (result >= 0 || made == policy.attempts || callHalted()) break;
    if (!reopenable && !sftpSessionOpen(given.session)) break;
    // Data added to what the local or server file held before cannot be resumed from there.
    if (resumable && moved && given.append) break;
    // A refusal from the server (an SFTP status) on a session that stays is not mended by waiting.
    if (!worthAnotherAttempt(result, "", broke, args.limits.total)) break;
    const std::int64_t waited = waitForAttempt(made + 1, policy, result, args.limits.quiet, socket, args.limits.total);
    if (waited != 0) {
      result = waited;
      break;
    }
    reopen = reopen || broke;
    args.resume = given.resume || (resumable && moved);
  }
  receiptAttempts(made, started, result);
  return result;
}

}  // namespace

std::int64_t sftpGetRetrying(const SftpTransferArguments& args, FailureText text, const char* remote,
                             const char* localName) {
  return retrying(args, text, true,
                  [&](const SftpTransferArguments& each) { return sftpGet(each, remote, localName); });
}

std::int64_t sftpSendRetrying(const SftpTransferArguments& args, FailureText text, const char* remote,
                              const char* localName) {
  return retrying(args, text, true,
                  [&](const SftpTransferArguments& each) { return sftpSend(each, remote, localName); });
}

std::int64_t sftpDirRetrying(const SftpTransferArguments& args, FailureText text, const char* path,
                             const char* localName) {
  return retrying(args, text, false, [&](const SftpTransferArguments& each) { return sftpDir(each, path, localName); });
}
