// The line reader and sender.
#include "net/lines.h"

#include <cstdio>
#include <cstring>

#include "net/socket_registry.h"
#include "platform/trace.h"

namespace {

constexpr std::size_t kLineRoom = 256;  // 255 characters and the NUL
// Per thread: two threads reading lines never share the text they hand back.
thread_local char lineBuffer[kLineRoom];

// The rest of a line too long to look at whole is dropped as it comes; once its line feed has
// been taken, the connection no longer owes it.
void noteLineRest(Connection& connection, bool owed) {
  if (connection.lineRestOwed == owed) return;
  connection.lineRestOwed = owed;
  registrySetLineRestOwed(connection.socket, owed);
}

}  // namespace

std::size_t keepLine(const char* bytes, std::size_t length, char* kept) {
  std::size_t stored = length < kLineRoom - 1 ? length : kLineRoom - 1;
  std::memcpy(kept, bytes, stored);
  while (stored > 0 && (kept[stored - 1] == '\r' || kept[stored - 1] == '\n')) --stored;
  kept[stored] = '\0';
  return stored;
}

Io dropLineRest(Connection& connection, const Deadline& deadline) {
  if (!connection.lineRestOwed) return Io::kDone;
  char chunk[kLinePeekRoom];
  for (;;) {
    const PeekResult peek = peekWhole(connection, chunk, sizeof chunk, lineUnitLength, deadline);
    if (peek.status == PeekStatus::kFailed) return Io::kFailed;
    const std::size_t length = peek.status == PeekStatus::kComplete ? peek.unit : peek.seen;
    // Bytes of the rest are taken even when the line feed has not come: they are dropped.
    if (length > 0 && !takeBytes(connection, chunk, length)) return Io::kFailed;
    if (peek.status == PeekStatus::kTimedOut) return Io::kTimedOut;
    if (peek.status == PeekStatus::kClosed) return Io::kClosed;
    if (peek.status == PeekStatus::kComplete) {
      noteLineRest(connection, false);
      return Io::kDone;
    }
  }
}

namespace {

// Appends what fits of `bytes` to the kept line.
void keepMore(const char* bytes, std::size_t count, std::size_t* length) {
  for (std::size_t i = 0; i < count && *length < kLineRoom - 1; ++i) lineBuffer[(*length)++] = bytes[i];
  lineBuffer[*length] = '\0';
}

void trimLineEnds(std::size_t* length) {
  while (*length > 0 && (lineBuffer[*length - 1] == '\r' || lineBuffer[*length - 1] == '\n')) --*length;
  lineBuffer[*length] = '\0';
}

// A line whose first `taken` bytes (in `area`) are taken and hold no line feed: the rest is
// taken as it comes, its first characters kept, until the line feed. Once a whole peek room
// of it has come, the line is handed back at once with its first characters; the rest is
// dropped as far as it has come, and the next read on the connection drops what is still to
// come before its line feed (so that a socket RxIpWait called ready never waits).
Io takeLongLine(Connection& connection, const Deadline& deadline, char* area, std::size_t taken, std::size_t* length) {
  *length = 0;
  keepMore(area, taken, length);
  while (taken < kLinePeekRoom) {
    const PeekResult peek = peekWhole(connection, area, kLinePeekRoom, lineUnitLength, deadline);
    if (peek.status == PeekStatus::kTimedOut) return Io::kTimedOut;
    if (peek.status == PeekStatus::kFailed) return Io::kFailed;
    const std::size_t count = peek.status == PeekStatus::kComplete ? peek.unit : peek.seen;
    if (!takeBytes(connection, area, count)) return Io::kFailed;
    keepMore(area, count, length);
    if (peek.status == PeekStatus::kClosed) return Io::kClosed;
    if (peek.status == PeekStatus::kComplete) {
      trimLineEnds(length);
      return Io::kDone;
    }
    taken += count;
  }
  noteLineRest(connection, true);
  const Io rest = dropLineRest(connection, deadlineInMs(0));
  if (rest == Io::kFailed || rest == Io::kClosed) return rest;
  trimLineEnds(length);
  return Io::kDone;
}

Io readWholeLine(Connection& connection, const Deadline& deadline, std::size_t* length) {
  *length = 0;
  lineBuffer[0] = '\0';
  if (const Io dropped = dropLineRest(connection, deadline); dropped != Io::kDone) return dropped;
  char area[kLinePeekRoom];
  const PeekResult peek = peekWhole(connection, area, sizeof area, lineUnitLength, deadline);
  switch (peek.status) {
    case PeekStatus::kComplete:
      if (!takeBytes(connection, area, peek.unit)) return Io::kFailed;
      *length = keepLine(area, peek.unit, lineBuffer);
      return Io::kDone;
    case PeekStatus::kTimedOut:
      return Io::kTimedOut;
    case PeekStatus::kClosed:
      // The unfinished last line goes with the connection; the buffer still shows it.
      takeBytes(connection, area, peek.seen);
      *length = keepLine(area, peek.seen, lineBuffer);
      return Io::kClosed;
    case PeekStatus::kFailed:
      return Io::kFailed;
    case PeekStatus::kFull:
      break;
  }
  if (!takeBytes(connection, area, peek.seen)) return Io::kFailed;
  return takeLongLine(connection, deadline, area, peek.seen, length);
}

}  // namespace

Io readLine(Connection& connection, const Deadline& deadline, char** line, std::size_t* length) {
  std::size_t kept = 0;
  const Io status = readWholeLine(connection, deadline, &kept);
  *line = lineBuffer;
  if (length != nullptr) *length = kept;
  // A line cut by the peer's close is traced too: it was read.
  if ((status == Io::kDone || (status == Io::kClosed && kept > 0)) && traceOn()) {
    traceLine(connection.socket, kTraceReceived, lineBuffer);
  }
  return status;
}

Io sendLine(Connection& connection, const char* text, const Deadline& deadline, std::size_t maskFrom) {
  char line[kSendArea];
  const int length = std::snprintf(line, sizeof line, "%s\r\n", text);
  if (length < 0 || length >= static_cast<int>(sizeof line)) return Io::kFailed;
  const Io sent = sendAll(connection, line, static_cast<std::size_t>(length), deadline);
  if (sent == Io::kDone && traceOn()) traceLine(connection.socket, kTraceSent, text, maskFrom);
  return sent;
}
