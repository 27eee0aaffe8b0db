// Opening, stamping and reading the files TLS uses.
#include "net/tls_files.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

// Certificate chains and keys are a few kilobytes: a larger file is not one of them.
constexpr off_t kLargestFile = 1 << 20;

}  // namespace

DescriptorGuard::~DescriptorGuard() noexcept {
  // A negative descriptor means there is nothing to close: the open failed, or openRegularFile has
  // handed the descriptor to its caller.
  if (fd >= 0) ::close(fd);
}

int openRegularFile(int folder, const char* name) {
  struct stat status;
  // Looked at before opening, since merely opening a device can act on it. With no flags links are
  // followed, so a link to a regular file passes.
  if (::fstatat(folder, name, &status, 0) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Should the name become a pipe after the first look, O_NONBLOCK lets the open return at once,
  // and the second check refuses it.
  DescriptorGuard file{::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int opened = file.fd;
  file.fd = -1;
  return opened;
}

FileStamp stampOf(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0) return FileStamp{};
  // The change time is used because a program can set a file's modification time back, but not
  // this one.
  return FileStamp{status.st_dev, status.st_ino, status.st_size, static_cast<long long>(status.st_ctim.tv_sec),
                   status.st_ctim.tv_nsec};
}

FileBytes::~FileBytes() noexcept {
  if (bytes) OPENSSL_cleanse(bytes.get(), length);
}

bool readSmallFile(const char* path, FileBytes* file) {
  const DescriptorGuard opened{openRegularFile(AT_FDCWD, path)};
  struct stat status;
  if (opened.fd < 0 || ::fstat(opened.fd, &status) != 0) return false;
  if (status.st_size > kLargestFile) {
    errno = EFBIG;
    return false;
  }
  const auto room = static_cast<std::size_t>(status.st_size);
  file->bytes.reset(new (std::nothrow) char[room + 1]);
  if (!file->bytes) {
    errno = ENOMEM;
    return false;
  }
  // Kept current after each read, so that the destructor wipes what arrived even when a later read
  // fails.
  file->length = 0;
  while (file->length < room) {
    const ssize_t got = ::read(opened.fd, file->bytes.get() + file->length, room - file->length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // the file was cut short meanwhile: what is there is read
    file->length += static_cast<std::size_t>(got);
  }
  return true;
}
