// RxIpFtpOpen, RxIpFtpCommand, RxIpFtpReply and RxIpFtpClose: FTP sessions' arguments read
// and their results given.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftp/ftp_reply_lines.h"
#include "ftp/ftp_session.h"
#include "net/connection.h"
#include "net/host_connection.h"
#include "net/lines.h"
#include "package/arguments.h"
#include "package/option_words.h"
#include "package/variables.h"
#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"

namespace {

constexpr std::int32_t kOpenSeconds = 30;
constexpr std::int32_t kCommandSeconds = 60;  // on a socket RxIpFtpOpen did not open
constexpr std::int32_t kCloseSeconds = 10;
// Longest user name and password: "USER " or "PASS " and the text fit a line.
constexpr std::size_t kMaxLoginText = kMaxPutText - 5;
constexpr std::size_t kMaxTimedHostText = 251;

// Seconds given as a number from 0 up, to the millisecond, the longest limit at most; a word or
// a negative number is refused. An omitted argument keeps `seconds`.
bool readSessionSeconds(const RXSTRING& argument, TimeLimit* seconds) {
  if (argOmitted(argument)) return true;
  DecimalNumber number;
  if (!readDecimal(argText(argument), 0, &number) || number.negative) return false;
  *seconds = argSeconds(argument);
  return true;
}

// A text with neither CR, LF nor NUL that fits `most` characters.
bool lineTextAllowed(const RXSTRING& argument, std::size_t most) {
  const char* text = argText(argument);
  const std::size_t length = argOmitted(argument) ? 0 : argument.strlength;
  return length <= most && std::strlen(text) == length && std::strpbrk(text, "\r\n") == nullptr;
}

void readOpenOptions(const char* text, FtpOpenArguments* args) {
  const OptionWords words = readOptionWords(text);
  args->explicitTls = words.tls;
  args->implicitTls = words.implicitTls;
  args->quiet = words.quiet;
  if (words.mode == OptionWords::Mode::kPassive) args->mode = FtpSessionMode::kPassive;
  if (words.mode == OptionWords::Mode::kActive) args->mode = FtpSessionMode::kActive;
}

// The socket of a session call: a whole number naming an open descriptor, else 0.
std::int32_t readSocket(const RXSTRING& argument) {
  const std::int32_t socket = argSocket(argument);
  return socket > 0 && ftpSocketOpen(socket) ? socket : 0;
}

// The seconds of a command: the argument, else the session's, else kCommandSeconds.
bool commandSeconds(ULONG argc, PRXSTRING argv, ULONG position, std::int32_t socket, TimeLimit* seconds) {
  FtpSessionNotes notes;
  *seconds = ftpSessionOf(socket, &notes) ? notes.seconds : limitInSeconds(kCommandSeconds);
  return argc <= position || readSessionSeconds(argv[position], seconds);
}

// The stem argument at `position`, when given: false for a name REXX cannot set.
bool readOptionalStem(ULONG argc, PRXSTRING argv, ULONG position, std::string* stem) {
  if (argc <= position || argOmitted(argv[position])) return true;
  return readStemName(argv[position], stem);
}

// The reply's last line as the result, and every line into the stem when one was named.
APIRET giveReply(PRXSTRING result, std::int32_t outcome, const std::vector<std::string>& lines,
                 const std::string& stem) {
  if (outcome != kSuccess) return setResultNumber(result, outcome);
  if (!stem.empty()) {
    bool set = dropStem(stem) && setStemValue(stem, "0", std::to_string(lines.size()));
    for (std::size_t i = 0; set && i < lines.size(); ++i) {
      set = setStemValue(stem, std::to_string(i + 1).c_str(), lines[i]);
    }
    if (!set) return setResultNumber(result, kNoResources);
  }
  return setResult(result, lines.back().c_str());
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpFtpOpen(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kSecondLine[] = "            [<options>[,<trust>[,<seconds>]]].\n\r";
  FtpOpenArguments args{"", 0, "", "", "", false, false, false, FtpSessionMode::kNone, limitInSeconds(kOpenSeconds)};
  if (argc < 4 || argc > 7 || (argc > 6 && !readSessionSeconds(argv[6], &args.seconds))) {
    cprintf("Parameters required are <host>,<port number>,<user>,<password>,\n\r");
    return usage(kSecondLine);
  }
  args.host = argText(argv[0]);
  args.user = argText(argv[2]);
  args.password = argText(argv[3]);
  if (argc > 4) readOpenOptions(argText(argv[4]), &args);
  if (argc > 5) args.trust = argText(argv[5]);
  const char* port = argText(argv[1]);
  std::int64_t number = 0;
  if (*port == '\0') {
    number = args.implicitTls ? 990 : 21;
  } else if (!readWholeNumber(port, &number) || !portAllowed(static_cast<std::int32_t>(number))) {
    return setResultNumber(result, kBadPort);
  }
  args.port = static_cast<std::int32_t>(number);
  if (std::strlen(args.host) > kMaxTimedHostText) {
    noteLastError("Host text is too long.");
    return setResultNumber(result, kConnectFailed);
  }
  // Nothing goes out that would end the line early or start another command.
  if (!lineTextAllowed(argv[2], kMaxLoginText) || !lineTextAllowed(argv[3], kMaxLoginText)) {
    noteLastError("User name or password holds CR, LF or NUL, or is too long.");
    return setResultNumber(result, kLineNotSent);
  }
  return setResultNumber(result, ftpOpen(args));
}

TALVEXON_EXPORT APIRET RxIpFtpCommand(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kUsage[] = "Parameters required are <socket number>,<line>[,<seconds>[,<stem>]].\n\r";
  if (argc < 2 || argc > 4) return usage(kUsage);
  std::string stem;
  if (!readOptionalStem(argc, argv, 3, &stem)) return usage(kUsage);
  const std::int32_t socket = readSocket(argv[0]);
  TimeLimit seconds = limitInSeconds(kCommandSeconds);
  if (!commandSeconds(argc, argv, 2, socket, &seconds)) return usage(kUsage);
  if (socket == 0) return setResultNumber(result, kBadSocket);
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  if (!lineTextAllowed(argv[1], kMaxPutText)) {
    noteLastError("Line holds CR, LF or NUL, or is too long.");
    return setResultNumber(result, kLineNotSent);
  }
  Connection control = connectionOf(socket);
  std::vector<std::string> lines;
  const std::int32_t outcome = ftpCommandReplyLines(control, argText(argv[1]), deadlineInSeconds(seconds), &lines);
  return giveReply(result, outcome, lines, stem);
}

TALVEXON_EXPORT APIRET RxIpFtpReply(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kUsage[] = "Parameters required are <socket number>[,<seconds>[,<stem>]].\n\r";
  if (argc < 1 || argc > 3) return usage(kUsage);
  std::string stem;
  if (!readOptionalStem(argc, argv, 2, &stem)) return usage(kUsage);
  const std::int32_t socket = readSocket(argv[0]);
  TimeLimit seconds = limitInSeconds(kCommandSeconds);
  if (!commandSeconds(argc, argv, 1, socket, &seconds)) return usage(kUsage);
  if (socket == 0) return setResultNumber(result, kBadSocket);
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  Connection control = connectionOf(socket);
  std::vector<std::string> lines;
  const std::int32_t outcome = ftpReadReplyLines(control, deadlineInSeconds(seconds), &lines);
  return giveReply(result, outcome, lines, stem);
}

TALVEXON_EXPORT APIRET RxIpFtpClose(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kUsage[] = "Parameters required are <socket number>[,<seconds>].\n\r";
  TimeLimit seconds = limitInSeconds(kCloseSeconds);
  if (argc < 1 || argc > 2 || (argc > 1 && !readSessionSeconds(argv[1], &seconds))) return usage(kUsage);
  const std::int32_t socket = readSocket(argv[0]);
  if (socket == 0) return setResultNumber(result, kBadSocket);
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  return setResultNumber(result, ftpClose(socket, deadlineInSeconds(seconds)));
}
