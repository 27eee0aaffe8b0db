#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os2_types.h"
#include "platform/stop_points.h"

int sock_init() { return 0; }

int soclose(int socket) { return ::close(socket); }

int os2_ioctl(int socket, int request, char* data, int length) {
  if (request != FIONREAD || length != 4) return -1;
  int waiting = 0;
  if (::ioctl(socket, FIONREAD, &waiting) != 0) return -1;
  std::memcpy(data, &waiting, 4);
  return 0;
}

std::uint16_t bswap(std::uint16_t value) { return htons(value); }

namespace tcpip {

int socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

int connect(int socket, const sockaddr_in* address, int length) {
  const auto* target = reinterpret_cast<const sockaddr*>(address);
  if (!onLibraryThread()) return ::connect(socket, target, static_cast<socklen_t>(length));

  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int result = ::connect(socket, target, static_cast<socklen_t>(length));
  if (result < 0 && errno == EINPROGRESS) {
    waitForDescriptor(socket, POLLOUT, SEM_INDEFINITE_WAIT);
    int error = 0;
    socklen_t size = sizeof error;
    result = (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) ? 0 : -1;
    if (error != 0) errno = error;
  }
  ::fcntl(socket, F_SETFL, flags);
  return result;
}

int accept(int socket, sockaddr_in* address, int* length) {
  auto size = static_cast<socklen_t>(*length);
  auto* peer = reinterpret_cast<sockaddr*>(address);
  int accepted;
  if (!onLibraryThread()) {
    accepted = ::accept4(socket, peer, &size, SOCK_CLOEXEC);
  } else {
    // Non-blocking, so that a peer that vanishes between the wake-up and the accept
    // cannot leave the thread stuck where no stop reaches it.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      waitForDescriptor(socket, POLLIN, SEM_INDEFINITE_WAIT);
      accepted = ::accept4(socket, peer, &size, SOCK_CLOEXEC);
      if (accepted >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR)) break;
    }
  }
  *length = static_cast<int>(size);
  return accepted;
}

int recv(int socket, void* buffer, int length, int flags) {
  if (!onLibraryThread()) {
    ssize_t got;
    do {
      got = ::recv(socket, buffer, static_cast<std::size_t>(length), flags);
    } while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
  }
  // Data that is already there is taken without a wait; the stop is still looked at first.
  for (;;) {
    stopPoint();
    const ssize_t got = ::recv(socket, buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return static_cast<int>(got);
    waitForDescriptor(socket, POLLIN, SEM_INDEFINITE_WAIT);
  }
}

int send(int socket, const void* buffer, int length, int flags) {
  if (!onLibraryThread()) {
    ssize_t sent;
    do {
      sent = ::send(socket, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
  }
  for (;;) {
    stopPoint();
    const ssize_t sent = ::send(socket, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return static_cast<int>(sent);
    waitForDescriptor(socket, POLLOUT, SEM_INDEFINITE_WAIT);
  }
}

int gethostbyname(const char* name, in_addr* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  beginUninterruptible();
  const int failed = ::getaddrinfo(name, nullptr, &hints, &found);
  in_addr first{};
  if (failed == 0 && found != nullptr) {
    first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  }
  if (found != nullptr) ::freeaddrinfo(found);
  endUninterruptible();
  if (failed != 0) return -1;
  *address = first;
  return 0;
}

}  // namespace tcpip
