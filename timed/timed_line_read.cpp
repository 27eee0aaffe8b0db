// RxIpGetStrWait: the line read under a time limit, on the caller's thread.
#include "net/line_exchange.h"
#include "package/arguments.h"
#include "package/result_codes.h"

TALVEXON_EXPORT APIRET RxIpGetStrWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 2) return usage("Parameter required is <socket number>,<seconds>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  // One deadline is made from the seconds and handed to the read, which answers kTimedOut when it
  // passes first.
  const Deadline deadline = deadlineInSeconds(argNumber(argv[1]));
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  char* line = nullptr;
  // The line is used only after kRead. A time-out has its own result number, while a closed
  // connection and a failed read share the -1 below.
  switch (readLineBy(socket, deadline, &line)) {
    case LineStatus::kRead:
      return setResult(result, line);
    case LineStatus::kTimedOut:
      return setResultNumber(result, kConnectionTimeout);
    case LineStatus::kClosed:
    case LineStatus::kFailed:
      break;
  }
  return setResult(result, "-1");
}
