// The receive pump: source to file. A regular file is filled by the kernel (splice through a
// pipe) from a socket that lets it, unless the call digests its data; anything else, and
// digested data, go through the block buffer; progress is counted in classic pieces.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"
#include "platform/waits.h"
#include "transfer/byte_ends.h"
#include "transfer/data_digest.h"
#include "transfer/local_files.h"
#include "transfer/progress_lines.h"
#include "transfer/pump_buffer.h"
#include "transfer/pumps.h"

namespace {

// The pipe a thread splices through, made at its first transfer into a regular file and kept.
struct SplicePipe {
  int readEnd = -1;
  int writeEnd = -1;
  ~SplicePipe() { close(); }
  void close() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
    readEnd = writeEnd = -1;
  }
  bool open() {
    if (readEnd >= 0) return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    // As large as a block, so that one step moves what one receive would.
    ::fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(kPumpBlockSize));
    return true;
  }
};

thread_local SplicePipe splicePipe;

// Where the received bytes of one step are: in the buffer, or in the splice pipe when the
// source lets the kernel move them.
struct ReceiveStep {
  const ByteSource& source;
  int file;
  bool spliced;
  PumpBuffer buffer;
};

Io spliceIntoPipe(int socket, const Deadline& block, std::size_t* got) {
  for (;;) {
    const ssize_t moved =
        ::splice(socket, nullptr, splicePipe.writeEnd, nullptr, kPumpBlockSize, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (moved > 0) {
      *got = static_cast<std::size_t>(moved);
      return Io::kDone;
    }
    if (moved == 0) return Io::kClosed;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::kFailed;
    if (waitReady(socket, POLLIN, block) == 0) return Io::kTimedOut;
  }
}

// One step of the receive: kDone with `got` bytes in the buffer or the pipe, kClosed at the
// peer's orderly end.
Io receiveIntoStep(const ReceiveStep& step, const Deadline& block, std::size_t* got) {
  *got = 0;
  if (step.spliced) return spliceIntoPipe(step.source.socket, block, got);
  return step.source.type->receive(step.source.context, step.buffer.bytes, step.buffer.capacity, block, got);
}

Io writeStepToFile(const ReceiveStep& step, std::size_t length, const Deadline& block) {
  if (!step.spliced) return writeLocalFile(step.file, step.buffer.bytes, length, block);
  while (length > 0) {
    const ssize_t moved = ::splice(splicePipe.readEnd, nullptr, step.file, nullptr, length, SPLICE_F_MOVE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      splicePipe.close();  // it may still hold bytes: the next transfer starts with a new one
      return Io::kFailed;
    }
    length -= static_cast<std::size_t>(moved);
  }
  return Io::kDone;
}

// Splicing needs a regular file written at its own offset (not in append mode).
bool canSplice(int file) {
  const int flags = ::fcntl(file, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0 && isRegularFile(file) && splicePipe.open();
}

}  // namespace

std::int64_t pumpReceive(const ByteSource& source, ReceiveFile& file, const PumpLimits& limits) {
  const NonBlockingScope nonBlocking(source.socket);
  // Digested data go through the buffer and are hashed there: measured faster than hashing
  // each spliced block from the page cache, and than reading the file back after the transfer.
  const bool spliced = !digesting() && source.type->kernelCopies && isSocket(source.socket) && canSplice(file.handle);
  const ReceiveStep step{source, file.handle, spliced, pumpBuffer()};
  const bool showProgress = !limits.quiet && !consoleLogForm();
  std::uint64_t total = 0;
  std::uint16_t pieceCounter = 0;
  std::int64_t failure = 0;
  ProgressText progress;
  DataPhase phase;
  for (;;) {
    const Deadline host = deadlineInSeconds(limits.hostSeconds);
    const Deadline& block = earlierOf(limits.total, host);
    std::size_t received = 0;
    const Io outcome = receiveIntoStep(step, block, &received);
    if (outcome == Io::kTimedOut) return sourceFailed(source, outcome, blockTimeout(limits.total, host));
    if (outcome == Io::kClosed) break;
    if (outcome != Io::kDone) {
      failure = sourceFailed(source, outcome, kDownloadFailed);  // an error, not the peer's orderly close
      break;
    }
    if (showProgress) {
      addReceiveProgress(progress, total, received, pieceCounter);
      if (!flushProgress(progress, limits.total)) return kConnectionTimeout;
    }
    total += received;
    // The old contents go only now that new ones are there.
    if (!startReceiveFile(file)) {
      if (step.spliced) splicePipe.close();  // it holds the bytes that had nowhere to go
      failure = kDownloadFailed;
      break;
    }
    phase.moved(received);
    if (!step.spliced) phase.passedThrough(step.buffer.bytes, received);
    const Io written = writeStepToFile(step, received, block);
    if (written == Io::kTimedOut) return blockTimeout(limits.total, host);
    if (written != Io::kDone) {
      failure = kDownloadFailed;
      break;
    }
  }
  if (source.type->finish != nullptr) {
    source.type->finish(source.context, earlierOf(limits.total, deadlineInSeconds(limits.hostSeconds)));
  }
  if (limits.quiet) return failure != 0 ? failure : static_cast<std::int64_t>(total);
  if (!writeSummary(total, true, limits.total)) return kConnectionTimeout;
  return failure;
}
