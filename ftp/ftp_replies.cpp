// FTP replies, read whole.
#include <cstdio>
#include <cstring>

#include "ftp/ftp_commands.h"
#include "net/lines.h"
#include "platform/console.h"
#include "platform/trace.h"

namespace {

// A reply is looked at whole before it is taken, up to this many bytes; a longer one is
// read line by line.
constexpr std::size_t kReplyPeekRoom = 8192;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The measure that peekWhole is given: 0 means that the reply is not all there yet. "220-Hi" with
// its CR LF is 8 bytes and opens a multi-line reply, so the result stays 0 until "220 Ready" and
// its CR LF, 11 bytes, bring it to 19.
std::size_t ftpReplyLength(const char* bytes, std::size_t length) {
  const std::size_t first = lineUnitLength(bytes, length);
  if (first == 0 || !ftpOpensMultiLineReply(bytes, first)) return first;
  for (std::size_t at = first; at < length;) {
    const std::size_t line = lineUnitLength(bytes + at, length - at);
    if (line == 0) return 0;
    if (ftpEndsMultiLineReply(bytes, bytes + at, line)) return at + line;
    at += line;
  }
  return 0;
}

namespace {

// 0 stands for a line that does not begin with three digits. The tests stop at the first character
// that is no digit, so a shorter line is not read past its end.
int replyCode(const char* line) {
  if (!isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A caller's `lastLine` must have room for 256 bytes, or be null when the line is not wanted.
void keepLast(char* lastLine, const char* line) {
  if (lastLine != nullptr) std::snprintf(lastLine, 256, "%s", line);
}

// A reply longer than the peek room, read line by line as it comes.
FtpReply readLongReply(Connection& control, const Deadline& deadline, bool quiet, char* lastLine) {
  char* line = nullptr;
  std::size_t length = 0;
  Io status = readLine(control, deadline, &line, &length);
  keepLast(lastLine, line);
  if (status != Io::kDone) return {status == Io::kTimedOut ? Io::kTimedOut : Io::kClosed, 0};
  char code[4];
  // `line` is set anew by every read, so the code that the closing line must repeat is copied out
  // first.
  std::snprintf(code, sizeof code, "%.3s", line);
  const FtpReply reply{Io::kDone, replyCode(line)};
  bool more = ftpOpensMultiLineReply(line, std::strlen(line));
  for (;;) {
    // Shown before `more` is tested, so that the closing line is shown too.
    if (!quiet && !showReplyBytes(line, length, deadline)) return {Io::kTimedOut, reply.code};
    if (!more) return reply;
    status = readLine(control, deadline, &line, &length);
    if (status != Io::kDone) return {status == Io::kTimedOut ? Io::kTimedOut : Io::kClosed, reply.code};
    keepLast(lastLine, line);
    more = !ftpEndsMultiLineReply(code, line, std::strlen(line));
  }
}

}  // namespace

bool ftpOpensMultiLineReply(const char* line, std::size_t length) {
  return length >= 4 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) && line[3] == '-';
}

bool ftpEndsMultiLineReply(const char* code, const char* line, std::size_t length) {
  // `code` needs no NUL after it: just three bytes are compared, which lets ftpReplyLength pass
  // the start of the whole reply. "220-more" or a line with another code does not end a reply
  // opened by "220-".
  if (length < 3 || std::memcmp(line, code, 3) != 0) return false;
  return length == 3 || line[3] == ' ' || line[3] == '\r' || line[3] == '\n';
}

// A whole reply without a readable code has code 0 and does not count as failed here.
bool ftpReplyFailed(const FtpReply& reply) {
  return reply.status != Io::kDone || reply.code / 100 == 4 || reply.code / 100 == 5;
}

bool showReplyLine(const char* line, const Deadline& deadline) {
  return showReplyBytes(line, std::strlen(line), deadline);
}

bool showReplyBytes(const char* line, std::size_t length, const Deadline& deadline) {
  char shown[260];
  // At most 257 characters are copied, which leaves room for the two bytes of the line end.
  if (length > sizeof shown - 3) length = sizeof shown - 3;
  std::memcpy(shown, line, length);
  std::memcpy(shown + length, "\n\r", 2);
  return consoleWrite(shown, length + 2, deadline);
}

FtpReply ftpReadReply(Connection& control, const Deadline& deadline, bool quiet, bool take, char* lastLine) {
  // Cleared first, so a return before the last line is reached leaves empty text and not that of
  // an earlier reply.
  keepLast(lastLine, "");
  char area[kReplyPeekRoom];
  const PeekResult peek = peekWhole(control, area, sizeof area, ftpReplyLength, deadline);
  switch (peek.status) {
    case PeekStatus::kComplete:
      break;
    case PeekStatus::kTimedOut:
      return {Io::kTimedOut, 0};
    case PeekStatus::kClosed:
      // What came before the close can no longer become a whole reply, so it is taken off the
      // connection.
      if (take) takeBytes(control, area, peek.seen);
      return {Io::kClosed, 0};
    case PeekStatus::kFailed:
      return {Io::kFailed, 0};
    case PeekStatus::kFull:
      // Reading line by line would take the reply, which this caller did not ask for: it gets the
      // code alone, with nothing shown and `lastLine` empty.
      if (!take) return {Io::kDone, replyCode(area)};
      return readLongReply(control, deadline, quiet, lastLine);
  }
  // Taken before it is shown, so a console that runs out of time does not leave the reply to be
  // read as the answer to a later command.
  if (take && !takeBytes(control, area, peek.unit)) return {Io::kFailed, 0};
  const FtpReply reply{Io::kDone, replyCode(area)};
  // A reply only looked at is not traced; otherwise it would appear again when a later call takes
  // it.
  const bool traced = take && traceOn();
  for (std::size_t at = 0; at < peek.unit;) {
    const std::size_t length = lineUnitLength(area + at, peek.unit - at);
    char line[256];
    const std::size_t kept = keepLine(area + at, length, line);
    if (traced) traceLine(control.socket, kTraceReceived, line);
    if (!quiet && !showReplyBytes(line, kept, deadline)) return {Io::kTimedOut, reply.code};
    at += length;
    if (at == peek.unit) keepLast(lastLine, line);
  }
  return reply;
}
