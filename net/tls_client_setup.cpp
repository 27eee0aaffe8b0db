#include "net/tls_client_setup.h"

#include <dirent.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

bool endsWith(const char* text, const char* tail) {
  const std::size_t length = std::strlen(text);
  const std::size_t tailLength = std::strlen(tail);
  return length >= tailLength && ::strcasecmp(text + length - tailLength, tail) == 0;
}

// A folder of authorities: looked up by hash name as OpenSSL does, and every PEM file in it
// loaded as well, so that a folder nobody has run `openssl rehash` on works too. True when
// at least one authority was found.
bool loadTrustFolder(SSL_CTX* context, const char* folder) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  bool hashed = SSL_CTX_load_verify_dir(context, folder) == 1;
  int loaded = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (!endsWith(entry->d_name, ".pem") && !endsWith(entry->d_name, ".crt")) continue;
      char path[4096];
      if (std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) >= static_cast<int>(sizeof path)) continue;
      if (X509_STORE_load_file(store, path) == 1) ++loaded;
    }
    ::closedir(dir);
  }
  // A hash-named lookup finds its files only at the handshake: a folder counts as usable
  // once it could be read.
  return loaded > 0 || hashed;
}

bool loadTrust(SSL_CTX* context, const char* trust) {
  if (*trust == '\0') return SSL_CTX_set_default_verify_paths(context) == 1;
  struct stat status;
  if (::stat(trust, &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return loadTrustFolder(context, trust);
  return SSL_CTX_load_verify_file(context, trust) == 1;
}

}  // namespace

bool trustIsNoVerify(const char* trust) { return ::strcasecmp(trust, kNoVerifyWord) == 0; }

SSL_CTX* newClientContext(const char* trust, bool verify, bool* unusableTrust) {
  *unusableTrust = false;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // No SSL_OP_IGNORE_UNEXPECTED_EOF: an end of stream without the close alert is a failure,
  // since anyone on the path can forge a TCP close to cut a file short.
  // Sends go one record at a time, and a record that had to wait is sent again from a copy.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(context, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  if (verify && !loadTrust(context, trust)) {
    *unusableTrust = true;
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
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
