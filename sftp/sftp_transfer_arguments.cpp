// The time limits and option words of an SFTP transfer call.
#include <strings.h>

#include <cstring>

#include "sftp/sftp_transfers.h"
#include "transfer/transfer_arguments.h"

namespace {

bool hasWord(const char* text, const char* word) {
  const std::size_t wanted = std::strlen(word);
  while (*text != '\0') {
    while (*text == ' ' || *text == '\t') ++text;
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != ' ' && text[length] != '\t') ++length;
    if (length == wanted && ::strncasecmp(text, word, length) == 0) return true;
    text += length;
  }
  return false;
}

}  // namespace

SftpTransferArguments sftpTransferArguments(std::int32_t session, const TimeLimit& totalSeconds,
                                            const TimeLimit& hostSeconds, const char* optionWords) {
  // QUIET, APPEND and DIGEST mean what they mean for FTP; PASSIVE and ACTIVE mean nothing here.
  const TransferArguments shared = transferArguments(session, totalSeconds, hostSeconds, optionWords);
  SftpTransferArguments args{};
  args.session = session;
  args.limits = shared.limits;
  args.append = shared.append;
  args.resume = hasWord(optionWords, "RESUME");
  args.nameList = hasWord(optionWords, "NLST");
  args.digest = shared.digest;
  args.part = shared.part;
  args.temp = shared.temp;
  args.checkSize = shared.checkSize;
  return args;
}
