#include "transfer/progress_lines.h"

#include <cstdio>

#include "platform/console.h"

namespace {
constexpr std::uint32_t kClassicReceivePiece = 2047;
constexpr std::uint64_t kClassicSendStep = 2000;
}  // namespace

void addProgressLine(ProgressText& text, std::uint32_t total) {
  // A block's lines fit; the flush only guards against a larger block size.
  if (sizeof text.bytes - text.length < 40) flushProgress(text);
  text.length += static_cast<std::size_t>(std::snprintf(text.bytes + text.length, sizeof text.bytes - text.length,
                                                        "Bytes transferred: %d\r", static_cast<std::int32_t>(total)));
}

void addReceiveProgress(ProgressText& text, std::uint32_t total, std::uint32_t received, std::uint16_t& pieceCounter) {
  while (received > 0) {
    const std::uint32_t piece = received < kClassicReceivePiece ? received : kClassicReceivePiece;
    total += piece;
    received -= piece;
    ++pieceCounter;
    if (pieceCounter % 2 == 0) addProgressLine(text, total);
  }
}

void addSendProgress(ProgressText& text, std::uint64_t before, std::uint64_t after) {
  for (std::uint64_t mark = (before / kClassicSendStep + 1) * kClassicSendStep; mark <= after;
       mark += kClassicSendStep) {
    addProgressLine(text, static_cast<std::uint32_t>(mark));
  }
}

void flushProgress(ProgressText& text) {
  if (text.length > 0) consoleWrite(text.bytes, text.length);
  text.length = 0;
}
