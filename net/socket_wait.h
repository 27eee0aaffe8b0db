// Waiting on many of the script's sockets at once (RxIpWait).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/deadline.h"

// Waits until at least one of the sockets is ready or the deadline passes, and sets
// `ready[i]` for each one that is. A connected socket is ready when its next line read will
// not wait: a whole line is held (in the kernel, or decrypted by its TLS stream), or more
// than a line's look-ahead has come, or the peer closed, or the connection failed. A
// listening socket is ready when a client waits to be accepted. Gives 0, -55 when none was
// ready in time, -25 (nothing waited for) when a number is not an open socket, -50 when
// memory ran out.
std::int32_t waitForSockets(const int* sockets, std::size_t count, const Deadline& deadline, bool* ready);
