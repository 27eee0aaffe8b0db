// The TCP/IP socket library over POSIX sockets. Every call runs on the caller's thread; the
// ones taking a deadline never block past it. No send ever raises SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/deadline.h"

int sock_init();
int soclose(int socket);
// FIONREAD: `data` receives the number of bytes waiting, as a 4-byte count.
int os2_ioctl(int socket, int request, char* data, int length);

// True when the descriptor is an open socket (and not a file, a pipe or a terminal).
bool isSocket(int descriptor);

// Closes a socket when the scope that holds it is left; release() hands it on.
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

// Makes a descriptor non-blocking for the scope and gives it back its own flags afterwards:
// the script's sockets stay blocking between calls.
struct NonBlockingScope {
  int descriptor;
  int savedFlags;
  explicit NonBlockingScope(int fd);
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;
  ~NonBlockingScope();
};

// What the deadline calls give when the deadline passed first.
inline constexpr ssize_t kDeadlinePassed = -2;

namespace tcpip {

int socket(int family, int type, int protocol);
int connect(int socket, const sockaddr* address, socklen_t length);
int accept(int socket, sockaddr* address, socklen_t* length);
int recv(int socket, void* buffer, int length, int flags);
int send(int socket, const void* buffer, int length, int flags);

// Connects within the deadline: 0, -1 (errno tells), or kDeadlinePassed. The socket keeps its flags.
int connectBy(int socket, const sockaddr* address, socklen_t length, const Deadline& deadline);
// Accepts one connection within the deadline, non-blocking and close-on-exec: the socket,
// -1 on failure, kDeadlinePassed.
int acceptBy(int listener, sockaddr* address, socklen_t* length, const Deadline& deadline);
// Receives what has arrived, waiting for the first byte until the deadline: the count, 0 at
// the peer's orderly close, -1 on failure, kDeadlinePassed.
ssize_t recvBy(int socket, void* buffer, std::size_t length, int flags, const Deadline& deadline);
// Sends what the socket takes, waiting until it takes something: the count, -1, kDeadlinePassed.
ssize_t sendBy(int socket, const void* buffer, std::size_t length, const Deadline& deadline);
// Ends the sending side and reads (and drops) what still comes until the peer closes, so that
// a close that follows never discards the peer's unread data with a reset. Waits at most
// until the deadline.
void shutdownAndDrain(int socket, const Deadline& deadline);

}  // namespace tcpip
