// Fuzz target: ftpDigestOf and ftpSizeOf, which read a server's checksum out of a reply to HASH,
// XSHA256, XSHA1 or XMD5 and a file size out of a reply to SIZE.
#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftp/ftp_verify.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzText input = fuzzText(data, size);
  const char* line = input.text();
  for (const std::size_t length : {std::size_t{32}, std::size_t{40}, std::size_t{64}}) {
    char hex[65];
    std::memset(hex, 'x', sizeof hex);
    if (!ftpDigestOf(line, length, hex)) continue;
    check(line[0] == '2', "a digest comes only from a success reply");
    check(std::strlen(hex) == length, "the digest has exactly the length asked for");
    for (std::size_t i = 0; i < length; ++i) {
      check(std::isxdigit(static_cast<unsigned char>(hex[i])) && !std::isupper(static_cast<unsigned char>(hex[i])),
            "the digest is lower-case hex");
    }
    // It is one whole word of the line after the code, in any case.
    bool found = false;
    for (const char* at = line + 4; *at != '\0' && !found; ++at) {
      const bool starts = at == line + 4 || at[-1] == ' ' || at[-1] == '\t';
      const char after = std::strlen(at) >= length ? at[length] : 'x';
      found = starts && ::strncasecmp(at, hex, length) == 0 && (after == '\0' || after == ' ' || after == '\t');
    }
    check(found, "the digest is a word of the line");
  }
  std::uint64_t bytes = 0;
  if (ftpSizeOf(line, &bytes)) check(std::strncmp(line, "213 ", 4) == 0, "a size comes only from a 213 reply");
  return 0;
}
