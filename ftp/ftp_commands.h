// Steps on the script's FTP control connection, each within the call's deadline: replies read
// whole, the one-line commands (PORT, EPRT, EPSV, PASV), the drain of replies left waiting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "platform/deadline.h"
#include "platform/io_outcome.h"

struct FtpReply {
  Io status;  // kDone when the reply came whole
  int code;   // the three digits of the reply's first line; 0 when there are none
};

// True when the reply did not come whole, or its code says the command failed (4xx, 5xx).
bool ftpReplyFailed(const FtpReply& reply);

// A reply line that opens a multi-line reply ("nnn-").
bool ftpOpensMultiLineReply(const char* line, std::size_t length);

// The last line of a multi-line reply: it begins with the first line's `code` and a blank (or
// is the code alone).
bool ftpEndsMultiLineReply(const char* code, const char* line, std::size_t length);

// The length of the whole reply at the start of the bytes (a line, or every line of a
// multi-line reply), 0 while it is not complete.
std::size_t ftpReplyLength(const char* bytes, std::size_t length);

// Reads a whole reply within the deadline: one line, or every line of a multi-line reply
// ("nnn-" up to the line that begins "nnn "). Unless quiet, each line is shown as a console
// line. With `take` false the reply is only looked at and stays waiting, whole, for the
// script; a reply that does not come whole in time stays waiting in any case. `lastLine`, when
// given (256 bytes), gets the reply's last line as kept ("" when none came).
FtpReply ftpReadReply(Connection& control, const Deadline& deadline, bool quiet, bool take, char* lastLine = nullptr);

// Which first line is taken for the late end of an earlier transfer (a quiet retrieve leaves
// it waiting) and passed over once, whole.
enum class LateReply {
  kHolds226,   // a line holding "226" anywhere (PORT, EPRT)
  kBegins226,  // a line beginning "226" (EPSV, PASV: their replies hold port numbers)
};

// Sends a command that is answered with one line (PORT, EPRT, EPSV, PASV) and reads that
// line into the line buffer, passing over a late 226 once; the line is shown unless quiet.
// kDone when a line came (an empty one if the read failed), kFailed when the command could
// not be sent, kTimedOut.
Io ftpCommandLine(Connection& control, const char* command, LateReply late, bool quiet, const Deadline& deadline,
                  char** line);

// Sends PORT (EPRT over IPv6) with the control connection's local address and the listening
// socket's port and judges the one reply line: kDone when it holds "200", kFailed when not
// (or nothing could be sent), kTimedOut.
Io ftpPortCommand(Connection& control, int listener, bool quiet, const Deadline& deadline);

enum class PassiveCommand { kEpsv, kPasv };

// Asks the server for a passive data port with EPSV or PASV: kDone with the port (0 when the
// reply gives no usable one), kFailed when the command could not be sent, kTimedOut.
Io ftpPassivePort(Connection& control, PassiveCommand command, bool quiet, const Deadline& deadline, int* port);

// The port an EPSV reply ("229 ... (|||port|)") or a PASV reply ("227 ... (h1,h2,h3,h4,p1,p2)")
// names, 0 when it names none that can be used. The address of a 227 reply is never used.
int ftpExtendedPassivePort(const char* line);
int ftpPassivePortOf(const char* line);

// Reads and drops the reply lines already waiting, and the rest of a multi-line reply:
// kTimedOut when the deadline passed first, else kDone. A read that fails ends the drain.
Io ftpFlushReplies(Connection& control, const Deadline& deadline);

// Sends a command line (CR LF appended) within the deadline; the trace hides the argument of
// PASS and ACCT.
Io ftpSendCommand(Connection& control, const char* command, const Deadline& deadline);

// Where the trace of a sent line hides a secret: after "PASS " or "ACCT " (any case) when the
// line begins with one, else kTraceShowAll (platform/trace.h).
std::size_t ftpSecretFrom(const char* line);

// Shows a line the server sent, with the console's line end.
bool showReplyLine(const char* line, const Deadline& deadline);
// The same for a line of `length` bytes that may hold a NUL: shown whole.
bool showReplyBytes(const char* line, std::size_t length, const Deadline& deadline);

// True when a server file name can go into a command line: it fits the line and holds no
// carriage return or line feed that would start another command.
bool ftpNameAllowed(const char* name);

// Longest server file name: "RETR " and the name fit the command area, whose text with
// CR LF must fit a line's send area.
inline constexpr std::size_t kMaxServerName = 247;
inline constexpr std::size_t kCommandArea = sizeof "RETR " - 1 + kMaxServerName + 1;  // 253
static_assert(sizeof "STOR " == sizeof "RETR " && sizeof "APPE " == sizeof "RETR ");
