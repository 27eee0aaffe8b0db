// The readiness of many sockets: one wait over all of them (the thread's epoll set, or one
// poll), with what the registry keeps of each (its kind, TLS or not, the partial line the last
// look saw) so that a socket the wait does not report costs no system call of its own.
#include "net/socket_wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <unordered_map>

#include "net/connection.h"
#include "net/lines.h"
#include "net/listen_socket.h"
#include "net/socket_registry.h"
#include "platform/halt.h"
#include "platform/last_error.h"
#include "platform/receive_mark.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"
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

// TLS connections: the stream may hold decrypted lines the kernel no longer shows, so each is
// looked at through its connection on every call, and its mark (above the bytes of a partial
// record) holds only for the call. The kernel's count is read around the look and around the
// mark: when it moved (bytes came, or the stream took some), look again, so that no byte that
// came meanwhile is hidden below the mark.
struct RaisedMarks {
  const int* sockets;
  std::size_t count;
  std::unique_ptr<bool[]> raised;
  RaisedMarks(const int* s, std::size_t n) : sockets(s), count(n), raised(new (std::nothrow) bool[n]()) {}
  RaisedMarks(const RaisedMarks&) = delete;
  RaisedMarks& operator=(const RaisedMarks&) = delete;
  void set(std::size_t i, int mark) {
    if (setReceiveMark(sockets[i], mark)) raised[i] = raised[i] || mark > 1;
  }
  ~RaisedMarks() {
    if (!raised) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (raised[i]) setReceiveMark(sockets[i], 1);
    }
  }
};

bool tlsReadyOrMarked(RaisedMarks& marks, std::size_t i) {
  const int socket = marks.sockets[i];
  for (;;) {
    const int before = bytesWaiting(socket);
    Connection connection = connectionOf(socket);
    if (lineReady(connection)) return true;
    const int after = bytesWaiting(socket);
    if (after < 0) return true;  // the next read meets the failure at once
    if (after != before) continue;
    marks.set(i, after + 1);
    if (bytesWaiting(socket) == after) return false;
  }
}

// Plain connections, looked at only when the wait reported them: one peek. A partial line
// raises the mark above it, and the mark stays between calls while no call reads the socket
// (connectionOf puts it back), so that the socket wakes a later wait only when more comes.
// Bytes that arrive between the peek and the mark reach the mark and wake the wait at once.
bool plainReady(int socket, WaitState& state, short revents) {
  if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;  // the next read meets the end
  if (state.lineRestOwed) {
    Connection connection = plainConnection(socket);
    connection.lineRestOwed = true;
    const Io dropped = dropLineRest(connection, deadlineInMs(0));
    if (dropped != Io::kDone) {
      if (state.lowWaterRaised) setReceiveMark(socket, 1);  // the bytes below it were dropped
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
    setReceiveMark(socket, static_cast<int>(seen) + 1);
    state.lowWaterRaised = true;
    state.partialLine = static_cast<std::uint32_t>(seen);
    registryNoteWaitLook(socket, state.partialLine, true);
  }
  return false;
}

// Classifies a socket the registry does not know yet (or knew under another identity).
bool identify(int socket, WaitState& state) {
  if (!isSocket(socket)) return false;
  const SocketKind kind = isDatagramSocket(socket) ? SocketKind::kDatagram
                          : isListening(socket)    ? SocketKind::kListener
                                                   : SocketKind::kStream;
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

// The thread's epoll set: the sockets of its waits, each added once and kept while the lists
// name it (level-triggered, so what a call leaves unread is reported again). A socket whose
// registry record changed (closed and its number given to a new socket) is added afresh.
struct WatchedSocket {
  std::uint64_t serial = 0;
  std::uint64_t round = 0;  // the last call that named it
  std::size_t index = 0;    // its place in that call's list
  bool added = false;
};

struct WaitSet {
  int epoll = -1;
  std::uint64_t round = 0;
  std::unordered_map<int, WatchedSocket> watched;
  WaitSet() = default;
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;
  ~WaitSet() {
    if (epoll >= 0) ::close(epoll);
  }
};

thread_local WaitSet waitSet;

// Brings the thread's set in line with the list: false when it cannot serve this call (no
// epoll descriptor, a socket named twice, a listener short of descriptors, no memory), and the
// call polls instead.
bool syncWaitSet(const int* sockets, std::size_t count, const WaitState* states) {
  WaitSet& set = waitSet;
  if (set.epoll < 0) {
    set.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (set.epoll < 0) return false;
    // A halt signal wakes the set; without the descriptor every call polls with its mask.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = haltWakeDescriptor();
    if (event.data.fd < 0 || ::epoll_ctl(set.epoll, EPOLL_CTL_ADD, event.data.fd, &event) != 0) {
      ::close(set.epoll);
      set.epoll = -1;
      return false;
    }
  }
  const std::uint64_t round = ++set.round;
  const std::int64_t now = nowMs();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      const WaitState& state = states[i];
      if (state.kind == SocketKind::kListener && state.shortageUntilMs > now) return false;
      WatchedSocket& entry = set.watched[sockets[i]];
      if (entry.round == round) return false;  // named twice
      entry.round = round;
      entry.index = i;
      epoll_event event{};
      event.events = EPOLLIN | (state.kind == SocketKind::kStream ? static_cast<std::uint32_t>(EPOLLRDHUP) : 0u);
      event.data.fd = sockets[i];
      if (entry.added && entry.serial == state.serial) continue;
      if (::epoll_ctl(set.epoll, EPOLL_CTL_ADD, sockets[i], &event) != 0 &&
          (errno != EEXIST || ::epoll_ctl(set.epoll, EPOLL_CTL_MOD, sockets[i], &event) != 0)) {
        entry.added = false;
        return false;
      }
      entry.added = true;
      entry.serial = state.serial;
    }
    // Sockets earlier lists named and this one does not leave the set.
    if (set.watched.size() > count) {
      for (auto it = set.watched.begin(); it != set.watched.end();) {
        if (it->second.round == round) {
          ++it;
          continue;
        }
        if (it->second.added) ::epoll_ctl(set.epoll, EPOLL_CTL_DEL, it->first, nullptr);
        it = set.watched.erase(it);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The set silently forgets a descriptor closed behind the library's back, and knows a new one
// under the same number only as another: while a wait on the set is long, it wakes this often
// to prove, one EPOLL_CTL_MOD each, that its entries are still the list's sockets. A system
// call for every socket on every call would cost what the set saves.
constexpr int kSetRecheckMs = 1000;

// False when an entry is no longer the socket's (its descriptor closed or given to another);
// the entry is dropped, and the call polls, which sees a closed number or identifies anew.
bool setStillHolds(const int* sockets, std::size_t count, const WaitState* states) {
  bool holds = true;
  for (std::size_t i = 0; i < count; ++i) {
    epoll_event event{};
    event.events = EPOLLIN | (states[i].kind == SocketKind::kStream ? static_cast<std::uint32_t>(EPOLLRDHUP) : 0u);
    event.data.fd = sockets[i];
    if (::epoll_ctl(waitSet.epoll, EPOLL_CTL_MOD, sockets[i], &event) == 0) continue;
    waitSet.watched[sockets[i]].added = false;
    holds = false;
  }
  return holds;
}

// One wait on the set: the sockets it reports, as (index, poll events) pairs; -1 on a failure.
int waitOnSet(epoll_event* events, std::size_t count, int timeout, std::size_t* indices, short* reported) {
  if (callHalted()) return kHalted;
  const int woke = ::epoll_wait(waitSet.epoll, events, static_cast<int>(count), timeout);
  if (woke <= 0) return woke < 0 && errno == EINTR && callHalted() ? kHalted : woke;
  int kept = 0;
  for (int e = 0; e < woke; ++e) {
    if (events[e].data.fd == haltWakeDescriptor()) {
      if (callHalted()) return kHalted;
      drainHaltWake();  // a signal from before this call: nothing to end
      continue;
    }
    const auto found = waitSet.watched.find(events[e].data.fd);
    if (found == waitSet.watched.end() || found->second.round != waitSet.round) continue;
    indices[kept] = found->second.index;
    // The epoll flags are the poll flags.
    reported[kept] = static_cast<short>(events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR));
    ++kept;
  }
  return kept;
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
  std::unique_ptr<epoll_event[]> events(new (std::nothrow) epoll_event[count]);
  std::unique_ptr<std::size_t[]> indices(new (std::nothrow) std::size_t[count]);
  std::unique_ptr<short[]> reported(new (std::nothrow) short[count]);
  if (!watched || !states || !events || !indices || !reported) {
    noteSystemError(ENOMEM);
    return kNoResources;
  }
  RaisedMarks marks(sockets, count);
  if (!marks.raised) {
    noteSystemError(ENOMEM);
    return kNoResources;
  }
  registryWaitStates(sockets, count, states.get());
  for (std::size_t i = 0; i < count; ++i) {
    if (states[i].kind == SocketKind::kUnknown && !identify(sockets[i], states[i])) return notASocket();
    ready[i] = false;
  }
  // The thread's epoll set costs a call nothing for an idle socket; poll, one entry a socket,
  // serves the calls it cannot.
  bool onSet = syncWaitSet(sockets, count, states.get());
  bool anyReady = false;
  bool looked = false;  // "only look" still waits once
  for (;;) {
    // Listeners short of descriptors sit out their back-off; the poll wakes when it ends.
    const std::int64_t now = onSet ? 0 : nowMs();  // the set holds no listener short of descriptors
    std::int64_t nextShortageEnd = 0;
    for (std::size_t i = 0; i < count && !onSet; ++i) {
      const WaitState& state = states[i];
      const bool listener = state.kind == SocketKind::kListener;
      const bool stream = state.kind == SocketKind::kStream;
      const bool shortOfDescriptors = listener && state.shortageUntilMs > now;
      if (shortOfDescriptors && (nextShortageEnd == 0 || state.shortageUntilMs < nextShortageEnd)) {
        nextShortageEnd = state.shortageUntilMs;
      }
      watched[i] =
          pollfd{shortOfDescriptors ? -1 : sockets[i], static_cast<short>(POLLIN | (stream ? POLLRDHUP : 0)), 0};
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
    // With a TLS connection ready, the wait only looks: the call reports every ready socket.
    int timeout = anyReady ? 0 : pollTimeout(deadline);
    if (nextShortageEnd != 0) {
      const auto untilShortageEnds = static_cast<int>(nextShortageEnd - now);
      if (timeout < 0 || untilShortageEnds < timeout) timeout = untilShortageEnds;
    }
    int woke = 0;
    if (onSet) {
      const bool sliced = timeout < 0 || timeout > kSetRecheckMs;
      woke = waitOnSet(events.get(), count, sliced ? kSetRecheckMs : timeout, indices.get(), reported.get());
      if (woke == 0 && sliced && !setStillHolds(sockets, count, states.get())) onSet = false;
    } else {
      woke = haltablePoll(watched.get(), static_cast<nfds_t>(count), timeout);
      if (woke > 0) {
        woke = 0;
        for (std::size_t i = 0; i < count; ++i) {
          if (watched[i].revents == 0) continue;
          indices[woke] = i;
          reported[woke] = watched[i].revents;
          ++woke;
        }
      }
    }
    if (woke == kHalted) return kInterrupted;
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
    for (int r = 0; r < woke; ++r) {
      const std::size_t i = indices[r];
      const short revents = reported[r];
      if (ready[i]) continue;
      if ((revents & POLLNVAL) != 0) return notASocket();
      // A number that names another socket (or none) now: known afresh before it is read.
      if (!registrySameSocket(sockets[i])) {
        states[i] = WaitState{};
        if (!identify(sockets[i], states[i])) return notASocket();
      }
      if (states[i].kind == SocketKind::kListener || states[i].kind == SocketKind::kDatagram) {
        ready[i] = true;  // a client to accept, a datagram (or its error) to take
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
