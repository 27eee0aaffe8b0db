// The receipts of the SFTP transfers.
#include "sftp/sftp_receipt.h"

#include <cstdio>

#include "transfer/data_digest.h"
#include "transfer/transfer_receipt.h"

SftpReceipt::SftpReceipt(const char* operationName, const char* path, bool digest) {
  std::snprintf(operation, sizeof operation, "%s %s", operationName, path);
  startReceipt(operation, "SFTP", {digest, false});
}

void addToReceipt(SftpReceipt& receipt, const char* bytes, std::size_t length) {
  if (receipt.bytes == 0) receipt.firstByte = monotonicNow();
  receipt.bytes += length;
  digestAdd(bytes, length);
}

std::int64_t endReceipt(SftpReceipt& receipt, std::int64_t result) {
  // A transfer that succeeded ran its data phase, if only of no bytes (its digest is that of nothing).
  if (receipt.bytes > 0 || result >= 0) {
    receiptDataPhase(receipt.bytes, receipt.bytes > 0 ? secondsSince(receipt.firstByte) : 0);
  }
  finishReceipt(result);
  char status[kSftpOperationRoom + 32];
  std::snprintf(status, sizeof status, "%s: %lld", receipt.operation, static_cast<long long>(result));
  reportSftpEvent(receipt.socket, SftpEvent::kOperation, status);
  return result;
}
