// The transport under a TLS stream: the script's socket, read and written without blocking.
#pragma once

#include <openssl/bio.h>

// A BIO over `socket` for OpenSSL's record layer. Every receive and send is non-blocking
// (MSG_DONTWAIT), so the socket keeps its own flags, and every send carries MSG_NOSIGNAL:
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the
// peer has reset, and a process-wide signal mask would be the interpreter's business, not
// ours. The BIO never closes the socket (it is the script's). Null when out of memory.
BIO* newSocketBio(int socket);
