// Listening sockets, and what the listener calls do with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/socket_address.h"
#include "platform/deadline.h"

// A TCP socket listening on every local IPv4 address, on a port the stack picks (backlog 1):
// the socket, or -35 (not created), -30 (bind failed), -31 (listen failed).
std::int32_t ipListenSocket();

// The same on one local address of either family (its port is ignored).
std::int32_t ipListenSocketOn(const SocketAddress& local);

// A socket of `type` (SOCK_STREAM, with SO_REUSEADDR, or SOCK_DGRAM) bound to `port` of the
// address a literal names, or of every IPv4 and IPv6 address when the text is empty: the
// socket, or -21 (not a literal of either family), -35 (not created), -30 (bind failed).
std::int32_t boundSocket(const char* addressText, std::uint16_t port, int type);

// RxIpListen: a TCP socket listening on `port` (0: one the stack picks) of the address a
// literal names, or of every IPv4 and IPv6 address when the text is empty, with
// SO_REUSEADDR and the backlog (not above 0: the system's largest). The socket, or -21 (not
// a literal of either family), -35, -30, -31 as above.
std::int32_t listenOn(const char* addressText, std::uint16_t port, std::int32_t backlog);

// True when the socket is listening.
bool isListening(int socket);

// RxIpAccept: the next connection on the listener within the deadline, the listener kept:
// the connected socket (blocking, as the script's sockets are), -40 for a number that is no
// listening socket, -55 when none came in time, -45 when the accept failed.
std::int32_t acceptWithin(int listener, const Deadline& deadline);

// Accepts one connection on the listener and closes the listener: the connected socket, -40
// for a number that is no socket (nothing closed), -45 when the accept failed.
std::int32_t acceptOnce(int listener);

// The socket's local address as RxIpGetHostName shows it: "127.000.000.001-2121", or every
// IPv6 group in full with the port after a hyphen. False when the query fails.
bool localAddressText(int socket, char* text, std::size_t room);
// The peer's address in the same form; false (the reason noted) when it has none.
bool peerAddressText(int socket, char* text, std::size_t room);
