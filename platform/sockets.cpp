#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/waits.h"

namespace {

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

int sock_init() { return 0; }

int soclose(int socket) { return ::close(socket); }

int os2_ioctl(int socket, int request, char* data, int length) {
  if (request != FIONREAD || length != 4) return -1;
  int waiting = 0;
  if (::ioctl(socket, FIONREAD, &waiting) != 0) return -1;
  std::memcpy(data, &waiting, 4);
  return 0;
}

bool isSocket(int descriptor) {
  struct stat status;
  return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

NonBlockingScope::NonBlockingScope(int fd) : descriptor(fd), savedFlags(::fcntl(fd, F_GETFL)) {
  if (savedFlags >= 0 && (savedFlags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, savedFlags | O_NONBLOCK);
}

NonBlockingScope::~NonBlockingScope() {
  if (savedFlags >= 0 && (savedFlags & O_NONBLOCK) == 0) ::fcntl(descriptor, F_SETFL, savedFlags);
}

namespace tcpip {

int socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

int connect(int socket, const sockaddr* address, socklen_t length) {
  int result;
  do {
    result = ::connect(socket, address, length);
  } while (result < 0 && errno == EINTR);
  return result;
}

int accept(int socket, sockaddr* address, socklen_t* length) {
  int accepted;
  do {
    accepted = ::accept4(socket, address, length, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  return accepted;
}

int recv(int socket, void* buffer, int length, int flags) {
  ssize_t got;
  do {
    got = ::recv(socket, buffer, static_cast<std::size_t>(length), flags);
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

int send(int socket, const void* buffer, int length, int flags) {
  ssize_t sent;
  do {
    sent = ::send(socket, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<int>(sent);
}

int connectBy(int socket, const sockaddr* address, socklen_t length, const Deadline& deadline) {
  const NonBlockingScope nonBlocking(socket);
  if (::connect(socket, address, length) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  if (waitReady(socket, POLLOUT, deadline) == 0) return static_cast<int>(kDeadlinePassed);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

int acceptBy(int listener, sockaddr* address, socklen_t* length, const Deadline& deadline) {
  const socklen_t room = *length;
  for (;;) {
    *length = room;
    const int accepted = ::accept4(listener, address, length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted >= 0) return accepted;
    // A connection that was reset before it was taken is not the listener's failure.
    if (!wouldBlock(errno) && errno != EINTR && errno != ECONNABORTED) return -1;
    if (waitReady(listener, POLLIN, deadline) == 0) return static_cast<int>(kDeadlinePassed);
  }
}

ssize_t recvBy(int socket, void* buffer, std::size_t length, int flags, const Deadline& deadline) {
  for (;;) {
    // Data that is already there is taken without a poll.
    const ssize_t got = ::recv(socket, buffer, length, flags | MSG_DONTWAIT);
    if (got >= 0) return got;
    if (!wouldBlock(errno) && errno != EINTR) return -1;
    if (waitReady(socket, POLLIN, deadline) == 0) return kDeadlinePassed;
  }
}

ssize_t sendBy(int socket, const void* buffer, std::size_t length, const Deadline& deadline) {
  for (;;) {
    const ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (!wouldBlock(errno) && errno != EINTR) return -1;
    if (waitReady(socket, POLLOUT, deadline) == 0) return kDeadlinePassed;
  }
}

void shutdownAndDrain(int socket, const Deadline& deadline) {
  ::shutdown(socket, SHUT_WR);
  char dropped[4096];
  while (recvBy(socket, dropped, sizeof dropped, 0, deadline) > 0) {
  }
}

}  // namespace tcpip
