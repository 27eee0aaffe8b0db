// RxIpGetListenSocket, RxIpAcceptListenSocket and RxIpGetHostName.
#include "net/listen_socket.h"
#include "package/arguments.h"
#include "platform/result_codes.h"

TALVEXON_EXPORT APIRET RxIpGetListenSocket(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING result) noexcept {
  if (argc != 0) return usage("No parameters are expected.\n\r");
  return setResultNumber(result, ipListenSocket());
}

// Neither the socket number nor its kind is tested here; whatever acceptOnce gives becomes the
// result.
TALVEXON_EXPORT APIRET RxIpAcceptListenSocket(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameters required are <socket>.\n\r");
  return setResultNumber(result, acceptOnce(argSocket(argv[0])));
}

TALVEXON_EXPORT APIRET RxIpGetHostName(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  // Unlike the line calls, this has no datagram test, so a UDP socket goes on to localAddressText
  // too.
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  // A plain IPv6 address takes at most 46 bytes with its NUL, so 64 leaves room to spare.
  char text[64];
  if (!localAddressText(socket, text, sizeof text)) return setResultNumber(result, kLocalAddressFailed);
  return setResult(result, text);
}
