// The socket options by name: a table of level, option and range, read and set through
// getsockopt and setsockopt.
#include "platform/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

namespace {

enum class Form { kInteger, kLinger, kHops };

struct OptionEntry {
  const char* name;
  int level;
  int option;
  std::int64_t lowest;
  std::int64_t highest;
  Form form;
  bool streamOnly;  // a TCP option: a datagram socket has none
};

// The ranges are the kernel's own where it has one (TCP_KEEPIDLE and TCP_KEEPINTVL up to
// 32767 seconds, TCP_KEEPCNT up to 127); buffer sizes are capped by the kernel's maximum,
// and read back as the kernel keeps them (doubled).
constexpr OptionEntry kOptions[] = {
    {"KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 0, 1, Form::kInteger, false},
    {"KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 1, 32767, Form::kInteger, true},
    {"KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 1, 32767, Form::kInteger, true},
    {"KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 1, 127, Form::kInteger, true},
    {"NODELAY", IPPROTO_TCP, TCP_NODELAY, 0, 1, Form::kInteger, true},
    {"LINGER", SOL_SOCKET, SO_LINGER, -1, 65535, Form::kLinger, false},
    {"RCVBUF", SOL_SOCKET, SO_RCVBUF, 1, 1073741823, Form::kInteger, false},
    {"SNDBUF", SOL_SOCKET, SO_SNDBUF, 1, 1073741823, Form::kInteger, false},
    {"REUSEADDR", SOL_SOCKET, SO_REUSEADDR, 0, 1, Form::kInteger, false},
    {"BROADCAST", SOL_SOCKET, SO_BROADCAST, 0, 1, Form::kInteger, false},
    {"TTL", IPPROTO_IP, IP_TTL, 1, 255, Form::kHops, false},
};

const OptionEntry* findOption(const char* name) {
  for (const OptionEntry& entry : kOptions) {
    if (::strcasecmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

int familyOf(int socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? local.ss_family : AF_UNSPEC;
}

// The option looked up and checked against the socket: kSuccess and `entry`, or a failure.
std::int32_t optionFor(int socket, const char* name, const OptionEntry** entry) {
  if (socket <= 0 || !isSocket(socket)) {
    noteLastError("Socket number is not an open socket.");
    return kBadSocket;
  }
  *entry = findOption(name);
  if (*entry == nullptr) {
    noteLastError(
        "Not a socket option: KEEPALIVE, KEEPIDLE, KEEPINTVL, KEEPCNT, NODELAY, LINGER, RCVBUF, SNDBUF, "
        "REUSEADDR, BROADCAST or TTL.");
    return kUnknownSocketOption;
  }
  if ((*entry)->streamOnly && isDatagramSocket(socket)) {
    noteLastError("A TCP option, and the socket is a UDP socket.");
    return kWrongSocketKind;
  }
  return kSuccess;
}

// An IPv6 socket keeps its hop limit under its own option.
void hopsOption(int socket, int* level, int* option) {
  if (familyOf(socket) == AF_INET6) {
    *level = IPPROTO_IPV6;
    *option = IPV6_UNICAST_HOPS;
  }
}

}  // namespace

bool isDatagramSocket(int socket) {
  // Asked before a call's own work: errno stays as it was for that work's reasons.
  const int savedErrno = errno;
  int type = 0;
  socklen_t length = sizeof type;
  const bool datagram = ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
  errno = savedErrno;
  return datagram;
}

std::int32_t readSocketOption(int socket, const char* name, std::int64_t* value) {
  const OptionEntry* entry = nullptr;
  if (const std::int32_t found = optionFor(socket, name, &entry); found != kSuccess) return found;
  int level = entry->level;
  int option = entry->option;
  if (entry->form == Form::kHops) hopsOption(socket, &level, &option);
  if (entry->form == Form::kLinger) {
    linger setting{};
    socklen_t length = sizeof setting;
    if (::getsockopt(socket, level, option, &setting, &length) != 0) {
      noteSystemError(errno);
      return kBadSocket;
    }
    *value = setting.l_onoff != 0 ? setting.l_linger : -1;
    return kSuccess;
  }
  int setting = 0;
  socklen_t length = sizeof setting;
  if (::getsockopt(socket, level, option, &setting, &length) != 0) {
    noteSystemError(errno);
    return kBadSocket;
  }
  *value = setting;
  return kSuccess;
}

std::int32_t writeSocketOption(int socket, const char* name, std::int64_t value) {
  const OptionEntry* entry = nullptr;
  if (const std::int32_t found = optionFor(socket, name, &entry); found != kSuccess) return found;
  if (value < entry->lowest || value > entry->highest) {
    noteLastError("The value is out of the option's range.");
    return kSocketOptionOutOfRange;
  }
  int level = entry->level;
  int option = entry->option;
  if (entry->form == Form::kHops) hopsOption(socket, &level, &option);
  int failed = 0;
  if (entry->form == Form::kLinger) {
    const linger setting{value >= 0 ? 1 : 0, value >= 0 ? static_cast<int>(value) : 0};
    failed = ::setsockopt(socket, level, option, &setting, sizeof setting);
  } else {
    const int setting = static_cast<int>(value);
    failed = ::setsockopt(socket, level, option, &setting, sizeof setting);
  }
  if (failed != 0) {
    const int error = errno;
    noteSystemError(error);
    return error == EINVAL ? kSocketOptionOutOfRange : kBadSocket;
  }
  return kSuccess;
}
