/*
 * Blocking waits poll the calling thread's wakeFd beside the descriptor they wait for, so a stop
 * request wakes them and the check that follows throws ThreadStopped. On a thread without a
 * ThreadControl the checks do nothing and a wait has just its descriptor and the clock. A call
 * that cannot be woken is bracketed by a flag, which changes under the same lock as the stop
 * request.
 */
#include "platform/stop_points.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/thread_control.h"

bool onLibraryThread() { return currentThreadControl() != nullptr; }

void stopPoint() {
  ThreadControl* self = currentThreadControl();
  if (self == nullptr || !self->stopRequested.load(std::memory_order_acquire)) return;
  // Children first: once this thread's frames unwind, the sockets, records and semaphores
  // they hand to the children are gone.
  endChildThreads(self->tid);
  throw ThreadStopped{};
}

int waitForDescriptor(int fd, short events, std::uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  ThreadControl* self = currentThreadControl();
  pollfd fds[2];
  nfds_t count = 0;
  // With a negative fd the wakeFd takes index 0, which is why the test of fds[0] below also asks
  // for fd >= 0.
  if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
  if (self != nullptr) fds[count++] = pollfd{self->wakeFd, POLLIN, 0};
  const bool unlimited = ms == SEM_INDEFINITE_WAIT;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);

  for (;;) {
    stopPoint();
    int timeout = -1;
    if (!unlimited) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning on 0; a timeout of 0
      // therefore means the deadline has passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 1;  // let the operation itself meet and report the error
    }
    stopPoint();
    if (fd >= 0 && fds[0].revents != 0) return 1;
    if (!unlimited && timeout == 0) return 0;
  }
}

void beginUninterruptible() {
  ThreadControl* self = currentThreadControl();
  if (self == nullptr) return;
  {
    // Check and set share one lock hold: a stop is either seen here or finds the flag already set.
    const std::lock_guard<std::mutex> hold(self->lock);
    if (!self->stopRequested.load()) {
      self->uninterruptible = true;
      return;
    }
  }
  stopPoint();
}

void endUninterruptible() {
  ThreadControl* self = currentThreadControl();
  if (self == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(self->lock);
    self->uninterruptible = false;
  }
  stopPoint();
}
