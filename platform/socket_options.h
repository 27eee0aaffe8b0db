// The socket options a script may read and set by name (RxIpSocketOption), each with the
// range of values it takes, and the kind of socket a descriptor is.
#pragma once

#include <cstdint>

// The result numbers of RxIpSocketOption: kSuccess and the value, or kWrongSocketKind (a TCP
// option on a datagram socket), kUnknownSocketOption, kSocketOptionOutOfRange, kBadSocket.
// A failure changes nothing.
std::int32_t readSocketOption(int socket, const char* name, std::int64_t* value);
std::int32_t writeSocketOption(int socket, const char* name, std::int64_t value);

// True when the descriptor is a datagram (UDP) socket.
bool isDatagramSocket(int socket);
