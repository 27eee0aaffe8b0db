// RxIpUdpOpen, RxIpSendTo and RxIpReceiveFrom: UDP datagrams.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "net/datagram_socket.h"
#include "net/host_connection.h"
#include "package/arguments.h"
#include "package/variables.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {

// Room for any datagram one receive can bring (IPv6 carries up to 65,527 bytes).
constexpr std::size_t kReceiveRoom = 65535;

// A port argument: a whole number in `lowest` .. 65535, else false (the reason noted).
bool readPort(const RXSTRING& argument, std::int64_t lowest, std::uint16_t* port) {
  std::int64_t number = 0;
  // The range is checked at 64 bits, before the cast to 16 bits could wrap a number such as 65537
  // to 1. Nothing is written to port on failure.
  if (!readWholeNumber(argText(argument), &number) || number < lowest || number > 65535) {
    // The text follows the lowest value, which is 0 for RxIpUdpOpen and 1 for RxIpSendTo; another
    // lowest value would get the second text.
    noteLastError(lowest == 0 ? "Port number is not in 0-65535." : "Port number is not in 1-65535.");
    return false;
  }
  *port = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpUdpOpen(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  // There is no lower bound, as both arguments are optional.
  if (argc > 2) return usage("Parameters required are [<port number>[,<address>]].\n\r");
  std::uint16_t port = 0;
  // A port left out, at the end or before a comma, keeps the 0 set above; readPort has already
  // noted the reason when it fails.
  if (argc >= 1 && !argOmitted(argv[0]) && !readPort(argv[0], 0, &port)) return setResultNumber(result, kBadPort);
  return setResultNumber(result, udpOpen(argc >= 2 ? argText(argv[1]) : "", port));
}

TALVEXON_EXPORT APIRET RxIpSendTo(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 4) return usage("Parameters required are <socket number>,<host>,<port number>,<data>.\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  const char* host = argText(argv[1]);
  // The second comparison finds a NUL inside the text: strlen stops at it, so a 6-byte argument
  // with a NUL as its fifth byte measures 4. Without it the name would be cut there silently.
  if (std::strlen(host) > kMaxHostText || std::strlen(host) != argv[1].strlength) {
    noteLastError("Host text is too long, or holds a NUL.");
    return setResultNumber(result, kHostNotFound);
  }
  std::uint16_t port = 0;
  // Port 0 is refused here, as it cannot be the destination of a datagram.
  if (!readPort(argv[2], 1, &port)) return setResultNumber(result, kBadPort);
  // The data keeps its own length from the RXSTRING, so NUL bytes are sent too; a null pointer is
  // replaced by an empty text.
  const char* data = argv[3].strptr != nullptr ? argv[3].strptr : "";
  return setResultNumber(result, sendDatagram(socket, host, port, data, argv[3].strlength));
}

TALVEXON_EXPORT APIRET RxIpReceiveFrom(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kUsage[] = "Parameters required are <socket number>,<variable name>[,<seconds>].\n\r";
  // The count comes first so that argv[1] exists. The name is tried before receiving because a
  // datagram, once read, is gone from the socket.
  if (argc < 2 || argc > 3 || !variableSettable(argv[1])) return usage(kUsage);
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  const Deadline deadline = argc == 3 && !argOmitted(argv[2]) ? deadlineInSeconds(argSeconds(argv[2])) : noDeadline();
  // Taken from the heap to keep 64 KB off the interpreter's stack.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[kReceiveRoom]);
  if (!bytes) return setResultNumber(result, kNoResources);
  const std::int64_t got = receiveDatagram(socket, bytes.get(), kReceiveRoom, deadline);
  // A negative value is a failure and leaves the variable untouched; 0 is an empty datagram and
  // sets it to an empty value.
  if (got >= 0 && !setVariable(argv[1], bytes.get(), static_cast<std::size_t>(got))) {
    noteLastError("The variable could not be set.");
    return setResultNumber(result, kNoResources);
  }
  // One number carries both answers: the count of bytes received, or the negative code.
  return setResultNumber(result, got);
}
