#pragma once

#include <cstdint>

#include "net/socket_address.h"

// A TCP socket listening on every local IPv4 address, on a port the stack picks (backlog 1):
// the socket, or -35 (not created), -30 (bind failed), -31 (listen failed).
std::int32_t ipListenSocket();

// The same on one local address of either family (its port is ignored).
std::int32_t ipListenSocketOn(const SocketAddress& local);
