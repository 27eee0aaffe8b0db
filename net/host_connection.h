#pragma once

#include <cstdint>

// 1 when every character is a decimal digit or a full stop (also for an empty text).
int ipIsDottedAddress(const char* host);

// A stream socket connected to host:port (only the low 16 bits of the port count), or 0.
// Dotted texts are converted, anything else is looked up by name. Prints nothing.
std::int32_t ipConnectHost(const char* host, std::int32_t port);

// Longest host text RxIpConnect takes.
inline constexpr std::size_t kMaxHostText = 299;
