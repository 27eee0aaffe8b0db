// The readiness of many sockets: what each connection already holds is looked at through its
// connection, then one poll waits on all of them for what is new.
#include "net/socket_wait.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <new>

#include "net/connection.h"
#include "net/lines.h"
#include "net/listen_socket.h"
#include "platform/halt.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

namespace {

// True when the next line read on the connection will not wait; looks without taking.
bool lineReady(int socket) {
  Connection connection = connectionOf(socket);
  char area[kLinePeekRoom];  // as the line reader looks: a longer line is taken as it comes
  const PeekResult peek = peekWhole(connection, area, sizeof area, lineUnitLength, deadlineInMs(0));
  return peek.status != PeekStatus::kTimedOut;
}

int kernelBytes(int socket) {
  int waiting = 0;
  return ::ioctl(socket, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// The receive low-water marks raised for the wait: a socket with part of a line wakes the
// poll only when more bytes come. Put back to 1 (the library's own setting) on leaving.
struct RaisedMarks {
  const pollfd* watched;
  std::size_t count;
  std::unique_ptr<bool[]> raised;
  RaisedMarks(const pollfd* w, std::size_t n) : watched(w), count(n), raised(new (std::nothrow) bool[n]()) {}
  RaisedMarks(const RaisedMarks&) = delete;
  RaisedMarks& operator=(const RaisedMarks&) = delete;
  void set(std::size_t i, int mark) {
    if (::setsockopt(watched[i].fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0)
      raised[i] = raised[i] || mark > 1;
  }
  ~RaisedMarks() {
    if (!raised) return;
    const int one = 1;
    for (std::size_t i = 0; i < count; ++i) {
      if (raised[i]) ::setsockopt(watched[i].fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    }
  }
};

// True when the connection is ready; else sets its mark so that the poll wakes only for
// bytes that come after what the look saw. The kernel's count is read around the look and
// around the mark: when it moved (bytes came, or the TLS stream took some), look again, so
// that no byte that came meanwhile is hidden below the mark.
bool readyOrMarked(RaisedMarks& marks, std::size_t i) {
  const int socket = marks.watched[i].fd;
  for (;;) {
    const int before = kernelBytes(socket);
    if (lineReady(socket)) return true;
    const int after = kernelBytes(socket);
    if (after < 0) return true;  // the next read meets the failure at once
    if (after != before) continue;
    marks.set(i, after + 1);
    if (kernelBytes(socket) == after) return false;
  }
}

}  // namespace

std::int32_t waitForSockets(const int* sockets, std::size_t count, const Deadline& deadline, bool* ready) {
  if (count == 0) {
    noteLastError("No socket to wait for.");
    return kBadSocket;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (sockets[i] <= 0 || !isSocket(sockets[i])) {
      noteLastError("Socket number is not an open socket.");
      return kBadSocket;
    }
  }
  std::unique_ptr<pollfd[]> watched(new (std::nothrow) pollfd[count]);
  std::unique_ptr<bool[]> listening(new (std::nothrow) bool[count]);
  if (!watched || !listening) {
    noteSystemError(ENOMEM);
    return kNoResources;
  }
  RaisedMarks marks(watched.get(), count);
  if (!marks.raised) {
    noteSystemError(ENOMEM);
    return kNoResources;
  }
  for (std::size_t i = 0; i < count; ++i) {
    listening[i] = isListening(sockets[i]);
    watched[i] = pollfd{sockets[i], static_cast<short>(POLLIN | (listening[i] ? 0 : POLLRDHUP)), 0};
    ready[i] = false;
  }
  // What the connections hold already needs no poll; a listener is only known by one.
  bool anyReady = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (listening[i]) continue;
    ready[i] = readyOrMarked(marks, i);
    anyReady = anyReady || ready[i];
  }
  bool looked = false;  // "only look" still polls once, for the listeners
  while (!anyReady) {
    if (looked && deadlinePassed(deadline)) return kConnectionTimeout;
    const int timeout = pollTimeout(deadline);
    const int woke = haltablePoll(watched.get(), static_cast<nfds_t>(count), timeout);
    if (woke == kHalted) return kInterrupted;
    looked = true;
    if (woke < 0 && errno != EINTR) {
      noteSystemError(errno);
      return kBadSocket;
    }
    if (woke <= 0) {
      if (timeout == 0) return kConnectionTimeout;
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      // A connection that woke may hold only more of a line: looked at again, and marked anew.
      ready[i] = listening[i] || readyOrMarked(marks, i);
      anyReady = anyReady || ready[i];
    }
  }
  return kSuccess;
}
