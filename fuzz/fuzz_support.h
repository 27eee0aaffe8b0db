// What the fuzz targets share: a property check that aborts, so that libFuzzer reports the
// input as a crash and keeps it, and the input as a C string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// The input with a NUL after it, in a block of exactly that size so that AddressSanitizer
// catches a read past the NUL. The text ends at the input's first NUL, as it would in a script.
struct FuzzText {
  std::unique_ptr<char[]> bytes;
  const char* text() const { return bytes.get(); }
};

inline FuzzText fuzzText(const std::uint8_t* data, std::size_t size) {
  FuzzText copy{std::unique_ptr<char[]>(new char[size + 1])};
  if (size > 0) std::memcpy(copy.bytes.get(), data, size);
  copy.bytes[size] = '\0';
  return copy;
}
