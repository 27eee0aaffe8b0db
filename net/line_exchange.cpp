#include "net/line_exchange.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/socket_peek.h"
#include "net/tls_stream.h"
#include "package/arguments.h"
#include "package/result_codes.h"
#include "platform/sockets.h"

namespace {

constexpr std::size_t kLineRoom = 256;  // 255 characters and the NUL
char lineBuffer[kLineRoom];

// A line is looked at whole before it is taken, up to this many bytes; a longer one is
// taken as it comes.
constexpr std::size_t kLinePeekRoom = 8192;

// The rest of a line too long to look at whole: taken as it arrives, its first characters
// kept, until the line feed.
LineStatus takeLongLine(int socket, const Deadline& deadline, std::size_t stored) {
  char chunk[kLinePeekRoom];
  for (;;) {
    const PeekResult peek = peekWhole(socket, chunk, sizeof chunk, lineUnitLength, deadline);
    std::size_t length = peek.status == PeekStatus::kComplete ? peek.unit : peek.seen;
    if (peek.status == PeekStatus::kTimedOut) return LineStatus::kTimedOut;
    if (peek.status == PeekStatus::kFailed) return LineStatus::kFailed;
    if (!takeBytes(socket, chunk, length)) return LineStatus::kFailed;
    if (peek.status == PeekStatus::kClosed) return LineStatus::kClosed;
    for (std::size_t i = 0; i < length && stored < kLineRoom - 1; ++i) lineBuffer[stored++] = chunk[i];
    lineBuffer[stored] = '\0';
    if (peek.status == PeekStatus::kComplete) {
      while (stored > 0 && (lineBuffer[stored - 1] == '\r' || lineBuffer[stored - 1] == '\n')) --stored;
      lineBuffer[stored] = '\0';
      return LineStatus::kRead;
    }
  }
}

}  // namespace

void keepLine(const char* bytes, std::size_t length, char* kept) {
  std::size_t stored = length < kLineRoom - 1 ? length : kLineRoom - 1;
  std::memcpy(kept, bytes, stored);
  while (stored > 0 && (kept[stored - 1] == '\r' || kept[stored - 1] == '\n')) --stored;
  kept[stored] = '\0';
}

LineStatus readLineBy(int socket, const Deadline& deadline, char** line) {
  *line = lineBuffer;
  lineBuffer[0] = '\0';
  char area[kLinePeekRoom];
  const PeekResult peek = peekWhole(socket, area, sizeof area, lineUnitLength, deadline);
  switch (peek.status) {
    case PeekStatus::kComplete:
      if (!takeBytes(socket, area, peek.unit)) return LineStatus::kFailed;
      keepLine(area, peek.unit, lineBuffer);
      return LineStatus::kRead;
    case PeekStatus::kTimedOut:
      return LineStatus::kTimedOut;
    case PeekStatus::kClosed:
      // The unfinished last line goes with the connection; the buffer still shows it.
      takeBytes(socket, area, peek.seen);
      keepLine(area, peek.seen, lineBuffer);
      return LineStatus::kClosed;
    case PeekStatus::kFailed:
      return LineStatus::kFailed;
    case PeekStatus::kFull:
      break;
  }
  if (!takeBytes(socket, area, peek.seen)) return LineStatus::kFailed;
  const std::size_t stored = peek.seen < kLineRoom - 1 ? peek.seen : kLineRoom - 1;
  std::memcpy(lineBuffer, area, stored);
  lineBuffer[stored] = '\0';
  return takeLongLine(socket, deadline, stored);
}

char* popGetLine(int socket, char* errorText) {
  errorText[0] = '\0';
  char* line = nullptr;
  switch (readLineBy(socket, noDeadline(), &line)) {
    case LineStatus::kRead:
      break;
    case LineStatus::kClosed:
      std::strcpy(errorText, "Connection reset during popGetLine");
      break;
    default:
      std::sprintf(errorText, "Error %d receiving from POP socket: ", errno);
      line[0] = '\0';
      break;
  }
  return line;
}

int popPutLine(int socket, const char* format, ...) {
  char sendArea[kSendArea];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(sendArea, sizeof sendArea, format, args);
  va_end(args);
  if (length < 0 || length > static_cast<int>(kSendArea) - 2) return -1;
  sendArea[length] = '\n';
  if (tlsActive(socket))
    return tlsSendAllBy(socket, sendArea, static_cast<std::size_t>(length) + 1, noDeadline()) ? length + 1 : -1;
  return tcpip::send(socket, sendArea, length + 1, 0);
}

TALVEXON_EXPORT APIRET RxIpGetStr(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  char errorText[300];
  const char* line = popGetLine(socket, errorText);
  return errorText[0] == '\0' ? setResult(result, line) : setResultNumber(result, kLineNotRead);
}

TALVEXON_EXPORT APIRET RxIpPutStr(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 2) return usage("Parameters required are <socket number>,<text string>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  const char* text = argText(argv[1]);
  // Refused whole rather than sent cut short: a NUL would end the line early.
  if (argv[1].strlength > kMaxPutText || std::strlen(text) != argv[1].strlength) {
    return setResultNumber(result, kLineNotSent);
  }
  const bool sent = popPutLine(socket, "%s\r", text) == static_cast<int>(argv[1].strlength) + 2;
  // FTP: the protection level of later data connections, and a restart point for the next
  // transfer; a line that did not go out sets neither.
  noteFtpCommand(socket, sent ? text : "");
  return setResultNumber(result, sent ? kSuccess : kLineNotSent);
}

TALVEXON_EXPORT APIRET RxIpClose(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  // Only sockets: a number that is standard output or the console's terminal stays open.
  if (isSocket(socket)) {
    tlsClose(socket);
    tlsForget(socket);
    soclose(socket);
  }
  return setResultNumber(result, kSuccess);
}
