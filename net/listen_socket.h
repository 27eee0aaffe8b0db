// Listening sockets, and what the listener calls do with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/socket_address.h"

// A TCP socket listening on every local IPv4 address, on a port the stack picks (backlog 1):
// the socket, or -35 (not created), -30 (bind failed), -31 (listen failed).
std::int32_t ipListenSocket();

// The same on one local address of either family (its port is ignored).
std::int32_t ipListenSocketOn(const SocketAddress& local);

// Accepts one connection on the listener and closes the listener: the connected socket, -40
// for a number that is no socket (nothing closed), -45 when the accept failed.
std::int32_t acceptOnce(int listener);

// The socket's local address as RxIpGetHostName shows it: "127.000.000.001-2121", or every
// IPv6 group in full with the port after a hyphen. False when the query fails.
bool localAddressText(int socket, char* text, std::size_t room);
