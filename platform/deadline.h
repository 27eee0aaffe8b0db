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

inline Deadline deadlineInMs(std::uint32_t ms) {
  return Deadline{SteadyClock::now() + std::chrono::milliseconds(ms), false};
}

// The time arguments are whole seconds taken as 32-bit milliseconds, unsigned: 0 does not
// wait at all, and a negative number waits about 49.7 days.
inline Deadline deadlineInSeconds(std::int32_t seconds) {
  return deadlineInMs(static_cast<std::uint32_t>(seconds) * 1000u);
}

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
