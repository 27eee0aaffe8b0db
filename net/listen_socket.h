#pragma once

#include <netinet/in.h>

#include <cstdint>

// A TCP socket listening on every local address, on a port the stack picks (backlog 1):
// the socket, or -35 (not created), -30 (bind failed), -31 (listen failed).
std::int32_t ipListenSocket();

// The local address and port of a socket (cleared first): false when the query fails.
bool ipLocalAddress(int socket, sockaddr_in& address);
