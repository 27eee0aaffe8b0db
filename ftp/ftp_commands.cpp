// The one-line FTP commands, the drain of waiting replies, and command lines.
#include "ftp/ftp_commands.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/lines.h"
#include "net/socket_address.h"
#include "platform/trace.h"

namespace {

// Passes over the rest of a late reply whose first line is in `*line` (every line of a
// multi-line one) and reads the line after it.
Io passOverLateReply(Connection& control, const Deadline& deadline, char** line, std::size_t* length) {
  char code[4];
  std::snprintf(code, sizeof code, "%.3s", *line);
  Io status = Io::kDone;
  bool more = ftpOpensMultiLineReply(*line, *length);
  while (more && status == Io::kDone) {
    status = readLine(control, deadline, line, length);
    more = !ftpEndsMultiLineReply(code, *line, *length);
  }
  return status == Io::kDone ? readLine(control, deadline, line, length) : status;
}

}  // namespace

static_assert(kCommandArea - 1 + 2 + 1 <= kSendArea, "a command line must fit the send area");

std::size_t ftpSecretFrom(const char* line) {
  for (const char* word : {"PASS ", "ACCT "}) {
    if (::strncasecmp(line, word, 5) == 0) return 5;  // the command word and its blank
  }
  return kTraceShowAll;
}

Io ftpSendCommand(Connection& control, const char* command, const Deadline& deadline) {
  return sendLine(control, command, deadline, ftpSecretFrom(command));
}

Io ftpCommandLine(Connection& control, const char* command, LateReply late, bool quiet, const Deadline& deadline,
                  char** line) {
  if (const Io sent = ftpSendCommand(control, command, deadline); sent != Io::kDone) return sent;
  std::size_t length = 0;
  Io status = readLine(control, deadline, line, &length);
  // PORT has always passed over any line holding "226"; the passive commands only a line that
  // is a 226 reply, since their own replies hold port numbers ("(|||52260|)").
  const bool lateEnd =
      late == LateReply::kHolds226 ? std::strstr(*line, "226") != nullptr : std::strncmp(*line, "226", 3) == 0;
  if (status == Io::kDone && lateEnd) status = passOverLateReply(control, deadline, line, &length);
  if (status == Io::kTimedOut) return Io::kTimedOut;
  if (!quiet && !showReplyBytes(*line, length, deadline)) return Io::kTimedOut;
  return Io::kDone;
}

Io ftpPortCommand(Connection& control, int listener, bool quiet, const Deadline& deadline) {
  SocketAddress controlEnd;
  SocketAddress listening;
  if (!localAddressOf(control.socket, controlEnd) || !localAddressOf(listener, listening)) return Io::kFailed;
  const unsigned port = portOf(listening);
  char command[96];
  if (controlEnd.family() == AF_INET6) {
    char address[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, &controlEnd.v6().sin6_addr, address, sizeof address) == nullptr) return Io::kFailed;
    std::snprintf(command, sizeof command, "EPRT |2|%s|%u|", address, port);
  } else {
    const auto* octets = reinterpret_cast<const unsigned char*>(&controlEnd.v4().sin_addr.s_addr);
    std::snprintf(command, sizeof command, "PORT %03d,%03d,%03d,%03d,%d,%d", octets[0], octets[1], octets[2], octets[3],
                  port >> 8, port & 0xFF);
  }
  char* line = nullptr;
  const Io exchanged = ftpCommandLine(control, command, LateReply::kHolds226, quiet, deadline, &line);
  if (exchanged != Io::kDone) return exchanged;
  return std::strstr(line, "200") != nullptr ? Io::kDone : Io::kFailed;
}

Io ftpFlushReplies(Connection& control, const Deadline& deadline) {
  char last[256] = "";
  int waiting = waitingBytes(control);
  while (waiting > 0 || (std::strlen(last) >= 4 && last[3] == '-')) {
    char* line = nullptr;
    const Io status = readLine(control, deadline, &line);
    if (status == Io::kTimedOut) return Io::kTimedOut;
    // A broken connection (or a descriptor that is no socket) is never read on and on.
    if (status != Io::kDone) return Io::kDone;
    std::strcpy(last, line);
    waiting = waitingBytes(control);
  }
  return Io::kDone;
}

bool ftpNameAllowed(const char* name) {
  return std::strlen(name) <= kMaxServerName && std::strpbrk(name, "\r\n") == nullptr;
}
