// RxIpFtpGet: a server file into a local file (RETR).
#include <cstdio>
#include <cstring>

#include "package/arguments.h"
#include "package/result_codes.h"
#include "transfer/final_reply.h"
#include "transfer/ftp_control.h"
#include "transfer/ftp_transfer.h"
#include "transfer/local_files.h"

TALVEXON_EXPORT APIRET RxIpFtpGet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 5);
  const char* serverName = argText(argv[3]);
  const char* localName = argText(argv[4]);
  if (args.socket <= 0) return setResultNumber(result, kBadSocket);
  if (!ftpNameAllowed(serverName)) return setResultNumber(result, kRetrieveFailed);
  if (std::strlen(localName) > kMaxLocalName) return setResultNumber(result, kLocalFileOpenFailed);
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return setResultNumber(result, kLocalFileOpenFailed);

  char command[kCommandArea];
  std::snprintf(command, sizeof command, "RETR %s", serverName);
  ReceiveFile target{file.handle, args.append};
  FtpReply commandReply;
  std::int64_t outcome = ftpTransferData(args, {command, kRetrieveFailed, true, false, -1, &target}, &commandReply);
  if (outcome < 0) return setResultNumber(result, outcome);
  if (ftpReplyFailed(commandReply)) return setResultNumber(result, kRetrieveFailed);
  // A quiet retrieve that brought data leaves the final reply for the script (or for the
  // drain of the next retrieve); it only looks at it.
  const FinalReply how = outcome == 0 ? FinalReply::kTake : FinalReply::kPeek;
  outcome = judgeFinalReply(outcome, args, how, kConnectionTimeout, kRetrieveFailed);
  return setResultNumber(result, finishReceiveFile(outcome, target));
}
