// Fuzz target: ftpReplyLength, which finds the whole FTP reply (one line, or every line of a
// multi-line reply) at the start of the bytes peeked at on a control connection.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftp/ftp_commands.h"
#include "fuzz/fuzz_support.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Just past the line feed of the line that starts at `at`; 0 when the line is not complete.
std::size_t lineEnd(const char* bytes, std::size_t length, std::size_t at) {
  const void* lineFeed = std::memchr(bytes + at, '\n', length - at);
  return lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - bytes) + 1 : 0;
}

// A complete line that closes the multi-line reply whose first line is `first`: its code, then
// a blank or the line end.
bool closesReply(const char* first, const char* line, std::size_t length) {
  return length >= 4 && std::memcmp(line, first, 3) == 0 && (line[3] == ' ' || line[3] == '\r' || line[3] == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer's block is exactly `size` long: a read past the end is caught.
  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::size_t unit = ftpReplyLength(bytes, size);
  check(unit <= size, "the reply lies within the bytes");

  const std::size_t first = lineEnd(bytes, size, 0);
  const bool multiLine = first >= 5 && isDigit(bytes[0]) && isDigit(bytes[1]) && isDigit(bytes[2]) && bytes[3] == '-';
  if (unit == 0) {
    check(first == 0 || multiLine, "a complete single line is a whole reply");
    // A multi-line reply is incomplete only while no later line closes it.
    for (std::size_t at = first; multiLine && at < size;) {
      const std::size_t end = lineEnd(bytes, size, at);
      if (end == 0) break;
      check(!closesReply(bytes, bytes + at, end - at), "a multi-line reply ends at its closing line");
      at = end;
    }
    return 0;
  }

  check(bytes[unit - 1] == '\n', "the reply ends with a line feed");
  if (!multiLine) {
    check(unit == first, "a single-line reply is its first line");
  } else {
    check(unit > first, "a multi-line reply goes beyond its first line");
    std::size_t last = unit - 1;
    while (last > 0 && bytes[last - 1] != '\n') --last;
    check(last >= first && closesReply(bytes, bytes + last, unit - last),
          "the last line of a multi-line reply begins with the first line's code and a blank");
  }
  // Bytes that come after it change nothing, and one byte less is no whole reply: so no
  // earlier line closes it.
  check(ftpReplyLength(bytes, unit) == unit, "the reply is whole without what follows");
  check(ftpReplyLength(bytes, unit - 1) == 0, "a reply short of its last line feed is not whole");
  return 0;
}
