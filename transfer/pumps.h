// The transfer pumps: bytes between a connected socket and a local file, on the caller's
// thread. Each block may take at most host seconds (the peer's silence on receive, no
// progress on send), the whole pump at most until the call's total deadline; progress
// lines go to the console unless quiet, and console time never counts against host seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "net/connection.h"
#include "platform/deadline.h"
#include "transfer/local_files.h"

struct PumpLimits {
  Deadline total;
  std::int32_t hostSeconds;
  bool quiet;
};

// Socket to file until the peer closes; the file is started (emptied, or its end found) when
// the first byte is there. Gives -55 when the total deadline passes, -54 when a block takes
// longer than host seconds, -56 when a receive fails (a TLS stream cut without its close
// alert included) or the file cannot take the data, else 0 (quiet: the number of bytes
// received).
std::int64_t pumpReceive(Connection& connection, ReceiveFile& file, const PumpLimits& limits);

// File to socket until the end of the file. Gives -55, -54 as above, -77 when a send or a
// read of the file fails, else 0.
std::int64_t pumpSend(Connection& connection, int fileHandle, const PumpLimits& limits);

// The data phase of a pump, noted in the thread's transfer receipt when the pump returns: its
// bytes and time. The SHA-256 of bytes that passed through the block buffer is made in the same
// pass (`passedThrough`); bytes the kernel moved between the file and the socket are read back
// from the file after the time is taken (`kernelMoved` from the file's position then), which
// measured faster than giving up splice and sendfile for a pass of our own.
class DataPhase {
 public:
  explicit DataPhase(int file);
  DataPhase(const DataPhase&) = delete;
  DataPhase& operator=(const DataPhase&) = delete;
  ~DataPhase();
  void passedThrough(const char* bytes, std::size_t length);
  // The kernel moves the file's bytes from its position now on (called once).
  void kernelMovesFromHere();
  // The kernel turned out not to move this file: its bytes pass through the buffer instead.
  void kernelMovesNothing() { kernelStart_ = -1; }
  void moved(std::uint64_t bytes) { bytes_ += bytes; }

 private:
  int file_;
  std::int64_t kernelStart_ = -1;
  std::uint64_t bytes_ = 0;
  timespec started_;
};

// The time-out a block that ran out of time ends the pump with: -55 when the total deadline
// came first, else -54.
std::int64_t blockTimeout(const Deadline& total, const Deadline& host);
