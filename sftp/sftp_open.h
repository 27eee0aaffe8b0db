// Opening and closing SFTP sessions.
#pragma once

#include <cstdint>

#include "platform/deadline.h"

struct SftpOpenArguments {
  const char* host;
  std::int32_t port;
  const char* user;
  const char* secret;
  const char* hostKey;  // "SHA256:...", a known_hosts file, NOVERIFY, or "" (~/.ssh/known_hosts)
  TimeLimit seconds;
};

// Connects, checks the host key, logs in and starts SFTP, all within the seconds: the new
// session's number, or kConnectionTimeout, kSshConnectFailed, kSshHostKeyRejected,
// kSshLoginRefused, kSftpUnavailable, kNoResources with the reason noted.
std::int32_t sftpOpen(const SftpOpenArguments& args);

// Closes the session: 0, or kBadSftpSession.
std::int32_t sftpClose(std::int32_t number);
