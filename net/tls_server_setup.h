// How a TLS server of this library is set up: its certificate and key, and the authorities
// its clients' certificates must lead to. A server that accepts thousands of clients loads
// its files once: the contexts are kept, and made again when one of their files changes.
#pragma once

#include <openssl/ssl.h>

#include "net/tls_guards.h"

// A server context for TLS 1.2 or newer with the certificate chain of `certificate` and the key
// of `key` (the certificate file when empty); with a `clientTrust` (a PEM file or folder of
// authorities, as for a client's trust), clients must present a certificate they issued. The
// context comes from those kept when none of its files changed since it was made. Null, with
// the reason noted for RxIpLastError, when a file cannot be used.
SslContextGuard serverContext(const char* certificate, const char* key, const char* clientTrust);
