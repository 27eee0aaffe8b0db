// Socket addresses of either family.
#include "net/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

// Wraps the kernel's address queries and builds, edits and compares addresses of both families,
// with the family stored in the address deciding which sockaddr layout is read or written.
bool localAddressOf(int socket, SocketAddress& address) {
  address = SocketAddress{};
  // The length goes in as the room available and comes back as the size written; left at 0, the
  // kernel would copy no address bytes.
  address.length = sizeof address.storage;
  return ::getsockname(socket, address.raw(), &address.length) == 0;
}

bool peerAddressOf(int socket, SocketAddress& address) {
  address = SocketAddress{};
  address.length = sizeof address.storage;
  return ::getpeername(socket, address.raw(), &address.length) == 0;
}

SocketAddress ipv4Address(in_addr host, std::uint16_t port) {
  SocketAddress address;
  auto& v4 = *reinterpret_cast<sockaddr_in*>(&address.storage);
  v4.sin_family = AF_INET;
  v4.sin_addr = host;
  // Port 2121 (0x0849) is stored as the bytes 08 49 on any host.
  v4.sin_port = htons(port);
  address.length = sizeof v4;
  return address;
}

SocketAddress ipv6Address(const in6_addr& host, std::uint16_t port) {
  SocketAddress address;
  auto& v6 = *reinterpret_cast<sockaddr_in6*>(&address.storage);
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = host;
  v6.sin6_port = htons(port);
  address.length = sizeof v6;
  return address;
}

// Any family but AF_INET6 takes the IPv4 layout.
void setPort(SocketAddress& address, std::uint16_t port) {
  if (address.family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
  }
}

std::uint16_t portOf(const SocketAddress& address) {
  return ntohs(address.family() == AF_INET6 ? address.v6().sin6_port : address.v4().sin_port);
}

bool sameHost(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.family() == AF_INET6) return std::memcmp(&a.v6().sin6_addr, &b.v6().sin6_addr, sizeof(in6_addr)) == 0;
  return a.v4().sin_addr.s_addr == b.v4().sin_addr.s_addr;
}
