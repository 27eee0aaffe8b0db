// SIGPIPE held back for a scope of the calling thread.
#include "platform/sigpipe.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

sigset_t pipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool pipeSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeHeld::SigpipeHeld() {
  const sigset_t set = pipeSignal();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  // Asked before the scope's writes, so a SIGPIPE found here cannot be one of theirs.
  wasPending_ = pipeSignalPending();
}

SigpipeHeld::~SigpipeHeld() {
  const int savedErrno = errno;
  if (!wasPending_ && pipeSignalPending()) {
    const sigset_t set = pipeSignal();
    const timespec noWait{};
    // Taken while still blocked, because unblocking first would deliver it. The zero timeout
    // returns at once if another thread has taken a process-wide signal meanwhile.
    sigtimedwait(&set, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = savedErrno;
}
