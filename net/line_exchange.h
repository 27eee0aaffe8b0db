#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"

enum class LineStatus { kRead, kTimedOut, kClosed, kFailed };

// Reads one line into the process's one line buffer (at most 255 characters kept, trailing
// CR/LF removed) and points `line` at it. Nothing beyond the line feed is taken, and a line
// that is not complete when the deadline passes stays unread for the next read.
LineStatus readLineBy(int socket, const Deadline& deadline, char** line);

// Reads one line without a time limit and gives the line buffer. `errorText` (at least 200
// bytes) is left empty on success and holds the reason otherwise.
char* popGetLine(int socket, char* errorText);

// Formats a line as vsprintf does, appends a line feed and sends it. Gives the bytes sent,
// or -1. A formatted text over 253 characters is not sent (gives -1).
int popPutLine(int socket, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Copies a received line as the line buffer keeps it: at most 255 characters, trailing CR
// and LF removed, NUL-terminated. `kept` must hold 256 bytes.
void keepLine(const char* bytes, std::size_t length, char* kept);

// Longest text RxIpPutStr sends (with its CR and the LF it must fit the send area).
inline constexpr std::size_t kMaxPutText = 252;
// The send area of a line: its text, the line feed and room for the formatter's NUL.
inline constexpr std::size_t kSendArea = 255;
static_assert(kMaxPutText + 1 /* CR */ + 1 /* LF */ + 1 /* NUL */ == kSendArea);
