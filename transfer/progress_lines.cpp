// The progress lines of the transfers, counted in the classic pieces.
#include "transfer/progress_lines.h"

#include <cstdio>

#include "platform/console.h"

namespace {
constexpr std::uint64_t kClassicReceivePiece = 2047;
constexpr std::uint64_t kClassicSendStep = 2000;
}  // namespace

void addProgressLine(ProgressText& text, std::uint64_t total) {
  // snprintf returns the length the whole line needed even when it was cut, so `length` can
  // overshoot until the clamp below.
  const int written = std::snprintf(text.bytes + text.length, sizeof text.bytes - text.length,
                                    "Bytes transferred: %llu\r", static_cast<unsigned long long>(total));
  if (written > 0) text.length += static_cast<std::size_t>(written);
  if (text.length > sizeof text.bytes - 1) text.length = sizeof text.bytes - 1;  // never past the room
}

// `total` is the count before these bytes. With total 0, counter 0 and 5000 received, the pieces
// are 2047, 2047 and 906: one line, at 4094. The counter stays at 3, so the next call's first
// piece gives a line. Wrapping from 65535 to 0 keeps the even-odd turn.
void addReceiveProgress(ProgressText& text, std::uint64_t total, std::uint64_t received, std::uint16_t& pieceCounter) {
  while (received > 0) {
    const std::uint64_t piece = received < kClassicReceivePiece ? received : kClassicReceivePiece;
    total += piece;
    received -= piece;
    ++pieceCounter;
    if (pieceCounter % 2 == 0) addProgressLine(text, total);
  }
}

void addSendProgress(ProgressText& text, std::uint64_t before, std::uint64_t after) {
  // Marks lie above `before` and up to `after`: 1500 to 4200 gives 2000 and 4000, and a next call
  // from 4000 starts at 6000, repeating none.
  for (std::uint64_t mark = (before / kClassicSendStep + 1) * kClassicSendStep; mark <= after;
       mark += kClassicSendStep) {
    addProgressLine(text, mark);
  }
}

bool flushProgress(ProgressText& text, const Deadline& deadline) {
  const std::size_t length = text.length;
  // Cleared before the write, so text whose write fails is not offered again.
  text.length = 0;
  return length == 0 || consoleWrite(text.bytes, length, deadline);
}

bool writeSummary(std::uint64_t total, bool received, const Deadline& deadline) {
  char summary[kMaxProgressLine + 16];
  const int length = std::snprintf(summary, sizeof summary,
                                   received ? "Bytes transferred: %llu (done)\n\r" : "Bytes transferred: %llu\n\r",
                                   static_cast<unsigned long long>(total));
  return consoleWrite(summary, static_cast<std::size_t>(length), deadline);
}
