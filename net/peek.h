// Reading whole units (a line, an FTP reply) off a connection without taking anything until
// the unit is complete: a read that runs out of time leaves the stream as it was. What a peek
// found, shared by the plain and the TLS connection (net/connection.h).
#pragma once

#include <cstddef>
#include <cstring>

enum class PeekStatus {
  kComplete,  // a whole unit is there: `unit` bytes
  kTimedOut,  // the deadline passed first; nothing was taken
  kClosed,    // the peer closed before the unit was complete; `seen` bytes are there
  kFailed,    // the receive failed (a reset, a descriptor that is no socket)
  kFull,      // `capacity` bytes are there and hold no whole unit
};

// Length of the whole unit at the start of the bytes, or 0 when it is not complete yet.
using UnitLength = std::size_t (*)(const char* bytes, std::size_t length);

struct PeekResult {
  PeekStatus status;
  std::size_t seen;  // bytes in the buffer
  std::size_t unit;  // length of the whole unit (kComplete only)
};

// The unit of a text line: up to and including its line feed.
inline std::size_t lineUnitLength(const char* bytes, std::size_t length) {
  const void* lineFeed = std::memchr(bytes, '\n', length);
  return lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes) + 1 : 0;
}
