// What makes a transfer land whole or not at all (PART, TEMP, CHECKSIZE): the server's size
// of a file for the check, a stored temporary file renamed onto its target, or removed.
// Every command and reply is shown unless quiet.
#pragma once

#include <cstdint>

#include "net/connection.h"
#include "transfer/pumps.h"

// The server's size of `name`: kDone with `known` set when it gave one; `known` false when it
// has no SIZE (FEAT on a session said so, and nothing is asked) or gave no size; kTimedOut,
// kFailed (the control connection failed).
Io ftpSizeForCheck(Connection& control, const char* name, const PumpLimits& limits, bool* known, std::uint64_t* size);

// Renames `from` onto `to` (RNFR, RNTO). A server that refuses to rename onto an existing
// file gets DELE of `to` and RNFR, RNTO again (not atomic). 0, -55 when total seconds passed,
// or -77 when the server refused (the reason noted, naming `from`, kept).
std::int64_t ftpRenameOnto(Connection& control, const char* from, const char* to, const PumpLimits& limits);

// Removes a temporary server file (DELE) after a failed store; its reply is read and shown
// unless quiet, and a refusal changes nothing.
void ftpRemoveTemporary(Connection& control, const char* name, const PumpLimits& limits);
