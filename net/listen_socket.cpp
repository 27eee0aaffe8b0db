#include "net/listen_socket.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "package/arguments.h"
#include "package/result_codes.h"
#include "platform/sockets.h"

std::int32_t ipListenSocket() {
  const int listener = tcpip::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener <= 0) return kListenSocketNotCreated;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = bswap(0);
  address.sin_addr.s_addr = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    soclose(listener);
    return kListenBindFailed;
  }
  if (::listen(listener, 1) != 0) {
    soclose(listener);
    return kListenFailed;
  }
  return listener;
}

bool ipLocalAddress(int socket, sockaddr_in& address) {
  std::memset(&address, 0, sizeof address);
  socklen_t length = sizeof address;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

TALVEXON_EXPORT APIRET RxIpGetListenSocket(PCSZ, ULONG argc, PRXSTRING, PCSZ, PRXSTRING result) {
  if (argc != 0) return usage("No parameters are expected.\n\r");
  return setResultNumber(result, ipListenSocket());
}

TALVEXON_EXPORT APIRET RxIpAcceptListenSocket(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 1) return usage("Parameters required are <socket>.\n\r");
  const std::int32_t listener = argNumber(argv[0]);
  if (listener <= 0) return setResultNumber(result, kBadListenSocket);
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof peer);
  socklen_t length = sizeof peer;
  const int connection = tcpip::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  // One listening socket serves exactly one connection.
  soclose(listener);
  if (connection <= 0) return setResultNumber(result, kDataSocketFailed);
  return setResultNumber(result, connection);
}

TALVEXON_EXPORT APIRET RxIpGetHostName(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  sockaddr_in local;
  if (!ipLocalAddress(socket, local)) return setResultNumber(result, kLocalAddressFailed);
  const auto* octets = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
  char text[32];
  std::snprintf(text, sizeof text, "%03d.%03d.%03d.%03d-%04d", octets[0], octets[1], octets[2], octets[3],
                ntohs(local.sin_port));
  return setResult(result, text);
}
