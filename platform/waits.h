// The one blocking wait of the library: poll on one descriptor (or two), bounded by a deadline.
#pragma once

#include "platform/deadline.h"

// Waits until `fd` is ready for `events` (poll flags) or the deadline passes. Gives 1 when
// ready (errors and hang-ups count as ready: the operation itself then meets them), 0 when
// the deadline passed first or the interpreter was asked to halt during the call
// (platform/halt.h). A negative fd makes it a plain sleep until the deadline.
int waitReady(int fd, short events, const Deadline& deadline);

// Waits until `first` or `second` (-1: not watched) is ready for `events`, or the deadline
// passes. Gives a mask, 1 for `first` and 2 for `second` ready (as waitReady counts ready),
// or 0 when the deadline passed first or the call was asked to halt.
int waitEither(int first, int second, short events, const Deadline& deadline);

// What a wait for more input on a connected socket saw.
enum class InputWait { kReady, kHungUp, kTimedOut };

// Waits until the socket is readable (past its receive mark) or the peer has ended: kReady,
// kHungUp (the peer's end, an error, or a poll that failed), kTimedOut (the deadline, or a halt).
InputWait waitForInput(int socket, const Deadline& deadline);
