// The reply that ends a transfer, judged: a reply beginning with 4 or 5, or a control
// connection closed instead of it, turns a transfer that went well into `failure`.
#pragma once

#include <cstdint>

#include "transfer/transfer_arguments.h"

// How long a retrieve waits for its final reply, returning as soon as it is there.
inline constexpr std::uint32_t kFinalReplyWaitMs = 5000;

enum class FinalReply {
  kTakeAndShow,  // read it within total seconds and show it unless quiet (a store)
  kTake,         // read it within the wait and drop it
  kPeek,         // look at it within the wait and leave it waiting for the script
};

// `waitLimit` bounds the wait for the reply besides total seconds. When total seconds pass
// first, `totalPassed` is the result; when the wait runs out first, the result stays.
std::int64_t judgeFinalReply(std::int64_t result, const TransferArguments& args, FinalReply how,
                             const Deadline& waitLimit, std::int64_t totalPassed, std::int32_t failure);
