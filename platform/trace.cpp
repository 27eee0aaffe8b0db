// The protocol trace: one descriptor for the process, each line one write.
#include "platform/trace.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/sigpipe.h"

namespace {

// The descriptor lines go to, -1 without a trace. Opened non-blocking: a pipe without a
// reader is no destination, and a full one loses the line rather than holding the call.
int openTrace() {
  const char* where = std::getenv("TALVEXON_TRACE");
  if (where == nullptr || *where == '\0') return -1;
  if (::strcasecmp(where, "stderr") == 0) return ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  return ::open(where, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
}

int traceHandle() {
  static const int handle = openTrace();
  return handle;
}

// Room for a time stamp, a socket number, the mark and a line of the longest kept length.
constexpr std::size_t kTraceLineRoom = 400;

}  // namespace

bool traceOn() { return traceHandle() >= 0; }

void traceLine(int socket, char direction, std::string_view text, std::size_t maskFrom) {
  const int handle = traceHandle();
  if (handle < 0) return;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  const bool masked = maskFrom != kTraceShowAll;
  if (masked) text = text.substr(0, maskFrom);  // "****" follows
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char line[kTraceLineRoom];
  std::size_t length = std::strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &utc);
  const int shown = text.size() > 255 ? 255 : static_cast<int>(text.size());
  const int added = std::snprintf(line + length, sizeof line - length, ".%03ldZ %d %c %.*s%s\n", now.tv_nsec / 1000000,
                                  socket, direction, shown, text.data(), masked ? "****" : "");
  if (added <= 0) return;
  length += static_cast<std::size_t>(added) < sizeof line - length ? static_cast<std::size_t>(added)
                                                                   : sizeof line - length - 1;
  line[length - 1] = '\n';
  const SigpipeHeld held;  // a pipe or a terminal that went away loses the line, never the process
  [[maybe_unused]] const ssize_t written = ::write(handle, line, length);
}

void traceFormat(int socket, char direction, const char* format, ...) {
  if (!traceOn()) return;
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  traceLine(socket, direction,
            std::string_view(text, static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                                  : sizeof text - 1));
}
