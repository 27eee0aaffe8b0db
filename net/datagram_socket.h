// UDP sockets: opening one bound to a port, sending one datagram to a host, and receiving one
// with its sender (kept for RxIpPeerName).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"

// The largest datagram sent: what one IPv4 UDP datagram holds.
inline constexpr std::size_t kMaxDatagram = 65507;

// A UDP socket bound to `port` (0: one the stack picks) on the address a literal names, or on
// every IPv4 and IPv6 address when the text is empty: the socket (blocking, as the script's
// sockets are), or -21 (not a literal), -35 (not created), -30 (bind failed).
std::int32_t udpOpen(const char* addressText, std::uint16_t port);

// Sends `bytes` as one datagram to host:port (a literal, or a name looked up): the bytes sent,
// or -26 (not a UDP socket), -29 (too large, nothing sent), -62 (no such host), -21 (the
// host's family cannot be reached from the socket's), -75 (the send failed).
std::int64_t sendDatagram(int socket, const char* host, std::uint16_t port, const char* bytes, std::size_t length);

// Waits until the deadline for one datagram and copies it into `buffer` (a longer one is cut
// to `room` bytes): the bytes kept, or -26 (not a UDP socket), -55 (none came in time), -70
// (the receive failed). The sender is kept for the socket.
std::int64_t receiveDatagram(int socket, char* buffer, std::size_t room, const Deadline& deadline);
