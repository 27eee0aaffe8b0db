// RxIpStartTls: TLS on a connected socket, for STARTTLS-style protocols and FTPS.
#include "net/tls_engine.h"
#include "package/arguments.h"
#include "platform/result_codes.h"

TALVEXON_EXPORT APIRET RxIpStartTls(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 3) return usage("Parameters required are <socket number>[,<servername>[,<trust>]].\n\r");
  const std::int32_t socket = argNumber(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  const char* serverName = argc >= 2 ? argText(argv[1]) : "";
  const char* trust = argc >= 3 ? argText(argv[2]) : "";
  return setResultNumber(result, tlsStart(socket, serverName, trust, deadlineInSeconds(kTlsHandshakeSeconds)));
}
