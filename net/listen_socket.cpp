// Listening sockets: the one of RxIpGetListenSocket and the one of an active transfer.
#include "net/listen_socket.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/socket_registry.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

std::int32_t ipListenSocketOn(const SocketAddress& local) {
  const int listener = tcpip::socket(local.family(), SOCK_STREAM, IPPROTO_TCP);
  if (listener <= 0) return kListenSocketNotCreated;
  SocketAddress address = local;
  setPort(address, 0);
  if (::bind(listener, address.raw(), address.length) != 0) {
    soclose(listener);
    return kListenBindFailed;
  }
  if (::listen(listener, 1) != 0) {
    soclose(listener);
    return kListenFailed;
  }
  return listener;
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

bool localAddressText(int socket, char* text, std::size_t room) {
  SocketAddress local;
  if (!localAddressOf(socket, local)) return false;
  if (local.family() == AF_INET6) {
    // Every group in full, so that the text has one form and one length.
    const unsigned char* bytes = local.v6().sin6_addr.s6_addr;
    int at = 0;
    for (int group = 0; group < 8; ++group) {
      at += std::snprintf(text + at, room - static_cast<std::size_t>(at), group == 0 ? "%02x%02x" : ":%02x%02x",
                          bytes[2 * group], bytes[2 * group + 1]);
    }
    std::snprintf(text + at, room - static_cast<std::size_t>(at), "-%04d", portOf(local));
  } else {
    const auto* octets = reinterpret_cast<const unsigned char*>(&local.v4().sin_addr.s_addr);
    std::snprintf(text, room, "%03d.%03d.%03d.%03d-%04d", octets[0], octets[1], octets[2], octets[3], portOf(local));
  }
  return true;
}
