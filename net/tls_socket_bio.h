// The transport under a TLS stream: the socket, read and written without blocking.
#pragma once

#include <openssl/bio.h>

#include <cstddef>

// A BIO over `socket` for OpenSSL's record layer. Every receive and send is non-blocking
// (MSG_DONTWAIT), so the socket keeps its own flags, and every send carries MSG_NOSIGNAL:
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the
// peer has reset, and a process-wide signal mask would be the interpreter's business, not
// ours. The BIO never closes the socket. Null when out of memory.
BIO* newSocketBio(int socket);

// Lets the BIO gather the records written to it, up to `capacity` bytes, and send them in
// one go when full or flushed (BIO_flush): a bulk send then costs one system call for
// several records. The buffer is made here, once, and freed with the BIO. False when out of
// memory (the BIO then sends each record as it comes).
bool gatherSocketBioWrites(BIO* bio, std::size_t capacity);
