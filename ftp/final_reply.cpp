// The final reply of a transfer, judged.
#include "ftp/final_reply.h"

#include "ftp/ftp_commands.h"
#include "platform/result_codes.h"
#include "transfer/transfer_receipt.h"

std::int64_t judgeFinalReply(std::int64_t result, Connection& control, const PumpLimits& limits, FinalReply how,
                             std::int64_t totalPassed, std::int32_t failure) {
  const bool take = how != FinalReply::kPeek;
  const bool quiet = how != FinalReply::kTakeAndShow || limits.quiet;
  char last[256];
  const FtpReply reply = ftpReadReply(control, limits.total, quiet, take, last);
  if (reply.status == Io::kDone) receiptReply(last);  // looked at or taken: what was seen
  if (reply.status == Io::kTimedOut) return totalPassed;
  // A store shows what it read, as a failed line read showed an empty line.
  if (reply.status != Io::kDone && !quiet && !showReplyLine("", limits.total)) return kConnectionTimeout;
  return ftpReplyFailed(reply) ? failure : result;
}
