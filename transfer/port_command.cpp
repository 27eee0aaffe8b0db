#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/line_exchange.h"
#include "net/listen_socket.h"
#include "platform/console.h"
#include "platform/sockets.h"
#include "transfer/ftp_control.h"

namespace {

// The byte count waiting on the socket, or -1 when the query fails.
int bytesWaiting(int socket) {
  int waiting = 0;
  if (os2_ioctl(socket, FIONREAD, reinterpret_cast<char*>(&waiting), 4) != 0) return -1;
  return waiting;
}

}  // namespace

int ftpPortCommand(int control, int listener, int quiet) {
  sockaddr_in controlEnd;
  sockaddr_in listening;
  if (!ipLocalAddress(control, controlEnd) || !ipLocalAddress(listener, listening)) return 0;
  const auto* octets = reinterpret_cast<const unsigned char*>(&controlEnd.sin_addr.s_addr);
  const unsigned port = ntohs(listening.sin_port);
  char work[300];
  std::snprintf(work, sizeof work, "PORT %03d,%03d,%03d,%03d,%d,%d", octets[0], octets[1], octets[2], octets[3],
                port >> 8, port & 0xFF);
  if (popPutLine(control, "%s\r", work) <= 0) return 0;
  const char* line = popGetLine(control, work);
  if (std::strstr(line, "226") != nullptr) line = popGetLine(control, work);
  if (quiet == 0) cprintf("%s\n\r", line);
  return std::strstr(line, "200") != nullptr ? 1 : 0;
}

void ftpFlushReplies(int control) {
  char errorText[200];
  char last[256] = "";
  // A failed byte-count query ends the drain: a broken connection is never read on and on.
  int waiting = bytesWaiting(control);
  while (waiting > 0 || (std::strlen(last) >= 4 && last[3] == '-')) {
    std::strcpy(last, popGetLine(control, errorText));
    waiting = bytesWaiting(control);
  }
}
