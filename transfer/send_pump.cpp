// The send pump: file to sink. The file is read into the block buffer in reads of 128 KiB and
// sent from there, digested there when the call asks (DIGEST, VERIFY); each send moves what the
// sink takes without waiting for more. Over loopback this ran 30-40% faster than sendfile (a
// 512 MiB store: 0.30 s against 0.42 s, the plain C programs of bench/ alike), at twice the
// processor time, still less than a second per gigabyte.
#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"
#include "transfer/byte_ends.h"
#include "transfer/data_digest.h"
#include "transfer/local_files.h"
#include "transfer/progress_lines.h"
#include "transfer/pump_buffer.h"
#include "transfer/pumps.h"

namespace {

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
  const NonBlockingScope nonBlocking(sink.socket);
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
    bool local = false;
    const Io outcome = sendFromBuffer(sink, fileHandle, pending, block, &sent, &local);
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
    phase.passedThrough(pending.buffer.bytes + pending.sentOut - sent, sent);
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
