// The FTP transfers as the REXX edge calls them, each a result number: RxIpFtpGet,
// RxIpFtpSend, RxIpFtpDir and RxIpFtpList.
#pragma once

#include <cstdint>
#include <vector>

#include "ftp/ftp_listing.h"
#include "transfer/transfer_arguments.h"

// A server file into a local file (RETR): 0 (quiet: the byte count), or a negative result.
std::int64_t ftpGet(const TransferArguments& args, const char* serverName, const char* localName);

// A local file onto the server (STOR, or APPE with APPEND): 0, or a negative result.
std::int64_t ftpSend(const TransferArguments& args, const char* serverName, const char* localName);

// A LIST or NLST listing into a local file (NLST when `type` is NLST in any case).
std::int64_t ftpDir(const TransferArguments& args, const char* type, const char* localName);

// The entries of a server folder ("" the current one): MLSD when the server offers it (on a
// session, as FEAT said; elsewhere tried, and LIST after a 500 or 502 to it), else LIST. Gives
// the number of entries, or the failure as ftpDir gives it. The final reply is always read.
std::int64_t ftpList(const TransferArguments& args, const char* folder, std::vector<ListEntry>* entries);
