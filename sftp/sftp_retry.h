// The SFTP transfers with RETRY: each runs its transfer once per attempt, as long as a failure
// can be mended, resuming from what arrived, and opens a broken session again on its number.
#pragma once

#include <cstdint>

#include "sftp/sftp_transfers.h"
#include "transfer/retry_schedule.h"

// As sftpGet, sftpSend and sftpDir, with at most args.attempts attempts.
std::int64_t sftpGetRetrying(const SftpTransferArguments& args, FailureText text, const char* remote,
                             const char* localName);
std::int64_t sftpSendRetrying(const SftpTransferArguments& args, FailureText text, const char* remote,
                              const char* localName);
std::int64_t sftpDirRetrying(const SftpTransferArguments& args, FailureText text, const char* path,
                             const char* localName);
