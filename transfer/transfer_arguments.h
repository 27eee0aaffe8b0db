// What the four transfers share: their time limits and the option words.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "transfer/pumps.h"

struct TransferArguments {
  std::int32_t socket;
  PumpLimits limits;   // the total deadline runs from the start of the call; `quiet` from QUIET
  bool passive;        // PASSIVE (or TALVEXON_FTP_MODE=PASSIVE) rather than ACTIVE
  bool append;         // APPEND: add to the local file, or store with APPE
  bool verify;         // VERIFY: check the whole file against the server's checksum
  bool resume;         // RESUME: go on from the local size (retrieve) or the remote size (store)
  bool modeNamed;      // PASSIVE or ACTIVE was among the option words
  bool digest;         // DIGEST: the SHA-256 of the data for the receipt
  bool part;           // PART: a retrieve goes into the local name and ".part", renamed once judged complete
  bool temp;           // TEMP: a store goes to the server name and ".part", renamed once checked
  bool checkSize;      // CHECKSIZE: the data checked against the server's size (always with PART and TEMP)
  int attempts;        // RETRY n: at most n attempts (0 or 1: one)
  bool keepTemporary;  // another attempt follows: a failed store keeps its TEMP file
};
