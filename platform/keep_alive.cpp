// TCP keep-alive for a scope, the socket's settings put back after.
#include "platform/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

bool readOption(int socket, int level, int name, int* value) {
  socklen_t length = sizeof *value;
  return ::getsockopt(socket, level, name, value, &length) == 0;
}

void setOption(int socket, int level, int name, int value) { ::setsockopt(socket, level, name, &value, sizeof value); }

}  // namespace

KeepAliveDuring::KeepAliveDuring(int socket) : socket_(socket) {
  const int savedErrno = errno;
  // All three reads must succeed before anything is changed. On a socket that is not TCP the TCP
  // options cannot be read, so `saved_` stays false and the destructor leaves the socket alone.
  saved_ = readOption(socket, SOL_SOCKET, SO_KEEPALIVE, &enabled_) &&
           readOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle_) &&
           readOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval_);
  if (saved_) {
    setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    // Switched on last, so that the first probe is already timed by the values set above.
    setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
  }
  errno = savedErrno;
}

KeepAliveDuring::~KeepAliveDuring() {
  if (!saved_) return;
  const int savedErrno = errno;
  // The descriptor is only borrowed: it must still be open here, or a new socket that got the same
  // number would receive these settings.
  setOption(socket_, SOL_SOCKET, SO_KEEPALIVE, enabled_);
  setOption(socket_, IPPROTO_TCP, TCP_KEEPIDLE, idle_);
  setOption(socket_, IPPROTO_TCP, TCP_KEEPINTVL, interval_);
  errno = savedErrno;
}
