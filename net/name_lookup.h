// Host-name lookups. A lookup cannot be interrupted, so one under a deadline runs on a
// helper thread that the caller abandons when the deadline passes: the thread finishes the
// lookup alone, then frees its own record and ends; it touches nothing else. A lookup that
// finds nothing notes the resolver's reason for RxIpLastError.
#pragma once

#include <cstddef>

#include "net/socket_address.h"
#include "platform/deadline.h"

enum class LookupOutcome { kFound, kNotFound, kTimedOut, kNoThread };

// Room for the text of lookupAddresses and lookupName, with its NUL.
inline constexpr std::size_t kLookupTextRoom = 256;

// The name's first IPv4 address, or its first IPv6 address when it has no IPv4 one (port 0).
// Without a deadline the lookup runs on the caller's thread.
LookupOutcome lookupHost(const char* name, SocketAddress* address, const Deadline& deadline);

// Every address of the name, IPv4 ones first, as literals separated by one blank (as many
// whole ones as fit in kLookupTextRoom).
LookupOutcome lookupAddresses(const char* name, char* text, const Deadline& deadline);

// The name an address has (the reverse lookup); kNotFound when it has none.
LookupOutcome lookupName(const SocketAddress& address, char* text, const Deadline& deadline);
