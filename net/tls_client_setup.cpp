// The TLS client context: trust, verification and the peer name to check.
#include "net/tls_client_setup.h"

#include <openssl/x509v3.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "net/tls_guards.h"
#include "net/tls_trust.h"

bool trustIsNoVerify(const char* trust) { return ::strcasecmp(trust, kNoVerifyWord) == 0; }

SslContextGuard newClientContext(const char* trust, bool verify, bool* unusableTrust) {
  *unusableTrust = false;
  SslContextGuard guarded(SSL_CTX_new(TLS_client_method()));
  if (!guarded) return nullptr;
  SSL_CTX* context = guarded.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // No SSL_OP_IGNORE_UNEXPECTED_EOF: an end of stream without the close alert is a failure,
  // since anyone on the path can forge a TCP close to cut a file short.
  // Sends go one record at a time, and a record that had to wait is sent again from a copy.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(context, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  if (verify && !loadTrust(context, trust)) {
    *unusableTrust = true;
    return nullptr;
  }
  return guarded;
}

bool setPeerName(SSL* ssl, const char* name, bool verify) {
  char bare[256];
  const std::size_t length = std::strlen(name);
  if (length >= sizeof bare) return !verify;
  if (length >= 2 && name[0] == '[' && name[length - 1] == ']') {
    std::snprintf(bare, sizeof bare, "%.*s", static_cast<int>(length - 2), name + 1);
  } else {
    std::snprintf(bare, sizeof bare, "%s", name);
  }
  if (bare[0] == '\0') return !verify;
  X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
  // An address is never sent as the server name; it is checked against the certificate's
  // IP address entries.
  if (X509_VERIFY_PARAM_set1_ip_asc(check, bare) == 1) {
    if (!verify) X509_VERIFY_PARAM_set1_ip(check, nullptr, 0);
    return true;
  }
  if (SSL_set_tlsext_host_name(ssl, bare) != 1) return !verify;
  if (!verify) return true;
  X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(check, bare, 0) == 1;
}
