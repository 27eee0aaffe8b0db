// What an SSH step that failed means for the call and for its session.
#pragma once

#include <cstdint>

#include "sftp/sftp_session.h"

// The result of a step that failed with `outcome` (a library error or kSftpTimedOut):
// - the server refused (an SFTP status): `refused`, its status noted, the session stays open;
// - the time ran out: `timedOut`, the session broken (its requests are out of step);
// - an entry too long for the call's room: `refused`, the session stays open;
// - the connection failed: `refused`, the reason noted, the session broken.
std::int64_t sftpStepFailed(SftpSession& session, int outcome, std::int64_t refused, std::int64_t timedOut);

// True when `outcome` is the server's status "no such file".
bool sftpNoSuchFile(const SftpSession& session, int outcome);
