// RxIpResolve and RxIpHostByAddress: name look-ups, forward and reverse.
#include <arpa/inet.h>

#include <cstring>

#include "net/host_connection.h"
#include "net/name_lookup.h"
#include "package/arguments.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {

// The seconds argument at `position`: no limit when it is not given.
Deadline optionalSeconds(ULONG argc, PRXSTRING argv, ULONG position) {
  if (argc <= position || argOmitted(argv[position])) return noDeadline();
  return deadlineInSeconds(argSeconds(argv[position]));
}

// A look-up's outcome as the result: the text, or its result number.
APIRET lookupResult(PRXSTRING result, LookupOutcome outcome, const char* text) {
  switch (outcome) {
    case LookupOutcome::kFound:
      return setResult(result, text);
    case LookupOutcome::kNotFound:
      return setResultNumber(result, kHostNotFound);
    case LookupOutcome::kTimedOut:
      return setResultNumber(result, kConnectionTimeout);
    case LookupOutcome::kNoThread:
      break;
  }
  return setResultNumber(result, kNoResources);
}

APIRET notAnAddress(PRXSTRING result) {
  noteLastError("Not an IPv4 or IPv6 address.");
  return setResultNumber(result, kBadAddress);
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpResolve(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 2) return usage("Parameters required are <Hostname>[,<seconds>].\n\r");
  const char* name = argText(argv[0]);
  const Deadline deadline = optionalSeconds(argc, argv, 1);
  // As RxIpConnect reads a host text: digits and full stops, or a colon, make an address,
  // which comes back in its usual form and is never looked up.
  if (*name != '\0' && (ipIsDottedAddress(name) || std::strchr(name, ':') != nullptr)) {
    SocketAddress address;
    if (!parseAddressLiteral(name, &address)) return notAnAddress(result);
    char text[INET6_ADDRSTRLEN];
    const void* host = address.family() == AF_INET ? static_cast<const void*>(&address.v4().sin_addr)
                                                   : static_cast<const void*>(&address.v6().sin6_addr);
    ::inet_ntop(address.family(), host, text, sizeof text);
    return setResult(result, text);
  }
  char text[kLookupTextRoom];
  return lookupResult(result, lookupAddresses(name, text, deadline), text);
}

TALVEXON_EXPORT APIRET RxIpHostByAddress(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 2) return usage("Parameters required are <address>[,<seconds>].\n\r");
  SocketAddress address;
  if (!parseAddressLiteral(argText(argv[0]), &address)) return notAnAddress(result);
  char text[kLookupTextRoom];
  return lookupResult(result, lookupName(address, text, optionalSeconds(argc, argv, 1)), text);
}
