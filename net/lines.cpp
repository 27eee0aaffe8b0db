// The line reader and sender.
#include "net/lines.h"

#include <cstdio>
#include <cstring>

#include "platform/trace.h"

namespace {

// Reads and sends text lines over a connection, plain or TLS alike. A read peeks until the line
// feed shows and then takes exactly that many bytes, so what follows stays for the next reader.
// readLine adds the trace around readWholeLine, which passes a line that overfills the peek area
// on to takeLongLine. They all write the one lineBuffer, so a caller has to finish with or copy a
// line before the next read.
constexpr std::size_t kLineRoom = 256;  // 255 characters and the NUL
char lineBuffer[kLineRoom];

// The rest of a line too long to look at whole: taken as it arrives, its first characters
// kept, until the line feed.
Io takeLongLine(Connection& connection, const Deadline& deadline, std::size_t stored) {
  char chunk[kLinePeekRoom];
  for (;;) {
    const PeekResult peek = peekWhole(connection, chunk, sizeof chunk, lineUnitLength, deadline);
    std::size_t length = peek.status == PeekStatus::kComplete ? peek.unit : peek.seen;
    if (peek.status == PeekStatus::kTimedOut) return Io::kTimedOut;
    if (peek.status == PeekStatus::kFailed) return Io::kFailed;
    if (!takeBytes(connection, chunk, length)) return Io::kFailed;
    if (peek.status == PeekStatus::kClosed) return Io::kClosed;
    // Once 255 characters are kept, the rest is still taken but dropped, so the next read starts
    // at the next line.
    for (std::size_t i = 0; i < length && stored < kLineRoom - 1; ++i) lineBuffer[stored++] = chunk[i];
    lineBuffer[stored] = '\0';
    if (peek.status == PeekStatus::kComplete) {
      while (stored > 0 && (lineBuffer[stored - 1] == '\r' || lineBuffer[stored - 1] == '\n')) --stored;
      lineBuffer[stored] = '\0';
      return Io::kDone;
    }
  }
}

}  // namespace

void keepLine(const char* bytes, std::size_t length, char* kept) {
  // The cut comes before the trimming: "abc" with CR LF is 5 bytes, stored falls to 3 and the NUL
  // goes to kept[3].
  std::size_t stored = length < kLineRoom - 1 ? length : kLineRoom - 1;
  std::memcpy(kept, bytes, stored);
  while (stored > 0 && (kept[stored - 1] == '\r' || kept[stored - 1] == '\n')) --stored;
  kept[stored] = '\0';
}

namespace {

Io readWholeLine(Connection& connection, const Deadline& deadline, char** line);

}  // namespace

Io readLine(Connection& connection, const Deadline& deadline, char** line) {
  const Io status = readWholeLine(connection, deadline, line);
  // A line cut by the peer's close is traced too: it was read.
  if ((status == Io::kDone || (status == Io::kClosed && **line != '\0')) && traceOn()) {
    traceLine(connection.socket, kTraceReceived, *line);
  }
  return status;
}

namespace {

Io readWholeLine(Connection& connection, const Deadline& deadline, char** line) {
  *line = lineBuffer;
  // Emptied first, so that a timeout or failure shows no text of the previous line.
  lineBuffer[0] = '\0';
  char area[kLinePeekRoom];
  const PeekResult peek = peekWhole(connection, area, sizeof area, lineUnitLength, deadline);
  switch (peek.status) {
    case PeekStatus::kComplete:
      if (!takeBytes(connection, area, peek.unit)) return Io::kFailed;
      keepLine(area, peek.unit, lineBuffer);
      return Io::kDone;
    case PeekStatus::kTimedOut:
      return Io::kTimedOut;
    case PeekStatus::kClosed:
      // The unfinished last line goes with the connection; the buffer still shows it.
      takeBytes(connection, area, peek.seen);
      keepLine(area, peek.seen, lineBuffer);
      return Io::kClosed;
    case PeekStatus::kFailed:
      return Io::kFailed;
    case PeekStatus::kFull:
      break;
  }
  // No line feed stands in the whole area. These bytes must be taken first, or the next peek would
  // show them again.
  if (!takeBytes(connection, area, peek.seen)) return Io::kFailed;
  const std::size_t stored = peek.seen < kLineRoom - 1 ? peek.seen : kLineRoom - 1;
  std::memcpy(lineBuffer, area, stored);
  lineBuffer[stored] = '\0';
  return takeLongLine(connection, deadline, stored);
}

}  // namespace

Io sendLine(Connection& connection, const char* text, const Deadline& deadline) {
  char line[kSendArea];
  const int length = std::snprintf(line, sizeof line, "%s\r\n", text);
  // snprintf gives the length without the NUL: 252 characters make 254 and just fit, 253 make 255
  // and are refused before anything is sent.
  if (length < 0 || length >= static_cast<int>(sizeof line)) return Io::kFailed;
  const Io sent = sendAll(connection, line, static_cast<std::size_t>(length), deadline);
  if (sent == Io::kDone && traceOn()) traceLine(connection.socket, kTraceSent, text);
  return sent;
}
