#include <sys/socket.h>

#include <cstring>

#include "net/line_exchange.h"
#include "net/listen_socket.h"
#include "platform/console.h"
#include "platform/sockets.h"
#include "transfer/ftp_control.h"
#include "transfer/transfer_arguments.h"

namespace {

// Accepts the data connection, but only from the server at the other end of the control
// connection: anyone else who finds the port first could read or write the transfer.
int acceptFromServer(int control, int listener) {
  sockaddr_in server;
  std::memset(&server, 0, sizeof server);
  socklen_t serverLength = sizeof server;
  if (::getpeername(control, reinterpret_cast<sockaddr*>(&server), &serverLength) != 0) return -1;
  for (;;) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    const int data = tcpip::accept(listener, &peer, &length);
    if (data <= 0) return data;
    if (peer.sin_addr.s_addr == server.sin_addr.s_addr) return data;
    soclose(data);
  }
}

}  // namespace

bool ftpNameAllowed(const char* name) {
  return std::strlen(name) <= kMaxServerName && std::strpbrk(name, "\r\n") == nullptr;
}

std::int32_t ftpTransferData(const TransferArguments& args, int fileHandle, const char* command,
                             std::int32_t commandFailure, bool drainFirst, void (*copyWorker)(void*)) {
  const std::int32_t opened = ftpOpenDataConnection(args.socket, command, commandFailure, args.quiet, drainFirst);
  if (opened <= 0) return opened;
  const SocketGuard data(opened);  // closed also when the transfer is stopped
  return runCopyWorker(copyWorker, data.socket, fileHandle, args);
}

std::int32_t ftpOpenDataConnection(int control, const char* command, std::int32_t commandFailure, int quiet,
                                   bool drainFirst) {
  SocketGuard listener(ipListenSocket());
  if (listener.socket <= 0) return listener.release();
  if (drainFirst) ftpFlushReplies(control);
  if (ftpPortCommand(control, listener.socket, quiet) == 0) return -32;
  if (popPutLine(control, "%s\r", command) <= 0) return commandFailure;
  char errorText[300];
  const char* reply = popGetLine(control, errorText);
  if (quiet == 0) cprintf("%s\n\r", reply);
  const int data = acceptFromServer(control, listener.socket);
  return data > 0 ? data : -45;
}
