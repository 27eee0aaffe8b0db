#include "transfer/transfer_arguments.h"

#include "package/arguments.h"
#include "platform/console.h"
#include "timed/worker_run.h"

TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG quietPosition) {
  TransferArguments args{};
  args.socket = argNumber(argv[0]);
  args.totalSeconds = argNumber(argv[1]);
  args.hostSeconds = argNumber(argv[2]);
  args.quiet = argc > quietPosition && argIsQuiet(argv[quietPosition]) ? 1 : 0;
  return args;
}

WorkerBlock ftpWorkerBlock(const TransferArguments& args, int fileHandle) {
  WorkerBlock block = clearedWorkerBlock();
  block.quiet = args.quiet;
  block.socket = args.socket;
  block.fileHandle = fileHandle;
  block.totalSeconds = args.totalSeconds;
  block.hostSeconds = args.hostSeconds;
  return block;
}

TransferArguments ftpWorkerArguments(const WorkerBlock& block) {
  return TransferArguments{block.socket, block.totalSeconds, block.hostSeconds, block.quiet};
}

APIRET transferUsage(const char* secondLine) {
  cprintf("Parameters required are <socket number>,<total seconds>,\n\r");
  return usage(secondLine);
}

std::int32_t runCopyWorker(void (*copyWorker)(void*), int dataSocket, int fileHandle, const TransferArguments& args) {
  WorkerBlock record = clearedWorkerBlock();
  record.quiet = args.quiet;
  record.socket = dataSocket;
  record.fileHandle = fileHandle;
  record.data = args.hostSeconds;
  const std::int32_t outcome = runTimedWorker(record, copyWorker, kWorkerStack, args.totalSeconds);
  return outcome != 0 ? outcome : record.result;
}
