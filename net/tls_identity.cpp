// Loading a certificate chain and its key from PEM files.
#include "net/tls_identity.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "net/tls_files.h"
#include "net/tls_guards.h"
#include "platform/last_error.h"

namespace {

// Loads a certificate chain and its private key into an SSL_CTX from PEM bytes held in memory.
// useIdentity reads the certificate file, installs its certificates, then takes the key from the
// same bytes or from a second file. The certificate has to go in first, because the key is checked
// against it. Every failure passes a reason to noteLastError and returns false, which can leave
// the context half filled, so the caller must then discard it.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Guard = std::unique_ptr<X509, X509Free>;
using KeyGuard = std::unique_ptr<EVP_PKEY, KeyFree>;

// Never asks for a pass phrase: OpenSSL's default would ask on the terminal.
int noPassPhrase(char*, int, int, void*) { return -1; }

// Notes why a file cannot be used: "<role> <path>: <why>".
bool refuse(const char* role, const char* path, const char* why) {
  // A long path is cut at 255 characters, which can lose the end of the reason.
  char reason[256];
  std::snprintf(reason, sizeof reason, "%s %s: %s", role, path, why);
  noteLastError(reason);
  // OpenSSL's error queue belongs to the thread: an entry left here could make a later TLS call
  // look failed.
  ERR_clear_error();
  return false;
}

bool readFile(const char* role, const char* path, FileBytes* file) {
  if (readSmallFile(path, file)) return true;
  // Saved at once, before another call can change errno.
  const int error = errno;
  if (error == EINVAL) return refuse(role, path, "not a regular file");
  if (error == EFBIG) return refuse(role, path, "too large for a PEM file");
  char text[128];
  // This strerror_r returns its text, which may lie outside the buffer, so the result is used and
  // not the array.
  return refuse(role, path, ::strerror_r(error, text, sizeof text));
}

// A read-only view of the bytes, for one pass of the PEM reader.
BioGuard bytesBio(const FileBytes& file) {
  // BIO_new_mem_buf takes an int, and a negative length would make it look for a NUL, which these
  // bytes need not have.
  if (file.length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  return BioGuard(BIO_new_mem_buf(file.bytes.get(), static_cast<int>(file.length)));
}

// The end certificate and the chain after it.
bool useCertificates(SSL_CTX* context, const char* path, const FileBytes& file) {
  const BioGuard in = bytesBio(file);
  if (!in) return refuse("certificate file", path, "out of memory");
  // The PEM reader skips blocks of other kinds, so a key may stand before the certificate in a
  // combined file.
  X509Guard own(PEM_read_bio_X509(in.get(), nullptr, noPassPhrase, nullptr));
  if (!own) return refuse("certificate file", path, "holds no PEM certificate");
  // Zero means the date could not be read, so that is refused together with a date gone by.
  if (X509_cmp_current_time(X509_get0_notAfter(own.get())) <= 0) {
    return refuse("certificate file", path, "the certificate has expired");
  }
  if (SSL_CTX_use_certificate(context, own.get()) != 1) {
    return refuse("certificate file", path, "the certificate cannot be used");
  }
  // The chain belongs to the certificate just installed, so it is emptied after that step and
  // before the others are added.
  SSL_CTX_clear_chain_certs(context);
  while (X509* next = PEM_read_bio_X509(in.get(), nullptr, noPassPhrase, nullptr)) {
    // On success the context owns the certificate; only after a failure is it still ours to free.
    if (SSL_CTX_add0_chain_cert(context, next) != 1) {
      X509_free(next);
      return refuse("certificate file", path, "a certificate of the chain cannot be used");
    }
  }
  ERR_clear_error();  // the end of the file
  return true;
}

bool useKey(SSL_CTX* context, const char* role, const char* path, const FileBytes& file) {
  // A fresh view starts at the first byte again, which matters when these bytes have already been
  // read through for certificates.
  const BioGuard in = bytesBio(file);
  if (!in) return refuse(role, path, "out of memory");
  const KeyGuard key(PEM_read_bio_PrivateKey(in.get(), nullptr, noPassPhrase, nullptr));
  if (!key) return refuse(role, path, "holds no private key that can be read without a pass phrase");
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    return refuse(role, path, "the key does not belong to the certificate");
  }
  return true;
}

}  // namespace

bool useIdentity(SSL_CTX* context, const char* certificateFile, const char* keyFile) {
  if (*certificateFile == '\0') {
    noteLastError("no certificate file was named");
    return false;
  }
  FileBytes certificates;
  if (!readFile("certificate file", certificateFile, &certificates)) return false;
  if (!useCertificates(context, certificateFile, certificates)) return false;
  if (*keyFile == '\0') return useKey(context, "certificate file", certificateFile, certificates);
  FileBytes key;
  if (!readFile("key file", keyFile, &key)) return false;
  return useKey(context, "key file", keyFile, key);
}
