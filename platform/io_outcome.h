// What one I/O step did: the one vocabulary of outcomes inside the library. Counts and other
// values travel beside it through out-parameters; result numbers (platform/result_codes.h)
// are what a whole call ends with.
#pragma once

enum class Io {
  kDone,      // the step did what it was asked (a count may say how much)
  kTimedOut,  // the deadline passed first; nothing was lost
  kClosed,    // the peer ended the stream in order
  kFailed,    // an error: a reset, a descriptor that is no socket, a broken TLS stream
};
