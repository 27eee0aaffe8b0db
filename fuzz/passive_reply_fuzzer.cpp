// Fuzz target: the parsers of the EPSV (229) and PASV (227) replies, which give the port of a
// passive data connection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ftp/ftp_commands.h"
#include "fuzz/fuzz_support.h"

namespace {

// What a 229 reply names: the digits between the first "(|||" and "|)", 1 to 65535.
int extendedPortModel(const char* line) {
  if (std::strncmp(line, "229", 3) != 0) return 0;
  const char* open = std::strstr(line, "(|||");
  if (open == nullptr) return 0;
  const char* digits = open + 4;
  const std::size_t count = std::strspn(digits, "0123456789");
  if (count == 0 || std::strncmp(digits + count, "|)", 2) != 0) return 0;
  const unsigned long port = std::strtoul(std::string(digits, count).c_str(), nullptr, 10);
  return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzText input = fuzzText(data, size);
  const char* line = input.text();

  const int extended = ftpExtendedPassivePort(line);
  check(extended == extendedPortModel(line), "the EPSV port is the number between (||| and |)");
  const int passive = ftpPassivePortOf(line);
  check(passive >= 0 && passive <= 65535, "a PASV port is 0 or 1 to 65535");
  check(passive == 0 || std::strncmp(line, "227", 3) == 0, "only a 227 reply names a PASV port");
  check(passive == 0 || std::strchr(line, ',') != nullptr, "a PASV port comes from comma-separated numbers");

  // Replies as servers write them, the input's first bytes as the numbers and the rest after
  // the closing bracket: the parsers find exactly the port they name.
  if (size < 6) return 0;
  const char* tail = size > 6 ? line + 6 : "";
  const unsigned high = data[4];
  const unsigned low = data[5];
  const std::size_t room = std::strlen(tail) + 64;
  std::unique_ptr<char[]> reply(new char[room]);
  std::snprintf(reply.get(), room, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).%s", data[0], data[1], data[2],
                data[3], high, low, tail);
  // A port of 0 is passed over for numbers further on, which the tail may hold.
  if (high * 256 + low != 0) {
    check(ftpPassivePortOf(reply.get()) == static_cast<int>(high * 256 + low), "a server's 227 reply gives its port");
  }
  const unsigned port = static_cast<unsigned>(data[0]) << 8 | data[1];
  std::snprintf(reply.get(), room, "229 Entering Extended Passive Mode (|||%u|)%s", port, tail);
  check(ftpExtendedPassivePort(reply.get()) == static_cast<int>(port), "a server's 229 reply gives its port");
  return 0;
}
