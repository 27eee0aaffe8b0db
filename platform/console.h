// The console of the process running the script: its controlling terminal, else standard
// error, or the destination TALVEXON_CONSOLE names (tty, stderr, stdout, none, a file path).
#pragma once

#include <cstddef>

#include "platform/deadline.h"

// Writes the bytes under a process-wide lock, so that texts of different threads never
// interleave. Waits for a console that takes nothing (a paused terminal) only until the
// deadline: false when it passed first. A broken console loses the text, never the process
// (no SIGPIPE), and still gives true.
bool consoleWrite(const char* bytes, std::size_t length, const Deadline& deadline = noDeadline());

// printf onto the console, without a time limit.
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the console is a destination chosen by TALVEXON_CONSOLE that is not a terminal:
// text is then written as a log ("\n\r" becomes "\n"), and progress lines are left out.
bool consoleLogForm();
