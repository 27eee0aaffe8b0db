// Reading whole units (a line, an FTP reply) off a stream socket without taking anything
// until the unit is complete: a read that runs out of time leaves the stream as it was. On a
// socket that runs TLS the same is done on the decrypted stream.
#pragma once

#include <cstddef>

#include "platform/deadline.h"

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

// Peeks at what has arrived until `unitLength` finds a whole unit in the first `capacity`
// bytes, waiting for more until the deadline.
PeekResult peekWhole(int socket, char* buffer, std::size_t capacity, UnitLength unitLength, const Deadline& deadline);

// Takes `length` bytes that a peek has shown to be there. False when the receive fails.
bool takeBytes(int socket, char* buffer, std::size_t length);

// The unit of a text line: up to and including its line feed.
std::size_t lineUnitLength(const char* bytes, std::size_t length);
