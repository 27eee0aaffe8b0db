// RxIpFtpDir: a LIST or NLST listing into a local file.
#include <strings.h>

#include <cstring>

#include "package/arguments.h"
#include "package/result_codes.h"
#include "transfer/final_reply.h"
#include "transfer/ftp_control.h"
#include "transfer/ftp_transfer.h"
#include "transfer/local_files.h"

namespace {
// A type too long for its area (9 characters and the NUL) can only mean LIST.
constexpr std::size_t kTypeArea = 10;
static_assert(sizeof "NLST" <= kTypeArea);
}  // namespace

TALVEXON_EXPORT APIRET RxIpFtpDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<type LIST or NLST>,<pcfile>.\n\r");
  TransferArguments args = readTransferArguments(argc, argv, 5);
  args.append = false;  // a listing always replaces the local file
  const char* type = argText(argv[3]);
  const char* localName = argText(argv[4]);
  if (args.socket <= 0) return setResultNumber(result, kBadSocket);
  if (std::strlen(localName) > kMaxLocalName) return setResultNumber(result, kLocalFileOpenFailed);
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return setResultNumber(result, kLocalFileOpenFailed);

  const bool nameList = std::strlen(type) < kTypeArea && ::strcasecmp(type, "NLST") == 0;
  const std::int32_t failure = nameList ? kNameListFailed : kListFailed;
  ReceiveFile target{file.handle, false};
  const FtpTransfer transfer{nameList ? "NLST" : "LIST", failure, false, nameList, -1, &target};
  FtpReply commandReply;
  std::int64_t outcome = ftpTransferData(args, transfer, &commandReply);
  if (outcome < 0) return setResultNumber(result, outcome);
  // "450" to NLST: no files, an empty listing; its reply was the final one.
  if (ftpNothingToList(transfer, commandReply)) return setResultNumber(result, finishReceiveFile(0, target));
  if (ftpReplyFailed(commandReply)) return setResultNumber(result, failure);
  // The reply that ends the listing is read (or, quiet with data, looked at) within total
  // seconds; when they pass, the result stays and a later reply waits for the script.
  const FinalReply how = outcome == 0 ? FinalReply::kTake : FinalReply::kPeek;
  outcome = judgeFinalReply(outcome, args, how, outcome, failure);
  return setResultNumber(result, finishReceiveFile(outcome, target));
}
