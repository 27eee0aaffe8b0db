#include "transfer/transfer_arguments.h"

#include "package/arguments.h"
#include "platform/console.h"

TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG quietPosition) {
  TransferArguments args{};
  args.socket = argNumber(argv[0]);
  args.limits.total = deadlineInSeconds(argNumber(argv[1]));
  args.limits.hostSeconds = argNumber(argv[2]);
  args.limits.quiet = argc > quietPosition && argIsQuiet(argv[quietPosition]);
  return args;
}

APIRET transferUsage(const char* secondLine) {
  cprintf("Parameters required are <socket number>,<total seconds>,\n\r");
  return usage(secondLine);
}
