// The three SFTP transfers: the local file checked and opened, the session taken for the
// call, the server's file or folder opened and handed to the pumps as their source or sink
// (sftp_byte_ends), which read or write it in non-blocking steps, each step under host
// seconds and the whole under total seconds, as they move every protocol's bytes.
#include "sftp/sftp_transfers.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "sftp/remote_handle.h"
#include "sftp/sftp_byte_ends.h"
#include "sftp/sftp_receipt.h"
#include "sftp/sftp_session.h"
#include "sftp/sftp_status.h"
#include "sftp/sftp_wait.h"
#include "transfer/local_files.h"
#include "transfer/pump_buffer.h"
#include "transfer/pumps.h"
#include "transfer/transfer_receipt.h"

namespace {

// The longest server name with ".part" that TEMP stores under.
constexpr std::size_t kMaxSftpTempName = 1024;

unsigned int lengthOf(const char* text) { return static_cast<unsigned int>(std::strlen(text)); }

// Opens a server file or folder within the deadline: 0, or the library's outcome.
int openRemote(SftpSession& session, const char* path, unsigned long flags, int kind, const Deadline& deadline,
               LIBSSH2_SFTP_HANDLE** handle) {
  return sftpRetryFor(session, deadline, handle,
                      [&] { return libssh2_sftp_open_ex(session.sftp, path, lengthOf(path), flags, 0644, kind); });
}

// The size of an open server file: `known` false when the server gave none. 0, or the library's outcome.
int remoteSize(SftpSession& session, LIBSSH2_SFTP_HANDLE* handle, const Deadline& deadline, bool* known,
               std::uint64_t* size) {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int outcome = sftpRetry(session, deadline, [&] { return libssh2_sftp_fstat_ex(handle, &attributes, 0); });
  *known = outcome == 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0;
  if (*known) *size = attributes.filesize;
  return outcome;
}

std::int64_t getFile(SftpSession& session, const SftpTransferArguments& args, const char* remote, ReceiveFile& target) {
  const int localFile = target.handle;
  std::uint64_t offset = 0;
  struct stat status;
  if (args.resume && isRegularFile(localFile) && ::fstat(localFile, &status) == 0) {
    offset = static_cast<std::uint64_t>(status.st_size);
  }
  const Deadline& total = args.limits.total;
  const Deadline opening = deadlineInSeconds(args.limits.hostSeconds);
  RemoteHandle remoteFile{session, earlierOf(total, opening)};
  const int opened =
      openRemote(session, remote, LIBSSH2_FXF_READ, LIBSSH2_SFTP_OPENFILE, remoteFile.deadline, &remoteFile.handle);
  if (opened != 0) return sftpStepFailed(session, opened, kRetrieveFailed, blockTimeout(total, opening));
  if (offset > 0) libssh2_sftp_seek64(remoteFile.handle, offset);
  // The size check: the server's size of the open file, the data counted against it after.
  bool sizeKnown = false;
  std::uint64_t serverSize = 0;
  if (args.checkSize || args.part) {
    const int found = remoteSize(session, remoteFile.handle, remoteFile.deadline, &sizeKnown, &serverSize);
    if (found != 0) return sftpStepFailed(session, found, kRetrieveFailed, blockTimeout(total, opening));
    if (!sizeKnown) receiptSizeCheck("UNSUPPORTED");
  }

  SftpFileReads reads{remoteFile, kRetrieveFailed};
  const std::int64_t ended = finishReceiveFile(pumpReceive(sftpFileSource(reads), target, args.limits), target);
  if (ended < 0 || !sizeKnown) return ended;
  // Fewer or more bytes than the server's size: the file is not whole.
  if (serverSize < offset || reads.delivered != serverSize - offset) return kDownloadFailed;
  receiptSizeCheck("MATCH");
  return ended;
}

// Where a store goes on from: the server file's size with RESUME, else its start.
int resumePoint(SftpSession& session, LIBSSH2_SFTP_HANDLE* handle, const Deadline& deadline, std::uint64_t* offset) {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int outcome = sftpRetry(session, deadline, [&] { return libssh2_sftp_fstat_ex(handle, &attributes, 0); });
  if (outcome == 0) *offset = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 ? attributes.filesize : 0;
  return outcome;
}

std::int64_t sendFile(SftpSession& session, const SftpTransferArguments& args, const char* remote, int localFile) {
  const Deadline& total = args.limits.total;
  const Deadline opening = deadlineInSeconds(args.limits.hostSeconds);
  unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT;
  if (args.append) flags |= LIBSSH2_FXF_APPEND;
  if (!args.append && !args.resume) flags |= LIBSSH2_FXF_TRUNC;
  RemoteHandle remoteFile{session, earlierOf(total, opening)};
  const int opened = openRemote(session, remote, flags, LIBSSH2_SFTP_OPENFILE, remoteFile.deadline, &remoteFile.handle);
  if (opened != 0) return sftpStepFailed(session, opened, kStoreFailed, blockTimeout(total, opening));
  if (args.resume && !args.append) {
    std::uint64_t offset = 0;
    const int found = resumePoint(session, remoteFile.handle, remoteFile.deadline, &offset);
    if (found != 0) return sftpStepFailed(session, found, kStoreFailed, blockTimeout(total, opening));
    if (::lseek(localFile, static_cast<off_t>(offset), SEEK_SET) < 0) return kLocalFileOpenFailed;
    libssh2_sftp_seek64(remoteFile.handle, offset);
  }

  SftpFileWrites writes{remoteFile};
  return pumpSend(sftpFileSink(writes), localFile, args.limits);
}

std::int64_t listFolder(SftpSession& session, const SftpTransferArguments& args, const char* path,
                        ReceiveFile& target) {
  const std::int64_t refused = args.nameList ? kNameListFailed : kListFailed;
  const Deadline& total = args.limits.total;
  const Deadline opening = deadlineInSeconds(args.limits.hostSeconds);
  RemoteHandle folder{session, earlierOf(total, opening)};
  const int opened = openRemote(session, path, 0, LIBSSH2_SFTP_OPENDIR, folder.deadline, &folder.handle);
  if (opened != 0) return sftpStepFailed(session, opened, refused, blockTimeout(total, opening));

  SftpListingReads entries{folder, refused, args.nameList};
  return finishReceiveFile(pumpReceive(sftpListingSource(entries), target, args.limits), target);
}

// One entry from a name, the server's long form and the attributes.
ListEntry entryOf(const char* name, const char* longEntry, const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
  ListEntry entry;
  entry.name = name;
  entry.raw = longEntry;
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0) {
    const unsigned long kind = attributes.permissions & LIBSSH2_SFTP_S_IFMT;
    entry.type = kind == LIBSSH2_SFTP_S_IFREG   ? "file"
                 : kind == LIBSSH2_SFTP_S_IFDIR ? "dir"
                 : kind == LIBSSH2_SFTP_S_IFLNK ? "link"
                                                : "other";
  }
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) entry.size = std::to_string(attributes.filesize);
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0) {
    const std::time_t modified = static_cast<std::time_t>(attributes.mtime);
    std::tm utc{};
    char stamp[32];
    if (::gmtime_r(&modified, &utc) != nullptr && std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc) > 0) {
      entry.modified = stamp;
    }
  }
  return entry;
}

std::int64_t listEntries(SftpSession& session, const SftpTransferArguments& args, const char* path,
                         std::vector<ListEntry>* entries) {
  const Deadline& total = args.limits.total;
  const Deadline opening = deadlineInSeconds(args.limits.hostSeconds);
  RemoteHandle folder{session, earlierOf(total, opening)};
  const int opened = openRemote(session, path, 0, LIBSSH2_SFTP_OPENDIR, folder.deadline, &folder.handle);
  if (opened != 0) return sftpStepFailed(session, opened, kListFailed, blockTimeout(total, opening));
  std::int64_t failure = 0;
  // An entry that does not fit is lost to the library (it has passed over part of it), so the
  // room cannot be grown and the entry asked again: each half of the block buffer (no pump runs
  // meanwhile) holds any entry of the largest packet the library takes.
  const PumpBuffer buffer = pumpBuffer();
  char small[2][kEntryRoom];  // when memory was too short for the block buffer
  const bool large = buffer.capacity / 2 > kEntryRoom;
  const std::size_t room = large ? buffer.capacity / 2 : kEntryRoom;
  char* const name = large ? buffer.bytes : small[0];
  char* const longEntry = large ? buffer.bytes + room : small[1];
  for (;;) {
    const Deadline host = deadlineInSeconds(args.limits.hostSeconds);
    LIBSSH2_SFTP_ATTRIBUTES attributes;
    const int got = sftpRetry(session, earlierOf(total, host), [&] {
      return libssh2_sftp_readdir_ex(folder.handle, name, room - 1, longEntry, room - 1, &attributes);
    });
    if (got == kSftpTimedOut) return sftpStepFailed(session, got, kListFailed, blockTimeout(total, host));
    if (got < 0) {
      failure = sftpStepFailed(session, got, kListFailed, kListFailed);
      break;
    }
    if (got == 0) break;
    name[got] = '\0';
    longEntry[room - 1] = '\0';
    if (isDotEntry(name)) continue;
    try {
      entries->push_back(entryOf(name, longEntry, attributes));
    } catch (const std::bad_alloc&) {
      failure = kNoResources;
      break;
    }
  }
  folder.deadline = earlierOf(total, deadlineInSeconds(args.limits.hostSeconds));
  folder.close();
  return failure != 0 ? failure : static_cast<std::int64_t>(entries->size());
}

// The server's size of a stored file against the local file's (-77 when they differ).
std::int64_t checkStoredSize(SftpSession& session, const SftpTransferArguments& args, const char* path, int localFile) {
  const Deadline step = deadlineInSeconds(args.limits.hostSeconds);
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  const int outcome = sftpRetry(session, earlierOf(args.limits.total, step), [&] {
    return libssh2_sftp_stat_ex(session.sftp, path, lengthOf(path), LIBSSH2_SFTP_STAT, &attributes);
  });
  if (outcome != 0) return sftpStepFailed(session, outcome, kStoreFailed, blockTimeout(args.limits.total, step));
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) == 0) {
    receiptSizeCheck("UNSUPPORTED");
    return 0;
  }
  struct stat status;
  if (::fstat(localFile, &status) != 0 || attributes.filesize != static_cast<std::uint64_t>(status.st_size)) {
    return kStoreFailed;
  }
  receiptSizeCheck("MATCH");
  return 0;
}

// One rename or removal on the server within host seconds: the library's outcome.
template <typename Step>
int pathStep(SftpSession& session, const SftpTransferArguments& args, Step step) {
  return sftpRetry(session, earlierOf(args.limits.total, deadlineInSeconds(args.limits.hostSeconds)), step);
}

// Renames the stored temporary file onto the target. The library (1.10) sends the SFTP
// version 3 rename, without flags, which OpenSSH refuses onto an existing file: the target
// is then removed and the rename made again (not atomic). 0, or -77 with the reason noted.
std::int64_t renameOnto(SftpSession& session, const SftpTransferArguments& args, const char* from, const char* to) {
  const auto rename = [&] {
    return pathStep(session, args, [&] {
      return libssh2_sftp_rename_ex(
          session.sftp, from, lengthOf(from), to, lengthOf(to),
          LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
    });
  };
  int outcome = rename();
  // OpenSSH answers a rename onto an existing file with the plain failure status; any other
  // refusal (no permission, no such file) would refuse the second rename too: the target stays.
  if (outcome == LIBSSH2_ERROR_SFTP_PROTOCOL && libssh2_sftp_last_error(session.sftp) == LIBSSH2_FX_FAILURE) {
    pathStep(session, args, [&] { return libssh2_sftp_unlink_ex(session.sftp, to, lengthOf(to)); });
    outcome = rename();
  }
  if (outcome == 0) return 0;
  if (outcome == kSftpTimedOut) return sftpStepFailed(session, outcome, kStoreFailed, kConnectionTimeout);
  char reason[2 * kMaxSftpTempName + 64];
  std::snprintf(reason, sizeof reason, "The server did not rename %s onto %s; %s is kept.", from, to, from);
  noteLastError(reason);
  return kStoreFailed;
}

}  // namespace

std::int64_t sftpList(const SftpTransferArguments& args, const char* path, std::vector<ListEntry>* entries) {
  SftpReceipt receipt("DIR", path, args.digest);
  const SftpSessionGuard session(sftpTake(args.session));
  if (session.session == nullptr) return endReceipt(receipt, kBadSftpSession);
  receipt.socket = session.session->socket;
  return endReceipt(receipt, listEntries(*session.session, args, path, entries));
}

std::int64_t sftpGet(const SftpTransferArguments& args, const char* remote, const char* localName) {
  SftpReceipt receipt("GET", remote, args.digest);
  if (std::strlen(localName) > kMaxLocalName) return endReceipt(receipt, kLocalFileOpenFailed);
  const SftpSessionGuard session(sftpTake(args.session));
  if (session.session == nullptr) return endReceipt(receipt, kBadSftpSession);
  receipt.socket = session.session->socket;
  // PART: the data go into the local name and ".part", renamed onto the local name once
  // judged complete; APPEND adds to the local file itself, so PART means nothing with it.
  SftpTransferArguments applied = args;
  applied.part = args.part && !args.append;
  char partName[kMaxLocalName + sizeof ".part"];
  std::snprintf(partName, sizeof partName, "%s.part", localName);
  const char* into = applied.part ? partName : localName;
  bool created = false;
  const LocalFileGuard file(openReceiveFile(into, &created));
  if (file.handle == -1) return endReceipt(receipt, kLocalFileOpenFailed);
  // RESUME goes on from the local file's size, and adds to it.
  ReceiveFile target{file.handle, args.append || args.resume};
  const std::int64_t got = dropUnstartedFile(getFile(*session.session, applied, remote, target), target, into, created);
  if (got < 0 || !applied.part) return endReceipt(receipt, got);
  return endReceipt(receipt, ::rename(partName, localName) == 0 ? got : std::int64_t{kLocalFileOpenFailed});
}

std::int64_t sftpSend(const SftpTransferArguments& args, const char* remote, const char* localName) {
  SftpReceipt receipt("SEND", remote, args.digest);
  if (std::strlen(localName) > kMaxLocalName) return endReceipt(receipt, kLocalFileOpenFailed);
  if (!fileExists(localName)) return endReceipt(receipt, kLocalFileMissing);
  const SftpSessionGuard session(sftpTake(args.session));
  if (session.session == nullptr) return endReceipt(receipt, kBadSftpSession);
  receipt.socket = session.session->socket;
  const LocalFileGuard file(openSendFile(localName));
  if (file.handle == -1) return endReceipt(receipt, kLocalFileOpenFailed);
  // TEMP: the data go to the server name and ".part", renamed onto the server name once
  // checked; APPEND adds to the server's file itself, so TEMP means nothing with it.
  const bool temp = args.temp && !args.append;
  char temporary[kMaxSftpTempName + 1] = "";
  if (temp && std::snprintf(temporary, sizeof temporary, "%s.part", remote) >= static_cast<int>(sizeof temporary)) {
    return endReceipt(receipt, kStoreFailed);
  }
  SftpSession& open = *session.session;
  std::int64_t sent = sendFile(open, args, temp ? temporary : remote, file.handle);
  // A pipe or device has no size to compare with.
  if (sent >= 0 && (args.checkSize || temp) && !args.append && isRegularFile(file.handle)) {
    sent = checkStoredSize(open, args, temp ? temporary : remote, file.handle);
  }
  if (!temp) return endReceipt(receipt, sent);
  if (sent >= 0) return endReceipt(receipt, renameOnto(open, args, temporary, remote));
  // A failed store: the temporary file goes, unless RESUME or another attempt keeps it.
  if (!args.resume && !args.keepTemporary && !open.broken && sent != kConnectionTimeout && sent != kHostTimeout) {
    pathStep(open, args, [&] { return libssh2_sftp_unlink_ex(open.sftp, temporary, lengthOf(temporary)); });
  }
  return endReceipt(receipt, sent);
}

std::int64_t sftpDir(const SftpTransferArguments& args, const char* path, const char* localName) {
  SftpReceipt receipt(args.nameList ? "NLST" : "DIR", path, args.digest);
  if (std::strlen(localName) > kMaxLocalName) return endReceipt(receipt, kLocalFileOpenFailed);
  const SftpSessionGuard session(sftpTake(args.session));
  if (session.session == nullptr) return endReceipt(receipt, kBadSftpSession);
  receipt.socket = session.session->socket;
  bool created = false;
  const LocalFileGuard file(openReceiveFile(localName, &created));
  if (file.handle == -1) return endReceipt(receipt, kLocalFileOpenFailed);
  ReceiveFile target{file.handle, false};  // a listing always replaces the local file
  const std::int64_t listed = listFolder(*session.session, args, path, target);
  return endReceipt(receipt, dropUnstartedFile(listed, target, localName, created));
}
