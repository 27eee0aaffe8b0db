// The plain connection: the socket itself. Whole units are looked at with MSG_PEEK, and a
// wait for more than what was seen raises the socket's low-water mark, so that poll wakes
// only for new bytes.
#include <sys/socket.h>

#include <cerrno>

#include "net/connection.h"
#include "platform/last_error.h"
#include "platform/receive_mark.h"
#include "platform/sockets.h"
#include "platform/waits.h"

namespace {

PeekResult peekPlain(Connection& c, char* buffer, std::size_t capacity, UnitLength unitLength,
                     const Deadline& deadline) {
  ReceiveMarkScope mark(c.socket);
  std::size_t seen = 0;
  InputWait lastWait = InputWait::kTimedOut;  // no wait yet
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
    } else if (seen > 0 && lastWait == InputWait::kHungUp) {
      return {PeekStatus::kClosed, seen, 0};  // the peer closed in the middle of the unit
    } else if (seen > 0 && lastWait == InputWait::kReady) {
      // Readable without a byte more: a socket that keeps no low-water mark. The bytes are
      // handed over as they are rather than looked at again and again.
      return {PeekStatus::kFull, seen, 0};
    }
    if (seen > 0) mark.wantMoreThan(seen);
    lastWait = waitForInput(c.socket, deadline);
    if (lastWait == InputWait::kTimedOut) return {PeekStatus::kTimedOut, seen, 0};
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

int waitingPlain(Connection& c) { return bytesWaiting(c.socket); }

Io receivePlain(Connection& c, void* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  return tcpip::recvBy(c.socket, buffer, length, 0, deadline, got);
}

Io sendPlain(Connection& c, const void* bytes, std::size_t length, const Deadline& deadline, std::size_t* sent) {
  return tcpip::sendBy(c.socket, bytes, length, deadline, sent);
}

void endPlain(Connection&) {}  // a plain stream ends with the close itself

void endSendingPlain(Connection&, const Deadline&) {}  // as its stream: the close ends it

Io noSessionToLend(Connection&, int, const Deadline&, Connection*) { return Io::kFailed; }

void describePlain(const Connection&, char* text, std::size_t room) {
  if (room > 0) text[0] = '\0';
}

bool noFacts(const Connection&, ConnectionFacts*) { return false; }

const ConnectionType kPlainType{
    .peekWhole = peekPlain,
    .take = takePlain,
    .waitingBytes = waitingPlain,
    .receive = receivePlain,
    .send = sendPlain,
    .endStream = endPlain,
    .endSending = endSendingPlain,
    .startDataTls = noSessionToLend,
    .describeSecurity = describePlain,
    .facts = noFacts,
    .kernelCopies = true,
    .lendsSession = false,
};

}  // namespace

Connection plainConnection(int socket) { return Connection{socket, &kPlainType, nullptr}; }
