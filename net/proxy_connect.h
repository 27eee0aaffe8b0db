// The proxy's part of a connect: on a socket connected to the proxy, ask it for a connection
// to the target (SOCKS5 or HTTP CONNECT), within the caller's deadline. Nothing of the
// target's bytes is taken: what follows the proxy's answer stays for the caller.
#pragma once

#include <cstdint>

#include "net/proxy_settings.h"
#include "platform/deadline.h"

// kSuccess when the proxy connected to host:port; kProxyFailed (the proxy's reason noted, never
// the password), kConnectionTimeout, kHostNotFound (socks5: the local lookup found nothing).
std::int32_t proxyHandshake(int socket, const ProxySettings& proxy, const char* host, std::uint16_t port,
                            const Deadline& deadline);
