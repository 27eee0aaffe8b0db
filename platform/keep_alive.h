// TCP keep-alive on a connection for a scope: probes run while a transfer leaves the control
// connection silent, so that routers and firewalls that drop idle connections keep it; the
// socket's own settings come back when the scope ends.
#pragma once

// Seconds of silence before the first probe, and between probes.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 30;

class KeepAliveDuring {
 public:
  explicit KeepAliveDuring(int socket);
  KeepAliveDuring(const KeepAliveDuring&) = delete;
  KeepAliveDuring& operator=(const KeepAliveDuring&) = delete;
  ~KeepAliveDuring();

 private:
  int socket_;
  bool saved_ = false;  // the settings were read, and are put back
  int enabled_ = 0;
  int idle_ = 0;
  int interval_ = 0;
};
