// The proxy a connection goes through: TALVEXON_PROXY (socks5://, socks5h:// or http://, with
// an optional user and password) and TALVEXON_NO_PROXY (hosts, domain suffixes and addresses
// reached directly), read at each connect so that a script may change them.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ProxyKind { kNone, kSocks5, kSocks5h, kHttp };

// A proxy's address and credentials; the password is wiped when the record goes.
struct ProxySettings {
  ProxyKind kind = ProxyKind::kNone;
  char host[256] = {};
  std::uint16_t port = 0;
  char user[256] = {};
  char password[256] = {};
  bool credentials = false;
  ProxySettings() = default;
  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;
  ~ProxySettings();
};

// The proxy for a connection to `targetHost`: kSuccess with kind kNone (no proxy set, or the
// host is listed in TALVEXON_NO_PROXY) or the proxy; kProxyUnreadable when TALVEXON_PROXY is
// set but cannot be read (the reason, naming the variable and never its password, noted).
std::int32_t proxyFor(const char* targetHost, ProxySettings* settings);
