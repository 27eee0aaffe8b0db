// Fuzz target: the readers of the host texts RxIpConnect takes as addresses: dotted IPv4
// addresses (leading zeros allowed) and IPv6 literals, bare or in brackets.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/host_connection.h"

namespace {

// Four decimal parts of any number of digits, each at most 255.
bool dottedModel(std::string_view text, std::uint32_t* value) {
  *value = 0;
  // Each pass takes the text up to the next full stop, and the fourth takes all that is left, so
  // in "1.2.3.4.5" the last part is "4.5" and fails the digit test.
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    // A stop at position 0 means an empty part, which refuses "1..2.3" and also "1.2.3.", whose
    // fourth part is empty.
    if (dot == std::string_view::npos || dot == 0) return false;
    unsigned number = 0;
    for (const char c : text.substr(0, dot)) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<unsigned>(c - '0');
      // Testing after each digit keeps number at 2559 or less, so a long run of digits cannot wrap
      // round to a small value, while leading zeros may go on without end.
      if (number > 255) return false;
    }
    *value = *value << 8 | number;
    // The fourth part has no stop after it; removing dot + 1 there would go past the end of the
    // view.
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

bool sameV6(const in6_addr& a, const in6_addr& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzText input = fuzzText(data, size);
  const char* text = input.text();
  const std::size_t length = std::strlen(text);

  const int dotted = ipIsDottedAddress(text);
  // This is a test of characters only: "1.2.3", "999" and even the empty text must give 1.
  check(dotted == (std::strspn(text, "0123456789.") == length ? 1 : 0),
        "a dotted text holds only digits and full stops");

  in_addr v4{};
  const bool isV4 = parseDottedAddress(text, &v4);
  std::uint32_t expected = 0;
  const bool modelV4 = dottedModel(std::string_view(text, length), &expected);
  check(isV4 == modelV4, "a dotted address is four decimal parts of at most 255");
  check(!isV4 || dotted == 1, "a dotted address is a dotted text");
  if (isV4) {
    check(v4.s_addr == htonl(expected), "a dotted address reads as its parts say");
    char canonical[INET_ADDRSTRLEN];
    check(::inet_ntop(AF_INET, &v4, canonical, sizeof canonical) != nullptr, "an address can be written");
    in_addr again{};
    check(parseDottedAddress(canonical, &again) && again.s_addr == v4.s_addr, "a written address reads back");
  }
  in_addr strict{};
  // This holds one way only, since the reader may also take forms inet_pton refuses, such as
  // leading zeros.
  if (::inet_pton(AF_INET, text, &strict) == 1) {
    check(isV4 && strict.s_addr == v4.s_addr, "every address the C library reads is read alike");
  }

  in6_addr v6{};
  const bool isV6 = parseIpv6Literal(text, &v6);
  check(!(isV4 && isV6), "no text is both kinds of address");
  std::string bare(text, length);
  // One pair of brackets comes off, so "[[::1]]" still fails as "[::1]"; the size test keeps
  // front() off an empty string.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr model{};
  const bool modelV6 = bare.find(':') != std::string::npos && ::inet_pton(AF_INET6, bare.c_str(), &model) == 1;
  check(isV6 == modelV6, "an IPv6 literal is what the C library reads, bare or in brackets");
  if (isV6) {
    check(sameV6(v6, model), "an IPv6 literal reads as the C library reads it");
    char canonical[INET6_ADDRSTRLEN];
    check(::inet_ntop(AF_INET6, &v6, canonical, sizeof canonical) != nullptr, "an IPv6 address can be written");
    in6_addr again{};
    check(parseIpv6Literal(canonical, &again) && sameV6(again, v6), "a written IPv6 address reads back");
    // inet_ntop writes no brackets, so this tries the bracketed form even when the input was bare.
    const std::string bracketed = "[" + std::string(canonical) + "]";
    check(parseIpv6Literal(bracketed.c_str(), &again) && sameV6(again, v6), "a bracketed IPv6 address reads back");
  }
  return 0;
}
