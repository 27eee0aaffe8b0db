// Socket addresses of either family, as the kernel hands them over.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  sockaddr* raw() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  const sockaddr_in& v4() const { return *reinterpret_cast<const sockaddr_in*>(&storage); }
  const sockaddr_in6& v6() const { return *reinterpret_cast<const sockaddr_in6*>(&storage); }
};

// The local (or the peer's) address of a socket: false when the query fails.
bool localAddressOf(int socket, SocketAddress& address);
bool peerAddressOf(int socket, SocketAddress& address);

// An address of the family with the port set (host order in, network order kept).
SocketAddress ipv4Address(in_addr host, std::uint16_t port);
SocketAddress ipv6Address(const in6_addr& host, std::uint16_t port);
void setPort(SocketAddress& address, std::uint16_t port);
std::uint16_t portOf(const SocketAddress& address);

// True when both name the same host (the ports do not count).
bool sameHost(const SocketAddress& a, const SocketAddress& b);
