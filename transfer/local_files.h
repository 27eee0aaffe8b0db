// Local files of the transfers: binary, through low-level handles.
#pragma once

#include <cstddef>

// 1 when the file can be opened for reading, else 0.
int fileExists(const char* name);

// Creates the file, or empties an existing one, for writing: the handle, or -1. A file that
// cannot be opened for writing stays exactly as it was.
int openReceiveFile(const char* name);

// Opens an existing file for reading: the handle, or -1.
int openSendFile(const char* name);

void closeLocalFile(int handle);

// Writes every byte: false when the file takes fewer. A file that cannot take data at once
// (a pipe) is waited for at a stop point, so a stopped transfer never hangs in a write.
bool writeLocalFile(int handle, const char* bytes, std::size_t length);

// Reads up to `capacity` bytes: the count, 0 at the end, -1 on failure. Waits like the write.
long readLocalFile(int handle, char* buffer, std::size_t capacity);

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
