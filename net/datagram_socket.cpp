// UDP sockets: open, send one datagram, receive one and keep its sender.
#include "net/datagram_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/host_connection.h"
#include "net/listen_socket.h"
#include "net/socket_address.h"
#include "net/socket_registry.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"
#include "platform/sockets.h"
#include "platform/waits.h"

namespace {

// Sends and receives single datagrams with calls that never block in the kernel, and does the
// waiting in a poll between tries. Both directions first refuse a socket of the wrong kind, then
// loop until the call succeeds, fails for good or, when receiving, runs out of time. Sending also
// resolves the host and fits its address to the socket's family.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// An IPv4 target from an IPv6 socket goes as a mapped address (a socket on every address).
bool fitFamily(int socket, SocketAddress* target) {
  SocketAddress local;
  // If the local address cannot be read, the target stays as it is and sendto decides.
  if (!localAddressOf(socket, local) || local.family() == target->family()) return true;
  // An IPv4 socket has no form for an IPv6 target; only the other direction can be mapped.
  if (local.family() != AF_INET6) return false;
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &target->v4().sin_addr, 4);
  *target = ipv6Address(mapped, portOf(*target));
  return true;
}

}  // namespace

std::int32_t udpOpen(const char* addressText, std::uint16_t port) { return boundSocket(addressText, port, SOCK_DGRAM); }

std::int64_t sendDatagram(int socket, const char* host, std::uint16_t port, const char* bytes, std::size_t length) {
  if (!isDatagramSocket(socket)) {
    noteLastError("Not a UDP socket.");
    return kWrongSocketKind;
  }
  // Checked before the lookup, so an oversized datagram fails without waiting for a name server.
  if (length > kMaxDatagram) {
    noteLastError("A datagram holds at most 65507 bytes.");
    return kDatagramTooLarge;
  }
  SocketAddress target;
  if (const std::int32_t found = hostAddress(host, port, noDeadline(), &target); found != kSuccess) return found;
  if (!fitFamily(socket, &target)) {
    noteLastError("The socket cannot reach an address of that family.");
    return kBadAddress;
  }
  for (;;) {
    const ssize_t sent = ::sendto(socket, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT, target.raw(), target.length);
    if (sent >= 0) return sent;
    if (errno == EMSGSIZE) {
      noteSystemError(errno);
      return kDatagramTooLarge;
    }
    if (!wouldBlock(errno) && errno != EINTR) {
      noteSystemError(errno);
      return kLineNotSent;
    }
    // An interrupted send comes here too; the next pass tries the whole datagram again.
    waitReady(socket, POLLOUT, noDeadline());
  }
}

std::int64_t receiveDatagram(int socket, char* buffer, std::size_t room, const Deadline& deadline) {
  if (!isDatagramSocket(socket)) {
    noteLastError("Not a UDP socket.");
    return kWrongSocketKind;
  }
  for (;;) {
    SocketAddress sender;
    // recvfrom reads this as the room for the address and overwrites it with the size used, so it
    // is set anew on each pass.
    sender.length = sizeof sender.storage;
    const ssize_t got = ::recvfrom(socket, buffer, room, MSG_DONTWAIT, sender.raw(), &sender.length);
    // 0 is an empty datagram, not the end of a stream as it would be over TCP.
    if (got >= 0) {
      registrySetLastSender(socket, sender);
      return got;
    }
    if (!wouldBlock(errno) && errno != EINTR) {
      noteSystemError(errno);
      return kLineNotRead;
    }
    if (waitReady(socket, POLLIN, deadline) == 0) return kConnectionTimeout;
  }
}
