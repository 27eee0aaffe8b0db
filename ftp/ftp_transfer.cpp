// One FTP data transfer: the data connection opened, active or passive, and the pump run.
#include "ftp/ftp_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "ftp/final_reply.h"
#include "ftp/ftp_commands.h"
#include "ftp/ftp_notes.h"
#include "net/host_connection.h"
#include "net/listen_socket.h"
#include "net/socket_address.h"
#include "net/socket_registry.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"
#include "platform/trace.h"
#include "platform/waits.h"
#include "transfer/local_files.h"
#include "transfer/transfer_receipt.h"

namespace {

// How long a store over TLS waits for the server to close the data connection after ours.
constexpr std::uint32_t kDataCloseWaitMs = 5000;
// How long a reply the control connection has begun to bring is waited for at a time while
// the data connection is awaited.
constexpr std::uint32_t kReplyLineWaitMs = 200;
// How long, after the TLS handshake of a data connection failed, the server's word on the
// control connection is waited for.
constexpr std::uint32_t kRefusalWaitMs = 1000;
// FTP's "requested file action not taken": to NLST, no files.
constexpr int kNoFilesCode = 450;

// The result of a transfer command that the server refused (or whose reply never came).
std::int64_t refusalResult(const FtpTransfer& transfer, const FtpReply& reply) {
  return ftpNothingToList(transfer, reply) ? 0 : transfer.commandFailure;
}

// Reads a command's whole reply, shown unless quiet; a reply that could not be read shows as
// an empty line, as a failed line read gives one. False when total seconds passed.
bool readCommandReply(Connection& control, const PumpLimits& limits, FtpReply* reply) {
  char last[256];
  *reply = ftpReadReply(control, limits.total, limits.quiet, true, last);
  // A reply that ends the exchange (not a preliminary 1xx, nor REST's 350) is the receipt's.
  if (reply->status == Io::kDone && reply->code / 100 != 1 && reply->code / 100 != 3) receiptReply(last);
  if (reply->status == Io::kTimedOut) return false;
  return reply->status == Io::kDone || limits.quiet || showReplyLine("", limits.total);
}

// Sends one command and reads its reply: kDone, kFailed when it could not be sent, kTimedOut.
Io exchange(Connection& control, const char* command, const PumpLimits& limits, FtpReply* reply) {
  if (const Io sent = ftpSendCommand(control, command, limits.total); sent != Io::kDone) return sent;
  return readCommandReply(control, limits, reply) ? Io::kDone : Io::kTimedOut;
}

// Sends the script's REST line again (when there is one) and the transfer command, and reads
// their replies. Gives 1, or the failing step's result.
std::int64_t commandExchange(Connection& control, const FtpTransfer& transfer, const char* restart,
                             const PumpLimits& limits, FtpReply* commandReply) {
  if (*restart != '\0') {
    const Io restarted = exchange(control, restart, limits, commandReply);
    if (restarted == Io::kTimedOut) return kConnectionTimeout;
    if (restarted != Io::kDone || commandReply->status != Io::kDone || commandReply->code != 350) {
      return transfer.commandFailure;
    }
  }
  receiptCommand(transfer.command);
  switch (exchange(control, transfer.command, limits, commandReply)) {
    case Io::kDone:
      return 1;
    case Io::kTimedOut:
      return kConnectionTimeout;
    case Io::kClosed:
    case Io::kFailed:
      break;
  }
  return transfer.commandFailure;
}

enum class ControlSaid { kNothing, kGoOn, kRefusal };

// Looks (without taking) at the control connection within `wait`: a whole reply that
// refuses (4xx, 5xx) or a closed connection is a refusal; any other reply stays for whoever
// reads the final reply.
ControlSaid lookAtControl(Connection& control, const Deadline& wait) {
  const FtpReply seen = ftpReadReply(control, wait, true, false);
  if (seen.status == Io::kTimedOut) return ControlSaid::kNothing;
  return ftpReplyFailed(seen) ? ControlSaid::kRefusal : ControlSaid::kGoOn;
}

// Takes the refusal lookAtControl saw, shown unless quiet, into `reply`: the call's result.
std::int64_t takeRefusal(Connection& control, const FtpTransfer& transfer, const PumpLimits& limits, FtpReply* reply) {
  if (!readCommandReply(control, limits, reply)) return kConnectionTimeout;
  return refusalResult(transfer, *reply);
}

// A data connection from the server that is already waiting on the listener, without a
// wait: kDone with the socket, kTimedOut when there is none, kFailed when the accept fails.
// Anyone else who finds the port first could read or write the transfer: their connections
// are closed.
Io acceptWaiting(int listener, const SocketAddress& server, int* data) {
  for (;;) {
    SocketAddress peer;
    peer.length = sizeof peer.storage;
    const Io accepted = tcpip::acceptBy(listener, peer.raw(), &peer.length, deadlineInMs(0), data);
    if (accepted != Io::kDone || sameHost(peer, server)) return accepted;
    soclose(*data);
  }
}

// Accepts the server's data connection. While the command's final reply is still to come,
// the control connection is watched too: a refusal there, with no data connection made
// before it, ends the wait at once, since none will follow.
std::int64_t acceptFromServer(Connection& control, int listener, const FtpTransfer& transfer, const PumpLimits& limits,
                              FtpReply* commandReply) {
  bool watchControl = true;
  SocketAddress server;
  if (!peerAddressOf(control.socket, server)) return kDataSocketFailed;
  Deadline replyWait = deadlineInMs(0);
  for (;;) {
    const ControlSaid said =
        watchControl ? lookAtControl(control, earlierOf(limits.total, replyWait)) : ControlSaid::kNothing;
    if (said != ControlSaid::kNothing) watchControl = false;
    // A connection the server made before it spoke is used: the final reply is judged after
    // the data, as ever.
    int data = -1;
    const Io accepted = acceptWaiting(listener, server, &data);
    if (accepted == Io::kDone) return data;
    if (accepted != Io::kTimedOut) return kDataSocketFailed;
    if (said == ControlSaid::kRefusal) return takeRefusal(control, transfer, limits, commandReply);
    const int ready = waitEither(listener, watchControl ? control.socket : -1, POLLIN, limits.total);
    if (ready == 0) return kConnectionTimeout;
    // What the control connection brings is looked at before the next accept; a reply that
    // has only begun to arrive is waited for a little at a time.
    if ((ready & 2) != 0) replyWait = deadlineInMs(kReplyLineWaitMs);
  }
}

// Active mode: the server connects to a socket of ours that PORT (EPRT) names.
std::int64_t openActive(Connection& control, const FtpTransfer& transfer, const char* restart, const PumpLimits& limits,
                        FtpReply* commandReply) {
  if (registryProxied(control.socket)) {
    // The server cannot reach a listener of ours behind the proxy: refused before any command.
    noteLastError("Active mode cannot work through a proxy (TALVEXON_PROXY): use PASSIVE.");
    return kPortCommandFailed;
  }
  SocketAddress controlEnd;
  const bool overIpv6 = localAddressOf(control.socket, controlEnd) && controlEnd.family() == AF_INET6;
  SocketGuard listener(overIpv6 ? ipListenSocketOn(controlEnd) : ipListenSocket());
  if (listener.socket <= 0) return listener.release();
  ::fcntl(listener.socket, F_SETFL, ::fcntl(listener.socket, F_GETFL) | O_NONBLOCK);
  if (transfer.drainFirst && ftpFlushReplies(control, limits.total) == Io::kTimedOut) return kConnectionTimeout;
  switch (ftpPortCommand(control, listener.socket, limits.quiet, limits.total)) {
    case Io::kDone:
      break;
    case Io::kTimedOut:
      return kConnectionTimeout;
    case Io::kClosed:
    case Io::kFailed:
      return kPortCommandFailed;
  }
  if (const std::int64_t exchanged = commandExchange(control, transfer, restart, limits, commandReply);
      exchanged != 1) {
    return exchanged;
  }
  // Only a preliminary reply starts the transfer: any other is the command's answer, and no
  // data connection follows (one the server opened early goes unused).
  if (commandReply->status != Io::kDone || commandReply->code / 100 != 1) {
    return refusalResult(transfer, *commandReply);
  }
  return acceptFromServer(control, listener.socket, transfer, limits, commandReply);
}

// Connects to the port that EPSV or PASV names, at the address the control connection
// reaches: the socket, or the failing step's result.
std::int64_t connectPassive(Connection& control, PassiveCommand command, const PumpLimits& limits) {
  int port = 0;
  if (ftpPassivePort(control, command, limits.quiet, limits.total, &port) == Io::kTimedOut) {
    return kConnectionTimeout;
  }
  if (port == 0) return kPassiveModeFailed;
  if (registryProxied(control.socket)) {
    // Through the proxy as the control connection went: to its host at the port named.
    const std::string host = registryHost(control.socket);
    const std::int32_t data = ipConnectHost(host.c_str(), port, limits.total);
    if (data > 0 || data == kConnectionTimeout || data == kProxyFailed || data == kProxyUnreadable) return data;
    return kDataSocketFailed;
  }
  SocketAddress server;
  if (!peerAddressOf(control.socket, server)) return kDataSocketFailed;
  setPort(server, static_cast<std::uint16_t>(port));
  SocketGuard data(tcpip::socket(server.family(), SOCK_STREAM, 0));
  if (data.socket <= 0) return kDataSocketFailed;
  switch (tcpip::connectBy(data.socket, server.raw(), server.length, limits.total)) {
    case Io::kDone:
      return data.release();
    case Io::kTimedOut:
      return kConnectionTimeout;
    case Io::kClosed:
    case Io::kFailed:
      break;
  }
  return kDataSocketFailed;
}

// Passive mode: we connect to the port the server names, at the address the control
// connection reaches; a command the server does not start ends the call at once.
std::int64_t openPassive(Connection& control, const FtpTransfer& transfer, const char* restart,
                         const PumpLimits& limits, FtpReply* commandReply) {
  if (transfer.drainFirst && ftpFlushReplies(control, limits.total) == Io::kTimedOut) return kConnectionTimeout;
  std::int64_t opened = connectPassive(control, PassiveCommand::kEpsv, limits);
  // EPSV without a usable port, or a port that cannot be reached: PASV, once.
  if (opened == kPassiveModeFailed) {
    opened = connectPassive(control, PassiveCommand::kPasv, limits);
  } else if (opened == kDataSocketFailed) {
    opened = connectPassive(control, PassiveCommand::kPasv, limits);
    if (opened == kPassiveModeFailed) opened = kDataSocketFailed;
  }
  if (opened <= 0) return opened;
  SocketGuard data(static_cast<int>(opened));
  if (const std::int64_t exchanged = commandExchange(control, transfer, restart, limits, commandReply);
      exchanged != 1) {
    return exchanged;
  }
  if (commandReply->status != Io::kDone || commandReply->code / 100 != 1) {
    return refusalResult(transfer, *commandReply);
  }
  return data.release();
}

// The final reply after a failed data connection, read within host seconds and shown unless
// quiet; when none comes in that time, whatever comes later waits for the script.
void takeReplyAfterFailure(Connection& control, const PumpLimits& limits, std::int64_t failure) {
  const Deadline host = deadlineInSeconds(limits.hostSeconds);
  PumpLimits bounded = limits;
  bounded.total = earlierOf(limits.total, host);
  judgeFinalReply(failure, control, bounded, FinalReply::kTakeAndShow, failure, static_cast<std::int32_t>(failure));
}

// The data connection's end points and security, for the trace.
void traceDataConnection(const Connection& data, bool passive) {
  SocketAddress peer;
  char address[INET6_ADDRSTRLEN + 8] = "?";
  if (peerAddressOf(data.socket, peer)) {
    const void* host = peer.family() == AF_INET6 ? static_cast<const void*>(&peer.v6().sin6_addr)
                                                 : static_cast<const void*>(&peer.v4().sin_addr);
    ::inet_ntop(peer.family(), host, address, sizeof address);
  }
  char security[128];
  describeSecurity(data, security, sizeof security);
  traceFormat(data.socket, kTraceEvent, "data connection %s %s port %u, %s%s", passive ? "to" : "from", address,
              portOf(peer), security[0] != '\0' ? "TLS " : "plain", security);
}

}  // namespace

bool ftpNothingToList(const FtpTransfer& transfer, const FtpReply& reply) {
  return transfer.nameList && reply.status == Io::kDone && reply.code == kNoFilesCode;
}

std::int64_t ftpTransferData(Connection& control, const TransferArguments& args, const FtpTransfer& transfer,
                             FtpReply* commandReply) {
  *commandReply = FtpReply{Io::kFailed, 0};
  char restart[kCommandArea] = "";
  takeRestartCommand(control, restart, sizeof restart);
  if (*transfer.restart != '\0') std::snprintf(restart, sizeof restart, "%s", transfer.restart);
  const std::int64_t opened = args.passive ? openPassive(control, transfer, restart, args.limits, commandReply)
                                           : openActive(control, transfer, restart, args.limits, commandReply);
  if (opened <= 0) return opened;
  SocketGuard dataSocket(static_cast<int>(opened));
  Connection data = plainConnection(dataSocket.socket);
  // FTPS with "PROT P": the data connection runs TLS too, in the control connection's session.
  const bool encrypted = ftpDataProtected(control);
  if (encrypted && startDataTls(control, dataSocket.socket, args.limits.total, &data) != Io::kDone) {
    if (deadlinePassed(args.limits.total)) return kConnectionTimeout;
    // A server that refuses the TLS session says so on the control connection: its reply is
    // taken, so that the script stays in step.
    const Deadline wait = deadlineInMs(kRefusalWaitMs);
    if (lookAtControl(control, earlierOf(args.limits.total, wait)) != ControlSaid::kRefusal) return kDataSocketFailed;
    const std::int64_t refused = takeRefusal(control, transfer, args.limits, commandReply);
    return refused == 0 ? transfer.commandFailure : refused;
  }
  char security[128];
  describeSecurity(data, security, sizeof security);
  receiptTls(security);
  if (traceOn()) traceDataConnection(data, args.passive);
  const bool sending = transfer.receiveFile == nullptr;
  const std::int64_t result = sending ? pumpSend(connectionSink(data), transfer.sendFile, args.limits)
                                      : pumpReceive(connectionSource(data), *transfer.receiveFile, args.limits);
  if (result >= 0) {
    // Over TLS the close alert ends the data of a store as the close ends a plain one, and the
    // server's own close is awaited first (endSending), so that ours costs it none of the data.
    if (sending) {
      endSending(data, earlierOf(args.limits.total, deadlineInMs(kDataCloseWaitMs)));
    } else {
      endStream(data);
    }
  }
  traceFormat(data.socket, kTraceEvent, "data connection closed, %llu bytes, result %lld",
              static_cast<unsigned long long>(lastReceipt().bytes), static_cast<long long>(result));
  if (result == kStoreFailed || result == kDownloadFailed) {
    // The data connection failed (or the local file did): it is closed now, so that the
    // server ends the transfer too, and the server's word on it is taken, so that the script's
    // next command reads its own reply. The result stays the failure.
    data = Connection{};
    soclose(dataSocket.release());
    takeReplyAfterFailure(control, args.limits, result);
  }
  return result;
}
