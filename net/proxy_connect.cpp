// SOCKS5 (RFC 1928, with the user and password of RFC 1929) and HTTP CONNECT.
#include "net/proxy_connect.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "net/connection.h"
#include "net/host_connection.h"
#include "net/socket_address.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

namespace {

std::int32_t refused(const char* reason) {
  char text[300];
  std::snprintf(text, sizeof text, "The proxy refused: %s", reason);
  noteLastError(text);
  return kProxyFailed;
}

std::int32_t fromIo(Io outcome, const char* step) {
  if (outcome == Io::kTimedOut) return kConnectionTimeout;
  char text[120];
  std::snprintf(text, sizeof text, "the connection ended during %s.", step);
  return refused(text);
}

// Exactly `length` bytes: never more, so that the target's first bytes stay in the socket.
Io receiveExactly(int socket, unsigned char* into, std::size_t length, const Deadline& deadline) {
  while (length > 0) {
    std::size_t got = 0;
    const Io step = tcpip::recvBy(socket, into, length, 0, deadline, &got);
    if (step != Io::kDone) return step;
    into += got;
    length -= got;
  }
  return Io::kDone;
}

Io sendBytes(int socket, const void* bytes, std::size_t length, const Deadline& deadline) {
  Connection connection = plainConnection(socket);
  return sendAll(connection, bytes, length, deadline);
}

const char* socksReason(unsigned char code) {
  static const char* const kReasons[] = {"succeeded",
                                         "general SOCKS server failure",
                                         "connection not allowed by ruleset",
                                         "network unreachable",
                                         "host unreachable",
                                         "connection refused",
                                         "TTL expired",
                                         "command not supported",
                                         "address type not supported"};
  return code < sizeof kReasons / sizeof kReasons[0] ? kReasons[code] : "an unknown SOCKS reply";
}

std::int32_t socksLogin(int socket, const ProxySettings& proxy, const Deadline& deadline) {
  const unsigned char offer[] = {5, 2, 0, 2};  // no authentication, user and password
  const unsigned char offerPlain[] = {5, 1, 0};
  const Io offered = proxy.credentials ? sendBytes(socket, offer, sizeof offer, deadline)
                                       : sendBytes(socket, offerPlain, sizeof offerPlain, deadline);
  if (offered != Io::kDone) return fromIo(offered, "the SOCKS greeting");
  unsigned char chosen[2];
  if (const Io got = receiveExactly(socket, chosen, 2, deadline); got != Io::kDone)
    return fromIo(got, "the SOCKS greeting");
  if (chosen[0] != 5) return refused("its answer is not SOCKS5.");
  if (chosen[1] == 0) return kSuccess;
  if (chosen[1] != 2 || !proxy.credentials) {
    return refused(proxy.credentials ? "no offered authentication method was accepted."
                                     : "it asks for a user and password (none given).");
  }
  // The sub-negotiation: version 1, the user, the password (each at most 255 bytes).
  const std::size_t userLength = std::strlen(proxy.user);
  const std::size_t passwordLength = std::strlen(proxy.password);
  if (userLength > 255 || passwordLength > 255) return refused("the user or password is too long for SOCKS5.");
  unsigned char login[3 + 255 + 255];
  std::size_t at = 0;
  login[at++] = 1;
  login[at++] = static_cast<unsigned char>(userLength);
  std::memcpy(login + at, proxy.user, userLength);
  at += userLength;
  login[at++] = static_cast<unsigned char>(passwordLength);
  std::memcpy(login + at, proxy.password, passwordLength);
  at += passwordLength;
  const Io sent = sendBytes(socket, login, at, deadline);
  std::memset(login, 0, sizeof login);
  if (sent != Io::kDone) return fromIo(sent, "the SOCKS login");
  unsigned char status[2];
  if (const Io got = receiveExactly(socket, status, 2, deadline); got != Io::kDone)
    return fromIo(got, "the SOCKS login");
  if (status[1] != 0) return refused("the user and password were not accepted.");
  return kSuccess;
}

std::int32_t socksConnect(int socket, const ProxySettings& proxy, const char* host, std::uint16_t port,
                          const Deadline& deadline) {
  if (const std::int32_t login = socksLogin(socket, proxy, deadline); login != kSuccess) return login;
  unsigned char request[4 + 1 + 255 + 2] = {5, 1, 0};
  std::size_t at = 3;
  SocketAddress target;
  const bool literal = parseAddressLiteral(host, &target);
  if (proxy.kind == ProxyKind::kSocks5h && !literal) {
    const std::size_t length = std::strlen(host);
    if (length > 255) return refused("the host name is too long for SOCKS5.");
    request[at++] = 3;
    request[at++] = static_cast<unsigned char>(length);
    std::memcpy(request + at, host, length);
    at += length;
  } else {
    if (!literal) {
      // socks5://: the name is looked up here.
      if (const std::int32_t found = hostAddress(host, port, deadline, &target); found != kSuccess) return found;
    }
    if (target.family() == AF_INET) {
      request[at++] = 1;
      std::memcpy(request + at, &target.v4().sin_addr, 4);
      at += 4;
    } else {
      request[at++] = 4;
      std::memcpy(request + at, &target.v6().sin6_addr, 16);
      at += 16;
    }
  }
  request[at++] = static_cast<unsigned char>(port >> 8);
  request[at++] = static_cast<unsigned char>(port & 0xff);
  if (const Io sent = sendBytes(socket, request, at, deadline); sent != Io::kDone)
    return fromIo(sent, "the SOCKS request");
  unsigned char reply[4];
  if (const Io got = receiveExactly(socket, reply, 4, deadline); got != Io::kDone)
    return fromIo(got, "the SOCKS reply");
  if (reply[0] != 5) return refused("its reply is not SOCKS5.");
  if (reply[1] != 0) return refused(socksReason(reply[1]));
  // The address the proxy bound, read and dropped, so that the target's bytes come next.
  std::size_t rest = 0;
  unsigned char bound[255 + 2];
  if (reply[3] == 1) {
    rest = 4 + 2;
  } else if (reply[3] == 4) {
    rest = 16 + 2;
  } else if (reply[3] == 3) {
    unsigned char length = 0;
    if (const Io got = receiveExactly(socket, &length, 1, deadline); got != Io::kDone)
      return fromIo(got, "the SOCKS reply");
    rest = static_cast<std::size_t>(length) + 2;
  } else {
    return refused("its reply names an unknown address type.");
  }
  if (const Io got = receiveExactly(socket, bound, rest, deadline); got != Io::kDone)
    return fromIo(got, "the SOCKS reply");
  return kSuccess;
}

// The end of an HTTP header: the bytes up to and including the empty line.
std::size_t headerLength(const char* bytes, std::size_t length) {
  for (std::size_t i = 3; i < length; ++i) {
    if (bytes[i] == '\n' && bytes[i - 1] == '\r' && bytes[i - 2] == '\n' && bytes[i - 3] == '\r') return i + 1;
  }
  return 0;
}

std::int32_t httpConnect(int socket, const ProxySettings& proxy, const char* host, std::uint16_t port,
                         const Deadline& deadline) {
  // An IPv6 literal goes in brackets.
  char authority[300];
  const bool bareIpv6 = std::strchr(host, ':') != nullptr && host[0] != '[';
  std::snprintf(authority, sizeof authority, bareIpv6 ? "[%s]:%u" : "%s:%u", host, static_cast<unsigned>(port));
  char request[1400];
  int length = std::snprintf(request, sizeof request, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n", authority, authority);
  if (proxy.credentials) {
    char pair[520];
    const int pairLength = std::snprintf(pair, sizeof pair, "%s:%s", proxy.user, proxy.password);
    unsigned char encoded[700];
    EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(pair), pairLength);
    length += std::snprintf(request + length, sizeof request - static_cast<std::size_t>(length),
                            "Proxy-Authorization: Basic %s\r\n", reinterpret_cast<const char*>(encoded));
    std::memset(pair, 0, sizeof pair);
    std::memset(encoded, 0, sizeof encoded);
  }
  length += std::snprintf(request + length, sizeof request - static_cast<std::size_t>(length), "\r\n");
  const Io sent = sendBytes(socket, request, static_cast<std::size_t>(length), deadline);
  std::memset(request, 0, sizeof request);
  if (sent != Io::kDone) return fromIo(sent, "the CONNECT request");
  // The answer is looked at whole, then exactly it is taken.
  Connection connection = plainConnection(socket);
  char answer[8192];
  const PeekResult peek = peekWhole(connection, answer, sizeof answer, headerLength, deadline);
  if (peek.status == PeekStatus::kTimedOut) return kConnectionTimeout;
  if (peek.status != PeekStatus::kComplete) {
    return refused(peek.status == PeekStatus::kFull ? "its answer to CONNECT is not HTTP."
                                                    : "the connection ended before its answer to CONNECT.");
  }
  if (!takeBytes(connection, answer, peek.unit)) return fromIo(Io::kFailed, "the CONNECT answer");
  // The status line, printable characters only, is the reason.
  char status[200];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < peek.unit && answer[i] != '\r' && kept + 1 < sizeof status; ++i) {
    status[kept++] = answer[i] >= ' ' && answer[i] < 127 ? answer[i] : '?';
  }
  status[kept] = '\0';
  if (std::strncmp(status, "HTTP/1.", 7) != 0 || std::strlen(status) < 12) return refused("its answer is not HTTP.");
  if (std::strncmp(status + 9, "200", 3) != 0) return refused(status);
  return kSuccess;
}

}  // namespace

std::int32_t proxyHandshake(int socket, const ProxySettings& proxy, const char* host, std::uint16_t port,
                            const Deadline& deadline) {
  if (proxy.kind == ProxyKind::kHttp) return httpConnect(socket, proxy, host, port, deadline);
  return socksConnect(socket, proxy, host, port, deadline);
}
