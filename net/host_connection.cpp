#include "net/host_connection.h"

#include <arpa/inet.h>

#include <cstring>

#include "package/arguments.h"
#include "platform/sockets.h"

int ipIsDottedAddress(const char* host) {
  for (; *host != '\0'; ++host) {
    if (!((*host >= '0' && *host <= '9') || *host == '.')) return 0;
  }
  return 1;
}

std::int32_t ipConnectHost(const char* host, std::int32_t port) {
  sock_init();
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  if (ipIsDottedAddress(host)) {
    // An invalid dotted text gives the conversion's error value, and the connect then fails.
    address.sin_addr.s_addr = ::inet_addr(host);
  } else if (tcpip::gethostbyname(host, &address.sin_addr) != 0) {
    return 0;
  }
  address.sin_port = bswap(static_cast<std::uint16_t>(port & 0xFFFF));
  address.sin_family = AF_INET;

  SocketGuard connection(tcpip::socket(AF_INET, SOCK_STREAM, 0));
  if (connection.socket <= 0) return 0;
  if (tcpip::connect(connection.socket, &address, sizeof address) < 0) return 0;
  return connection.release();
}

TALVEXON_EXPORT APIRET RxIpConnect(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc != 2) return usage("Parameters required are <Hostname>,<port number>.\n\r");
  const char* host = argText(argv[0]);
  const std::int32_t port = argNumber(argv[1]);
  if (port <= 0) return setResult(result, "-20");
  // A host text too long for its area is refused rather than cut to another name.
  if (std::strlen(host) > kMaxHostText) return setResult(result, "0");
  return setResultNumber(result, ipConnectHost(host, port));
}
