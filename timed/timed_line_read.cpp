// RxIpGetStrWait: the line read under a time-out.
#include <cstring>

#include "net/line_exchange.h"
#include "package/arguments.h"
#include "timed/worker_run.h"

void getStrThread(void* argument) {
  auto& block = *static_cast<WorkerBlock*>(argument);
  const int socket = block.socket;
  char errorText[500];
  char* line = popGetLine(socket, errorText);
  if (errorText[0] != '\0') std::strcpy(line, "-1");
  block.data = reinterpret_cast<std::intptr_t>(line);
  finishWorker(block);
}

TALVEXON_EXPORT APIRET RxIpGetStrWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 2) return usage("Parameter required is <socket number>,<seconds>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  const std::int32_t seconds = argNumber(argv[1]);
  if (socket <= 0) return setResult(result, "-25");

  WorkerBlock block = clearedWorkerBlock();
  block.socket = socket;
  const std::int32_t outcome = runTimedWorker(block, getStrThread, kWorkerStack, seconds);
  if (outcome != 0) return setResultNumber(result, outcome);
  return setResult(result, reinterpret_cast<const char*>(block.data));
}
