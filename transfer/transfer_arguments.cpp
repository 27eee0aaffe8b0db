#include "transfer/transfer_arguments.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "package/arguments.h"
#include "platform/console.h"

namespace {

// The mode of the whole process, read at each call so that a script can change it.
bool passiveByDefault() {
  const char* mode = std::getenv("TALVEXON_FTP_MODE");
  return mode != nullptr && ::strcasecmp(mode, "PASSIVE") == 0;
}

void readOptionWords(const char* text, TransferArguments& args) {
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
    if (is("APPEND")) args.append = true;
    text += length;
  }
}

}  // namespace

TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG optionPosition) {
  TransferArguments args{};
  args.socket = argNumber(argv[0]);
  args.limits.total = deadlineInSeconds(argNumber(argv[1]));
  args.limits.hostSeconds = argNumber(argv[2]);
  args.passive = passiveByDefault();
  if (argc > optionPosition) readOptionWords(argText(argv[optionPosition]), args);
  return args;
}

APIRET transferUsage(const char* secondLine) {
  cprintf("Parameters required are <socket number>,<total seconds>,\n\r");
  return usage(secondLine);
}
