// What the two pumps share.
#include "transfer/pumps.h"

#include "platform/result_codes.h"

std::int64_t blockTimeout(const Deadline& total, const Deadline& host) {
  return &earlierOf(total, host) == &total ? kConnectionTimeout : kHostTimeout;
}
