// RxIpConnectWait: the host connection under a time-out.
#include <cstring>

#include "net/host_connection.h"
#include "package/arguments.h"
#include "timed/worker_run.h"

void connectThread(void* argument) {
  auto& block = *static_cast<WorkerBlock*>(argument);
  char host[sizeof block.text];
  std::memcpy(host, block.text, sizeof host);
  // The starter passes the port in the socket field; the outcome of the connection goes back in
  // data instead.
  const std::int32_t port = block.socket;
  const std::int32_t socket = ipConnectHost(host, port);
  // A 0 from ipConnectHost becomes -60, while other values pass unchanged: 7 stays 7.
  block.data = socket != 0 ? socket : -60;
  finishWorker(block);
}

TALVEXON_EXPORT APIRET RxIpConnectWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 3) return usage("Parameters required are <Hostname>,<port number>,<seconds>.\n\r");
  const char* host = argText(argv[0]);
  const std::int32_t port = argNumber(argv[1]);
  const std::int32_t seconds = argNumber(argv[2]);
  if (port <= 0) return setResult(result, "-20");
  // Too long for the block: refused rather than cut to another name.
  if (std::strlen(host) > kMaxBlockText) return setResult(result, "-60");

  WorkerBlock block = clearedWorkerBlock();
  block.socket = port;
  // The length check above makes this fit: 251 characters and the NUL fill the 252 bytes of text.
  std::strcpy(block.text, host);
  const std::int32_t outcome = runTimedWorker(block, connectThread, kConnectStack, seconds);
  // A nonzero outcome (-55 or -50) goes first, since data then holds no report from the worker.
  return setResultNumber(result, outcome != 0 ? outcome : static_cast<std::int32_t>(block.data));
}
