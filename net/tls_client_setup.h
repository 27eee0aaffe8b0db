// How a TLS client of this library is set up: which authorities it trusts and which name the
// peer's certificate must carry. The checks themselves are OpenSSL's.
#pragma once

#include <openssl/ssl.h>

#include "net/tls_guards.h"

// The trust word that turns every certificate check off (any case). Unsafe: anyone between
// the two ends can read and change the connection.
inline constexpr const char* kNoVerifyWord = "NOVERIFY";

// True when `trust` is the word that turns the checks off.
bool trustIsNoVerify(const char* trust);

// A client context for TLS 1.2 or newer. With `verify` the peer's certificate chain must lead
// to an authority of `trust`: an empty text means the system's trusted authorities, else the
// path of a PEM file of authorities, or of a folder of them (files named as `openssl rehash`
// names them, and any *.pem or *.crt file in it). Null when out of memory or when a trust
// file or folder gives no authority at all (`*unusableTrust` then true).
SslContextGuard newClientContext(const char* trust, bool verify, bool* unusableTrust);

// Sets the name the peer's certificate must be issued for: an IPv4 or IPv6 literal (brackets
// allowed) is checked as an address and not sent, a host name is checked as a name and sent
// as the server name (SNI). Without `verify` the name is only sent. False when the name
// cannot be used (empty, or too long to send) while it must be checked.
bool setPeerName(SSL* ssl, const char* name, bool verify);
