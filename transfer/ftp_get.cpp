// RxIpFtpGet: a server file into a local file (RETR).
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "net/line_exchange.h"
#include "package/arguments.h"
#include "platform/sockets.h"
#include "platform/stop_points.h"
#include "timed/worker_run.h"
#include "transfer/ftp_control.h"
#include "transfer/local_files.h"
#include "transfer/pumps.h"
#include "transfer/transfer_arguments.h"

namespace {

// Reads the server's final reply if it comes within about five seconds; a later one stays
// waiting for the script, or for the drain of the next retrieve.
void awaitFinalReply(int control) {
  char errorText[200];
  for (int round = 0; round < 10; ++round) {
    waitForDescriptor(control, POLLIN, 500);
    int waiting = 0;
    if (os2_ioctl(control, FIONREAD, reinterpret_cast<char*>(&waiting), 4) != 0) return;
    if (waiting != 0) {
      popGetLine(control, errorText);
      return;
    }
  }
}

}  // namespace

void ftpGetThread(void* argument) {
  auto& block = *static_cast<WorkerBlock*>(argument);
  const TransferArguments args = ftpWorkerArguments(block);
  char command[sizeof "RETR " + kMaxServerName];
  std::snprintf(command, sizeof command, "RETR %s", reinterpret_cast<const char*>(block.data));

  const std::int32_t result = ftpTransferData(args, block.fileHandle, command, -76, true, receiveThread);
  if (result == 0) awaitFinalReply(args.socket);
  block.result = result;
  finishWorker(block);
}

TALVEXON_EXPORT APIRET RxIpFtpGet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 5);
  char serverName[300];
  std::snprintf(serverName, sizeof serverName, "%s", argText(argv[3]));
  const char* localName = argText(argv[4]);
  if (args.socket <= 0) return setResult(result, "-25");
  if (!ftpNameAllowed(argText(argv[3]))) return setResult(result, "-76");
  if (std::strlen(localName) > kMaxLocalName) return setResult(result, "-51");
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return setResult(result, "-51");

  WorkerBlock block = ftpWorkerBlock(args, file.handle);
  block.data = reinterpret_cast<std::intptr_t>(serverName);
  const std::int32_t outcome = runTimedWorker(block, ftpGetThread, kWorkerStack, args.totalSeconds);
  return setResultNumber(result, outcome != 0 ? outcome : block.result);
}
