// What the two pumps share.
#include "transfer/pumps.h"

#include <unistd.h>

#include "platform/result_codes.h"
#include "transfer/data_digest.h"
#include "transfer/transfer_receipt.h"

DataPhase::DataPhase(int file) : file_(file), started_(monotonicNow()) {}

void DataPhase::passedThrough(const char* bytes, std::size_t length) { digestAdd(bytes, length); }

void DataPhase::kernelMovesFromHere() {
  if (kernelStart_ < 0 && digesting()) kernelStart_ = ::lseek(file_, 0, SEEK_CUR);
}

DataPhase::~DataPhase() {
  receiptDataPhase(bytes_, secondsSince(started_));
  if (kernelStart_ < 0) return;
  const off_t end = ::lseek(file_, 0, SEEK_CUR);
  if (end >= kernelStart_) {
    digestAddFileRange(file_, static_cast<std::uint64_t>(kernelStart_), static_cast<std::uint64_t>(end - kernelStart_));
  }
}

std::int64_t blockTimeout(const Deadline& total, const Deadline& host) {
  return &earlierOf(total, host) == &total ? kConnectionTimeout : kHostTimeout;
}
