// poll on one or two descriptors, bounded by a deadline.
#include "platform/waits.h"

#include <poll.h>

#include <cerrno>

#include "platform/halt.h"

int waitReady(int fd, short events, const Deadline& deadline) {
  pollfd watched{fd, events, 0};
  for (;;) {
    const int timeout = pollTimeout(deadline);
    // With a count of 0, poll watches nothing and only the timeout or a halt ends it, which makes
    // the plain sleep.
    const int ready = haltablePoll(&watched, fd >= 0 ? 1 : 0, timeout);
    if (ready == kHalted) return 0;
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return 1;
    // Only a poll that was given no time left ends the wait, so a descriptor that is already ready
    // still gives 1 after the deadline has passed.
    if (ready == 0 && timeout == 0) return 0;
    // A signal, or poll woke a little early for the clock: look again.
  }
}

int waitEither(int first, int second, short events, const Deadline& deadline) {
  pollfd watched[2] = {{first, events, 0}, {second, events, 0}};
  for (;;) {
    const int timeout = pollTimeout(deadline);
    const int ready = haltablePoll(watched, 2, timeout);
    if (ready == kHalted) return 0;
    // poll leaves revents at 0 for a negative descriptor, so an unwatched `second` never sets its
    // bit. Both ready gives 3.
    if (ready > 0) return (watched[0].revents != 0 ? 1 : 0) | (watched[1].revents != 0 ? 2 : 0);
    // A failed poll reports each watched descriptor as ready, so that the caller's next operation
    // meets the error.
    if (ready < 0 && errno != EINTR) return 1 | (second >= 0 ? 2 : 0);
    if (ready == 0 && timeout == 0) return 0;
  }
}

InputWait waitForInput(int socket, const Deadline& deadline) {
  pollfd watched{socket, POLLIN | POLLRDHUP, 0};
  for (;;) {
    const int timeout = pollTimeout(deadline);
    const int ready = haltablePoll(&watched, 1, timeout);
    if (ready == kHalted) return InputWait::kTimedOut;
    if (ready > 0) {
      // A hang-up outranks readable data: when the peer sends its last bytes and closes, this
      // gives kHungUp while those bytes may still be unread.
      return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? InputWait::kHungUp : InputWait::kReady;
    }
    if (ready < 0 && errno != EINTR) return InputWait::kHungUp;
    if (ready == 0 && timeout == 0) return InputWait::kTimedOut;
  }
}
