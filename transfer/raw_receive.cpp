// RxIpGetFileWait: everything a connected socket delivers, into a local file.
#include <cstring>

#include "package/arguments.h"
#include "package/result_codes.h"
#include "transfer/local_files.h"
#include "transfer/pumps.h"
#include "transfer/transfer_arguments.h"

TALVEXON_EXPORT APIRET RxIpGetFileWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 4 && argc != 5) return transferUsage("                        <host seconds>,<file>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 4);
  const char* name = argText(argv[3]);
  if (args.socket <= 0) return setResultNumber(result, kBadSocket);
  if (std::strlen(name) > kMaxLocalName) return setResultNumber(result, kLocalFileOpenFailed);
  const LocalFileGuard file(openReceiveFile(name));
  if (file.handle == -1) return setResultNumber(result, kLocalFileOpenFailed);
  // The connection is already there: the file is replaced at once, or added to (APPEND).
  ReceiveFile target{file.handle, args.append};
  if (!startReceiveFile(target)) return setResultNumber(result, kDownloadFailed);
  return setResultNumber(result, pumpReceive(args.socket, target, args.limits));
}
