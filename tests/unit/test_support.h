// Small fixtures shared by the unit tests: loopback socket pairs and resource counts.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// A connected TCP pair on 127.0.0.1: `a` is the library's end, `b` the test's peer.
struct LoopbackPair {
  int a = -1;
  int b = -1;
  LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
    b = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~LoopbackPair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  void sendFromPeer(const std::string& bytes) const { ::send(b, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  std::string peerReceivesAvailable() const {
    std::string got;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(b, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) return got;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

inline int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

inline int threadCountNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A joined thread can still be counted for a moment while the kernel reaps it: the count is
// taken once it has stopped falling (for at most a second).
inline int threadCount() {
  int count = threadCountNow();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = threadCountNow();
    if (now == count) return count;
    count = now;
  }
  return count;
}
