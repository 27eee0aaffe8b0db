// The receipts of the SFTP transfers.
#include "sftp/sftp_receipt.h"

#include <cstdio>

#include "transfer/transfer_receipt.h"

SftpReceipt::SftpReceipt(const char* operationName, const char* path, bool digest) {
  std::snprintf(operation, sizeof operation, "%s %s", operationName, path);
  startReceipt(operation, "SFTP", {digest, false});
}

std::int64_t endReceipt(SftpReceipt& receipt, std::int64_t result) {
  // A transfer that succeeded ran its data phase, if only of no bytes (its digest is that of
  // nothing); one that failed before any data came ran none (it has no digest).
  if (result >= 0) {
    receiptDataPhase(0, 0);
  } else if (lastReceipt().bytes == 0) {
    receiptNoDataPhase();
  }
  finishReceipt(result);
  char status[kSftpOperationRoom + 32];
  std::snprintf(status, sizeof status, "%s: %lld", receipt.operation, static_cast<long long>(result));
  reportSftpEvent(receipt.socket, SftpEvent::kOperation, status);
  return result;
}
