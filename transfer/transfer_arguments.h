// What the four transfer functions share: their time arguments, the quiet word and their
// usage message.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "platform/rexx.h"
#include "transfer/pumps.h"

struct TransferArguments {
  std::int32_t socket;
  PumpLimits limits;  // the total deadline runs from the start of the call
};

TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG quietPosition);

// Writes the first usage line every transfer shares, then the function's own second line.
APIRET transferUsage(const char* secondLine);
