#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

#include "net/listen_socket.h"
#include "package/result_codes.h"
#include "platform/sockets.h"
#include "transfer/ftp_control.h"
#include "transfer/ftp_transfer.h"
#include "transfer/local_files.h"

namespace {

// Accepts the data connection, but only from the server at the other end of the control
// connection: anyone else who finds the port first could read or write the transfer.
int acceptFromServer(int control, int listener, const Deadline& deadline) {
  sockaddr_in server;
  std::memset(&server, 0, sizeof server);
  socklen_t serverLength = sizeof server;
  if (::getpeername(control, reinterpret_cast<sockaddr*>(&server), &serverLength) != 0) return -1;
  for (;;) {
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    socklen_t length = sizeof peer;
    const int data = tcpip::acceptBy(listener, reinterpret_cast<sockaddr*>(&peer), &length, deadline);
    if (data < 0) return data;
    if (peer.sin_addr.s_addr == server.sin_addr.s_addr) return data;
    soclose(data);
  }
}

// Opens the data connection: the data socket, or the failing step's result.
std::int64_t openDataConnection(int control, const FtpTransfer& transfer, const PumpLimits& limits,
                                FtpReply* commandReply) {
  SocketGuard listener(ipListenSocket());
  if (listener.socket <= 0) return listener.release();
  ::fcntl(listener.socket, F_SETFL, ::fcntl(listener.socket, F_GETFL) | O_NONBLOCK);
  if (transfer.drainFirst && !ftpFlushReplies(control, limits.total)) return kConnectionTimeout;
  const int port = ftpPortCommand(control, listener.socket, limits.quiet, limits.total);
  if (port < 0) return kConnectionTimeout;
  if (port == 0) return kPortCommandFailed;
  const int sent = ftpSendCommand(control, transfer.command, limits.total);
  if (sent < 0) return kConnectionTimeout;
  if (sent == 0) return transfer.commandFailure;
  *commandReply = ftpReadReply(control, limits.total, limits.quiet, true);
  if (commandReply->status == ReplyStatus::kTimedOut) return kConnectionTimeout;
  // A reply that could not be read shows as an empty line, as a failed line read gives one.
  if (commandReply->status != ReplyStatus::kRead && !limits.quiet && !showReplyLine("", limits.total)) {
    return kConnectionTimeout;
  }
  const int data = acceptFromServer(control, listener.socket, limits.total);
  if (data == static_cast<int>(kDeadlinePassed)) return kConnectionTimeout;
  return data > 0 ? data : kDataSocketFailed;
}

}  // namespace

std::int64_t ftpTransferData(const TransferArguments& args, int fileHandle, const FtpTransfer& transfer,
                             FtpReply* commandReply) {
  *commandReply = FtpReply{ReplyStatus::kFailed, 0};
  const std::int64_t opened = openDataConnection(args.socket, transfer, args.limits, commandReply);
  if (opened <= 0) return opened;
  const SocketGuard data(static_cast<int>(opened));
  if (transfer.sending) return pumpSend(data.socket, fileHandle, args.limits);
  // The old contents go only now that the new ones are on their way.
  if (!emptyReceiveFile(fileHandle)) return kDownloadFailed;
  return pumpReceive(data.socket, fileHandle, args.limits);
}
