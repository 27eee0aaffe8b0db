// The files TLS reads (authorities, certificates, keys): opened only when they are regular
// files, without waiting, and stamped so that a changed file can be told from the one read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

// Closes a descriptor when it goes.
struct DescriptorGuard {
  int fd;
  explicit DescriptorGuard(int opened) : fd(opened) {}
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;
  ~DescriptorGuard() noexcept;
};

// Opens `name` (relative to the folder descriptor `folder`, or AT_FDCWD) for reading when it
// is a regular file, without waiting: a pipe nobody writes to or a device would hold the call
// past its limit, before anything went to the peer. What is opened is judged on the open
// descriptor, so a file swapped for something else after the first look is refused as well.
// The descriptor, or -1 with errno set (EINVAL for something that is not a regular file).
int openRegularFile(int folder, const char* name);

// What tells one version of a file from another: a renewed certificate is a new file (another
// inode) or a rewritten one (another size or time of change).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long changedSeconds = 0;
  long changedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file or folder `path` names now; a path that cannot be looked at gets an
// empty stamp, which matches no file.
FileStamp stampOf(const char* path);

// A small file's bytes, wiped when they go (a key file's bytes are a secret).
struct FileBytes {
  std::unique_ptr<char[]> bytes;
  std::size_t length = 0;
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() noexcept;
};

// Reads the whole of the regular file `path` (at most 1 MiB) into `file`. False, with errno
// set (EFBIG for a larger file, ENOMEM), when it cannot be read.
bool readSmallFile(const char* path, FileBytes* file);
