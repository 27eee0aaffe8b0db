// The local files of the transfers.
#include "transfer/local_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/result_codes.h"
#include "platform/waits.h"

int fileExists(const char* name) {
  const int probe = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (probe < 0) return 0;
  ::close(probe);
  return 1;
}

int openReceiveFile(const char* name, bool* created) {
  // Linux has no sharing modes; other writers are not shut out.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // A caller that does not ask who made the file needs just one open, which creates or reuses it.
  if (created == nullptr) return ::open(name, kFlags | O_CREAT, 0666);
  for (;;) {
    *created = false;
    const int existing = ::open(name, kFlags);
    // Errors other than ENOENT, such as a refused permission, come back as -1 with `created` still
    // false.
    if (existing >= 0 || errno != ENOENT) return existing;
    // Made here only when nobody else made it meanwhile: only then may a failure remove it.
    const int made = ::open(name, kFlags | O_CREAT | O_EXCL, 0666);
    if (made >= 0) {
      *created = true;
      return made;
    }
    if (errno != EEXIST) return -1;
  }
}

std::int64_t finishReceiveFile(std::int64_t result, ReceiveFile& file) {
  // A negative result skips startReceiveFile, so a failure never empties the file here; once data
  // has started the file, the call changes nothing.
  if (result < 0 || startReceiveFile(file)) return result;
  return kDownloadFailed;
}

std::int64_t dropUnstartedFile(std::int64_t result, const ReceiveFile& file, const char* name, bool created) {
  if (result >= 0 || !created || file.started) return result;
  struct stat opened;
  struct stat named;
  // Device and inode together identify a file, so a name that now leads elsewhere is left alone,
  // as is a file that already holds bytes.
  if (::fstat(file.handle, &opened) == 0 && ::stat(name, &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino && named.st_size == 0) {
    ::unlink(name);
  }
  return result;
}

bool startReceiveFile(ReceiveFile& file) {
  if (file.started || !isRegularFile(file.handle)) return file.started = true;
  // ftruncate does not move the position: the new contents begin at offset 0 because nothing was
  // read or written through the handle before.
  file.started = file.append ? ::lseek(file.handle, 0, SEEK_END) >= 0 : ::ftruncate(file.handle, 0) == 0;
  return file.started;
}

int openSendFile(const char* name) {
  const int handle = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat status;
  // open() accepts a directory for reading, and only a later read would fail, so it is turned down
  // here.
  if (handle >= 0 && (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode))) {
    ::close(handle);
    return -1;
  }
  return handle;
}

void closeLocalFile(int handle) { ::close(handle); }

bool isRegularFile(int handle) {
  struct stat status;
  return ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
}

Io writeLocalFile(int handle, const char* bytes, std::size_t length, const Deadline& deadline) {
  while (length > 0) {
    const ssize_t written = ::write(handle, bytes, length);
    // An interrupted write also goes through the wait, which keeps the deadline in force on every
    // retry.
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (waitReady(handle, POLLOUT, deadline) == 0) return Io::kTimedOut;
      continue;
    }
    // Zero bytes written counts as a failure, since retrying it could loop without progress.
    if (written <= 0) return Io::kFailed;
    // A pipe may take only part: after 3 of 10 bytes the next pass offers the remaining 7.
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return Io::kDone;
}

Io readLocalFile(int handle, char* buffer, std::size_t capacity, const Deadline& deadline, std::size_t* got) {
  for (;;) {
    const ssize_t read = ::read(handle, buffer, capacity);
    if (read >= 0) {
      *got = static_cast<std::size_t>(read);
      return Io::kDone;
    }
    if (errno != EAGAIN && errno != EINTR) return Io::kFailed;
    if (waitReady(handle, POLLIN, deadline) == 0) return Io::kTimedOut;
  }
}
