// The option words, read once per call, and the transfers' arguments made from them.
#include "package/option_words.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "transfer/retry_schedule.h"

namespace {

// The mode of the whole process, read at each call so that a script can change it.
bool passiveByDefault() {
  const char* mode = std::getenv("TALVEXON_FTP_MODE");
  return mode != nullptr && ::strcasecmp(mode, "PASSIVE") == 0;
}

// The number of attempts a word gives: 1 to kMostAttempts, or 0 for anything else.
int attemptsOf(const char* word, std::size_t length) {
  int number = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (word[i] < '0' || word[i] > '9' || number > kMostAttempts) return 0;
    number = number * 10 + (word[i] - '0');
  }
  return number >= 1 && number <= kMostAttempts ? number : 0;
}

}  // namespace

OptionWords readOptionWords(const char* text) {
  OptionWords words;
  while (*text != '\0') {
    while (*text == ' ' || *text == '\t') ++text;
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != ' ' && text[length] != '\t') ++length;
    const auto is = [&](const char* word) {
      return length == std::strlen(word) && ::strncasecmp(text, word, length) == 0;
    };
    if (is("QUIET")) words.quiet = true;
    if (is("PASSIVE")) words.mode = OptionWords::Mode::kPassive;
    if (is("ACTIVE")) words.mode = OptionWords::Mode::kActive;
    if (is("APPEND")) words.append = true;
    if (is("VERIFY")) words.verify = true;
    if (is("RESUME")) words.resume = true;
    if (is("DIGEST")) words.digest = true;
    if (is("PART")) words.part = true;
    if (is("TEMP")) words.temp = true;
    if (is("CHECKSIZE")) words.checkSize = true;
    if (is("NLST")) words.nameList = true;
    if (is("TLS")) words.tls = true;
    if (is("IMPLICIT")) words.implicitTls = true;
    const bool retry = is("RETRY");
    text += length;
    if (retry) {
      // The count is the next word; without one that fits, RETRY is passed over and that word read as any other.
      const char* next = text;
      while (*next == ' ' || *next == '\t') ++next;
      std::size_t nextLength = 0;
      while (next[nextLength] != '\0' && next[nextLength] != ' ' && next[nextLength] != '\t') ++nextLength;
      if (const int attempts = attemptsOf(next, nextLength); attempts > 0) {
        words.retry = attempts;
        text = next + nextLength;
      }
    }
  }
  return words;
}

void applyOptionWords(const OptionWords& words, TransferArguments& args) {
  args.limits.quiet = args.limits.quiet || words.quiet;
  if (words.mode != OptionWords::Mode::kUnnamed) {
    args.passive = words.mode == OptionWords::Mode::kPassive;
    args.modeNamed = true;
  }
  args.append = args.append || words.append;
  args.verify = args.verify || words.verify;
  args.resume = args.resume || words.resume;
  args.digest = args.digest || words.digest;
  args.part = args.part || words.part;
  args.temp = args.temp || words.temp;
  args.checkSize = args.checkSize || words.checkSize;
  if (words.retry > 0) args.attempts = words.retry;
}

TransferArguments transferArguments(std::int32_t socket, const TimeLimit& totalSeconds, const TimeLimit& hostSeconds,
                                    const char* optionWords) {
  TransferArguments args{};
  args.socket = socket;
  args.limits.total = deadlineInSeconds(totalSeconds);
  args.limits.hostSeconds = hostSeconds;
  args.passive = passiveByDefault();
  applyOptionWords(readOptionWords(optionWords), args);
  return args;
}

SftpTransferArguments sftpTransferArguments(std::int32_t session, const TimeLimit& totalSeconds,
                                            const TimeLimit& hostSeconds, const char* optionWords) {
  // QUIET, APPEND, RESUME, DIGEST, PART, TEMP and CHECKSIZE mean what they mean for FTP.
  const OptionWords words = readOptionWords(optionWords);
  SftpTransferArguments args{};
  args.session = session;
  args.limits.total = deadlineInSeconds(totalSeconds);
  args.limits.hostSeconds = hostSeconds;
  args.limits.quiet = words.quiet;
  args.append = words.append;
  args.resume = words.resume;
  args.nameList = words.nameList;
  args.digest = words.digest;
  args.part = words.part;
  args.temp = words.temp;
  args.checkSize = words.checkSize;
  args.attempts = words.retry;
  return args;
}
