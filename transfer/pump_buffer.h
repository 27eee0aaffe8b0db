// The block buffer of the pumps: one per thread that runs transfers, made at its first
// transfer and kept, so that nothing is allocated per call or per block.
#pragma once

#include <cstddef>

// What one receive takes at most, and what one send of the file moves at most.
inline constexpr std::size_t kPumpBlockSize = 1024 * 1024;
// What one read of a file that cannot be sent directly gives (measured best for sends).
inline constexpr std::size_t kSendReadSize = 128 * 1024;
static_assert(kSendReadSize <= kPumpBlockSize);

struct PumpBuffer {
  char* bytes;
  std::size_t capacity;  // kPumpBlockSize, or a small fallback when memory is short
};

PumpBuffer pumpBuffer();
