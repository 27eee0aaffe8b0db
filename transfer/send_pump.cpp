// The send pump: file to sink. A regular file is sent by the kernel (sendfile) to a socket
// that lets it, unless the call digests its data (DIGEST, VERIFY); anything else is read into
// the block buffer and sent from there; each send moves what the sink takes without waiting
// for more.
#include <poll.h>
#include <sys/sendfile.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/sigpipe.h"
#include "platform/sockets.h"
#include "platform/waits.h"
#include "transfer/byte_ends.h"
#include "transfer/data_digest.h"
#include "transfer/local_files.h"
#include "transfer/progress_lines.h"
#include "transfer/pump_buffer.h"
#include "transfer/pumps.h"

namespace {

// One step of the direct send: kDone with what the socket took of the file (0 at its end).
// `impossible` says that the kernel cannot send this file (nothing was sent then). SIGPIPE is
// held back by the pump around the whole send.
Io sendFromFile(int socket, int file, const Deadline& block, std::size_t* sent, bool* impossible) {
  *sent = 0;
  *impossible = false;
  for (;;) {
    const ssize_t took = ::sendfile(socket, file, nullptr, kPumpBlockSize);
    if (took >= 0) {
      *sent = static_cast<std::size_t>(took);
      return Io::kDone;
    }
    *impossible = errno == EINVAL || errno == ENOSYS;
    if (*impossible || (errno != EAGAIN && errno != EINTR)) return Io::kFailed;
    if (waitReady(socket, POLLOUT, block) == 0) return Io::kTimedOut;
  }
}

// The bytes of the file read but not yet sent, for the buffered send.
struct Pending {
  PumpBuffer buffer;
  std::size_t filled = 0;
  std::size_t sentOut = 0;
};

// One step of the buffered send: refills the buffer when it is all sent, then sends what the
// sink takes: kDone with the count (0 at the end of the file). `local` tells that the file's
// read failed, not the sink.
Io sendFromBuffer(const ByteSink& sink, int file, Pending& pending, const Deadline& block, std::size_t* sent,
                  bool* local) {
  *sent = 0;
  *local = false;
  if (pending.sentOut == pending.filled) {
    std::size_t got = 0;
    const std::size_t readSize = sink.type->readSize != 0 ? sink.type->readSize : kSendReadSize;
    const std::size_t want = pending.buffer.capacity < readSize ? pending.buffer.capacity : readSize;
    if (const Io read = readLocalFile(file, pending.buffer.bytes, want, block, &got); read != Io::kDone) {
      *local = true;
      return read;
    }
    if (got == 0) return Io::kDone;
    pending.filled = got;
    pending.sentOut = 0;
  }
  const char* unsent = pending.buffer.bytes + pending.sentOut;
  const Io step = sink.type->send(sink.context, unsent, pending.filled - pending.sentOut, block, sent);
  if (step != Io::kDone) return step;
  if (*sent == 0) return Io::kFailed;  // a sink that takes nothing and says nothing
  pending.sentOut += *sent;
  return Io::kDone;
}

}  // namespace

std::int64_t pumpSend(const ByteSink& sink, int fileHandle, const PumpLimits& limits) {
  const int socket = sink.socket;
  const NonBlockingScope nonBlocking(socket);
  const SigpipeHeld held;  // sendfile cannot be told MSG_NOSIGNAL: held back once, not per block
  // The kernel sends a regular file itself, unless the bytes must be encrypted on the way, or
  // the call asked for their digest: hashing each block as it goes out overlaps with the peer
  // taking the data, and measured faster than sendfile and reading the file back after it.
  bool direct = isRegularFile(fileHandle) && sink.type->kernelCopies && !digesting();
  Pending pending{pumpBuffer()};
  const bool showProgress = !limits.quiet && !consoleLogForm();
  std::uint64_t total = 0;
  std::int64_t failure = 0;
  ProgressText progress;
  DataPhase phase;
  for (;;) {
    const Deadline host = deadlineInSeconds(limits.hostSeconds);
    const Deadline& block = earlierOf(limits.total, host);
    std::size_t sent = 0;
    bool impossible = !direct;
    bool local = false;
    Io outcome = direct ? sendFromFile(socket, fileHandle, block, &sent, &impossible) : Io::kFailed;
    if (impossible) {
      direct = false;  // nothing was sent by then: the file is still at its start
      outcome = sendFromBuffer(sink, fileHandle, pending, block, &sent, &local);
    }
    if (outcome == Io::kTimedOut) {
      const std::int64_t timedOut = blockTimeout(limits.total, host);
      return local ? timedOut : sinkFailed(sink, outcome, timedOut);
    }
    if (outcome != Io::kDone) {
      failure = local ? std::int64_t{kStoreFailed} : sinkFailed(sink, outcome, kStoreFailed);
      break;
    }
    if (sent == 0) {
      // The end-of-file block of the classic schedule repeats a line on a multiple of 2000.
      if (showProgress && total % 2000 == 0) addProgressLine(progress, total);
      if (!flushProgress(progress, limits.total)) return kConnectionTimeout;
      break;
    }
    // Only bytes sent from the buffer are digested: the kernel sends only when nobody digests.
    if (!direct) phase.passedThrough(pending.buffer.bytes + pending.sentOut - sent, sent);
    phase.moved(sent);
    const std::uint64_t before = total;
    total += sent;
    if (showProgress) {
      addSendProgress(progress, before, total);
      if (!flushProgress(progress, limits.total)) return kConnectionTimeout;
    }
  }
  if (sink.type->finish != nullptr) {
    const Deadline closing = deadlineInSeconds(limits.hostSeconds);
    const Io ended = sink.type->finish(sink.context, earlierOf(limits.total, closing));
    if (ended != Io::kDone && failure == 0) {
      failure = sinkFailed(sink, ended,
                           ended == Io::kTimedOut ? blockTimeout(limits.total, closing) : std::int64_t{kStoreFailed});
      if (ended == Io::kTimedOut) return failure;
    }
  }
  if (!limits.quiet && !writeSummary(total, false, limits.total)) return kConnectionTimeout;
  return failure;
}
