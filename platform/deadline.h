// Deadlines: every wait of the library is a poll bounded by one of these, on the caller's thread.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>

using SteadyClock = std::chrono::steady_clock;

struct Deadline {
  SteadyClock::time_point at{};
  bool unlimited = true;
};

inline Deadline noDeadline() { return Deadline{}; }

inline Deadline deadlineInMs(std::int64_t ms) {
  return Deadline{SteadyClock::now() + std::chrono::milliseconds(ms), false};
}

// The longest time limit a script can give, 365 days: a larger one is taken as this.
inline constexpr std::int64_t kLongestLimitSeconds = 31'536'000;

// A time limit as a script gives it: milliseconds from 0 to the longest, or none. Kept in 64
// bits, so that no limit wraps into a shorter one.
struct TimeLimit {
  std::int64_t ms = 0;
  bool unlimited = true;
  friend bool operator==(const TimeLimit&, const TimeLimit&) = default;
};

// A negative count means no limit; a larger one than the longest is the longest.
inline TimeLimit limitInMs(std::int64_t ms) {
  if (ms < 0) return TimeLimit{};
  return TimeLimit{ms < kLongestLimitSeconds * 1000 ? ms : kLongestLimitSeconds * 1000, false};
}

inline TimeLimit limitInSeconds(std::int64_t seconds) {
  if (seconds < 0) return TimeLimit{};
  return limitInMs(seconds < kLongestLimitSeconds ? seconds * 1000 : kLongestLimitSeconds * 1000);
}

// The deadline of a limit that starts now.
inline Deadline deadlineInSeconds(const TimeLimit& limit) {
  return limit.unlimited ? Deadline{} : deadlineInMs(limit.ms);
}

// Whole seconds from now: 0 does not wait at all, a negative number never ends.
inline Deadline deadlineInSeconds(std::int64_t seconds) { return deadlineInSeconds(limitInSeconds(seconds)); }

inline bool deadlinePassed(const Deadline& deadline) {
  return !deadline.unlimited && SteadyClock::now() >= deadline.at;
}

inline const Deadline& earlierOf(const Deadline& a, const Deadline& b) {
  if (a.unlimited) return b;
  if (b.unlimited) return a;
  return a.at <= b.at ? a : b;
}

// Milliseconds left, as poll takes them: -1 without limit, 0 once passed.
inline int pollTimeout(const Deadline& deadline) {
  if (deadline.unlimited) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.at - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
