// RxIpFtpGet, RxIpFtpSend, RxIpFtpDir and RxIpGetFileWait: the transfers' arguments read and
// their results given.
#include "package/arguments.h"
#include "platform/console.h"
#include "transfer/transfers.h"

namespace {

// The arguments every transfer shares: socket, total seconds, host seconds, and the option
// words in the argument at `optionPosition` when it is there.
TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG optionPosition) {
  return transferArguments(argNumber(argv[0]), argNumber(argv[1]), argNumber(argv[2]),
                           argc > optionPosition ? argText(argv[optionPosition]) : "");
}

// Writes the first usage line every transfer shares, then the function's own second line.
APIRET transferUsage(const char* secondLine) {
  cprintf("Parameters required are <socket number>,<total seconds>,\n\r");
  return usage(secondLine);
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpFtpGet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  return setResultNumber(result, ftpGet(readTransferArguments(argc, argv, 5), argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpFtpSend(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  return setResultNumber(result, ftpSend(readTransferArguments(argc, argv, 5), argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpFtpDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<type LIST or NLST>,<pcfile>.\n\r");
  return setResultNumber(result, ftpDir(readTransferArguments(argc, argv, 5), argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpGetFileWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 4 && argc != 5) return transferUsage("                        <host seconds>,<file>.\n\r");
  return setResultNumber(result, receiveIntoFile(readTransferArguments(argc, argv, 4), argText(argv[3])));
}
