// Guards for OpenSSL's objects: each is freed when its guard goes, on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

// Ties OpenSSL types to the calls that release them, so that a unique_ptr can own each object.
// SSL, SSL_CTX and SSL_SESSION are reference counted: their guards give up one reference, and the
// object lives on while another holder remains.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
// Frees this one BIO, not a chain linked behind it.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BioMethodFree {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};
// Frees the entries as well as the stack.
struct X509InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * items) const { sk_X509_INFO_pop_free(items, X509_INFO_free); }
};

using SslGuard = std::unique_ptr<SSL, SslFree>;
using SslContextGuard = std::unique_ptr<SSL_CTX, SslContextFree>;
using SessionGuard = std::unique_ptr<SSL_SESSION, SessionFree>;
using BioGuard = std::unique_ptr<BIO, BioFree>;
using BioMethodGuard = std::unique_ptr<BIO_METHOD, BioMethodFree>;
using X509InfoStackGuard = std::unique_ptr<STACK_OF(X509_INFO), X509InfoStackFree>;
