// RxIpFtpDir: a LIST or NLST listing into a local file.
#include <cstring>

#include "net/line_exchange.h"
#include "package/arguments.h"
#include "platform/sockets.h"
#include "timed/worker_run.h"
#include "transfer/ftp_control.h"
#include "transfer/local_files.h"
#include "transfer/pumps.h"
#include "transfer/transfer_arguments.h"

char* strUpper(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  return text;
}

void ftpDirThread(void* argument) {
  auto& block = *static_cast<WorkerBlock*>(argument);
  const TransferArguments args = ftpWorkerArguments(block);
  char type[10];
  std::memcpy(type, block.text, sizeof type - 1);  // the starter put at most 9 characters there
  type[sizeof type - 1] = '\0';
  const bool nameList = std::strcmp(strUpper(type), "NLST") == 0;

  block.result =
      ftpTransferData(args, block.fileHandle, nameList ? "NLST" : "LIST", nameList ? -79 : -78, false, receiveThread);
  finishWorker(block);
}

TALVEXON_EXPORT APIRET RxIpFtpDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<type LIST or NLST>,<pcfile>.\n\r");
  const TransferArguments args = readTransferArguments(argc, argv, 5);
  const char* type = argText(argv[3]);
  const char* localName = argText(argv[4]);
  if (args.socket <= 0) return setResult(result, "-25");
  if (std::strlen(localName) > kMaxLocalName) return setResult(result, "-51");
  const LocalFileGuard file(openReceiveFile(localName));
  if (file.handle == -1) return setResult(result, "-51");

  WorkerBlock block = ftpWorkerBlock(args, file.handle);
  // A type too long for its area can only mean LIST.
  if (std::strlen(type) <= 9) std::strcpy(block.text, type);
  const std::int32_t outcome = runTimedWorker(block, ftpDirThread, kWorkerStack, args.totalSeconds);
  if (outcome != 0) return setResultNumber(result, outcome);
  if (block.result == 0) {
    char errorText[300];
    popGetLine(args.socket, errorText);  // the reply that ends the transfer
  }
  return setResultNumber(result, block.result);
}
