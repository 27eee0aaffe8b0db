// Host-name lookups. A lookup cannot be interrupted, so one under a deadline runs on a
// helper thread that the caller abandons when the deadline passes: the thread finishes the
// lookup alone, then frees its own record and ends; it touches nothing else.
#pragma once

#include <netinet/in.h>

#include "platform/deadline.h"

enum class LookupOutcome { kFound, kNotFound, kTimedOut, kNoThread };

// The name's first IPv4 address. Without a deadline the lookup runs on the caller's thread.
LookupOutcome lookupHost(const char* name, in_addr* address, const Deadline& deadline);
