// Whole FTP replies with their lines, for the script.
#include "ftp/ftp_reply_lines.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ftp/ftp_commands.h"
#include "ftp/ftp_notes.h"
#include "net/lines.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/trace.h"

namespace {

constexpr std::size_t kReplyPeekRoom = 8192;

// The character after the digits counts too: "220", "220 Ready" and "220-Hi" pass, "2200" does
// not.
bool startsWithCode(const char* line, std::size_t length) {
  if (length < 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return length == 3 || line[3] == ' ' || line[3] == '-';
}

// The line without its CR LF; false when it is longer than a reply line may be.
bool lineText(const char* bytes, std::size_t length, std::string* text) {
  while (length > 0 && (bytes[length - 1] == '\r' || bytes[length - 1] == '\n')) --length;
  if (length > kMaxReplyLine) return false;
  text->assign(bytes, length);
  return true;
}

// kLineNotRead is the result for several causes, so the noted text is what tells a caller which
// one it was.
std::int32_t tooLong() {
  noteLastError("A reply line is longer than 255 characters.");
  return kLineNotRead;
}

std::int32_t notAReply(const std::string& line) {
  char reason[300];
  // At most 200 characters of the line are quoted, which keeps the whole reason within its 300
  // bytes.
  std::snprintf(reason, sizeof reason, "Not an FTP reply: %.200s", line.c_str());
  noteLastError(reason);
  return kLineNotRead;
}

// A timeout has a result of its own and notes no reason here; a close and a failure share one
// text.
std::int32_t closedOrFailed(Io status) {
  if (status == Io::kTimedOut) return kConnectionTimeout;
  noteLastError("The connection closed before a whole reply came.");
  return kLineNotRead;
}

// A reply longer than the peek room, read line by line.
std::int32_t readLongReply(Connection& control, const Deadline& deadline, std::vector<std::string>* lines) {
  std::size_t total = 0;
  // Empty until the first line has been read, which is how the loop knows that line from those
  // after it.
  char code[4] = "";
  for (;;) {
    char* line = nullptr;
    const Io status = readLine(control, deadline, &line);
    if (status != Io::kDone) return closedOrFailed(status);
    const std::size_t length = std::strlen(line);
    // A line of exactly 255 characters is refused here, because it cannot be told from one that
    // was cut. readReply measures the bytes themselves and accepts 255.
    if (length >= kMaxReplyLine) return tooLong();  // the line reader keeps 255 characters at most
    // The two added bytes stand for the CR LF that the line reader took off.
    total += length + 2;
    // Tested before the line is stored, so a server that never ends its reply cannot make `lines`
    // grow without limit.
    if (total > kMaxReplyBytes) {
      noteLastError("The reply is longer than 1 MiB.");
      return kLineNotRead;
    }
    lines->emplace_back(line, length);
    if (code[0] == '\0') {
      if (!startsWithCode(line, length)) return notAReply(lines->back());
      std::snprintf(code, sizeof code, "%.3s", line);
      if (!ftpOpensMultiLineReply(line, length)) return kSuccess;
    } else if (ftpEndsMultiLineReply(code, line, length)) {
      return kSuccess;
    }
  }
}

std::int32_t readReply(Connection& control, const Deadline& deadline, std::vector<std::string>* lines) {
  lines->clear();
  char area[kReplyPeekRoom];
  const PeekResult peek = peekWhole(control, area, sizeof area, ftpReplyLength, deadline);
  switch (peek.status) {
    case PeekStatus::kComplete:
      break;
    case PeekStatus::kTimedOut:
      // Nothing has been taken at this point, so a later call can still read the reply whole.
      return kConnectionTimeout;
    case PeekStatus::kClosed:
      takeBytes(control, area, peek.seen);
      return closedOrFailed(Io::kClosed);
    case PeekStatus::kFailed:
      return closedOrFailed(Io::kFailed);
    case PeekStatus::kFull:
      // A first line that fills the room is too long; many lines are read one by one.
      if (lineUnitLength(area, peek.seen) == 0) return tooLong();
      return readLongReply(control, deadline, lines);
  }
  if (!takeBytes(control, area, peek.unit)) return closedOrFailed(Io::kFailed);
  // Once a line is too long no more are stored, but the loop runs on so that every line of the
  // reply is still traced.
  bool allFit = true;
  for (std::size_t at = 0; at < peek.unit;) {
    const std::size_t length = lineUnitLength(area + at, peek.unit - at);
    std::string text;
    if (!lineText(area + at, length, &text)) allFit = false;
    if (traceOn()) {
      char kept[256];
      keepLine(area + at, length, kept);
      traceLine(control.socket, kTraceReceived, kept);
    }
    if (allFit) lines->push_back(std::move(text));
    at += length;
  }
  // Must come before front() is used: when the first line is the one too long, `lines` is empty.
  // Otherwise a complete reply has at least one line.
  if (!allFit) return tooLong();
  if (!startsWithCode(lines->front().c_str(), lines->front().size())) return notAReply(lines->front());
  return kSuccess;
}

}  // namespace

// The exception is stopped here so that callers deal in result codes only. The lines stored so far
// are dropped, but the reply may already be off the connection, so calling again need not find it.
std::int32_t ftpReadReplyLines(Connection& control, const Deadline& deadline, std::vector<std::string>* lines) {
  try {
    return readReply(control, deadline, lines);
  } catch (const std::bad_alloc&) {
    lines->clear();
    return kNoResources;
  }
}

std::int32_t ftpCommandReplyLines(Connection& control, const char* line, const Deadline& deadline,
                                  std::vector<std::string>* lines) {
  // A final reply that a quiet transfer left waiting belongs to no command of the script.
  if (ftpFlushReplies(control, deadline) == Io::kTimedOut) return kConnectionTimeout;
  // Only a line that went out is noted, and before its reply is read: the notes follow what was
  // sent, not what the server answered.
  switch (ftpSendCommand(control, line, deadline)) {
    case Io::kDone:
      noteFtpCommand(control.socket, line);  // PROT and REST count as when RxIpPutStr sends them
      break;
    case Io::kTimedOut:
      return kConnectionTimeout;
    case Io::kClosed:
    case Io::kFailed:
      return kLineNotSent;
  }
  // The same deadline has covered the flush and the send, so the reply gets only the time they
  // left.
  return ftpReadReplyLines(control, deadline, lines);
}
