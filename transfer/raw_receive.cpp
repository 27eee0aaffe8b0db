// RxIpGetFileWait: everything a connected socket delivers, into a local file.
#include <cstring>

#include "package/arguments.h"
#include "transfer/local_files.h"
#include "transfer/pumps.h"
#include "transfer/transfer_arguments.h"

TALVEXON_EXPORT APIRET RxIpGetFileWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 4 && argc != 5) return transferUsage("                        <host seconds>,<file>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 4);
  const char* name = argText(argv[3]);
  if (args.socket <= 0) return setResult(result, "-25");
  if (std::strlen(name) > kMaxLocalName) return setResult(result, "-51");
  const LocalFileGuard file(openReceiveFile(name));
  if (file.handle == -1) return setResult(result, "-51");
  return setResultNumber(result, runCopyWorker(receiveThread, args.socket, file.handle, args));
}
