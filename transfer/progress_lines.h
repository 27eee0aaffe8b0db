// Progress lines of the pumps, counted as the byte counts of the classic small blocks
// (2047-byte receives, 100-byte reads) would show them, whatever the real block size.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProgressText {
  char bytes[8192];  // a whole block's lines at the largest block size
  std::size_t length = 0;
};

// Receive: the real block of `received` bytes, arriving after `total` bytes, counts as
// pieces of at most 2047 bytes; every second piece (by `pieceCounter`) adds a line.
void addReceiveProgress(ProgressText& text, std::uint32_t total, std::uint32_t received, std::uint16_t& pieceCounter);

// Send: a line for every multiple of 2000 in (before, after].
void addSendProgress(ProgressText& text, std::uint64_t before, std::uint64_t after);

void addProgressLine(ProgressText& text, std::uint32_t total);

// Writes the collected lines in one console write and empties the text.
void flushProgress(ProgressText& text);
