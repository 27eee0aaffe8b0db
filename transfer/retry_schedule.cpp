// The retry schedule of the transfers: failures worth another attempt, the waits, the announcement.
#include "transfer/retry_schedule.h"

#include <chrono>
#include <cstdio>

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/result_codes.h"
#include "platform/trace.h"

namespace {

// Judges whether a failed transfer deserves another attempt and holds the caller back until that
// attempt may start. The judgement uses the result number, the last reply and the time left; the
// wait doubles with the attempt number up to this cap. Nothing is kept between calls, and the
// attempt number is not checked against the policy's limit here, so the caller does the counting.
constexpr std::int64_t kLongestWaitSeconds = 60;

// Sleeps until `until` unless a halt comes first: false on a halt.
bool sleepUntil(const Deadline& until) {
  for (;;) {
    const int left = pollTimeout(until);
    if (left == 0) return true;
    // A poll that ends early only leads to a new look at the time left, so the full wait is kept.
    if (haltablePoll(nullptr, 0, left) == kHalted) return false;
  }
}

}  // namespace

bool worthAnotherAttempt(std::int64_t result, const char* reply, bool connectionBroke, const Deadline& total) {
  switch (result) {
    case kVerificationFailed:
    case kLocalFileOpenFailed:
    case kLocalFileMissing:
    case kInterrupted:
    case kTlsHandshakeFailed:
    case kTlsCertificateRejected:
    case kTlsCertificateUnusable:
    case kSshConnectFailed:
    case kSshHostKeyRejected:
    case kSshLoginRefused:
      return false;
    case kDataSocketFailed:
    case kHostTimeout:
    case kDownloadFailed:
      return true;
    case kConnectionTimeout:
      return !deadlinePassed(total);
    default:
      break;
  }
  // Results not listed above: 0 and byte counts are successes, so there is nothing to repeat.
  if (result >= 0) return false;
  if (connectionBroke) return true;
  // A reply of "450 ..." gives true, "550 ..." or no reply false.
  return reply != nullptr && reply[0] == '4';
}

std::int64_t retryWaitSeconds(int next) {
  std::int64_t seconds = 1;
  // Attempt 2 skips the loop and waits 1 s, attempt 5 waits 8 s; attempt 8 reaches 64 and is cut
  // to 60. Stopping at the cap also keeps large attempt numbers from overflowing.
  for (int i = 2; i < next && seconds < kLongestWaitSeconds; ++i) seconds *= 2;
  return seconds < kLongestWaitSeconds ? seconds : kLongestWaitSeconds;
}

std::int64_t waitForAttempt(int next, const RetryPolicy& policy, std::int64_t failure, bool quiet, int socket,
                            const Deadline& total) {
  if (deadlinePassed(total)) return kConnectionTimeout;
  const std::int64_t seconds = retryWaitSeconds(next);
  const Deadline until = deadlineInSeconds(seconds);
  // A wait that would end past the deadline could only lead to an attempt without time.
  if (!total.unlimited && until.at >= total.at) return failure;
  const char* text = policy.text(static_cast<std::int32_t>(failure));
  char line[320];
  int length = std::snprintf(line, sizeof line, "Attempt %d of %d after %lld s: %s\n\r", next, policy.attempts,
                             static_cast<long long>(seconds), text);
  // snprintf returns the length the whole line would have had, so a long failure text must not
  // make the write run past the buffer.
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
  if (!quiet && !consoleWrite(line, static_cast<std::size_t>(length), total)) return kConnectionTimeout;
  traceFormat(socket, kTraceEvent, "RETRY attempt %d of %d after %lld s: %lld %s", next, policy.attempts,
              static_cast<long long>(seconds), static_cast<long long>(failure), text);
  return sleepUntil(until) ? 0 : std::int64_t{kInterrupted};
}
