// Connections to a host by name or address, and the readers of address texts.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/socket_address.h"
#include "platform/deadline.h"

// 1 when every character is a decimal digit or a full stop (also for an empty text): such a
// text is taken for an address and never looked up by name.
int ipIsDottedAddress(const char* host);

// Reads a dotted address: exactly four decimal parts of at most 255 each, leading zeros
// allowed ("127.000.000.010" is 127.0.0.10). False for anything else.
bool parseDottedAddress(const char* text, in_addr* address);

// Reads an IPv6 literal, bare or in brackets ("::1", "[::1]").
bool parseIpv6Literal(const char* text, in6_addr* address);

// Reads a literal of either family: a dotted address as parseDottedAddress reads it, or an
// IPv6 literal (port 0).
bool parseAddressLiteral(const char* text, SocketAddress* address);

// True for the ports a connection can be made to: 1 to 65535.
bool portAllowed(std::int32_t port);

// The address of host:port: a literal as it is, a name looked up (IPv4 first): kSuccess, or
// kHostNotFound (the reason noted), kConnectionTimeout, kNoResources.
std::int32_t hostAddress(const char* host, std::uint16_t port, const Deadline& deadline, SocketAddress* target);

// A stream socket connected to host:port within the deadline, through the proxy that
// TALVEXON_PROXY names unless TALVEXON_NO_PROXY lists the host: the socket; 0 when no
// connection was made (no such host, not an address, refused); kConnectionTimeout when the
// deadline passed; kNoResources when the lookup could not be started; kProxyFailed (the
// proxy refused, or cannot be reached) and kProxyUnreadable (TALVEXON_PROXY cannot be read:
// no direct connection is made instead). Prints nothing.
std::int32_t ipConnectHost(const char* host, std::int32_t port, const Deadline& deadline);

// Longest host text RxIpConnect takes.
inline constexpr std::size_t kMaxHostText = 299;
