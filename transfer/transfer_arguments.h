// What the four transfer functions share: their time arguments, the quiet word, their usage
// message, and the copy worker run under total seconds.
#pragma once

#include <cstdint>

#include "platform/rexx.h"
#include "timed/worker_block.h"

struct TransferArguments {
  std::int32_t socket;
  std::int32_t totalSeconds;
  std::int32_t hostSeconds;
  std::int32_t quiet;  // 1 when the argument at the quiet position is "quiet" in any case
};

TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG quietPosition);

// The block an FTP worker is started with: the arguments and the local file handle.
WorkerBlock ftpWorkerBlock(const TransferArguments& args, int fileHandle);

// The arguments back out of that block, on the worker's side.
TransferArguments ftpWorkerArguments(const WorkerBlock& block);

// Writes the first usage line every transfer shares, then the function's own second line.
APIRET transferUsage(const char* secondLine);

// Runs a copy worker (receiveThread or sendThread) on the data socket and the local file
// under `totalSeconds`. Gives the pump's result, -55 when the time ran out (the worker and
// its pump thread have ended), or -50 when it could not be started.
std::int32_t runCopyWorker(void (*copyWorker)(void*), int dataSocket, int fileHandle, const TransferArguments& args);
