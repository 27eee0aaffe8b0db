// The TCP/IP socket library over POSIX sockets. Every call runs on the caller's thread; the
// ones taking a deadline never block past it. No send ever raises SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/deadline.h"
#include "platform/io_outcome.h"

int soclose(int socket);

// True when the descriptor is an open socket (and not a file, a pipe or a terminal).
bool isSocket(int descriptor);

// Which socket a number names now (its device and inode): what is kept by socket number is
// valid only while the number names the same socket.
struct SocketIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketIdentity&) const = default;
};
// One fstat: false when the number names no socket.
bool identifySocket(int socket, SocketIdentity* identity);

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

// Clears O_NONBLOCK: a socket handed to the script blocks between calls.
void makeBlocking(int fd);

// The calls named "...By" take a deadline and never block past it; the others block as long
// as the system call does. A failed system call notes its errno for RxIpLastError.
namespace tcpip {

int socket(int family, int type, int protocol);
int connect(int socket, const sockaddr* address, socklen_t length);
int accept(int socket, sockaddr* address, socklen_t* length);
int send(int socket, const void* buffer, int length, int flags);

// Connects within the deadline (errno tells why it failed). The socket keeps its flags.
Io connectBy(int socket, const sockaddr* address, socklen_t length, const Deadline& deadline);
// Accepts one connection within the deadline, non-blocking and close-on-exec, into `accepted`.
Io acceptBy(int listener, sockaddr* address, socklen_t* length, const Deadline& deadline, int* accepted);
// Receives what has arrived, waiting for the first byte until the deadline: kDone with `got`
// bytes, kClosed at the peer's orderly close.
Io recvBy(int socket, void* buffer, std::size_t length, int flags, const Deadline& deadline, std::size_t* got);
// Sends what the socket takes, waiting until it takes something; `sent` tells how much.
Io sendBy(int socket, const void* buffer, std::size_t length, const Deadline& deadline, std::size_t* sent);
// Ends the sending side and reads (and drops) what still comes until the peer closes, so that
// a close that follows never discards the peer's unread data with a reset. Waits at most
// until the deadline.
void shutdownAndDrain(int socket, const Deadline& deadline);

}  // namespace tcpip
