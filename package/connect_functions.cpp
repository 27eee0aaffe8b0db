// RxIpConnect and RxIpConnectWait: connections to a host.
#include <cstring>

#include "net/host_connection.h"
#include "package/arguments.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {
// Longest host text the timed connect takes.
constexpr std::size_t kMaxTimedHostText = 251;
}  // namespace

TALVEXON_EXPORT APIRET RxIpConnect(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 2) return usage("Parameters required are <Hostname>,<port number>.\n\r");
  const char* host = argText(argv[0]);
  const std::int32_t port = argPort(argv[1]);
  if (!portAllowed(port)) return setResultNumber(result, kBadPort);
  // A host text too long for its area is refused rather than cut to another name.
  if (std::strlen(host) > kMaxHostText) {
    noteLastError("Host text is too long.");
    return setOutcome(result, 0, true);
  }
  const std::int32_t socket = ipConnectHost(host, port, noDeadline());
  // A proxy's failure has its own number; every other failure stays 0, as it always was.
  if (socket == kProxyFailed || socket == kProxyUnreadable) return setResultNumber(result, socket);
  return setOutcome(result, socket > 0 ? socket : 0, socket <= 0);
}

TALVEXON_EXPORT APIRET RxIpConnectWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 3) return usage("Parameters required are <Hostname>,<port number>,<seconds>.\n\r");
  const char* host = argText(argv[0]);
  const std::int32_t port = argPort(argv[1]);
  const Deadline deadline = deadlineInSeconds(argSeconds(argv[2]));
  if (!portAllowed(port)) return setResultNumber(result, kBadPort);
  // Refused rather than cut to another name.
  if (std::strlen(host) > kMaxTimedHostText) {
    noteLastError("Host text is too long.");
    return setResultNumber(result, kConnectFailed);
  }
  const std::int32_t socket = ipConnectHost(host, port, deadline);
  return setResultNumber(result, socket == 0 ? kConnectFailed : socket);
}
