// What the two pumps share.
#include "transfer/pumps.h"

#include <unistd.h>

#include "platform/result_codes.h"
#include "transfer/data_digest.h"
#include "transfer/transfer_receipt.h"

DataPhase::DataPhase(int file) : file_(file), started_(monotonicNow()) {}

void DataPhase::passedThrough(const char* bytes, std::size_t length) { digestAdd(bytes, length); }

void DataPhase::kernelWrote(std::size_t length) {
  if (!digesting()) return;
  // The write moved the position to the block's end: at 5000 after 2000 bytes, the range hashed
  // starts at 3000. A failed seek gives -1 and hashes nothing.
  const off_t end = ::lseek(file_, 0, SEEK_CUR);
  if (end >= static_cast<off_t>(length)) digestAddFileRange(file_, static_cast<std::uint64_t>(end) - length, length);
}

DataPhase::~DataPhase() { receiptDataPhase(bytes_, secondsSince(started_)); }

std::int64_t blockTimeout(const Deadline& total, const Deadline& host) {
  // Compares addresses, not times: earlierOf must return one of its own arguments by reference.
  return &earlierOf(total, host) == &total ? kConnectionTimeout : kHostTimeout;
}
