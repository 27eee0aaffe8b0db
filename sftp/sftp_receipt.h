// The receipt of one SFTP transfer, filled as its bytes move: the count, the time, the
// operation and path, and the SHA-256 of the bytes computed in the same pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"
#include "sftp/sftp_events.h"

struct evp_md_ctx_st;

struct SftpReceipt {
  SftpTransferRecord record;
  std::int32_t session;
  SteadyClock::time_point started;
  evp_md_ctx_st* digest;  // nullptr when it could not be made: the record then has no SHA-256

  SftpReceipt(const char* operation, const char* path, std::int32_t sessionNumber);
  SftpReceipt(const SftpReceipt&) = delete;
  SftpReceipt& operator=(const SftpReceipt&) = delete;
  ~SftpReceipt();
};

// Counts bytes the transfer moved.
void addToReceipt(SftpReceipt& receipt, const char* bytes, std::size_t length);

// Ends the transfer with its result: the record is completed and handed on
// (sftpTransferEnded), the operation reported; gives the result back.
std::int64_t endReceipt(SftpReceipt& receipt, std::int64_t result);
