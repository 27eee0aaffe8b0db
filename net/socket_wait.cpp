// The readiness of many sockets: one poll over all of them, with what the registry keeps of
// each (its kind, TLS or not, the partial line the last look saw) so that a socket poll does
// not report costs no system call of its own.
#include "net/socket_wait.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

#include "net/connection.h"
#include "net/lines.h"
#include "net/listen_socket.h"
#include "net/socket_registry.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True when the next line read on the connection will not wait; looks without taking (but
// drops what is there of the rest of a long line already handed back).
bool lineReady(Connection& connection) {
  const Io dropped = dropLineRest(connection, deadlineInMs(0));
  if (dropped != Io::kDone) return dropped != Io::kTimedOut;
  char area[kLinePeekRoom];  // as the line reader looks: a longer line is taken as it comes
  const PeekResult peek = peekWhole(connection, area, sizeof area, lineUnitLength, deadlineInMs(0));
  return peek.status != PeekStatus::kTimedOut;
}

int kernelBytes(int socket) {
  int waiting = 0;
  return ::ioctl(socket, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void setLowWater(int socket, int mark) { ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark); }

// TLS connections: the stream may hold decrypted lines the kernel no longer shows, so each is
// looked at through its connection on every call, and its mark (above the bytes of a partial
// record) holds only for the call. The kernel's count is read around the look and around the
// mark: when it moved (bytes came, or the stream took some), look again, so that no byte that
// came meanwhile is hidden below the mark.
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
    for (std::size_t i = 0; i < count; ++i) {
      if (raised[i]) setLowWater(watched[i].fd, 1);
    }
  }
};

bool tlsReadyOrMarked(RaisedMarks& marks, std::size_t i) {
  const int socket = marks.watched[i].fd;
  for (;;) {
    const int before = kernelBytes(socket);
    Connection connection = connectionOf(socket);
    if (lineReady(connection)) return true;
    const int after = kernelBytes(socket);
    if (after < 0) return true;  // the next read meets the failure at once
    if (after != before) continue;
    marks.set(i, after + 1);
    if (kernelBytes(socket) == after) return false;
  }
}

// Plain connections, looked at only when poll reported them: one peek. A partial line raises
// the mark above it, and the mark stays between calls while no call reads the socket
// (connectionOf puts it back), so that the socket wakes a later poll only when more comes.
// Bytes that arrive between the peek and the mark reach the mark and wake the poll at once.
bool plainReady(int socket, WaitState& state, short revents) {
  if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;  // the next read meets the end
  if (state.lineRestOwed) {
    Connection connection = plainConnection(socket);
    connection.lineRestOwed = true;
    const Io dropped = dropLineRest(connection, deadlineInMs(0));
    if (dropped != Io::kDone) {
      if (state.lowWaterRaised) setLowWater(socket, 1);  // the bytes below it were dropped
      registryNoteWaitLook(socket, 0, false);
      state.lowWaterRaised = false;
      return dropped != Io::kTimedOut;
    }
    state.lineRestOwed = false;
  }
  char area[kLinePeekRoom];
  const ssize_t got = ::recv(socket, area, sizeof area, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  const auto seen = static_cast<std::size_t>(got);
  if (seen == 0 || seen == sizeof area || lineUnitLength(area, seen) > 0) return true;
  if (!state.lowWaterRaised || state.partialLine != seen) {
    setLowWater(socket, static_cast<int>(seen) + 1);
    state.lowWaterRaised = true;
    state.partialLine = static_cast<std::uint32_t>(seen);
    registryNoteWaitLook(socket, state.partialLine, true);
  }
  return false;
}

// Classifies a socket the registry does not know yet (or knew under another identity).
bool identify(int socket, WaitState& state) {
  if (!isSocket(socket)) return false;
  const SocketKind kind = isListening(socket) ? SocketKind::kListener : SocketKind::kStream;
  if (!registryIdentify(socket, kind)) return false;
  const bool tls = state.tls;
  registryWaitStates(&socket, 1, &state);
  state.tls = state.tls || tls;
  return true;
}

std::int32_t notASocket() {
  noteLastError("Socket number is not an open socket.");
  return kBadSocket;
}

}  // namespace

std::int32_t waitForSockets(const int* sockets, std::size_t count, const Deadline& deadline, bool* ready) {
  if (count == 0) {
    noteLastError("No socket to wait for.");
    return kBadSocket;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (sockets[i] <= 0) return notASocket();
  }
  std::unique_ptr<pollfd[]> watched(new (std::nothrow) pollfd[count]);
  std::unique_ptr<WaitState[]> states(new (std::nothrow) WaitState[count]);
  if (!watched || !states) {
    noteSystemError(ENOMEM);
    return kNoResources;
  }
  RaisedMarks marks(watched.get(), count);
  if (!marks.raised) {
    noteSystemError(ENOMEM);
    return kNoResources;
  }
  registryWaitStates(sockets, count, states.get());
  for (std::size_t i = 0; i < count; ++i) {
    if (states[i].kind == SocketKind::kUnknown && !identify(sockets[i], states[i])) return notASocket();
    ready[i] = false;
  }
  bool anyReady = false;
  bool looked = false;  // "only look" still polls once
  for (;;) {
    // Listeners short of descriptors sit out their back-off; the poll wakes when it ends.
    const std::int64_t now = nowMs();
    std::int64_t nextShortageEnd = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const WaitState& state = states[i];
      const bool listener = state.kind == SocketKind::kListener;
      const bool shortOfDescriptors = listener && state.shortageUntilMs > now;
      if (shortOfDescriptors && (nextShortageEnd == 0 || state.shortageUntilMs < nextShortageEnd)) {
        nextShortageEnd = state.shortageUntilMs;
      }
      watched[i] =
          pollfd{shortOfDescriptors ? -1 : sockets[i], static_cast<short>(POLLIN | (listener ? 0 : POLLRDHUP)), 0};
    }
    // What TLS streams hold needs no poll; a plain socket holds nothing the kernel hides.
    if (!looked) {
      for (std::size_t i = 0; i < count; ++i) {
        if (states[i].kind != SocketKind::kStream || !states[i].tls) continue;
        ready[i] = tlsReadyOrMarked(marks, i);
        anyReady = anyReady || ready[i];
      }
    }
    if (looked && deadlinePassed(deadline)) return kConnectionTimeout;
    // With a TLS connection ready, the poll only looks: the call reports every ready socket.
    int timeout = anyReady ? 0 : pollTimeout(deadline);
    if (nextShortageEnd != 0) {
      const auto untilShortageEnds = static_cast<int>(nextShortageEnd - now);
      if (timeout < 0 || untilShortageEnds < timeout) timeout = untilShortageEnds;
    }
    const int woke = ::poll(watched.get(), static_cast<nfds_t>(count), timeout);
    looked = true;
    if (woke < 0 && errno != EINTR) {
      noteSystemError(errno);
      return kBadSocket;
    }
    if (woke <= 0) {
      if (anyReady) return kSuccess;
      if (timeout == 0 && deadlinePassed(deadline)) return kConnectionTimeout;
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const short revents = watched[i].revents;
      if (revents == 0 || ready[i]) continue;
      if ((revents & POLLNVAL) != 0) return notASocket();
      // A number that names another socket (or none) now: known afresh before it is read.
      if (!registrySameSocket(sockets[i])) {
        states[i] = WaitState{};
        if (!identify(sockets[i], states[i])) return notASocket();
      }
      if (states[i].kind == SocketKind::kListener) {
        ready[i] = true;
      } else if (states[i].tls) {
        // A TLS connection that woke may hold only more of a line: looked at again, marked anew.
        ready[i] = tlsReadyOrMarked(marks, i);
      } else {
        ready[i] = plainReady(sockets[i], states[i], revents);
      }
      anyReady = anyReady || ready[i];
    }
    if (anyReady) return kSuccess;
  }
}
