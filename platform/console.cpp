#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

namespace {

std::mutex consoleLock;

// The controlling terminal is opened once; without one, standard error stands in.
int consoleDescriptor() {
  static const int fd = [] {
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return tty >= 0 ? tty : STDERR_FILENO;
  }();
  return fd;
}

}  // namespace

void consoleWrite(const char* bytes, std::size_t length) {
  const int fd = consoleDescriptor();
  const std::lock_guard<std::mutex> hold(consoleLock);
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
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
