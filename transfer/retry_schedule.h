// Transfers that try again (RETRY n): which failures another attempt can mend, the waits
// between attempts (1, 2, 4 ... 60 s, never past the call's total seconds, ended by a halt),
// and the line that announces each attempt after the first.
#pragma once

#include <cstdint>

#include "platform/deadline.h"

// RETRY takes 1 to this many attempts.
inline constexpr int kMostAttempts = 10;

// The text of a result number, as the REXX edge gives it.
using FailureText = const char* (*)(std::int32_t result);

// How a call retries: at most `attempts` attempts (1: no retry), each failure described by `text`.
struct RetryPolicy {
  int attempts;
  FailureText text;
};

// Whether another attempt can mend a failure: the data connection failed or stalled, the
// server answered 4xx (`reply`, the last reply line the attempt saw), the connection or session
// broke (`connectionBroke`: the caller has a way to open it again), or total seconds remain
// after -55. Refusals (5xx), a failed check, TLS and SSH trust, local files and halts end the call.
bool worthAnotherAttempt(std::int64_t result, const char* reply, bool connectionBroke, const Deadline& total);

// The wait before attempt `next` (2, 3, ...): 1 s, doubling, at most 60 s.
std::int64_t retryWaitSeconds(int next);

// The wait before attempt `next` of the call: announced (unless quiet) and traced on `socket`,
// then slept through. 0 when the next attempt may start; else the result that ends the call:
// `failure` when the wait would pass the total deadline, -55 once that passed, -59 on a halt.
std::int64_t waitForAttempt(int next, const RetryPolicy& policy, std::int64_t failure, bool quiet, int socket,
                            const Deadline& total);
