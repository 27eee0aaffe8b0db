// Listening sockets: the ones of RxIpGetListenSocket and RxIpListen, the one of an active
// transfer, and what the listener calls do with them.
#include "net/listen_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/host_connection.h"
#include "net/socket_registry.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

namespace {

// The kernel caps it at its own limit (net.core.somaxconn).
constexpr int kDefaultBacklog = SOMAXCONN;

}  // namespace

std::int32_t ipListenSocketOn(const SocketAddress& local) {
  const int listener = tcpip::socket(local.family(), SOCK_STREAM, IPPROTO_TCP);
  if (listener <= 0) return kListenSocketNotCreated;
  SocketAddress address = local;
  setPort(address, 0);
  if (::bind(listener, address.raw(), address.length) != 0) {
    noteSystemError(errno);
    soclose(listener);
    return kListenBindFailed;
  }
  if (::listen(listener, 1) != 0) {
    noteSystemError(errno);
    soclose(listener);
    return kListenFailed;
  }
  return listener;
}

std::int32_t boundSocket(const char* addressText, std::uint16_t port, int type) {
  SocketAddress local;
  const bool everyAddress = *addressText == '\0';
  if (everyAddress) {
    local = ipv6Address(in6addr_any, port);
  } else if (parseAddressLiteral(addressText, &local)) {
    setPort(local, port);
  } else {
    noteLastError("Not an IPv4 or IPv6 address.");
    return kBadAddress;
  }
  const int protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
  SocketGuard bound(tcpip::socket(local.family(), type, protocol));
  if (bound.socket < 0 && everyAddress) {
    // A system without IPv6: every IPv4 address.
    local = ipv4Address(in_addr{INADDR_ANY}, port);
    bound.socket = tcpip::socket(AF_INET, type, protocol);
  }
  if (bound.socket <= 0) return kListenSocketNotCreated;
  if (type == SOCK_STREAM) {
    const int one = 1;
    ::setsockopt(bound.socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (local.family() == AF_INET6) {
    // Omitted: IPv4 too (as mapped addresses); an IPv6 address named: only IPv6.
    const int only = everyAddress ? 0 : 1;
    ::setsockopt(bound.socket, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  if (::bind(bound.socket, local.raw(), local.length) != 0) {
    noteSystemError(errno);
    return kListenBindFailed;
  }
  registryForget(bound.socket);
  return bound.release();
}

std::int32_t listenOn(const char* addressText, std::uint16_t port, std::int32_t backlog) {
  SocketGuard listener(boundSocket(addressText, port, SOCK_STREAM));
  if (listener.socket < 0) return listener.release();
  if (::listen(listener.socket, backlog > 0 ? backlog : kDefaultBacklog) != 0) {
    noteSystemError(errno);
    return kListenFailed;
  }
  return listener.release();
}

bool isListening(int socket) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

std::int32_t acceptWithin(int listener, const Deadline& deadline) {
  if (listener <= 0 || !isSocket(listener) || !isListening(listener)) {
    noteLastError("Not a listening socket.");
    return kBadListenSocket;
  }
  SocketAddress peer;
  peer.length = sizeof peer.storage;
  int accepted = -1;
  Io outcome;
  {
    const NonBlockingScope nonBlocking(listener);
    outcome = tcpip::acceptBy(listener, peer.raw(), &peer.length, deadline, &accepted);
  }
  if (outcome == Io::kTimedOut) return kConnectionTimeout;
  if (outcome != Io::kDone) {
    // Out of descriptors: RxIpWait leaves the listener alone for a while (see socket_wait).
    if (errno == EMFILE || errno == ENFILE) registryNoteAcceptShortage(listener);
    return kDataSocketFailed;
  }
  makeBlocking(accepted);    // the script's sockets block between calls
  registryForget(accepted);  // a new socket starts plain
  return accepted;
}

std::int32_t ipListenSocket() { return ipListenSocketOn(ipv4Address(in_addr{INADDR_ANY}, 0)); }

std::int32_t acceptOnce(int listener) {
  // Only a socket is taken (and closed): a number that is standard output or a stream of the
  // script stays open.
  if (listener <= 0 || !isSocket(listener)) return kBadListenSocket;
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof peer);
  socklen_t length = sizeof peer;
  const int connection = tcpip::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  // One listening socket serves exactly one connection.
  soclose(listener);
  if (connection <= 0) return kDataSocketFailed;
  registryForget(connection);  // a new socket starts plain
  return connection;
}

namespace {

// An address as RxIpGetHostName shows it; an IPv4 address mapped into IPv6 (a client of a
// listener on every address) shows as IPv4.
void addressText(const SocketAddress& address, char* text, std::size_t room) {
  const unsigned char* bytes = address.v6().sin6_addr.s6_addr;
  const bool mapped = address.family() == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&address.v6().sin6_addr);
  if (address.family() == AF_INET6 && !mapped) {
    // Every group in full, so that the text has one form and one length.
    int at = 0;
    for (int group = 0; group < 8; ++group) {
      at += std::snprintf(text + at, room - static_cast<std::size_t>(at), group == 0 ? "%02x%02x" : ":%02x%02x",
                          bytes[2 * group], bytes[2 * group + 1]);
    }
    std::snprintf(text + at, room - static_cast<std::size_t>(at), "-%04d", portOf(address));
  } else {
    const auto* octets = mapped ? bytes + 12 : reinterpret_cast<const unsigned char*>(&address.v4().sin_addr.s_addr);
    std::snprintf(text, room, "%03d.%03d.%03d.%03d-%04d", octets[0], octets[1], octets[2], octets[3], portOf(address));
  }
}

}  // namespace

bool localAddressText(int socket, char* text, std::size_t room) {
  SocketAddress local;
  if (!localAddressOf(socket, local)) return false;
  addressText(local, text, room);
  return true;
}

bool peerAddressText(int socket, char* text, std::size_t room) {
  SocketAddress peer;
  // A UDP socket has no peer: its last sender stands for one.
  if (!peerAddressOf(socket, peer) && !registryLastSender(socket, &peer)) {
    noteSystemError(errno);
    return false;
  }
  addressText(peer, text, room);
  return true;
}
