// What the two pumps share.
#include "transfer/pumps.h"

#include "platform/result_codes.h"
#include "transfer/data_digest.h"
#include "transfer/transfer_receipt.h"

// Times a pump's data phase from construction to destruction, so whichever return ends the pump,
// its bytes and seconds reach the receipt.
DataPhase::DataPhase() : started_(monotonicNow()) {}

void DataPhase::passedThrough(const char* bytes, std::size_t length) { digestAdd(bytes, length); }

DataPhase::~DataPhase() { receiptDataPhase(bytes_, secondsSince(started_)); }

std::int64_t blockTimeout(const Deadline& total, const Deadline& host) {
  // Comparing addresses works because earlierOf returns a reference to one of its arguments.
  return &earlierOf(total, host) == &total ? kConnectionTimeout : kHostTimeout;
}
