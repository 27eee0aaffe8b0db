// The check of a transfer against the server's own checksum of the whole remote file (VERIFY):
// HASH after "OPTS HASH SHA-256" where the server takes it, else XSHA256, XSHA1, XMD5, each
// compared with the same digest of the whole local file; and the remote size a resumed store
// starts from (SIZE). Every command and reply is shown unless quiet, and every reply is read
// whole, so that nothing is left waiting on the control connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftp/ftp_commands.h"
#include "ftp/ftp_session.h"
#include "net/connection.h"
#include "transfer/pumps.h"

enum class Verification {
  kMatch,        // the server's digest equals the local file's
  kMismatch,     // it differs
  kUnsupported,  // no command gave a digest that could be read (or the local file cannot be read again)
  kTimedOut,     // total seconds passed first
};

// `localFile` is read again from its start unless `dataDigest` (the SHA-256 of the data the
// call moved, "" when none) is the digest of the whole local file. With `offered` (what FEAT
// said on a session) only the commands the server offered are asked.
Verification ftpVerify(Connection& control, const char* serverName, int localFile, const char* dataDigest,
                       const PumpLimits& limits, const FtpFeatures* offered = nullptr);

// The size of a server file by SIZE: kDone with `known` set when the server gave one (kDone
// and `known` false when it gave none: no such file), kTimedOut, kFailed.
Io ftpRemoteSize(Connection& control, const char* serverName, const PumpLimits& limits, bool* known,
                 std::uint64_t* size);

// Sends a command (shown unless quiet) and reads its whole reply (shown unless quiet), its
// last line into `last` (256 bytes): kDone, kTimedOut, kFailed (not sent, or no whole reply).
Io ftpAsk(Connection& control, const char* command, const PumpLimits& limits, FtpReply* reply, char* last);

// The digest of `hexLength` hex digits in a reply line to HASH ("213 SHA-256 0-49 <digest>
// name") or to XSHA256, XSHA1, XMD5 ("250 <digest>"): the first word after the code that is
// exactly that many hex digits, copied in lower case into `hex` (hexLength + 1 bytes). False
// when the line is no success reply or holds no such word.
bool ftpDigestOf(const char* line, std::size_t hexLength, char* hex);

// The size a "213 <size>" reply to SIZE gives: false for any other line.
bool ftpSizeOf(const char* line, std::uint64_t* size);
