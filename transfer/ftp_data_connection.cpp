#include <fcntl.h>
#include <sys/socket.h>

#include "net/listen_socket.h"
#include "net/socket_address.h"
#include "net/tls_stream.h"
#include "package/result_codes.h"
#include "platform/sockets.h"
#include "transfer/ftp_control.h"
#include "transfer/ftp_transfer.h"
#include "transfer/local_files.h"

namespace {

// How long a store over TLS waits for the server to close the data connection after ours.
constexpr std::uint32_t kDataCloseWaitMs = 5000;

// Frees the TLS state of a data connection when the transfer is over, however it ended.
struct DataTlsGuard {
  int socket;
  explicit DataTlsGuard(int s) : socket(s) {}
  DataTlsGuard(const DataTlsGuard&) = delete;
  DataTlsGuard& operator=(const DataTlsGuard&) = delete;
  ~DataTlsGuard() { tlsForget(socket); }
};

// Accepts the data connection, but only from the server at the other end of the control
// connection: anyone else who finds the port first could read or write the transfer.
int acceptFromServer(int control, int listener, const Deadline& deadline) {
  SocketAddress server;
  if (!peerAddressOf(control, server)) return -1;
  for (;;) {
    SocketAddress peer;
    peer.length = sizeof peer.storage;
    const int data = tcpip::acceptBy(listener, peer.raw(), &peer.length, deadline);
    if (data < 0) return data;
    if (sameHost(peer, server)) return data;
    soclose(data);
  }
}

// Sends the transfer command and reads its whole reply (shown unless quiet). Gives 1, or the
// failing step's result.
std::int64_t commandExchange(int control, const FtpTransfer& transfer, const PumpLimits& limits,
                             FtpReply* commandReply) {
  const int sent = ftpSendCommand(control, transfer.command, limits.total);
  if (sent < 0) return kConnectionTimeout;
  if (sent == 0) return transfer.commandFailure;
  *commandReply = ftpReadReply(control, limits.total, limits.quiet, true);
  if (commandReply->status == ReplyStatus::kTimedOut) return kConnectionTimeout;
  // A reply that could not be read shows as an empty line, as a failed line read gives one.
  if (commandReply->status != ReplyStatus::kRead && !limits.quiet && !showReplyLine("", limits.total)) {
    return kConnectionTimeout;
  }
  return 1;
}

// Active mode: the server connects to a socket of ours that PORT (EPRT) names.
std::int64_t openActive(int control, const FtpTransfer& transfer, const PumpLimits& limits, FtpReply* commandReply) {
  SocketAddress controlEnd;
  const bool overIpv6 = localAddressOf(control, controlEnd) && controlEnd.family() == AF_INET6;
  SocketGuard listener(overIpv6 ? ipListenSocketOn(controlEnd) : ipListenSocket());
  if (listener.socket <= 0) return listener.release();
  ::fcntl(listener.socket, F_SETFL, ::fcntl(listener.socket, F_GETFL) | O_NONBLOCK);
  if (transfer.drainFirst && !ftpFlushReplies(control, limits.total)) return kConnectionTimeout;
  const int port = ftpPortCommand(control, listener.socket, limits.quiet, limits.total);
  if (port < 0) return kConnectionTimeout;
  if (port == 0) return kPortCommandFailed;
  if (const std::int64_t exchanged = commandExchange(control, transfer, limits, commandReply); exchanged != 1) {
    return exchanged;
  }
  const int data = acceptFromServer(control, listener.socket, limits.total);
  if (data == static_cast<int>(kDeadlinePassed)) return kConnectionTimeout;
  return data > 0 ? data : kDataSocketFailed;
}

// Passive mode: we connect to the port the server names, at the address the control
// connection reaches; a command the server does not start ends the call at once.
std::int64_t openPassive(int control, const FtpTransfer& transfer, const PumpLimits& limits, FtpReply* commandReply) {
  if (transfer.drainFirst && !ftpFlushReplies(control, limits.total)) return kConnectionTimeout;
  const int port = ftpPassivePort(control, limits.quiet, limits.total);
  if (port < 0) return kConnectionTimeout;
  if (port == 0) return kPassiveModeFailed;
  SocketAddress server;
  if (!peerAddressOf(control, server)) return kDataSocketFailed;
  setPort(server, static_cast<std::uint16_t>(port));
  SocketGuard data(tcpip::socket(server.family(), SOCK_STREAM, 0));
  if (data.socket <= 0) return kDataSocketFailed;
  const int connected = tcpip::connectBy(data.socket, server.raw(), server.length, limits.total);
  if (connected == static_cast<int>(kDeadlinePassed)) return kConnectionTimeout;
  if (connected < 0) return kDataSocketFailed;
  if (const std::int64_t exchanged = commandExchange(control, transfer, limits, commandReply); exchanged != 1) {
    return exchanged;
  }
  if (commandReply->status != ReplyStatus::kRead || commandReply->code / 100 != 1) return transfer.commandFailure;
  return data.release();
}

}  // namespace

std::int64_t ftpTransferData(const TransferArguments& args, int fileHandle, const FtpTransfer& transfer,
                             FtpReply* commandReply) {
  *commandReply = FtpReply{ReplyStatus::kFailed, 0};
  const std::int64_t opened = args.passive ? openPassive(args.socket, transfer, args.limits, commandReply)
                                           : openActive(args.socket, transfer, args.limits, commandReply);
  if (opened <= 0) return opened;
  const SocketGuard data(static_cast<int>(opened));
  const DataTlsGuard dataTls(data.socket);
  // FTPS with "PROT P": the data connection runs TLS too, in the control connection's session.
  const bool encrypted = tlsProtectsData(args.socket);
  if (encrypted && tlsStartData(data.socket, args.socket, args.limits.total) != 0) {
    return deadlinePassed(args.limits.total) ? kConnectionTimeout : kDataSocketFailed;
  }
  // A receive empties the old contents only now that the new ones are on their way; APPEND
  // keeps them.
  std::int64_t result;
  if (transfer.sending) {
    result = pumpSend(data.socket, fileHandle, args.limits);
  } else if (args.append ? !seekToEnd(fileHandle) : !emptyReceiveFile(fileHandle)) {
    result = kDownloadFailed;
  } else {
    result = pumpReceive(data.socket, fileHandle, args.limits);
  }
  if (encrypted && result >= 0) {
    // The close alert ends the data of a store as the close ends a plain one. Records the
    // server sent and nobody read (session tickets) would turn the close into a reset that
    // can cost the server the end of the data: the server's own close is awaited first.
    tlsClose(data.socket);
    if (transfer.sending)
      tcpip::shutdownAndDrain(data.socket, earlierOf(args.limits.total, deadlineInMs(kDataCloseWaitMs)));
  }
  return result;
}
