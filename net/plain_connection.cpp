// The plain connection: the socket itself. Whole units are looked at with MSG_PEEK, and a
// wait for more than what was seen raises the socket's low-water mark, so that poll wakes
// only for new bytes.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/connection.h"
#include "platform/halt.h"
#include "platform/last_error.h"
#include "platform/sockets.h"

namespace {

// Raises the socket's low-water mark so that poll reports it readable only once more than
// the bytes already seen have arrived (or the peer has closed); put back on leaving.
struct LowWaterMark {
  int socket;
  bool raised = false;
  explicit LowWaterMark(int s) : socket(s) {}
  LowWaterMark(const LowWaterMark&) = delete;
  LowWaterMark& operator=(const LowWaterMark&) = delete;
  void wantMoreThan(std::size_t seen) {
    const int mark = static_cast<int>(seen) + 1;
    raised = ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0 || raised;
  }
  ~LowWaterMark() {
    if (!raised) return;
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  }
};

enum class Wait { kReady, kHungUp, kTimedOut };

Wait waitForMore(int socket, const Deadline& deadline) {
  pollfd watched{socket, POLLIN | POLLRDHUP, 0};
  for (;;) {
    const int timeout = pollTimeout(deadline);
    const int ready = haltablePoll(&watched, 1, timeout);
    if (ready == kHalted) return Wait::kTimedOut;
    if (ready > 0) return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? Wait::kHungUp : Wait::kReady;
    if (ready < 0 && errno != EINTR) return Wait::kHungUp;
    if (ready == 0 && timeout == 0) return Wait::kTimedOut;
  }
}

PeekResult peekPlain(Connection& c, char* buffer, std::size_t capacity, UnitLength unitLength,
                     const Deadline& deadline) {
  LowWaterMark lowWater(c.socket);
  std::size_t seen = 0;
  Wait lastWait = Wait::kTimedOut;  // no wait yet
  for (;;) {
    const ssize_t got = ::recv(c.socket, buffer, capacity, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return {PeekStatus::kClosed, 0, 0};
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      noteSystemError(errno);
      return {PeekStatus::kFailed, seen, 0};
    }
    const bool grew = got > 0 && static_cast<std::size_t>(got) > seen;
    if (grew) {
      seen = static_cast<std::size_t>(got);
      if (const std::size_t unit = unitLength(buffer, seen); unit > 0) return {PeekStatus::kComplete, seen, unit};
      if (seen == capacity) return {PeekStatus::kFull, seen, 0};
    } else if (seen > 0 && lastWait == Wait::kHungUp) {
      return {PeekStatus::kClosed, seen, 0};  // the peer closed in the middle of the unit
    } else if (seen > 0 && lastWait == Wait::kReady) {
      // Readable without a byte more: a socket that keeps no low-water mark. The bytes are
      // handed over as they are rather than looked at again and again.
      return {PeekStatus::kFull, seen, 0};
    }
    if (seen > 0) lowWater.wantMoreThan(seen);
    lastWait = waitForMore(c.socket, deadline);
    if (lastWait == Wait::kTimedOut) return {PeekStatus::kTimedOut, seen, 0};
  }
}

bool takePlain(Connection& c, char* buffer, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(c.socket, buffer, length, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) noteSystemError(errno);
    if (got <= 0) return false;
    buffer += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

int waitingPlain(Connection& c) {
  int waiting = 0;
  return ::ioctl(c.socket, FIONREAD, &waiting) == 0 ? waiting : -1;
}

Io receivePlain(Connection& c, void* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  return tcpip::recvBy(c.socket, buffer, length, 0, deadline, got);
}

Io sendPlain(Connection& c, const void* bytes, std::size_t length, const Deadline& deadline, std::size_t* sent) {
  return tcpip::sendBy(c.socket, bytes, length, deadline, sent);
}

void endPlain(Connection&) {}  // a plain stream ends with the close itself

Io noSessionToLend(Connection&, int, const Deadline&, Connection*) { return Io::kFailed; }

void describePlain(const Connection&, char* text, std::size_t room) {
  if (room > 0) text[0] = '\0';
}

const ConnectionType kPlainType{peekPlain, takePlain,       waitingPlain,  receivePlain, sendPlain,
                                endPlain,  noSessionToLend, describePlain, true,         false};

}  // namespace

Connection plainConnection(int socket) { return Connection{socket, &kPlainType, nullptr}; }
