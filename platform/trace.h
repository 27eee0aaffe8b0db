// The protocol trace that TALVEXON_TRACE asks for: a file path (appended to) or "stderr".
// One line per line sent or read on a socket in line mode, per FTP command and reply of a
// transfer, and per data connection event, each with its UTC time, the socket number and the
// direction. The destination is chosen once, at the first line that would be traced; a
// destination that cannot be opened means no trace. Writing never fails a call, never waits
// and never raises SIGPIPE.
#pragma once

#include <cstddef>
#include <string_view>

// True when a trace is being written: one cached check, so that nothing is slower without it.
bool traceOn();

// Direction marks of a trace line.
inline constexpr char kTraceSent = '>';
inline constexpr char kTraceReceived = '<';
inline constexpr char kTraceEvent = '*';

// A trace line shown whole: no part of it is a secret.
inline constexpr std::size_t kTraceShowAll = std::string_view::npos;

// Writes one trace line (nothing when the trace is off); a trailing CR LF of `text` is left
// out. With `maskFrom` the caller marks where a secret begins (a password's argument): the
// text is shown up to there and "****" in place of the rest.
void traceLine(int socket, char direction, std::string_view text, std::size_t maskFrom = kTraceShowAll);

// The same for a text made like printf.
void traceFormat(int socket, char direction, const char* format, ...) __attribute__((format(printf, 3, 4)));
