// The certificate and key an end of a TLS connection presents: a server's always, a client's
// when its server asks for one.
#pragma once

#include <openssl/ssl.h>

// Puts the certificate chain of `certificateFile` (its first certificate is this end's own,
// the others the chain towards an authority) and the private key of `keyFile` (the
// certificate file itself when empty) into the context. The files must be regular files and
// are read without waiting; a key is never asked a pass phrase for, so an encrypted key cannot
// be used. False, with the reason noted for RxIpLastError, when a file cannot be read, holds
// no certificate or no key, the key is not the certificate's, or the certificate has expired.
// Nothing of a file's contents is ever written anywhere.
bool useIdentity(SSL_CTX* context, const char* certificateFile, const char* keyFile);
