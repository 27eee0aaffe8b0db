// The console: its destination chosen once, writes bounded by a deadline, never SIGPIPE.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/sigpipe.h"
#include "platform/waits.h"

namespace {

struct Console {
  int fd = -1;  // -1: the text goes nowhere
  bool socket = false;
  bool fifo = false;     // a write to a pipe without a reader would raise SIGPIPE
  bool logForm = false;  // a chosen destination that is not a terminal
};

// A description of our own of the same file, non-blocking, so that a console that takes
// nothing can be waited for with a deadline without changing the interpreter's own
// descriptor. Regular files keep the shared one: their offset is the interpreter's too. A
// descriptor the library opened itself is already its own: it is kept, made non-blocking,
// rather than opened a second time.
int ownNonBlockingDescriptor(int fd, bool opened) {
  if (opened) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISSOCK(status.st_mode)) return fd;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int own = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  return own >= 0 ? own : fd;
}

Console describe(int fd, bool chosen, bool opened) {
  Console console;
  if (fd < 0) return console;
  console.fd = ownNonBlockingDescriptor(fd, opened);
  struct stat status;
  if (::fstat(console.fd, &status) == 0) {
    console.socket = S_ISSOCK(status.st_mode);
    console.fifo = S_ISFIFO(status.st_mode);
  }
  console.logForm = chosen && ::isatty(console.fd) == 0;
  return console;
}

Console openConsole() {
  const char* choice = std::getenv("TALVEXON_CONSOLE");
  if (choice != nullptr && *choice != '\0' && ::strcasecmp(choice, "tty") != 0) {
    if (::strcasecmp(choice, "none") == 0) return Console{};
    if (::strcasecmp(choice, "stderr") == 0) return describe(STDERR_FILENO, true, false);
    if (::strcasecmp(choice, "stdout") == 0) return describe(STDOUT_FILENO, true, false);
    return describe(::open(choice, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666), true, true);
  }
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty >= 0) return describe(tty, false, true);
  return describe(STDERR_FILENO, false, false);
}

const Console& theConsole() {
  static const Console console = openConsole();
  return console;
}

std::mutex consoleLock;

// One write that raises no SIGPIPE: a send for a socket, and for a pipe a write with the
// signal held back.
ssize_t writeQuietly(const Console& console, const char* bytes, std::size_t length) {
  if (console.socket) return ::send(console.fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (!console.fifo) return ::write(console.fd, bytes, length);
  const SigpipeHeld held;
  return ::write(console.fd, bytes, length);
}

bool writeAll(const Console& console, const char* bytes, std::size_t length, const Deadline& deadline) {
  while (length > 0) {
    const ssize_t written = writeQuietly(console, bytes, length);
    if (written > 0) {
      bytes += written;
      length -= static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitReady(console.fd, POLLOUT, deadline) == 0) return false;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return true;  // a console that is gone loses the text; the call goes on
    }
  }
  return true;
}

// "\n\r" becomes "\n" in a log, written piece by piece so that no copy is needed.
bool writeLogForm(const Console& console, const char* bytes, std::size_t length, const Deadline& deadline) {
  while (length > 0) {
    std::size_t piece = 0;
    while (piece < length && !(bytes[piece] == '\r' && piece > 0 && bytes[piece - 1] == '\n')) ++piece;
    if (!writeAll(console, bytes, piece, deadline)) return false;
    if (piece == length) break;
    bytes += piece + 1;  // past the carriage return
    length -= piece + 1;
  }
  return true;
}

}  // namespace

bool consoleLogForm() { return theConsole().logForm; }

bool consoleWrite(const char* bytes, std::size_t length, const Deadline& deadline) {
  const Console& console = theConsole();
  if (console.fd < 0 || length == 0) return true;
  const std::lock_guard<std::mutex> hold(consoleLock);
  return console.logForm ? writeLogForm(console, bytes, length, deadline) : writeAll(console, bytes, length, deadline);
}

void cprintf(const char* format, ...) {
  char local[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(needed) < sizeof local) {
    consoleWrite(local, static_cast<std::size_t>(needed));
  } else {
    // Only a script's own long text gets here, never a transfer's progress line.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(needed) + 1]);
    if (text) {
      std::vsnprintf(text.get(), static_cast<std::size_t>(needed) + 1, format, again);
      consoleWrite(text.get(), static_cast<std::size_t>(needed));
    }
  }
  va_end(again);
}
