// The TCP/IP socket library. On a library thread every blocking call is a stop point; on the
// interpreter's thread the calls block as plain sockets do. No send ever raises SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cstdint>

int sock_init();
int soclose(int socket);
// FIONREAD: `data` receives the number of bytes waiting, as a 4-byte count.
int os2_ioctl(int socket, int request, char* data, int length);
std::uint16_t bswap(std::uint16_t value);

// Closes a socket when the scope that holds it is left, also by a stop; release() hands it on.
struct SocketGuard {
  int socket = -1;
  explicit SocketGuard(int s = -1) : socket(s) {}
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  ~SocketGuard() {
    if (socket > 0) soclose(socket);
  }
  int release() {
    const int s = socket;
    socket = -1;
    return s;
  }
};

namespace tcpip {

int socket(int family, int type, int protocol);
int connect(int socket, const sockaddr_in* address, int length);
int accept(int socket, sockaddr_in* address, int* length);
int recv(int socket, void* buffer, int length, int flags);
// On a library thread: waits until the socket takes data, then sends what it takes at once.
int send(int socket, const void* buffer, int length, int flags);
// Looks a host name up and copies its first IPv4 address out at once: 0, or -1 when none.
int gethostbyname(const char* name, in_addr* address);

}  // namespace tcpip
