// The authorities an end of a TLS connection checks its peer's certificate against.
#pragma once

#include <openssl/ssl.h>

// Loads `trust` into the context's store: an empty text means the system's trusted
// authorities, else the path of a PEM file of authorities, or of a folder of them (files named
// as `openssl rehash` names them, and any *.pem or *.crt file in it). Only regular files are
// read, without waiting. False when the file or folder gives no authority at all.
bool loadTrust(SSL_CTX* context, const char* trust);
