// Connections to a host: addresses read, names looked up, the connect under a deadline.
#include "net/host_connection.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/name_lookup.h"
#include "net/proxy_connect.h"
#include "net/proxy_settings.h"
#include "net/socket_address.h"
#include "net/socket_registry.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

// Turns a host text into a socket address and opens a TCP connection to it, directly or through a
// proxy. The text's characters decide its path: digits and dots must parse as IPv4, a colon means
// IPv6, and the rest is looked up as a name. ipConnectHost asks for the proxy settings first, then
// resolves and connects either to the target or to the proxy, which is told the target in a
// handshake. Both paths end by resetting the socket's registry entry and noting the target host.
// An empty text counts as dotted here and then fails to parse, so it is never looked up.
int ipIsDottedAddress(const char* host) {
  for (; *host != '\0'; ++host) {
    if (!((*host >= '0' && *host <= '9') || *host == '.')) return 0;
  }
  return 1;
}

// Accepts exactly four decimal parts of 0 to 255. Leading zeros do not mean octal: 010 is 10. The
// address is written only on success.
bool parseDottedAddress(const char* text, in_addr* address) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    if (*text < '0' || *text > '9') return false;
    unsigned number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      number = number * 10 + static_cast<unsigned>(*text - '0');
      // Tested after each digit, so a long run of digits cannot overflow the number.
      if (number > 255) return false;
    }
    value = value << 8 | number;
  }
  if (*text != '\0') return false;
  address->s_addr = htonl(value);
  return true;
}

bool parseIpv6Literal(const char* text, in6_addr* address) {
  char bare[64];
  const std::size_t length = std::strlen(text);
  if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
    // The text between the brackets needs one byte more for its NUL, so 64 characters are already
    // too many.
    if (length - 2 >= sizeof bare) return false;
    std::memcpy(bare, text + 1, length - 2);
    bare[length - 2] = '\0';
    text = bare;
  }
  return std::strchr(text, ':') != nullptr && ::inet_pton(AF_INET6, text, address) == 1;
}

// Takes literals only and never looks up a name; the port is left at 0 for the caller to set.
bool parseAddressLiteral(const char* text, SocketAddress* address) {
  in_addr v4{};
  in6_addr v6{};
  if (parseDottedAddress(text, &v4)) {
    *address = ipv4Address(v4, 0);
  } else if (parseIpv6Literal(text, &v6)) {
    *address = ipv6Address(v6, 0);
  } else {
    return false;
  }
  return true;
}

// Works on the 32-bit value, before a cast to 16 bits could turn 65536 into 0.
bool portAllowed(std::int32_t port) { return port > 0 && port <= 65535; }

// The deadline matters only for a name; literals are settled without waiting.
std::int32_t hostAddress(const char* host, std::uint16_t port, const Deadline& deadline, SocketAddress* target) {
  in_addr v4{};
  in6_addr v6{};
  if (ipIsDottedAddress(host)) {
    if (!parseDottedAddress(host, &v4)) {
      noteLastError("Not an IPv4 address.");
      return kHostNotFound;
    }
    *target = ipv4Address(v4, port);
  } else if (std::strchr(host, ':') != nullptr) {
    // A colon only stands in an IPv6 literal: such a text is never looked up by name.
    if (!parseIpv6Literal(host, &v6)) {
      noteLastError("Not an IPv6 address.");
      return kHostNotFound;
    }
    *target = ipv6Address(v6, port);
  } else {
    switch (lookupHost(host, target, deadline)) {
      case LookupOutcome::kFound:
        // The lookup is not given the port, so it is filled in afterwards.
        setPort(*target, port);
        break;
      case LookupOutcome::kNotFound:
        return kHostNotFound;
      case LookupOutcome::kTimedOut:
        return kConnectionTimeout;
      case LookupOutcome::kNoThread:
        return kNoResources;
    }
  }
  return kSuccess;
}

namespace {

// A connection to host:port through the proxy: the socket, or 0 (the target not found),
// kProxyFailed, kConnectionTimeout, kNoResources.
std::int32_t connectThroughProxy(const char* host, std::int32_t port, const ProxySettings& proxy,
                                 const Deadline& deadline) {
  SocketAddress proxyAddress;
  switch (const std::int32_t found = hostAddress(proxy.host, proxy.port, deadline, &proxyAddress)) {
    case kSuccess:
      break;
    case kHostNotFound:
      // Reported as a proxy failure, so that it is not mistaken for a target that was not found.
      noteLastError("The proxy's host was not found.");
      return kProxyFailed;
    default:
      return found;
  }
  SocketGuard connection(tcpip::socket(proxyAddress.family(), SOCK_STREAM, 0));
  if (connection.socket <= 0) return 0;
  // Without a limit an ordinary connect waits as long as the system does; otherwise connectBy
  // stops at the deadline.
  const Io connected =
      deadline.unlimited
          ? (tcpip::connect(connection.socket, proxyAddress.raw(), proxyAddress.length) < 0 ? Io::kFailed : Io::kDone)
          : tcpip::connectBy(connection.socket, proxyAddress.raw(), proxyAddress.length, deadline);
  if (connected == Io::kTimedOut) return kConnectionTimeout;
  if (connected != Io::kDone) {
    char reason[200];
    // The earlier error text is copied into a separate buffer before noteLastError sets the new
    // one; a long text is cut to 199 characters.
    std::snprintf(reason, sizeof reason, "The proxy cannot be reached: %s", lastErrorText());
    noteLastError(reason);
    return kProxyFailed;
  }
  switch (const std::int32_t asked =
              proxyHandshake(connection.socket, proxy, host, static_cast<std::uint16_t>(port), deadline)) {
    case kSuccess:
      break;
    // Here it is the target that was not found, which the caller sees as 0, just as on the direct
    // path.
    case kHostNotFound:
      return 0;
    default:
      return asked;
  }
  // Forgetting comes first: descriptor numbers are reused, and doing it later would drop the host
  // and the proxied mark set below.
  registryForget(connection.socket);
  // The target's name is kept, not the proxy's, because the target is the peer at the far end.
  registryRememberHost(connection.socket, host);
  registrySetProxied(connection.socket);
  return connection.release();
}

}  // namespace

// Returns the socket, 0 when the host is not found or the connect fails, or a result code. The
// port must already be in range: the cast below keeps 16 bits, so 65616 would become 80.
std::int32_t ipConnectHost(const char* host, std::int32_t port, const Deadline& deadline) {
  ProxySettings proxy;
  if (const std::int32_t read = proxyFor(host, &proxy); read != kSuccess) return read;
  // The target is not resolved on this path; its text goes to the proxy handshake as given.
  if (proxy.kind != ProxyKind::kNone) return connectThroughProxy(host, port, proxy, deadline);
  SocketAddress target;
  switch (const std::int32_t found = hostAddress(host, static_cast<std::uint16_t>(port), deadline, &target)) {
    case kSuccess:
      break;
    case kHostNotFound:
      return 0;
    default:
      return found;
  }

  SocketGuard connection(tcpip::socket(target.family(), SOCK_STREAM, 0));
  if (connection.socket <= 0) return 0;
  if (deadline.unlimited) {
    if (tcpip::connect(connection.socket, target.raw(), target.length) < 0) return 0;
  } else {
    // The same deadline covers lookup and connect, so time spent on the name is not granted again.
    const Io connected = tcpip::connectBy(connection.socket, target.raw(), target.length, deadline);
    if (connected == Io::kTimedOut) return kConnectionTimeout;
    if (connected != Io::kDone) return 0;
  }
  // A new socket starts plain; its host text names the peer a later TLS handshake checks.
  registryForget(connection.socket);
  registryRememberHost(connection.socket, host);
  // Only a finished connection leaves the guard; every earlier return leaves the socket with it.
  return connection.release();
}
