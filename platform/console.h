// The console screen of the process running the script: its controlling terminal.
#pragma once

#include <cstddef>

// Writes the bytes unchanged, all of them in one go under a process-wide lock,
// so that texts from different threads never interleave.
void consoleWrite(const char* bytes, std::size_t length);

// printf onto the console.
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
