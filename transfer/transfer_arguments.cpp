// The time limits and option words of a transfer call.
#include "transfer/transfer_arguments.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// The mode of the whole process, read at each call so that a script can change it.
bool passiveByDefault() {
  const char* mode = std::getenv("TALVEXON_FTP_MODE");
  return mode != nullptr && ::strcasecmp(mode, "PASSIVE") == 0;
}

}  // namespace

void applyOptionWords(const char* text, TransferArguments& args) {
  while (*text != '\0') {
    while (*text == ' ' || *text == '\t') ++text;
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != ' ' && text[length] != '\t') ++length;
    const auto is = [&](const char* word) {
      return length == std::strlen(word) && ::strncasecmp(text, word, length) == 0;
    };
    if (is("QUIET")) args.limits.quiet = true;
    if (is("PASSIVE")) args.passive = true;
    if (is("ACTIVE")) args.passive = false;  // the last of the two wins
    if (is("PASSIVE") || is("ACTIVE")) args.modeNamed = true;
    if (is("APPEND")) args.append = true;
    if (is("VERIFY")) args.verify = true;
    if (is("RESUME")) args.resume = true;
    if (is("DIGEST")) args.digest = true;
    if (is("PART")) args.part = true;
    if (is("TEMP")) args.temp = true;
    if (is("CHECKSIZE")) args.checkSize = true;
    text += length;
  }
}

TransferArguments transferArguments(std::int32_t socket, const TimeLimit& totalSeconds, const TimeLimit& hostSeconds,
                                    const char* optionWords) {
  TransferArguments args{};
  args.socket = socket;
  args.limits.total = deadlineInSeconds(totalSeconds);
  args.limits.hostSeconds = hostSeconds;
  args.passive = passiveByDefault();
  applyOptionWords(optionWords, args);
  return args;
}
