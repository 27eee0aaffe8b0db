// Reading TALVEXON_PROXY and TALVEXON_NO_PROXY.
#include "net/proxy_settings.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {

std::int32_t unreadable(const char* why) {
  // The value itself is never shown: it may hold a password.
  char text[200];
  std::strcpy(text, "TALVEXON_PROXY cannot be read: ");
  std::strncat(text, why, sizeof text - std::strlen(text) - 1);
  noteLastError(text);
  return kProxyUnreadable;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies `length` characters, %XX decoded, into `into` (`room` bytes with the NUL).
bool decodeInto(const char* text, std::size_t length, char* into, std::size_t room) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= length) return false;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0' || at + 1 >= room) return false;
    into[at++] = c;
  }
  into[at] = '\0';
  return true;
}

// True when `entry` (`length` characters of TALVEXON_NO_PROXY) names the host: the same name or
// address, or a domain the host lies in ("example.com" and ".example.com" both take
// "ftp.example.com"); "*" takes every host.
bool entryTakes(const char* entry, std::size_t length, const char* host) {
  if (length == 1 && entry[0] == '*') return true;
  if (length > 0 && entry[0] == '.') {
    ++entry;
    --length;
  }
  if (length == 0) return false;
  const std::size_t hostLength = std::strlen(host);
  if (hostLength == length) return ::strncasecmp(host, entry, length) == 0;
  return hostLength > length && host[hostLength - length - 1] == '.' &&
         ::strncasecmp(host + hostLength - length, entry, length) == 0;
}

bool listedDirect(const char* host) {
  const char* list = std::getenv("TALVEXON_NO_PROXY");
  if (list == nullptr) return false;
  // An IPv6 literal in brackets is compared without them.
  char bare[300];
  std::size_t hostLength = std::strlen(host);
  if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']' && hostLength - 2 < sizeof bare) {
    std::memcpy(bare, host + 1, hostLength - 2);
    bare[hostLength - 2] = '\0';
    host = bare;
  }
  while (*list != '\0') {
    while (*list == ',' || *list == ' ' || *list == '\t') ++list;
    const char* end = list;
    while (*end != '\0' && *end != ',' && *end != ' ' && *end != '\t') ++end;
    if (end > list && entryTakes(list, static_cast<std::size_t>(end - list), host)) return true;
    list = end;
  }
  return false;
}

}  // namespace

ProxySettings::~ProxySettings() {
  // Not left in freed memory.
  volatile char* wipe = password;
  for (std::size_t i = 0; i < sizeof password; ++i) wipe[i] = '\0';
}

std::int32_t proxyFor(const char* targetHost, ProxySettings* settings) {
  settings->kind = ProxyKind::kNone;
  const char* value = std::getenv("TALVEXON_PROXY");
  if (value == nullptr || *value == '\0') return kSuccess;
  struct Scheme {
    const char* prefix;
    ProxyKind kind;
  };
  static constexpr Scheme kSchemes[] = {
      {"socks5://", ProxyKind::kSocks5}, {"socks5h://", ProxyKind::kSocks5h}, {"http://", ProxyKind::kHttp}};
  const char* rest = nullptr;
  ProxyKind kind = ProxyKind::kNone;
  for (const Scheme& scheme : kSchemes) {
    if (::strncasecmp(value, scheme.prefix, std::strlen(scheme.prefix)) == 0) {
      rest = value + std::strlen(scheme.prefix);
      kind = scheme.kind;
    }
  }
  if (rest == nullptr) return unreadable("it must begin with socks5://, socks5h:// or http://.");
  // user:password@ before the host, up to the last @.
  const char* at = std::strrchr(rest, '@');
  const char* hostStart = rest;
  if (at != nullptr) {
    const char* colon = static_cast<const char*>(std::memchr(rest, ':', static_cast<std::size_t>(at - rest)));
    if (colon == nullptr) return unreadable("the user must be followed by a colon and the password.");
    if (!decodeInto(rest, static_cast<std::size_t>(colon - rest), settings->user, sizeof settings->user) ||
        !decodeInto(colon + 1, static_cast<std::size_t>(at - colon - 1), settings->password,
                    sizeof settings->password) ||
        settings->user[0] == '\0') {
      return unreadable("the user or password is empty, too long, or badly encoded.");
    }
    settings->credentials = true;
    hostStart = at + 1;
  }
  const char* hostEnd = nullptr;
  const char* portText = nullptr;
  if (*hostStart == '[') {
    hostEnd = std::strchr(hostStart, ']');
    if (hostEnd == nullptr || hostEnd[1] != ':') return unreadable("an IPv6 proxy address needs ]:port.");
    ++hostEnd;
    portText = hostEnd + 1;
  } else {
    hostEnd = std::strchr(hostStart, ':');
    if (hostEnd == nullptr) return unreadable("the proxy's port is missing.");
    portText = hostEnd + 1;
  }
  const std::size_t hostLength = static_cast<std::size_t>(hostEnd - hostStart);
  if (hostLength == 0 || hostLength >= sizeof settings->host) return unreadable("the proxy's host is missing.");
  std::memcpy(settings->host, hostStart, hostLength);
  settings->host[hostLength] = '\0';
  long port = 0;
  const char* digit = portText;
  for (; *digit >= '0' && *digit <= '9' && port <= 65535; ++digit) port = port * 10 + (*digit - '0');
  if (digit == portText || port < 1 || port > 65535 || !(*digit == '\0' || (digit[0] == '/' && digit[1] == '\0'))) {
    return unreadable("the proxy's port is not a number from 1 to 65535.");
  }
  settings->port = static_cast<std::uint16_t>(port);
  if (listedDirect(targetHost)) return kSuccess;
  settings->kind = kind;
  return kSuccess;
}
