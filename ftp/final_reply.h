// The reply that ends a transfer, judged: a reply beginning with 4 or 5, or a control
// connection closed instead of it, turns a transfer that went well into `failure`.
#pragma once

#include <cstdint>

#include "net/connection.h"
#include "transfer/pumps.h"

enum class FinalReply {
  kTakeAndShow,  // read it and show it unless quiet (a store)
  kTake,         // read it and drop it
  kPeek,         // look at it and leave it waiting for the script
};

// The reply is waited for until the total deadline; when it passes first, `totalPassed` is
// the result. Its last line goes into the transfer receipt.
std::int64_t judgeFinalReply(std::int64_t result, Connection& control, const PumpLimits& limits, FinalReply how,
                             std::int64_t totalPassed, std::int32_t failure);
