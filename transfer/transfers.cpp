// The four transfers: the local file checked and opened, the control connection looked up
// once, the data moved, the final reply judged.
#include "transfer/transfers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/result_codes.h"
#include "transfer/final_reply.h"
#include "transfer/ftp_commands.h"
#include "transfer/ftp_transfer.h"
#include "transfer/local_files.h"

namespace {
// A listing type too long for its area (9 characters and the NUL) can only mean LIST.
constexpr std::size_t kTypeArea = 10;
static_assert(sizeof "NLST" <= kTypeArea);
}  // namespace

std::int64_t ftpGet(const TransferArguments& args, const char* serverName, const char* localName) {
  if (args.socket <= 0) return kBadSocket;
  if (!ftpNameAllowed(serverName)) return kRetrieveFailed;
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return kLocalFileOpenFailed;

  char command[kCommandArea];
  std::snprintf(command, sizeof command, "RETR %s", serverName);
  ReceiveFile target{file.handle, args.append};
  Connection control = connectionOf(args.socket);
  FtpReply commandReply;
  std::int64_t outcome =
      ftpTransferData(control, args, {command, kRetrieveFailed, true, false, -1, &target}, &commandReply);
  if (outcome < 0) return outcome;
  if (ftpReplyFailed(commandReply)) return kRetrieveFailed;
  // A quiet retrieve that brought data leaves the final reply for the script (or for the
  // next transfer to pass over); it only looks at it.
  const FinalReply how = outcome == 0 ? FinalReply::kTake : FinalReply::kPeek;
  outcome = judgeFinalReply(outcome, control, args.limits, how, kConnectionTimeout, kRetrieveFailed);
  return finishReceiveFile(outcome, target);
}

std::int64_t ftpSend(const TransferArguments& args, const char* serverName, const char* localName) {
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  if (!fileExists(localName)) return kLocalFileMissing;
  if (args.socket <= 0) return kBadSocket;
  if (!ftpNameAllowed(serverName)) return kStoreFailed;
  const LocalFileGuard file(openSendFile(localName));
  if (file.handle == -1) return kLocalFileOpenFailed;

  char command[kCommandArea];
  std::snprintf(command, sizeof command, args.append ? "APPE %s" : "STOR %s", serverName);
  Connection control = connectionOf(args.socket);
  FtpReply commandReply;
  // The data connection is closed when this returns: the server takes that for the end.
  const std::int64_t outcome =
      ftpTransferData(control, args, {command, kStoreFailed, false, false, file.handle, nullptr}, &commandReply);
  if (outcome != 0) return outcome;
  if (ftpReplyFailed(commandReply)) return kStoreFailed;
  return judgeFinalReply(outcome, control, args.limits, FinalReply::kTakeAndShow, kConnectionTimeout, kStoreFailed);
}

std::int64_t ftpDir(const TransferArguments& args, const char* type, const char* localName) {
  if (args.socket <= 0) return kBadSocket;
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return kLocalFileOpenFailed;

  const bool nameList = std::strlen(type) < kTypeArea && ::strcasecmp(type, "NLST") == 0;
  const std::int32_t failure = nameList ? kNameListFailed : kListFailed;
  ReceiveFile target{file.handle, false};  // a listing always replaces the local file
  const FtpTransfer transfer{nameList ? "NLST" : "LIST", failure, false, nameList, -1, &target};
  Connection control = connectionOf(args.socket);
  FtpReply commandReply;
  std::int64_t outcome = ftpTransferData(control, args, transfer, &commandReply);
  if (outcome < 0) return outcome;
  // "450" to NLST: no files, an empty listing; its reply was the final one.
  if (ftpNothingToList(transfer, commandReply)) return finishReceiveFile(0, target);
  if (ftpReplyFailed(commandReply)) return failure;
  // The reply that ends the listing is read (or, quiet with data, looked at) within total
  // seconds; when they pass, the result stays and a later reply waits for the script.
  const FinalReply how = outcome == 0 ? FinalReply::kTake : FinalReply::kPeek;
  outcome = judgeFinalReply(outcome, control, args.limits, how, outcome, failure);
  return finishReceiveFile(outcome, target);
}

std::int64_t receiveIntoFile(const TransferArguments& args, const char* localName) {
  if (args.socket <= 0) return kBadSocket;
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return kLocalFileOpenFailed;
  // The connection is already there: the file is replaced at once, or added to (APPEND).
  ReceiveFile target{file.handle, args.append};
  if (!startReceiveFile(target)) return kDownloadFailed;
  Connection peer = connectionOf(args.socket);
  return pumpReceive(peer, target, args.limits);
}
