// Local files of the transfers: binary, through low-level handles, opened non-blocking so
// that a named pipe is waited for with poll, within the call's limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"
#include "platform/io_outcome.h"

// 1 when the file exists and can be opened for reading, else 0. Never blocks (a named pipe
// without a writer included).
int fileExists(const char* name);

// Opens the file for writing, creating it when missing, without emptying it: the handle,
// or -1. A file that cannot be opened stays exactly as it was. `created`, when given, tells
// whether this call made the file.
int openReceiveFile(const char* name, bool* created = nullptr);

// The local file of a receive. Its old contents are replaced (or, with `append`, added to)
// only when the first new byte is there, or when the transfer has succeeded without any:
// a transfer that brings nothing and fails leaves the file exactly as it was.
struct ReceiveFile {
  int handle;
  bool append;
  bool started = false;  // emptied, or its end found, for the new contents
};

// Readies the file for its new contents, once: empties it, or with `append` places the
// writing position at its end (a pipe or device has nothing to empty and no position).
// False when it cannot.
bool startReceiveFile(ReceiveFile& file);

// The end of a receive that succeeded without a byte: its file is emptied (or, with APPEND,
// stays) as the new contents ask. A failed one leaves the file as the data left it. Gives
// the result, or -56 when the file cannot be emptied.
std::int64_t finishReceiveFile(std::int64_t result, ReceiveFile& file);

// A receive that failed before its file was started leaves no file behind that it made:
// the file `handle` is, when `name` still names it, goes again. Gives `result`.
std::int64_t dropUnstartedFile(std::int64_t result, const ReceiveFile& file, const char* name, bool created);

// Opens an existing file for reading: the handle, or -1 (also for a directory).
int openSendFile(const char* name);

void closeLocalFile(int handle);

// True for a regular file, which the kernel can fill from a socket or send directly.
bool isRegularFile(int handle);

// Writes every byte, waiting for a file that cannot take data at once (a pipe) until the
// deadline: kDone, kFailed, kTimedOut.
Io writeLocalFile(int handle, const char* bytes, std::size_t length, const Deadline& deadline);

// Reads up to `capacity` bytes into `got` (0 at the end), waiting like the write.
Io readLocalFile(int handle, char* buffer, std::size_t capacity, const Deadline& deadline, std::size_t* got);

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
