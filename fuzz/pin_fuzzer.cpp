// Fuzz target: the reader of the pins a script names as the trust of RxIpStartTls:
// `SHA256:` in any case, then 64 hex digits with colons anywhere among them.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/tls_pin.h"

namespace {

// The hex digits after the prefix when everything else there is a colon; false otherwise.
bool pinModel(const char* text, std::string* digits) {
  if (std::strlen(text) < 7) return false;
  std::string prefix(text, 7);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (prefix != "SHA256:") return false;
  for (const char* next = text + 7; *next != '\0'; ++next) {
    if (*next == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(*next))) return false;
    digits->push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*next))));
  }
  return digits->size() == 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzText input = fuzzText(data, size);
  const char* text = input.text();
  unsigned char fingerprint[kFingerprintBytes];
  const bool read = readPin(text, fingerprint);
  std::string digits;
  check(read == pinModel(text, &digits), "a pin is SHA256: and 64 hex digits among colons");
  check(!read || trustIsPin(text), "a pin that reads is a pin");
  if (read) {
    char written[kFingerprintTextRoom];
    formatFingerprint(fingerprint, written);
    check(std::string(written) == "SHA256:" + digits, "a pin is written as its digits, in upper case");
    unsigned char again[kFingerprintBytes];
    check(readPin(written, again) && std::memcmp(again, fingerprint, sizeof again) == 0, "a written pin reads back");
  }
  return 0;
}
