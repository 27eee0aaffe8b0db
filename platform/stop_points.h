// Library threads can be stopped from outside. Linux cannot end a thread safely where it
// stands, so a stopped thread ends itself at its next stop point: every blocking wait of the
// platform layer is one. There the thread first ends every thread it started, then unwinds
// to its start routine, releasing what its frames hold on the way.
#pragma once

#include <cstdint>

// Thrown at a stop point of a stopped thread; caught only by the thread's start routine.
struct ThreadStopped {};

// True on a thread that this library started (false on the interpreter's own thread).
bool onLibraryThread();

// Unwinds the calling library thread if it has been asked to stop; otherwise returns.
void stopPoint();

// Waits until `fd` is ready for `events` (poll flags) or `ms` milliseconds have passed
// (SEM_INDEFINITE_WAIT: no limit). A negative fd makes it a plain sleep.
// Gives 1 when ready (errors and hang-ups count as ready), 0 when the time ran out.
int waitForDescriptor(int fd, short events, std::uint32_t ms);

// Brackets a call that cannot be interrupted (a host-name lookup). A stop that arrives in
// between does not wait for the thread: it is left to finish the call, and then ends at
// once without touching anything shared.
void beginUninterruptible();
void endUninterruptible();
