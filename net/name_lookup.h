// Host-name lookups. A lookup cannot be interrupted, so one under a deadline runs on a
// helper thread that the caller abandons when the deadline passes: the thread finishes the
// lookup alone, then frees its own record and ends; it touches nothing else.
#pragma once

#include "net/socket_address.h"
#include "platform/deadline.h"

enum class LookupOutcome { kFound, kNotFound, kTimedOut, kNoThread };

// The name's first IPv4 address, or its first IPv6 address when it has no IPv4 one (port 0).
// Without a deadline the lookup runs on the caller's thread.
LookupOutcome lookupHost(const char* name, SocketAddress* address, const Deadline& deadline);
