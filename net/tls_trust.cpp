// Loading the authorities of a trust file or folder.
#include "net/tls_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "net/tls_files.h"
#include "net/tls_guards.h"

namespace {

bool endsWith(const char* text, const char* tail) {
  const std::size_t length = std::strlen(text);
  const std::size_t tailLength = std::strlen(tail);
  return length >= tailLength && ::strcasecmp(text + length - tailLength, tail) == 0;
}

// Closes a folder listing when it goes.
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

// A trust file, named relative to `folder` (or AT_FDCWD).
bool loadTrustFile(X509_STORE* store, int folder, const char* name) {
  const DescriptorGuard file{openRegularFile(folder, name)};
  return file.fd >= 0 && loadPemAuthorities(store, file.fd);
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

}  // namespace

bool loadTrust(SSL_CTX* context, const char* trust) {
  if (*trust == '\0') return SSL_CTX_set_default_verify_paths(context) == 1;
  struct stat status;
  if (::stat(trust, &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return loadTrustFolder(context, trust);
  return loadTrustFile(SSL_CTX_get_cert_store(context), AT_FDCWD, trust);
}
