// Text lines over a connection: the line reader of RxIpGetStr, RxIpGetStrWait and every FTP
// reply, and the line sender of RxIpPutStr and the FTP commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "platform/deadline.h"
#include "platform/io_outcome.h"
#include "platform/trace.h"

// Reads one line into the thread's line buffer (at most 255 characters kept, trailing CR/LF
// removed, NUL-terminated; a NUL inside the line is kept, `length` tells where it ends) and
// points `line` at it: kDone, kTimedOut, kClosed (the peer closed before the line feed; the
// buffer shows what came), kFailed. Nothing beyond the line feed is taken, and a line that is
// not complete when the deadline passes stays unread for the next read. A line longer than the
// peek room is handed back at once with its first characters; the rest is dropped as it comes
// (by this read as far as it is there, else by the next read on the connection).
Io readLine(Connection& connection, const Deadline& deadline, char** line, std::size_t* length = nullptr);

// Drops what the connection still owes of a long line (see readLine), up to its line feed,
// within the deadline: kDone when nothing is owed any more.
Io dropLineRest(Connection& connection, const Deadline& deadline);

// Sends `text` and CR LF within the deadline. A text longer than kMaxPutText is not sent
// (kFailed). The trace shows the text up to `maskFrom` and "****" for the rest (a secret the
// caller knows of; platform/trace.h).
Io sendLine(Connection& connection, const char* text, const Deadline& deadline, std::size_t maskFrom = kTraceShowAll);

// Copies a received line as the line buffer keeps it: at most 255 characters, trailing CR
// and LF removed, NUL-terminated; gives the length kept. `kept` must hold 256 bytes.
std::size_t keepLine(const char* bytes, std::size_t length, char* kept);

// A line is looked at whole before it is taken, up to this many bytes; a longer one is
// taken as it comes (and RxIpWait counts it ready once this many bytes are there).
inline constexpr std::size_t kLinePeekRoom = 8192;

// Longest text RxIpPutStr sends (with its CR and LF it must fit the send area).
inline constexpr std::size_t kMaxPutText = 252;
// The send area of a line: its text, CR LF and the formatter's NUL.
inline constexpr std::size_t kSendArea = 255;
static_assert(kMaxPutText + 1 /* CR */ + 1 /* LF */ + 1 /* NUL */ == kSendArea);
