#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/line_exchange.h"
#include "net/socket_address.h"
#include "net/tls_stream.h"
#include "platform/sockets.h"
#include "transfer/ftp_control.h"

namespace {

// The byte count waiting on the socket (decrypted, over TLS), or -1 when the query fails.
int bytesWaiting(int socket) {
  if (tlsActive(socket)) return tlsWaitingBytes(socket);
  int waiting = 0;
  if (os2_ioctl(socket, FIONREAD, reinterpret_cast<char*>(&waiting), 4) != 0) return -1;
  return waiting;
}

// Passes over the rest of a late reply whose first line is in `*line` (every line of a
// multi-line one) and reads the line after it.
LineStatus passOverLateReply(int control, const Deadline& deadline, char** line) {
  char code[4];
  std::snprintf(code, sizeof code, "%.3s", *line);
  LineStatus status = LineStatus::kRead;
  bool more = ftpOpensMultiLineReply(*line, std::strlen(*line));
  while (more && status == LineStatus::kRead) {
    status = readLineBy(control, deadline, line);
    more = !ftpEndsMultiLineReply(code, *line, std::strlen(*line));
  }
  return status == LineStatus::kRead ? readLineBy(control, deadline, line) : status;
}

}  // namespace

static_assert(kCommandArea - 1 + 2 + 1 <= kSendArea, "a command line must fit the send area");

int ftpSendCommand(int control, const char* command, const Deadline& deadline) {
  char line[kSendArea];
  const int length = std::snprintf(line, sizeof line, "%s\r\n", command);
  if (length < 0 || length >= static_cast<int>(sizeof line)) return 0;
  if (tlsActive(control)) {
    if (tlsSendAllBy(control, line, static_cast<std::size_t>(length), deadline)) return 1;
    return deadlinePassed(deadline) ? -1 : 0;
  }
  const ssize_t sent = tcpip::sendBy(control, line, static_cast<std::size_t>(length), deadline);
  if (sent == kDeadlinePassed) return -1;
  // One send, as a line always went: a line the socket takes only in part is not sent.
  return sent == length ? 1 : 0;
}

int ftpCommandLine(int control, const char* command, LateReply late, bool quiet, const Deadline& deadline,
                   char** line) {
  const int sent = ftpSendCommand(control, command, deadline);
  if (sent <= 0) return sent;
  LineStatus status = readLineBy(control, deadline, line);
  // PORT has always passed over any line holding "226"; the passive commands only a line that
  // is a 226 reply, since their own replies hold port numbers ("(|||52260|)").
  const bool lateEnd =
      late == LateReply::kHolds226 ? std::strstr(*line, "226") != nullptr : std::strncmp(*line, "226", 3) == 0;
  if (status == LineStatus::kRead && lateEnd) status = passOverLateReply(control, deadline, line);
  if (status == LineStatus::kTimedOut) return -1;
  if (!quiet && !showReplyLine(*line, deadline)) return -1;
  return 1;
}

int ftpPortCommand(int control, int listener, bool quiet, const Deadline& deadline) {
  SocketAddress controlEnd;
  SocketAddress listening;
  if (!localAddressOf(control, controlEnd) || !localAddressOf(listener, listening)) return 0;
  const unsigned port = portOf(listening);
  char command[96];
  if (controlEnd.family() == AF_INET6) {
    char address[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, &controlEnd.v6().sin6_addr, address, sizeof address) == nullptr) return 0;
    std::snprintf(command, sizeof command, "EPRT |2|%s|%u|", address, port);
  } else {
    const auto* octets = reinterpret_cast<const unsigned char*>(&controlEnd.v4().sin_addr.s_addr);
    std::snprintf(command, sizeof command, "PORT %03d,%03d,%03d,%03d,%d,%d", octets[0], octets[1], octets[2], octets[3],
                  port >> 8, port & 0xFF);
  }
  char* line = nullptr;
  const int exchanged = ftpCommandLine(control, command, LateReply::kHolds226, quiet, deadline, &line);
  if (exchanged <= 0) return exchanged;
  return std::strstr(line, "200") != nullptr ? 1 : 0;
}

bool ftpFlushReplies(int control, const Deadline& deadline) {
  char last[256] = "";
  int waiting = bytesWaiting(control);
  while (waiting > 0 || (std::strlen(last) >= 4 && last[3] == '-')) {
    char* line = nullptr;
    const LineStatus status = readLineBy(control, deadline, &line);
    if (status == LineStatus::kTimedOut) return false;
    // A broken connection (or a descriptor that is no socket) is never read on and on.
    if (status != LineStatus::kRead) return true;
    std::strcpy(last, line);
    waiting = bytesWaiting(control);
  }
  return true;
}

bool ftpNameAllowed(const char* name) {
  return std::strlen(name) <= kMaxServerName && std::strpbrk(name, "\r\n") == nullptr;
}
