// Reading REXX arguments and writing results.
#include "package/arguments.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"

const char* argText(const RXSTRING& argument) { return argument.strptr != nullptr ? argument.strptr : ""; }

std::int32_t readNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::int32_t argNumber(const RXSTRING& argument) { return readNumber(argText(argument)); }

APIRET setResult(PRXSTRING result, const char* text) {
  std::size_t length = std::strlen(text);
  if (length > 255) length = 255;
  if (result->strptr == nullptr || result->strlength < length + 1) {
    // The interpreter normally hands over a 256-byte buffer; ask it for one otherwise.
    auto* fresh = static_cast<char*>(RexxAllocateMemory(static_cast<ULONG>(length + 1)));
    if (fresh == nullptr) return kIncorrectCall;
    result->strptr = fresh;
  }
  std::memcpy(result->strptr, text, length);
  result->strptr[length] = '\0';
  result->strlength = length;
  return 0;
}

APIRET setResultNumber(PRXSTRING result, std::int64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
  return setResult(result, text);
}

APIRET usage(const char* message) {
  consoleWrite(message, std::strlen(message));
  return kIncorrectCall;
}
