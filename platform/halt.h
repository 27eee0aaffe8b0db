// A halt the interpreter was asked for ends the library's waits. Regina turns SIGINT, SIGTERM
// and SIGHUP into its HALT condition, raised between clauses only: a call blocked in a wait
// would keep the script from ever halting. So the library puts a handler of its own before the
// interpreter's for those signals (it counts the signal, then runs the interpreter's handler
// as before), and a wait of a call during which one came ends as if its deadline had passed;
// the REXX edge then gives the call's failure as kInterrupted. Other signals leave waits alone.
#pragma once

#include <poll.h>
#include <signal.h>

// What haltablePoll gives once the call was asked to halt.
inline constexpr int kHalted = -2;

// poll(2) for every wait of the library: as poll, except that it gives kHalted, having polled
// nothing or been interrupted, once a halt signal came during this call. A signal that comes
// just before the poll is not missed: the halt signals are held until the poll lets them in.
int haltablePoll(pollfd* watched, nfds_t count, int timeoutMs);
// A descriptor that turns readable when a halt signal comes (-1 when none could be made): a
// wait that keeps it among its descriptors (RxIpWait's epoll set) needs no signal mask, and on
// seeing it readable asks callHalted(); when that says no (the signal came before this call),
// drainHaltWake() empties it.
int haltWakeDescriptor();
void drainHaltWake();

// True once a halt signal came during this call: since its first wait (or first look here),
// when the library's handler was also checked to be in place.
bool callHalted();

// The call returns to the interpreter: whether it was halted; the next call starts afresh.
bool finishCallHalt();

// Holds the halt signals on this thread for the scope, so that a thread the library starts
// (with the signals held at its start) never takes them from the thread that waits.
class HaltSignalsHeld {
 public:
  HaltSignalsHeld();
  HaltSignalsHeld(const HaltSignalsHeld&) = delete;
  HaltSignalsHeld& operator=(const HaltSignalsHeld&) = delete;
  ~HaltSignalsHeld();

 private:
  sigset_t before_;
};
