// Opening and closing SFTP sessions.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "sftp/sftp_session.h"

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

// Opens a session that broke again, from what its open was given, under its old number: that
// number, or the open's failure.
std::int32_t sftpReopen(std::int32_t number, const SftpOpenRecord& record);

// Closes the session: 0, or kBadSftpSession.
std::int32_t sftpClose(std::int32_t number);
