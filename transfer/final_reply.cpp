/*
 * Settles what a transfer returns after its data has passed: the server's closing reply either
 * keeps `result` or replaces it with `failure`, and a receive that succeeded without a byte still
 * gets its file readied.
 */
#include "transfer/final_reply.h"

#include "package/result_codes.h"
#include "transfer/ftp_control.h"

std::int64_t judgeFinalReply(std::int64_t result, const TransferArguments& args, FinalReply how,
                             std::int64_t totalPassed, std::int32_t failure) {
  const bool take = how != FinalReply::kPeek;
  // Only kTakeAndShow can show the reply; the other two stay quiet whatever the limits say.
  const bool quiet = how != FinalReply::kTakeAndShow || args.limits.quiet;
  const FtpReply reply = ftpReadReply(args.socket, args.limits.total, quiet, take);
  if (reply.status == ReplyStatus::kTimedOut) return totalPassed;
  // A store shows what it read, as a failed line read showed an empty line.
  if (reply.status != ReplyStatus::kRead && !quiet && !showReplyLine("", args.limits.total)) return kConnectionTimeout;
  return ftpReplyFailed(reply) ? failure : result;
}

std::int64_t finishReceiveFile(std::int64_t result, ReceiveFile& file) {
  if (result < 0 || startReceiveFile(file)) return result;
  return kDownloadFailed;
}
