// RxIpFtpSend: a local file onto the server (STOR).
#include <cstdio>
#include <cstring>

#include "package/arguments.h"
#include "package/result_codes.h"
#include "transfer/final_reply.h"
#include "transfer/ftp_control.h"
#include "transfer/ftp_transfer.h"
#include "transfer/local_files.h"

// Checks the arguments, opens the local file, has ftpTransferData send it with STOR or APPE, and
// turns the server's final reply into the result. A failed check ends the call with its own code
// before any command goes out. A null receive file is what makes the transfer a send, with the
// open handle as its source.
TALVEXON_EXPORT APIRET RxIpFtpSend(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 5);
  const char* serverName = argText(argv[3]);
  const char* localName = argText(argv[4]);
  if (std::strlen(localName) > kMaxLocalName) return setResultNumber(result, kLocalFileOpenFailed);
  // Tested before the socket, so a call with a missing file and a bad socket gives
  // kLocalFileMissing.
  if (!fileExists(localName)) return setResultNumber(result, kLocalFileMissing);
  if (args.socket <= 0) return setResultNumber(result, kBadSocket);
  if (!ftpNameAllowed(serverName)) return setResultNumber(result, kStoreFailed);
  const LocalFileGuard file(openSendFile(localName));
  if (file.handle == -1) return setResultNumber(result, kLocalFileOpenFailed);

  char command[kCommandArea];
  std::snprintf(command, sizeof command, args.append ? "APPE %s" : "STOR %s", serverName);
  FtpReply commandReply;
  // The data connection is closed when this returns: the server takes that for the end.
  std::int64_t outcome =
      ftpTransferData(args, {command, kStoreFailed, false, false, file.handle, nullptr}, &commandReply);
  // Only 0 goes on to the final reply; any other outcome is returned as it is, without
  // judgeFinalReply.
  if (outcome != 0) return setResultNumber(result, outcome);
  if (ftpReplyFailed(commandReply)) return setResultNumber(result, kStoreFailed);
  outcome = judgeFinalReply(outcome, args, FinalReply::kTakeAndShow, kConnectionTimeout, kStoreFailed);
  return setResultNumber(result, outcome);
}
