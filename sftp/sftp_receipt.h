// The receipt of one SFTP transfer: the thread's transfer receipt (RxIpTransferInfo, mode
// SFTP) started with the call, its data phase noted by the pump that moved the data, and the
// call's end written to the trace.
#pragma once

#include <cstdint>

#include "sftp/sftp_events.h"

struct SftpReceipt {
  char operation[kSftpOperationRoom];  // "GET remote", "SEND remote", "DIR path", "NLST path"
  int socket = -1;                     // the session's connection once it is taken (for the trace)

  // `digest`: DIGEST, the data's SHA-256 for the receipt.
  SftpReceipt(const char* operation, const char* path, bool digest);
};

// Ends the transfer with its result: the receipt is finished and the operation traced; gives
// the result back.
std::int64_t endReceipt(SftpReceipt& receipt, std::int64_t result);
