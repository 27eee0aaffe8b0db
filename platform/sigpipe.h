// Writes that must never raise SIGPIPE but cannot say so themselves (a write to a pipe,
// sendfile to a socket) run with the signal held back for the calling thread.
#pragma once

#include <signal.h>

// Holds SIGPIPE back for its scope. A SIGPIPE that a write raised meanwhile is taken away
// before the thread's own mask comes back; one that was already pending stays.
class SigpipeHeld {
 public:
  SigpipeHeld();
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  ~SigpipeHeld();

 private:
  sigset_t previous_;
  bool wasPending_;
};
