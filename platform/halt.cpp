// The halt signals counted before the interpreter's handler runs, and the waits that end on one.
#include "platform/halt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace {

constexpr int kHaltSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kHaltSignals / sizeof kHaltSignals[0];

// Written by the handler: it must be lock-free to be safe there.
std::atomic<unsigned> haltsCounted{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The handler each halt signal had before the library's, which the library's then runs.
struct sigaction interpreterActions[kSignalCount];
std::mutex installing;
std::atomic<bool> handlersPlaced{false};

// Readable once a halt signal came (the handler writes to it after counting): a wait that
// watches it needs no signal mask around it to miss no signal.
std::atomic<int> wakeDescriptor{-1};

// The halt count when this thread's call first looked; none between calls.
thread_local bool callLooking = false;
thread_local unsigned countAtCallStart = 0;

int slotOf(int signal) {
  for (int slot = 0; slot < kSignalCount; ++slot) {
    if (kHaltSignals[slot] == signal) return slot;
  }
  return -1;
}

void onHaltSignal(int signal, siginfo_t* info, void* context);

struct sigaction ownAction(const struct sigaction& interpreters) {
  struct sigaction own = interpreters;
  own.sa_sigaction = onHaltSignal;
  own.sa_flags = (interpreters.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
  return own;
}

bool sameHandler(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_handler == b.sa_handler && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
}

void onHaltSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  haltsCounted.fetch_add(1, std::memory_order_relaxed);
  if (const int wake = wakeDescriptor.load(std::memory_order_relaxed); wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }
  const int slot = slotOf(signal);
  if (slot >= 0) {
    const struct sigaction interpreters = interpreterActions[slot];
    if ((interpreters.sa_flags & SA_SIGINFO) != 0) {
      interpreters.sa_sigaction(signal, info, context);
    } else if (interpreters.sa_handler != SIG_DFL && interpreters.sa_handler != SIG_IGN) {
      interpreters.sa_handler(signal);
    }
    // Regina puts its handler back from inside it; the library's goes before it again.
    struct sigaction now;
    if (::sigaction(signal, nullptr, &now) == 0 && sameHandler(now, interpreters)) {
      const struct sigaction own = ownAction(interpreters);
      ::sigaction(signal, &own, nullptr);
    }
  }
  errno = savedErrno;
}

// Puts the library's handler before each halt signal's handler where the interpreter has one
// (a signal left to its default ends the process anyway; an ignored one asks for nothing).
// Once for the process: the interpreter sets its handlers when it starts and again only from
// inside them, where the library's handler goes before it again; a program that saves and
// restores a handler around a command it runs puts the library's back.
void placeHandlers() {
  if (handlersPlaced.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> hold(installing);
  if (handlersPlaced.load(std::memory_order_relaxed)) return;
  wakeDescriptor.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::memory_order_relaxed);
  for (int slot = 0; slot < kSignalCount; ++slot) {
    struct sigaction now;
    if (::sigaction(kHaltSignals[slot], nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == onHaltSignal) continue;
    if ((now.sa_flags & SA_SIGINFO) == 0 && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) continue;
    interpreterActions[slot] = now;
    const struct sigaction own = ownAction(now);
    ::sigaction(kHaltSignals[slot], &own, nullptr);
  }
  handlersPlaced.store(true, std::memory_order_release);
}

sigset_t haltSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kHaltSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

bool callHalted() {
  if (!callLooking) {
    placeHandlers();
    callLooking = true;
    countAtCallStart = haltsCounted.load(std::memory_order_relaxed);
    return false;
  }
  return haltsCounted.load(std::memory_order_relaxed) != countAtCallStart;
}

bool finishCallHalt() {
  const bool halted = callLooking && haltsCounted.load(std::memory_order_relaxed) != countAtCallStart;
  callLooking = false;
  return halted;
}

namespace {

// Runs a wait that lets the halt signals in only while it waits (ppoll, epoll_pwait: `wait`
// is given the mask to wait with), so that one that came just before it is not missed.
template <typename Wait>
int haltableWait(Wait wait) {
  const sigset_t halts = haltSignalSet();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &halts, &before);
  int ready = kHalted;
  int error = 0;
  if (!callHalted()) {
    // The signals held since the look above come in here, and make the wait give EINTR.
    ready = wait(&before);
    error = errno;
    if (ready < 0 && error == EINTR && callHalted()) ready = kHalted;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return ready;
}

}  // namespace

int haltablePoll(pollfd* watched, nfds_t count, int timeoutMs) {
  return haltableWait([&](const sigset_t* mask) {
    timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    return ::ppoll(watched, count, timeoutMs >= 0 ? &limit : nullptr, mask);
  });
}

int haltWakeDescriptor() {
  placeHandlers();
  return wakeDescriptor.load(std::memory_order_relaxed);
}

void drainHaltWake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wakeDescriptor.load(std::memory_order_relaxed), &count, sizeof count);
}

HaltSignalsHeld::HaltSignalsHeld() {
  const sigset_t halts = haltSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &halts, &before_);
}

HaltSignalsHeld::~HaltSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
