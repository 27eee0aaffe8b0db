// RxIpSftpOpen, RxIpSftpGet, RxIpSftpSend, RxIpSftpDir, RxIpSftpCommand and RxIpSftpClose:
// the SFTP calls' arguments read and their results given.
#include <cstring>

#include "net/host_connection.h"
#include "package/arguments.h"
#include "package/error_text.h"
#include "package/option_words.h"
#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "sftp/sftp_commands.h"
#include "sftp/sftp_open.h"
#include "sftp/sftp_retry.h"

namespace {

// Longest user name and secret the open takes.
constexpr std::size_t kMaxUserText = 255;
constexpr std::size_t kMaxSecretText = 1023;

// Reads argv[0] to argv[2] without looking at argc, so callers must have checked the count first.
// The total deadline starts in here, which is why each transfer calls it only once its arguments
// are accepted.
SftpTransferArguments readSftpArguments(ULONG argc, PRXSTRING argv) {
  return sftpTransferArguments(argSocket(argv[0]), argSeconds(argv[1]), argSeconds(argv[2]),
                               argc > 5 ? argText(argv[5]) : "");
}

// Prints the line the three transfers share, then leaves the second line and the return code to
// usage, so a caller can return this directly.
APIRET sftpTransferUsage(const char* secondLine) {
  cprintf("Parameters required are <session number>,<total seconds>,\n\r");
  return usage(secondLine);
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpSftpOpen(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 4 || argc > 6) {
    cprintf("Parameters required are <host>,<port number>,<user>,<secret>,\n\r");
    return usage("            [<host key>[,<seconds>]].\n\r");
  }
  // The last member starts as {} and is replaced only when the sixth argument is really given; a
  // missing host key goes down as an empty text.
  SftpOpenArguments args{
      argText(argv[0]), argPort(argv[1]), argText(argv[2]), argText(argv[3]), argc > 4 ? argText(argv[4]) : "", {}};
  if (argc > 5 && !argOmitted(argv[5])) args.seconds = argSeconds(argv[5]);
  // The port is judged before the lengths, so a call wrong in both gets kBadPort.
  if (!portAllowed(args.port)) return setResultNumber(result, kBadPort);
  // The limits are inclusive: a user of 255 characters passes and one of 256 is refused, before
  // any connection is tried.
  if (std::strlen(args.host) > kMaxHostText || std::strlen(args.user) > kMaxUserText ||
      std::strlen(args.secret) > kMaxSecretText) {
    noteLastError("Host, user or secret text is too long.");
    return setResultNumber(result, kSshConnectFailed);
  }
  return setResultNumber(result, sftpOpen(args));
}

TALVEXON_EXPORT APIRET RxIpSftpGet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return sftpTransferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  // resultText is handed down by name, so the retrying layer can use it without including the
  // package's headers. The host's file is argv[3] and the local one argv[4].
  return setResultNumber(
      result, sftpGetRetrying(readSftpArguments(argc, argv), resultText, argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpSftpSend(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return sftpTransferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  // The order of the names does not turn with the direction: the host's file still comes first,
  // though here it is the target.
  return setResultNumber(
      result, sftpSendRetrying(readSftpArguments(argc, argv), resultText, argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpSftpDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return sftpTransferUsage("            <host seconds>,<host folder>,<pcfile>.\n\r");
  // Here argv[3] names a folder on the host, and argv[4] the local file.
  return setResultNumber(
      result, sftpDirRetrying(readSftpArguments(argc, argv), resultText, argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpSftpCommand(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 2 || argc > 4) {
    return usage("Parameters required are <session number>,<command>[,<argument>[,<argument>]].\n\r");
  }
  // Starts empty, so a command that succeeds without writing a value gives the script an empty
  // text, not a 0.
  char value[kCommandValueRoom] = "";
  // Both command arguments are optional and go down as empty texts when missing, so the callee
  // cannot tell a missing argument from an empty one.
  const std::int32_t outcome = sftpCommand(argSocket(argv[0]), argText(argv[1]), argc > 2 ? argText(argv[2]) : "",
                                           argc > 3 ? argText(argv[3]) : "", value);
  // The result has two forms: a nonzero outcome comes back as its number and the value is dropped,
  // while success gives the value alone.
  if (outcome != 0) return setResultNumber(result, outcome);
  return setResult(result, value);
}

TALVEXON_EXPORT APIRET RxIpSftpClose(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameters required are <session number>.\n\r");
  return setResultNumber(result, sftpClose(argSocket(argv[0])));
}
