// The receipt of one SFTP transfer: the thread's transfer receipt (RxIpTransferInfo, mode
// SFTP) started with the call, the data bytes counted (and digested, with DIGEST) as they move, and the
// call's end written to the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "sftp/sftp_events.h"

struct SftpReceipt {
  char operation[kSftpOperationRoom];  // "GET remote", "SEND remote", "DIR path", "NLST path"
  int socket = -1;                     // the session's connection once it is taken (for the trace)
  std::uint64_t bytes = 0;             // moved by this call
  timespec firstByte{};                // when the data began to move

  // `digest`: DIGEST, the data's SHA-256 for the receipt.
  SftpReceipt(const char* operation, const char* path, bool digest);
};

// Counts bytes the transfer moved, and digests them with DIGEST.
void addToReceipt(SftpReceipt& receipt, const char* bytes, std::size_t length);

// Ends the transfer with its result: the receipt is finished and the operation traced; gives
// the result back.
std::int64_t endReceipt(SftpReceipt& receipt, std::int64_t result);
