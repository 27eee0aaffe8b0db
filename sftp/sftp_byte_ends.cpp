// SFTP files and folders as the pumps' sources and sink.
#include "sftp/sftp_byte_ends.h"

#include <cstring>

#include "platform/result_codes.h"
#include "sftp/sftp_status.h"
#include "sftp/sftp_wait.h"
#include "transfer/pump_buffer.h"

namespace {

// A read asks for this much at a time (the whole block buffer): libssh2 1.10 keeps four times
// what one read asks for requested ahead (at most 8 MiB). Measured on a 256 MiB retrieve over
// loopback, twice: 1 MiB ran 4-10% faster than 256 KiB (median wall time), its processor time
// the same within the noise; 2 and 4 MiB gained nothing more.
constexpr std::size_t kReadRequest = 1024 * 1024;
// The first read of a file asks for this much, and each read after it for twice the last, up
// to kReadRequest: a small file is not asked 4 MiB ahead (100 files of 16 KiB: 0.13 s instead
// of 0.21 s, a quarter of the processor time), a large one reaches the whole request after six.
constexpr std::size_t kFirstReadRequest = 32 * 1024;

// A step's library outcome as the pumps' Io, kept for the result number.
Io stepOutcome(int outcome, int* kept) {
  *kept = outcome;
  return outcome == kSftpTimedOut ? Io::kTimedOut : Io::kFailed;
}

// A time-out keeps the pump's number (-54 or -55), every other failure gives `refused`.
std::int64_t stepFailed(SftpSession& session, int outcome, Io io, std::int64_t refused, std::int64_t usual) {
  return sftpStepFailed(session, outcome, refused, io == Io::kTimedOut ? usual : refused);
}

Io readFile(void* context, char* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  SftpFileReads& reads = *static_cast<SftpFileReads*>(context);
  *got = 0;
  if (reads.asking == 0) reads.asking = kFirstReadRequest;
  const std::size_t request = length < reads.asking ? length : reads.asking;
  const int read = sftpRetry(reads.remote.session, deadline,
                             [&] { return static_cast<int>(libssh2_sftp_read(reads.remote.handle, buffer, request)); });
  if (read < 0) return stepOutcome(read, &reads.outcome);
  if (read == 0) return Io::kClosed;
  if (reads.asking < kReadRequest) reads.asking *= 2;
  *got = static_cast<std::size_t>(read);
  reads.delivered += *got;
  return Io::kDone;
}

// The close of a file read from says nothing the call needs.
void endReads(void* context, const Deadline& deadline) {
  RemoteHandle& remote = static_cast<SftpFileReads*>(context)->remote;
  remote.deadline = deadline;
  remote.close();
}

std::int64_t readFailed(void* context, Io io, std::int64_t usual) {
  SftpFileReads& reads = *static_cast<SftpFileReads*>(context);
  return stepFailed(reads.remote.session, reads.outcome, io, reads.refused, usual);
}

Io writeFile(void* context, const char* bytes, std::size_t length, const Deadline& deadline, std::size_t* sent) {
  SftpFileWrites& writes = *static_cast<SftpFileWrites*>(context);
  *sent = 0;
  for (;;) {
    const int took = sftpRetry(writes.remote.session, deadline, [&] {
      return static_cast<int>(libssh2_sftp_write(writes.remote.handle, bytes, length));
    });
    if (took < 0) return stepOutcome(took, &writes.outcome);
    if (took > 0) {
      *sent = static_cast<std::size_t>(took);
      return Io::kDone;
    }
    if (deadlinePassed(deadline)) return stepOutcome(kSftpTimedOut, &writes.outcome);
  }
}

Io endWrites(void* context, const Deadline& deadline) {
  SftpFileWrites& writes = *static_cast<SftpFileWrites*>(context);
  writes.remote.deadline = deadline;
  const int closed = writes.remote.close();
  return closed == 0 ? Io::kDone : stepOutcome(closed, &writes.outcome);
}

std::int64_t writeFailed(void* context, Io io, std::int64_t usual) {
  SftpFileWrites& writes = *static_cast<SftpFileWrites*>(context);
  return stepFailed(writes.remote.session, writes.outcome, io, kStoreFailed, usual);
}

// An entry that does not fit is lost to the library (it has passed over part of it), so the
// room cannot be grown and the entry asked again: each half of the block buffer holds any
// entry of the largest packet the library takes; a small buffer (memory was short) gets the
// entry from the source's own room, in parts.
Io readEntry(void* context, char* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  SftpListingReads& reads = *static_cast<SftpListingReads*>(context);
  *got = 0;
  if (reads.restLength == 0) {
    const bool large = length / 2 > kEntryRoom;
    const std::size_t room = large ? length / 2 : kEntryRoom;
    // The form the listing gives goes to the buffer's start.
    char* const name = !large ? reads.name : reads.nameList ? buffer : buffer + room;
    char* const longEntry = !large ? reads.longEntry : reads.nameList ? buffer + room : buffer;
    for (;;) {
      LIBSSH2_SFTP_ATTRIBUTES attributes;
      const int read = sftpRetry(reads.folder.session, deadline, [&] {
        return libssh2_sftp_readdir_ex(reads.folder.handle, name, room - 1, longEntry, room - 1, &attributes);
      });
      if (read < 0) return stepOutcome(read, &reads.outcome);
      if (read == 0) return Io::kClosed;
      name[read] = '\0';
      if (!isDotEntry(name)) break;
    }
    char* const line = reads.nameList ? name : longEntry;
    std::size_t lineLength = std::strlen(line);
    line[lineLength++] = '\n';
    if (large) {
      *got = lineLength;
      return Io::kDone;
    }
    reads.rest = line;
    reads.restLength = lineLength;
  }
  const std::size_t part = reads.restLength < length ? reads.restLength : length;
  std::memcpy(buffer, reads.rest, part);
  reads.rest += part;
  reads.restLength -= part;
  *got = part;
  return Io::kDone;
}

void endEntries(void* context, const Deadline& deadline) {
  RemoteHandle& folder = static_cast<SftpListingReads*>(context)->folder;
  folder.deadline = deadline;
  folder.close();
}

std::int64_t entryFailed(void* context, Io io, std::int64_t usual) {
  SftpListingReads& reads = *static_cast<SftpListingReads*>(context);
  return stepFailed(reads.folder.session, reads.outcome, io, reads.refused, usual);
}

constexpr ByteSourceType kFileSource{readFile, endReads, readFailed, false};
// The whole block buffer per read of the local file: each write is as much as the library
// can have on its way.
constexpr ByteSinkType kFileSink{writeFile, endWrites, writeFailed, kPumpBlockSize};
constexpr ByteSourceType kListingSource{readEntry, endEntries, entryFailed, false};

}  // namespace

bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

ByteSource sftpFileSource(SftpFileReads& reads) { return ByteSource{&kFileSource, &reads, -1}; }
ByteSink sftpFileSink(SftpFileWrites& writes) { return ByteSink{&kFileSink, &writes, -1}; }
ByteSource sftpListingSource(SftpListingReads& reads) { return ByteSource{&kListingSource, &reads, -1}; }
