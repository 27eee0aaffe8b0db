#include "net/line_exchange.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "package/arguments.h"
#include "platform/sockets.h"

namespace {
char lineBuffer[256];
}  // namespace

char* popGetLine(int socket, char* errorText) {
  errorText[0] = '\0';
  std::memset(lineBuffer, 0, sizeof lineBuffer);
  std::size_t stored = 0;
  char chunk[256];
  for (;;) {
    // Look at what has arrived, then take it only up to the line feed: whatever follows the
    // line stays in the stack for the next read (the reply drain counts on that).
    int got = tcpip::recv(socket, chunk, sizeof chunk, MSG_PEEK);
    if (got > 0) {
      const void* lineFeed = std::memchr(chunk, '\n', static_cast<std::size_t>(got));
      const int wanted = lineFeed != nullptr ? static_cast<int>(static_cast<const char*>(lineFeed) - chunk) + 1 : got;
      got = tcpip::recv(socket, chunk, wanted, 0);
    }
    if (got < 0) {
      std::sprintf(errorText, "Error %d receiving from POP socket: ", errno);
      break;
    }
    if (got == 0) {
      std::strcpy(errorText, "Connection reset during popGetLine");
      break;
    }
    // From the 256th byte of a line on, bytes are taken and dropped.
    for (int i = 0; i < got && stored < 255; ++i) lineBuffer[stored++] = chunk[i];
    if (chunk[got - 1] == '\n') {
      while (stored > 0 && (lineBuffer[stored - 1] == '\r' || lineBuffer[stored - 1] == '\n')) --stored;
      break;
    }
  }
  lineBuffer[stored] = '\0';
  return lineBuffer;
}

int popPutLine(int socket, const char* format, ...) {
  char sendArea[255];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(sendArea, sizeof sendArea, format, args);
  va_end(args);
  if (length < 0 || length > 253) return -1;
  sendArea[length] = '\n';
  return tcpip::send(socket, sendArea, length + 1, 0);
}

TALVEXON_EXPORT APIRET RxIpGetStr(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResult(result, "-25");
  char errorText[300];
  const char* line = popGetLine(socket, errorText);
  return setResult(result, errorText[0] == '\0' ? line : "-70");
}

TALVEXON_EXPORT APIRET RxIpPutStr(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 2) return usage("Parameters required are <socket number>,<text string>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResult(result, "-25");
  const char* text = argText(argv[1]);
  // Refused whole rather than sent cut short.
  if (std::strlen(text) > kMaxPutText) return setResult(result, "-75");
  const int sent = popPutLine(socket, "%s\r", text);
  return setResult(result, sent == static_cast<int>(argv[1].strlength) + 2 ? "0" : "-75");
}

TALVEXON_EXPORT APIRET RxIpClose(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResult(result, "-25");
  soclose(socket);
  return setResult(result, "0");
}
