// Progress lines of the pumps, counted as the byte counts of the classic small blocks
// (2047-byte receives, 100-byte reads) would show them, whatever the real block size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"
#include "transfer/pump_buffer.h"

// The longest line: "Bytes transferred: " and a 64-bit count and "\r".
inline constexpr std::size_t kMaxProgressLine = sizeof "Bytes transferred: 18446744073709551615\r" - 1;

// Room for every line one block can bring: a send line per 2000 bytes of a block (a receive
// brings one per 4094), and the repeated last line.
inline constexpr std::size_t kProgressCapacity = (kPumpBlockSize / 2000 + 2) * kMaxProgressLine;

struct ProgressText {
  char bytes[kProgressCapacity];
  std::size_t length = 0;
};

// Receive: the real block of `received` bytes, arriving after `total` bytes, counts as
// pieces of at most 2047 bytes; every second piece (by `pieceCounter`) adds a line.
void addReceiveProgress(ProgressText& text, std::uint64_t total, std::uint64_t received, std::uint16_t& pieceCounter);

// Send: a line for every multiple of 2000 in (before, after].
void addSendProgress(ProgressText& text, std::uint64_t before, std::uint64_t after);

void addProgressLine(ProgressText& text, std::uint64_t total);

// Writes the collected lines in one console write (waiting for the console until the
// deadline: false when it passed) and empties the text.
bool flushProgress(ProgressText& text, const Deadline& deadline);

// The line that ends a talkative transfer of `total` bytes ("(done)" after a receive), in
// one console write: false when the deadline passed first.
bool writeSummary(std::uint64_t total, bool received, const Deadline& deadline);
