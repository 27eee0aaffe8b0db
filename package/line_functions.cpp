// RxIpGetStr, RxIpGetStrWait, RxIpPutStr, RxIpPutStrWait and RxIpClose: the line calls.
#include <cstring>

#include "ftp/ftp_commands.h"
#include "ftp/ftp_notes.h"
#include "net/connection.h"
#include "net/lines.h"
#include "package/arguments.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"
#include "platform/sockets.h"

TALVEXON_EXPORT APIRET RxIpGetStr(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  Connection connection = connectionOf(socket);
  char* line = nullptr;
  std::size_t length = 0;
  if (readLine(connection, noDeadline(), &line, &length) != Io::kDone) return setResultNumber(result, kLineNotRead);
  return setResultBytes(result, line, length);
}

TALVEXON_EXPORT APIRET RxIpGetStrWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 2) return usage("Parameter required is <socket number>,<seconds>.\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  const Deadline deadline = deadlineInSeconds(argSeconds(argv[1]));
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  Connection connection = connectionOf(socket);
  char* line = nullptr;
  std::size_t length = 0;
  switch (readLine(connection, deadline, &line, &length)) {
    case Io::kDone:
      return setResultBytes(result, line, length);
    case Io::kTimedOut:
      return setResultNumber(result, kConnectionTimeout);
    case Io::kClosed:
    case Io::kFailed:
      break;
  }
  return setResultNumber(result, -1);
}

namespace {

// RxIpPutStr and RxIpPutStrWait: the line and CR LF sent within the deadline.
std::int32_t putLine(const RXSTRING* argv, const Deadline& deadline) {
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return kBadSocket;
  if (isDatagramSocket(socket)) return kWrongSocketKind;
  const char* text = argText(argv[1]);
  // Refused whole rather than sent cut short: a NUL would end the line early.
  if (argv[1].strlength > kMaxPutText || std::strlen(text) != argv[1].strlength) {
    noteLastError("Text is too long for a line, or holds a NUL.");
    return kLineNotSent;
  }
  Connection connection = connectionOf(socket);
  const Io outcome = sendLine(connection, text, deadline, ftpSecretFrom(text));
  // FTP: the protection level of later data connections, and a restart point for the next
  // transfer; a line that did not go out sets neither.
  noteFtpCommand(socket, outcome == Io::kDone ? text : "");
  if (outcome == Io::kTimedOut) return kConnectionTimeout;
  return outcome == Io::kDone ? kSuccess : kLineNotSent;
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpPutStr(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 2) return usage("Parameters required are <socket number>,<text string>.\n\r");
  return setResultNumber(result, putLine(argv, noDeadline()));
}

TALVEXON_EXPORT APIRET RxIpPutStrWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 3) return usage("Parameters required are <socket number>,<text string>,<seconds>.\n\r");
  return setResultNumber(result, putLine(argv, deadlineInSeconds(argSeconds(argv[2]))));
}

TALVEXON_EXPORT APIRET RxIpClose(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  // Only sockets: a number that is standard output or the console's terminal stays open.
  if (isSocket(socket)) {
    Connection connection = connectionOf(socket);
    closeConnection(connection);
  }
  return setResultNumber(result, kSuccess);
}
