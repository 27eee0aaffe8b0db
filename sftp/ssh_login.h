// The user's login on an SSH session whose host key was accepted.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "sftp/sftp_session.h"

// Logs `user` in with `secret`: a password, KEY:<private key file> (its passphrase from
// TALVEXON_SSH_PASSPHRASE), or AGENT (the agent at SSH_AUTH_SOCK). 0; kSshLoginRefused with
// the reason noted (never the secret); kConnectionTimeout when the deadline passed. `method`
// names the method tried ("password", "key", "agent").
std::int32_t sshLogin(SftpSession& session, const char* user, const char* secret, const Deadline& deadline,
                      const char** method);
