// The socket calls over POSIX; the deadline calls poll and never block past their deadline.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/last_error.h"
#include "platform/waits.h"

namespace {

// Takes errno as the failed call left it. POSIX lets the two codes differ, so both are tested.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

int soclose(int socket) { return ::close(socket); }

bool isSocket(int descriptor) {
  struct stat status;
  return ::fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool identifySocket(int socket, SocketIdentity* identity) {
  struct stat status;
  // fstat succeeds on files and pipes too, so the type is tested as well. On false the caller's
  // identity is left as it was.
  if (socket < 0 || ::fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  *identity = SocketIdentity{status.st_dev, status.st_ino};
  return true;
}

// A failed F_GETFL leaves savedFlags at -1, and then neither the constructor nor the destructor
// changes the descriptor.
NonBlockingScope::NonBlockingScope(int fd) : descriptor(fd), savedFlags(::fcntl(fd, F_GETFL)) {
  if (savedFlags >= 0 && (savedFlags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, savedFlags | O_NONBLOCK);
}

void makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

NonBlockingScope::~NonBlockingScope() {
  // Runs only where the constructor set the flag: a descriptor that came in non-blocking leaves
  // the scope non-blocking.
  if (savedFlags >= 0 && (savedFlags & O_NONBLOCK) == 0) ::fcntl(descriptor, F_SETFL, savedFlags);
}

namespace tcpip {

int socket(int family, int type, int protocol) {
  const int made = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (made < 0) noteSystemError(errno);
  return made;
}

int connect(int socket, const sockaddr* address, socklen_t length) {
  int result;
  do {
    result = ::connect(socket, address, length);
  } while (result < 0 && errno == EINTR);
  if (result < 0) noteSystemError(errno);
  return result;
}

int accept(int socket, sockaddr* address, socklen_t* length) {
  int accepted;
  do {
    accepted = ::accept4(socket, address, length, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) noteSystemError(errno);
  return accepted;
}

int send(int socket, const void* buffer, int length, int flags) {
  ssize_t sent;
  do {
    // A send that fails with EINTR has taken no bytes, so repeating it cannot send anything twice.
    // A short count is returned as it is, and the rest is left to the caller.
    sent = ::send(socket, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) noteSystemError(errno);
  return static_cast<int>(sent);
}

Io connectBy(int socket, const sockaddr* address, socklen_t length, const Deadline& deadline) {
  const NonBlockingScope nonBlocking(socket);
  if (::connect(socket, address, length) == 0) return Io::kDone;
  // After either code the kernel goes on connecting by itself, so the code waits for the result
  // instead of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) {
    noteSystemError(errno);
    return Io::kFailed;
  }
  // A halt also makes waitReady give 0, so it is reported here as a time-out.
  if (waitReady(socket, POLLOUT, deadline) == 0) return Io::kTimedOut;
  int error = 0;
  socklen_t size = sizeof error;
  // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected, or a code
  // such as ECONNREFUSED.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    noteSystemError(errno);
    return Io::kFailed;
  }
  if (error != 0) {
    noteSystemError(error);
    // getsockopt delivers the code in a variable, not in errno. It is copied there last, after the
    // noting, because the caller reads errno for the reason.
    errno = error;
    return Io::kFailed;
  }
  return Io::kDone;
}

Io acceptBy(int listener, sockaddr* address, socklen_t* length, const Deadline& deadline, int* accepted) {
  // accept4 overwrites the length with the size of the peer's address, so each round starts again
  // from the caller's full room.
  const socklen_t room = *length;
  for (;;) {
    *length = room;
    *accepted = ::accept4(listener, address, length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (*accepted >= 0) return Io::kDone;
    // A connection that was reset before it was taken is not the listener's failure.
    if (!wouldBlock(errno) && errno != EINTR && errno != ECONNABORTED) {
      const int failure = errno;  // kept for the caller (a shortage of descriptors is noted)
      noteSystemError(failure);
      errno = failure;
      return Io::kFailed;
    }
    // Readiness is only a hint: the connection may be gone by the next accept4. The non-blocking
    // try then fails with EAGAIN and the loop waits again.
    if (waitReady(listener, POLLIN, deadline) == 0) return Io::kTimedOut;
  }
}

Io recvBy(int socket, void* buffer, std::size_t length, int flags, const Deadline& deadline, std::size_t* got) {
  *got = 0;
  for (;;) {
    // Data that is already there is taken without a poll.
    const ssize_t received = ::recv(socket, buffer, length, flags | MSG_DONTWAIT);
    // A result of 0 normally means the peer has closed, but a request for 0 bytes gives 0 as well
    // and must not be taken for a close.
    if (received > 0 || (received == 0 && length == 0)) {
      *got = static_cast<std::size_t>(received);
      return Io::kDone;
    }
    if (received == 0) return Io::kClosed;
    if (!wouldBlock(errno) && errno != EINTR) {
      noteSystemError(errno);
      return Io::kFailed;
    }
    if (waitReady(socket, POLLIN, deadline) == 0) return Io::kTimedOut;
  }
}

Io sendBy(int socket, const void* buffer, std::size_t length, const Deadline& deadline, std::size_t* sent) {
  *sent = 0;
  for (;;) {
    const ssize_t took = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // One successful send ends the call even if it took only part: with 10000 bytes offered and
    // 4000 taken, `sent` is 4000 and the caller sends the rest.
    if (took >= 0) {
      *sent = static_cast<std::size_t>(took);
      return Io::kDone;
    }
    if (!wouldBlock(errno) && errno != EINTR) {
      noteSystemError(errno);
      return Io::kFailed;
    }
    if (waitReady(socket, POLLOUT, deadline) == 0) return Io::kTimedOut;
  }
}

void shutdownAndDrain(int socket, const Deadline& deadline) {
  ::shutdown(socket, SHUT_WR);
  char dropped[4096];
  std::size_t got = 0;
  // A close, a failure and a time-out all end the loop, and which one it was is not reported. The
  // socket stays open for the caller to close.
  while (recvBy(socket, dropped, sizeof dropped, 0, deadline, &got) == Io::kDone) {
  }
}

}  // namespace tcpip
