// What the four transfer functions share: their time arguments, the option words and their
// usage message.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "platform/rexx.h"
#include "transfer/pumps.h"

struct TransferArguments {
  std::int32_t socket;
  PumpLimits limits;  // the total deadline runs from the start of the call; `quiet` from QUIET
  bool passive;       // PASSIVE (or TALVEXON_FTP_MODE=PASSIVE) rather than ACTIVE
  bool append;        // APPEND: add to the local file, or store with APPE
};

// Reads the arguments; the option words are the blank-separated words of the argument at
// `optionPosition` (QUIET, PASSIVE, ACTIVE, APPEND in any case; others are ignored).
TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG optionPosition);

// Writes the first usage line every transfer shares, then the function's own second line.
APIRET transferUsage(const char* secondLine);
