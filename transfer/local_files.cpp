#include "transfer/local_files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os2_types.h"
#include "platform/stop_points.h"

int fileExists(const char* name) {
  std::FILE* probe = std::fopen(name, "re");
  if (probe == nullptr) return 0;
  std::fclose(probe);
  return 1;
}

int openReceiveFile(const char* name) {
  // Truncating in the open itself, not deleting first, keeps a file that cannot be
  // replaced. Linux has no sharing modes; other writers are not shut out.
  // Non-blocking changes nothing for a regular file; a pipe is then waited for with poll.
  return ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
}

int openSendFile(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

void closeLocalFile(int handle) { ::close(handle); }

bool writeLocalFile(int handle, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(handle, bytes, length);
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      waitForDescriptor(handle, POLLOUT, SEM_INDEFINITE_WAIT);
      continue;
    }
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

long readLocalFile(int handle, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(handle, buffer, capacity);
    if (got >= 0) return got;
    if (errno != EAGAIN && errno != EINTR) return -1;
    waitForDescriptor(handle, POLLIN, SEM_INDEFINITE_WAIT);
  }
}
