// RxIpFtpSend: a local file onto the server (STOR).
#include <cstdio>
#include <cstring>

#include "net/line_exchange.h"
#include "package/arguments.h"
#include "platform/console.h"
#include "platform/sockets.h"
#include "timed/worker_run.h"
#include "transfer/ftp_control.h"
#include "transfer/local_files.h"
#include "transfer/pumps.h"
#include "transfer/transfer_arguments.h"

void ftpSendThread(void* argument) {
  auto& block = *static_cast<WorkerBlock*>(argument);
  const TransferArguments args = ftpWorkerArguments(block);
  char command[sizeof "STOR " + kMaxServerName];
  std::snprintf(command, sizeof command, "STOR %s", reinterpret_cast<const char*>(block.data));

  // The data connection is closed by then: the server takes that for the end of the file.
  const std::int32_t result = ftpTransferData(args, block.fileHandle, command, -77, false, sendThread);
  if (result == 0) {
    char errorText[300];
    const char* reply = popGetLine(args.socket, errorText);
    if (args.quiet == 0) cprintf("%s\n\r", reply);
  }
  block.result = result;
  finishWorker(block);
}

TALVEXON_EXPORT APIRET RxIpFtpSend(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 5);
  char serverName[300];
  std::snprintf(serverName, sizeof serverName, "%s", argText(argv[3]));
  const char* localName = argText(argv[4]);
  if (std::strlen(localName) > kMaxLocalName) return setResult(result, "-51");
  if (!fileExists(localName)) return setResult(result, "-52");
  if (args.socket <= 0) return setResult(result, "-25");
  if (!ftpNameAllowed(argText(argv[3]))) return setResult(result, "-77");
  const LocalFileGuard file(openSendFile(localName));
  if (file.handle == -1) return setResult(result, "-51");

  WorkerBlock block = ftpWorkerBlock(args, file.handle);
  block.data = reinterpret_cast<std::intptr_t>(serverName);
  const std::int32_t outcome = runTimedWorker(block, ftpSendThread, kWorkerStack, args.totalSeconds);
  return setResultNumber(result, outcome != 0 ? outcome : block.result);
}
