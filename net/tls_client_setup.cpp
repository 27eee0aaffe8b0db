// The TLS client context: trust, verification and the peer name to check.
#include "net/tls_client_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "net/tls_guards.h"

namespace {

bool endsWith(const char* text, const char* tail) {
  const std::size_t length = std::strlen(text);
  const std::size_t tailLength = std::strlen(tail);
  return length >= tailLength && ::strcasecmp(text + length - tailLength, tail) == 0;
}

// Closes a descriptor or a folder listing when it goes.
struct DescriptorGuard {
  int fd;
  explicit DescriptorGuard(int opened) : fd(opened) {}
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;
  ~DescriptorGuard() {
    if (fd >= 0) ::close(fd);
  }
};

struct FolderGuard {
  DIR* dir;
  explicit FolderGuard(DIR* opened) : dir(opened) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// The authorities (and revocation lists) of a PEM file, added to the store as OpenSSL's own
// file loader adds them: true when there was at least one and all went in.
bool loadPemAuthorities(X509_STORE* store, int fd) {
  const BioGuard in(BIO_new_fd(fd, BIO_NOCLOSE));
  if (!in) return false;
  // An empty pass phrase, as OpenSSL's loader gives: nothing is ever asked for on the terminal.
  static char noPassPhrase[] = "";
  const X509InfoStackGuard items(PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, noPassPhrase));
  if (!items) return false;
  int added = 0;
  bool failed = false;
  for (int i = 0; i < sk_X509_INFO_num(items.get()) && !failed; ++i) {
    const X509_INFO* item = sk_X509_INFO_value(items.get(), i);
    if (item->x509 != nullptr) failed = X509_STORE_add_cert(store, item->x509) != 1;
    if (!failed && item->crl != nullptr) failed = X509_STORE_add_crl(store, item->crl) != 1;
    added += (item->x509 != nullptr ? 1 : 0) + (item->crl != nullptr ? 1 : 0);
  }
  return added > 0 && !failed;
}

// A trust file, named relative to `folder` (or AT_FDCWD). Only a regular file is opened, and
// without waiting: a pipe nobody writes to or a device would hold the call past its limit, and
// before anything went to the peer. What is read is judged on the open descriptor, so a file
// swapped for something else after the first look is refused as well.
bool loadTrustFile(X509_STORE* store, int folder, const char* name) {
  struct stat status;
  if (::fstatat(folder, name, &status, 0) != 0 || !S_ISREG(status.st_mode)) return false;
  const DescriptorGuard file{::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return loadPemAuthorities(store, file.fd);
}

// A folder of authorities: looked up by hash name as OpenSSL does, and every PEM file in it
// loaded as well, so that a folder nobody has run `openssl rehash` on works too. True when
// at least one authority was found.
bool loadTrustFolder(SSL_CTX* context, const char* folder) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  bool hashed = SSL_CTX_load_verify_dir(context, folder) == 1;
  int loaded = 0;
  DescriptorGuard opened{::open(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
  const FolderGuard listing{opened.fd >= 0 ? ::fdopendir(opened.fd) : nullptr};
  if (listing.dir != nullptr) opened.fd = -1;  // the listing closes it now
  while (listing.dir != nullptr) {
    const dirent* entry = ::readdir(listing.dir);
    if (entry == nullptr) break;
    if (!endsWith(entry->d_name, ".pem") && !endsWith(entry->d_name, ".crt")) continue;
    if (loadTrustFile(store, ::dirfd(listing.dir), entry->d_name)) ++loaded;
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
  return loadTrustFile(SSL_CTX_get_cert_store(context), AT_FDCWD, trust);
}

}  // namespace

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
