// A socket's receive low-water mark and the bytes waiting in its receive queue: a wait for
// more than what was already seen raises the mark, so that poll wakes only for new bytes.
#pragma once

#include <cstddef>

// Sets the mark: poll reports the socket readable once `mark` bytes are there (or the peer
// has ended). False when the socket refused it.
bool setReceiveMark(int socket, int mark);

// The bytes in the socket's receive queue, or -1.
int bytesWaiting(int socket);

// Raises the mark above the bytes seen for the scope, and puts it back to 1 on leaving when
// it was raised.
struct ReceiveMarkScope {
  int socket;
  bool raised = false;
  explicit ReceiveMarkScope(int s) : socket(s) {}
  ReceiveMarkScope(const ReceiveMarkScope&) = delete;
  ReceiveMarkScope& operator=(const ReceiveMarkScope&) = delete;
  void wantMoreThan(std::size_t seen) { raised = setReceiveMark(socket, static_cast<int>(seen) + 1) || raised; }
  ~ReceiveMarkScope() {
    if (raised) setReceiveMark(socket, 1);
  }
};
