// The FTP transfers with RETRY: each runs its transfer once per attempt, as long as a failure
// can be mended, resuming from what arrived, and opens a broken session again on its number.
#pragma once

#include <cstdint>
#include <vector>

#include "ftp/ftp_listing.h"
#include "transfer/retry_schedule.h"
#include "transfer/transfer_arguments.h"

// As ftpGet, ftpSend, ftpDir and ftpList, with at most args.attempts attempts.
std::int64_t ftpGetRetrying(const TransferArguments& args, FailureText text, const char* serverName,
                            const char* localName);
std::int64_t ftpSendRetrying(const TransferArguments& args, FailureText text, const char* serverName,
                             const char* localName);
std::int64_t ftpDirRetrying(const TransferArguments& args, FailureText text, const char* type, const char* localName);
std::int64_t ftpListRetrying(const TransferArguments& args, FailureText text, const char* folder,
                             std::vector<ListEntry>* entries);
