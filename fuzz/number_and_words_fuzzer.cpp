// Fuzz target: the readers of REXX arguments: numbers as atoi reads them (wrapping modulo
// 2^32), seconds and socket numbers (never wrapping), and the option words of the transfer calls.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "package/arguments.h"
#include "package/option_words.h"

namespace {

void checkNumber(const char* text) {
  const std::int32_t number = readNumber(text);
  // strtoll reads the same blanks, sign and digits; where it does not overflow, the number is
  // its value modulo 2^32.
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno != ERANGE) {
    check(number == static_cast<std::int32_t>(static_cast<std::uint32_t>(value)), "a number reads as atoi reads it");
  }
  const std::string written = std::to_string(number);
  check(readNumber(written.c_str()) == number, "a written number reads back");
}

void checkSecondsAndSockets(const char* text) {
  const TimeLimit limit = readSeconds(text);
  check(limit.unlimited || (limit.ms >= 0 && limit.ms <= kLongestLimitSeconds * 1000),
        "seconds are no limit or 0 up to the longest");
  const std::int32_t socket = readSocketNumber(text);
  check(socket >= 0, "a socket number is 0 (refused) or positive");
  if (socket > 0) {
    // A whole number: the same text read as seconds is that many, up to the longest.
    const std::int64_t longest = kLongestLimitSeconds * 1000;
    const std::int64_t ms = static_cast<std::int64_t>(socket) * 1000;
    check(!limit.unlimited && limit.ms == (ms < longest ? ms : longest), "a socket number reads as seconds alike");
    check(readSocketNumber(std::to_string(socket).c_str()) == socket, "a written socket number reads back");
  }
}

std::string upper(std::string word) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

void checkWords(const char* text, std::uint8_t flags) {
  TransferArguments before{};
  before.socket = 7;
  before.limits.hostSeconds = limitInSeconds(11);
  before.limits.quiet = (flags & 1) != 0;
  before.passive = (flags & 2) != 0;
  before.append = (flags & 4) != 0;
  before.verify = (flags & 8) != 0;
  before.resume = (flags & 16) != 0;
  before.digest = (flags & 32) != 0;

  // The words as blanks and tabs separate them, compared without regard to case.
  TransferArguments expected = before;
  const std::string all(text);
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t start = all.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    std::size_t end = all.find_first_of(" \t", start);
    if (end == std::string::npos) end = all.size();
    const std::string word = upper(all.substr(start, end - start));
    if (word == "QUIET") expected.limits.quiet = true;
    if (word == "APPEND") expected.append = true;
    if (word == "PASSIVE") expected.passive = true;
    if (word == "ACTIVE") expected.passive = false;
    if (word == "VERIFY") expected.verify = true;
    if (word == "RESUME") expected.resume = true;
    if (word == "DIGEST") expected.digest = true;
    at = end;
  }

  TransferArguments args = before;
  applyOptionWords(readOptionWords(text), args);
  check(args.limits.quiet == expected.limits.quiet, "QUIET in any case makes the call quiet");
  check(args.append == expected.append, "APPEND in any case appends");
  check(args.passive == expected.passive, "the last of PASSIVE and ACTIVE chooses the mode");
  check(args.verify == expected.verify, "VERIFY in any case asks for the check");
  check(args.resume == expected.resume, "RESUME in any case resumes");
  check(args.digest == expected.digest, "DIGEST in any case asks for the data's digest");
  check(args.socket == before.socket && args.limits.hostSeconds == before.limits.hostSeconds &&
            args.limits.total.unlimited == before.limits.total.unlimited &&
            args.limits.total.at == before.limits.total.at,
        "option words change nothing but their own settings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzText input = fuzzText(data, size);
  checkNumber(input.text());
  checkSecondsAndSockets(input.text());
  // The settings before the words come from the first byte, so that words can also undo them.
  checkWords(input.text(), size > 0 ? data[0] : 0);
  return 0;
}
