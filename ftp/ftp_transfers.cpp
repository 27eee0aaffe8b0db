// The FTP transfers: the local file checked and opened, the control connection looked up
// once (and kept alive by TCP keep-alive probes while it is silent), the data moved, the final
// reply judged, and the call's receipt kept.
#include "ftp/ftp_transfers.h"

#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ftp/final_reply.h"
#include "ftp/ftp_commands.h"
#include "ftp/ftp_landing.h"
#include "ftp/ftp_listing.h"
#include "ftp/ftp_session.h"
#include "ftp/ftp_transfer.h"
#include "ftp/ftp_verify.h"
#include "platform/keep_alive.h"
#include "platform/result_codes.h"
#include "transfer/local_files.h"
#include "transfer/transfer_receipt.h"

namespace {
// A listing type too long for its area (9 characters and the NUL) can only mean LIST.
constexpr std::size_t kTypeArea = 10;
static_assert(sizeof "NLST" <= kTypeArea);

const char* modeName(const TransferArguments& args) { return args.passive ? "PASSIVE" : "ACTIVE"; }

bool onFtpSession(const TransferArguments& args) {
  FtpSessionNotes notes;
  return ftpSessionOf(args.socket, &notes);
}

// The arguments as they apply on the socket: on a session, its mode when the call named none.
TransferArguments onSocket(const TransferArguments& args) {
  TransferArguments applied = args;
  FtpSessionNotes notes;
  if (!args.modeNamed && ftpSessionOf(args.socket, &notes) && notes.mode != FtpSessionMode::kNone) {
    applied.passive = notes.mode == FtpSessionMode::kPassive;
  }
  return applied;
}

// The size of a regular file, 0 for anything else.
std::uint64_t regularFileSize(int handle) {
  struct stat status;
  if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

// VERIFY after a transfer that succeeded: the result stays unless the server's checksum
// differs (-57) or total seconds pass first (-55; the data stay).
std::int64_t verifyTransfer(Connection& control, const char* serverName, int localFile, bool dataIsWholeFile,
                            const PumpLimits& limits, std::int64_t result) {
  const char* dataDigest = dataIsWholeFile ? settleReceiptDigest() : "";
  // On a session, FEAT said which checksums the server has: nothing else is asked.
  FtpSessionNotes session;
  const bool onSession = ftpSessionOf(control.socket, &session);
  switch (ftpVerify(control, serverName, localFile, dataDigest, limits, onSession ? &session.features : nullptr)) {
    case Verification::kMatch:
      receiptVerified("MATCH");
      return result;
    case Verification::kUnsupported:
      receiptVerified("UNSUPPORTED");
      return result;
    case Verification::kMismatch:
      return kVerificationFailed;
    case Verification::kTimedOut:
      break;
  }
  return kConnectionTimeout;
}

// The server's size of `name` before a retrieve or after a store, for the size check:
// `known` false when there is none to check against (said in the receipt). 0, or the result.
std::int64_t sizeForCheck(Connection& control, const char* name, const PumpLimits& limits, std::int32_t failure,
                          bool* known, std::uint64_t* size) {
  if (ftpFlushReplies(control, limits.total) == Io::kTimedOut) return kConnectionTimeout;
  const Io asked = ftpSizeForCheck(control, name, limits, known, size);
  if (asked == Io::kTimedOut) return kConnectionTimeout;
  if (asked != Io::kDone) return failure;
  if (!*known) receiptSizeCheck("UNSUPPORTED");
  return 0;
}

std::int64_t retrieveInto(const TransferArguments& args, const char* serverName, ReceiveFile& target,
                          std::uint64_t have) {
  char command[kCommandArea];
  std::snprintf(command, sizeof command, "RETR %s", serverName);
  char restart[32] = "";
  if (have > 0) std::snprintf(restart, sizeof restart, "REST %llu", static_cast<unsigned long long>(have));
  Connection control = connectionOf(args.socket);
  const KeepAliveDuring keepAlive(control.socket);  // the control connection is silent meanwhile
  // The size check: the server's size asked first, the data counted against it after.
  bool sizeKnown = false;
  std::uint64_t serverSize = 0;
  if (args.checkSize || args.part) {
    const std::int64_t asked = sizeForCheck(control, serverName, args.limits, kRetrieveFailed, &sizeKnown, &serverSize);
    if (asked != 0) return asked;
  }
  FtpReply commandReply;
  std::int64_t outcome =
      ftpTransferData(control, args, {command, kRetrieveFailed, true, false, -1, &target, restart}, &commandReply);
  if (outcome < 0) return outcome;
  if (ftpReplyFailed(commandReply)) return kRetrieveFailed;
  // A quiet retrieve that brought data leaves the final reply for the script (or for the
  // next transfer to pass over); it only looks at it. A check reads it: its commands follow.
  // On a session every final reply is read and judged, so that the session stays in step.
  const FinalReply how = outcome == 0 || args.verify || onFtpSession(args) ? FinalReply::kTake : FinalReply::kPeek;
  outcome = judgeFinalReply(outcome, control, args.limits, how, kConnectionTimeout, kRetrieveFailed);
  outcome = finishReceiveFile(outcome, target);
  if (outcome < 0) return outcome;
  if (sizeKnown) {
    // Fewer or more bytes than the server's size: the file is not whole, whatever the reply said.
    if (serverSize < have || lastReceipt().bytes != serverSize - have) return kDownloadFailed;
    receiptSizeCheck("MATCH");
  }
  if (!args.verify) return outcome;
  return verifyTransfer(control, serverName, target.handle, !target.append, args.limits, outcome);
}

std::int64_t retrieve(const TransferArguments& args, const char* serverName, const char* localName) {
  if (args.socket <= 0) return kBadSocket;
  if (!ftpNameAllowed(serverName)) return kRetrieveFailed;
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  // PART: the data go into the local name and ".part", renamed onto the local name once
  // judged complete; APPEND adds to the local file itself, so PART means nothing with it.
  const bool part = args.part && !args.append;
  char partName[kMaxLocalName + sizeof ".part"];
  std::snprintf(partName, sizeof partName, "%s.part", localName);
  const char* into = part ? partName : localName;
  bool created = false;
  const LocalFileGuard file(openReceiveFile(into, &created));
  if (file.handle == -1) return kLocalFileOpenFailed;
  // RESUME: the server starts at the size the local file has, and what comes is added.
  const std::uint64_t have = args.resume ? regularFileSize(file.handle) : 0;
  ReceiveFile target{file.handle, args.append || have > 0};
  const std::int64_t outcome = dropUnstartedFile(retrieveInto(args, serverName, target, have), target, into, created);
  if (outcome < 0 || !part) return outcome;
  return ::rename(partName, localName) == 0 ? outcome : std::int64_t{kLocalFileOpenFailed};
}

// A store that failed: its temporary file goes, unless RESUME or another attempt keeps it.
std::int64_t storeFailed(Connection& control, const TransferArguments& args, const char* temporary,
                         std::int64_t failure) {
  if (*temporary != '\0' && !args.resume && !args.keepTemporary && failure != kConnectionTimeout) {
    ftpRemoveTemporary(control, temporary, args.limits);
  }
  return failure;
}

std::int64_t store(const TransferArguments& args, const char* serverName, const char* localName) {
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  if (!fileExists(localName)) return kLocalFileMissing;
  if (args.socket <= 0) return kBadSocket;
  if (!ftpNameAllowed(serverName)) return kStoreFailed;
  // TEMP: the data go to the server name and ".part", renamed onto the server name once
  // checked; APPEND adds to the server's file itself, so TEMP means nothing with it.
  const bool temp = args.temp && !args.append;
  if (temp && std::strlen(serverName) + sizeof ".part" - 1 > kMaxServerName) return kStoreFailed;
  char temporary[kCommandArea] = "";
  if (temp) std::snprintf(temporary, sizeof temporary, "%s.part", serverName);
  const char* storeName = temp ? temporary : serverName;
  const LocalFileGuard file(openSendFile(localName));
  if (file.handle == -1) return kLocalFileOpenFailed;

  Connection control = connectionOf(args.socket);
  const KeepAliveDuring keepAlive(control.socket);  // the control connection is silent meanwhile
  bool append = args.append;
  bool wholeFile = true;  // the data sent are the whole local file
  if (args.resume) {
    // RESUME: the rest of the local file from the size the server has, added with APPE; a
    // server without the file (or with more than the local file holds) gets it whole.
    if (ftpFlushReplies(control, args.limits.total) == Io::kTimedOut) return kConnectionTimeout;
    bool known = false;
    std::uint64_t remote = 0;
    const Io asked = ftpRemoteSize(control, storeName, args.limits, &known, &remote);
    if (asked == Io::kTimedOut) return kConnectionTimeout;
    if (asked != Io::kDone) return kStoreFailed;
    if (known && remote > 0 && remote <= regularFileSize(file.handle) &&
        ::lseek(file.handle, static_cast<off_t>(remote), SEEK_SET) >= 0) {
      append = true;
      wholeFile = false;
    }
  }
  char command[kCommandArea];
  std::snprintf(command, sizeof command, append ? "APPE %s" : "STOR %s", storeName);
  FtpReply commandReply;
  // The data connection is closed when this returns: the server takes that for the end.
  std::int64_t outcome =
      ftpTransferData(control, args, {command, kStoreFailed, false, false, file.handle, nullptr}, &commandReply);
  if (outcome != 0) return storeFailed(control, args, temporary, outcome);
  if (ftpReplyFailed(commandReply)) return storeFailed(control, args, temporary, kStoreFailed);
  outcome = judgeFinalReply(outcome, control, args.limits, FinalReply::kTakeAndShow, kConnectionTimeout, kStoreFailed);
  if (outcome < 0) return storeFailed(control, args, temporary, outcome);
  // A pipe or device has no size to compare with.
  if ((args.checkSize || temp) && !args.append && isRegularFile(file.handle)) {
    // The server's size of the stored file against the local file's.
    bool known = false;
    std::uint64_t stored = 0;
    outcome = sizeForCheck(control, storeName, args.limits, kStoreFailed, &known, &stored);
    if (outcome < 0) return storeFailed(control, args, temporary, outcome);
    if (known && stored != regularFileSize(file.handle)) return storeFailed(control, args, temporary, kStoreFailed);
    if (known) receiptSizeCheck("MATCH");
  }
  if (args.verify) {
    outcome = verifyTransfer(control, storeName, file.handle, wholeFile && !args.append, args.limits, outcome);
    if (outcome < 0) return storeFailed(control, args, temporary, outcome);
  }
  if (!temp) return outcome;
  const std::int64_t renamed = ftpRenameOnto(control, temporary, serverName, args.limits);
  return renamed < 0 ? renamed : outcome;
}

// A listing into `target`. The reply that ends it is read (or, quiet with data and unless
// `takeFinal`, looked at) within total seconds; when they pass, the result stays and a later
// reply waits for the script.
std::int64_t listInto(const TransferArguments& args, const char* command, bool nameList, ReceiveFile& target,
                      bool takeFinal, FtpReply* commandReply) {
  const std::int32_t failure = nameList ? kNameListFailed : kListFailed;
  const FtpTransfer transfer{command, failure, false, nameList, -1, &target};
  Connection control = connectionOf(args.socket);
  const KeepAliveDuring keepAlive(control.socket);  // the control connection is silent meanwhile
  std::int64_t outcome = ftpTransferData(control, args, transfer, commandReply);
  if (outcome < 0) return outcome;
  // "450" to NLST: no files, an empty listing; its reply was the final one.
  if (ftpNothingToList(transfer, *commandReply)) return finishReceiveFile(0, target);
  if (ftpReplyFailed(*commandReply)) return failure;
  const FinalReply how = outcome == 0 || takeFinal ? FinalReply::kTake : FinalReply::kPeek;
  outcome = judgeFinalReply(outcome, control, args.limits, how, outcome, failure);
  return finishReceiveFile(outcome, target);
}

// The listing of `folder` into a file of memory, MLSD when the server has it, else LIST; the
// file's handle in `*listed` and whether it holds MLSD lines in `*facts`.
std::int64_t listForEntries(const TransferArguments& args, const char* folder, int memory, bool* facts) {
  if (args.socket <= 0) return kBadSocket;
  if (!ftpNameAllowed(folder)) return kListFailed;
  FtpSessionNotes session;
  const bool onSession = ftpSessionOf(args.socket, &session);
  char command[kCommandArea];
  const auto named = [&](const char* verb) {
    std::snprintf(command, sizeof command, *folder != '\0' ? "%s %s" : "%s", verb, folder);
    return command;
  };
  ReceiveFile target{memory, false};
  FtpReply commandReply;
  // On a session FEAT said whether MLSD is there; elsewhere it is tried, and LIST follows a
  // refusal that says the command is unknown.
  if (!onSession || session.features.mlsd) {
    *facts = true;
    const std::int64_t outcome = listInto(args, named("MLSD"), false, target, true, &commandReply);
    const bool unknown = commandReply.status == Io::kDone && (commandReply.code == 500 || commandReply.code == 502);
    if (onSession || outcome != kListFailed || !unknown) return outcome;
  }
  *facts = false;
  return listInto(args, named("LIST"), false, target, true, &commandReply);
}

std::int64_t list(const TransferArguments& args, const char* type, const char* localName, bool nameList) {
  if (args.socket <= 0) return kBadSocket;
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  bool created = false;
  const LocalFileGuard file(openReceiveFile(localName, &created));
  if (file.handle == -1) return kLocalFileOpenFailed;
  ReceiveFile target{file.handle, false};  // a listing always replaces the local file
  FtpReply commandReply;
  return dropUnstartedFile(listInto(args, type, nameList, target, onFtpSession(args), &commandReply), target, localName,
                           created);
}

// The data's digest for the receipt (DIGEST), and for VERIFY where the data are the whole
// local file (else the check reads the file again anyway).
DigestRequest digestRequest(const TransferArguments& args, bool checks) {
  return {args.digest, checks && args.verify && !args.append && !args.resume};
}

}  // namespace

std::int64_t ftpGet(const TransferArguments& given, const char* serverName, const char* localName) {
  const TransferArguments args = onSocket(given);
  return withReceipt(modeName(args), digestRequest(args, true), [&] { return retrieve(args, serverName, localName); });
}

std::int64_t ftpSend(const TransferArguments& given, const char* serverName, const char* localName) {
  const TransferArguments args = onSocket(given);
  return withReceipt(modeName(args), digestRequest(args, true), [&] { return store(args, serverName, localName); });
}

std::int64_t ftpDir(const TransferArguments& given, const char* type, const char* localName) {
  const TransferArguments args = onSocket(given);
  const bool nameList = std::strlen(type) < kTypeArea && ::strcasecmp(type, "NLST") == 0;
  return withReceipt(modeName(args), digestRequest(args, false),
                     [&] { return list(args, nameList ? "NLST" : "LIST", localName, nameList); });
}

std::int64_t ftpList(const TransferArguments& given, const char* folder, std::vector<ListEntry>* entries) {
  const TransferArguments args = onSocket(given);
  return withReceipt(modeName(args), digestRequest(args, false), [&]() -> std::int64_t {
    const LocalFileGuard memory(::memfd_create("listing", MFD_CLOEXEC));
    if (memory.handle == -1) return kNoResources;
    bool facts = false;
    const std::int64_t outcome = listForEntries(args, folder, memory.handle, &facts);
    if (outcome < 0) return outcome;
    if (!ftpReadListing(memory.handle, facts, entries)) return kNoResources;
    return static_cast<std::int64_t>(entries->size());
  });
}
