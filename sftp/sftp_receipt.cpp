// The receipts of the SFTP transfers.
#include "sftp/sftp_receipt.h"

#include <openssl/evp.h>

#include <cstdio>

SftpReceipt::SftpReceipt(const char* operation, const char* path, std::int32_t sessionNumber)
    : session(sessionNumber), started(SteadyClock::now()), digest(EVP_MD_CTX_new()) {
  std::snprintf(record.operation, sizeof record.operation, "%s %s", operation, path);
  if (digest != nullptr && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(digest);
    digest = nullptr;
  }
}

SftpReceipt::~SftpReceipt() { EVP_MD_CTX_free(digest); }

void addToReceipt(SftpReceipt& receipt, const char* bytes, std::size_t length) {
  receipt.record.bytes += length;
  if (receipt.digest != nullptr) EVP_DigestUpdate(receipt.digest, bytes, length);
}

std::int64_t endReceipt(SftpReceipt& receipt, std::int64_t result) {
  SftpTransferRecord& record = receipt.record;
  record.result = result;
  record.seconds = std::chrono::duration<double>(SteadyClock::now() - receipt.started).count();
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (receipt.digest != nullptr && EVP_DigestFinal_ex(receipt.digest, hash, &length) == 1) {
    for (unsigned int i = 0; i < length && 2 * i + 2 < sizeof record.sha256; ++i) {
      std::snprintf(record.sha256 + 2 * i, 3, "%02x", hash[i]);
    }
  }
  sftpTransferEnded(record);
  char status[kSftpOperationRoom + 32];
  std::snprintf(status, sizeof status, "%s: %lld", record.operation, static_cast<long long>(result));
  reportSftpEvent(receipt.session, SftpEvent::kOperation, status);
  return result;
}
