// Local files of the transfers: binary, through low-level handles, opened non-blocking so
// that a named pipe is waited for with poll, within the call's limits.
#pragma once

#include <cstddef>

#include "platform/deadline.h"

// 1 when the file exists and can be opened for reading, else 0. Never blocks (a named pipe
// without a writer included).
int fileExists(const char* name);

// Opens the file for writing, creating it when missing, without emptying it: the handle,
// or -1. A file that cannot be opened stays exactly as it was.
int openReceiveFile(const char* name);

// Empties a file opened by openReceiveFile, once its new contents are on the way: false
// when it cannot be emptied.
bool emptyReceiveFile(int handle);

// Places the writing position at the end of the file, so that a receive adds to it (a file
// that has no position, a pipe, needs none): false when it cannot.
bool seekToEnd(int handle);

// Opens an existing file for reading: the handle, or -1 (also for a directory).
int openSendFile(const char* name);

void closeLocalFile(int handle);

// True for a regular file, which the kernel can fill from a socket or send directly.
bool isRegularFile(int handle);

enum class FileIo { kDone, kFailed, kTimedOut };

// Writes every byte, waiting for a file that cannot take data at once (a pipe) until the
// deadline.
FileIo writeLocalFile(int handle, const char* bytes, std::size_t length, const Deadline& deadline);

// Reads up to `capacity` bytes into `got` (0 at the end), waiting like the write.
FileIo readLocalFile(int handle, char* buffer, std::size_t capacity, const Deadline& deadline, std::size_t* got);

// Longest local file name the transfers take.
inline constexpr std::size_t kMaxLocalName = 299;

// Closes a local file when the scope that opened it is left.
struct LocalFileGuard {
  int handle = -1;
  explicit LocalFileGuard(int h) : handle(h) {}
  LocalFileGuard(const LocalFileGuard&) = delete;
  LocalFileGuard& operator=(const LocalFileGuard&) = delete;
  ~LocalFileGuard() {
    if (handle >= 0) closeLocalFile(handle);
  }
};
