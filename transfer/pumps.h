// The transfer pumps: bytes between a source or sink (a connection, an SFTP file) and a local
// file, on the caller's thread; the one place that counts them, shows progress and the summary
// line, digests them and times the data phase. Each block may take at most host seconds (the
// peer's silence on receive, no progress on send), the whole pump at most until the call's
// total deadline; progress lines go to the console unless quiet, and console time never counts
// against host seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/deadline.h"
#include "transfer/byte_ends.h"
#include "transfer/local_files.h"

struct PumpLimits {
  Deadline total;
  TimeLimit hostSeconds;  // for each block
  bool quiet;
};

// Source to file until the source's end; the file is started (emptied, or its end found) when
// the first byte is there. Gives -55 when the total deadline passes, -54 when a block takes
// longer than host seconds, -56 when a receive fails (a TLS stream cut without its close
// alert included) or the file cannot take the data, else 0 (quiet: the number of bytes
// received); a source may give its own number for its failures (sourceFailed).
std::int64_t pumpReceive(const ByteSource& source, ReceiveFile& file, const PumpLimits& limits);

// File to sink until the end of the file. Gives -55, -54 as above, -77 when a send or a read
// of the file fails, else 0; the sink may give its own number for its failures.
std::int64_t pumpSend(const ByteSink& sink, int fileHandle, const PumpLimits& limits);

// The data phase of a pump, from its start to its return (whenever the first byte comes),
// noted in the thread's transfer receipt when the pump returns: its bytes and time, and,
// when the call digests its data (DIGEST, VERIFY), the SHA-256 of the bytes in the same
// pass, from the block buffer (the kernel moves the data only when nobody digests them).
// Without a digest it costs nothing per block.
class DataPhase {
 public:
  DataPhase();
  DataPhase(const DataPhase&) = delete;
  DataPhase& operator=(const DataPhase&) = delete;
  ~DataPhase();
  void passedThrough(const char* bytes, std::size_t length);
  void moved(std::uint64_t bytes) { bytes_ += bytes; }

 private:
  std::uint64_t bytes_ = 0;
  timespec started_;
};

// The time-out a block that ran out of time ends the pump with: -55 when the total deadline
// came first, else -54.
std::int64_t blockTimeout(const Deadline& total, const Deadline& host);
