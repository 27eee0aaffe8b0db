// Reading REXX arguments and writing results.
#include "package/arguments.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "package/error_text.h"
#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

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

bool readWholeNumber(const char* text, std::int64_t* value) {
  while (*text == ' ') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  std::int64_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (number > INT32_MAX) return false;
    number = number * 10 + (*text - '0');
  }
  while (*text == ' ') ++text;
  if (*text != '\0') return false;
  *value = negative ? -number : number;
  return true;
}

bool argOmitted(const RXSTRING& argument) { return argument.strptr == nullptr; }

namespace {

// What RxIpLastError gives after a failure no layer gave a reason for.
const char* fallbackReason(std::int64_t number) {
  static thread_local char timedOut[64];
  if (number == kConnectionTimeout || number == kHostTimeout) {
    std::snprintf(timedOut, sizeof timedOut, "%s", std::strerror(ETIMEDOUT));
    return timedOut;
  }
  const char* text = number >= INT32_MIN && number < 0 ? resultText(static_cast<std::int32_t>(number)) : nullptr;
  return text != nullptr ? text : "The call failed.";
}

}  // namespace

APIRET writeResult(PRXSTRING result, const char* text) { return writeLongResult(result, text, 255); }

APIRET writeLongResult(PRXSTRING result, const char* text, std::size_t most) {
  const std::size_t length = std::strlen(text);
  return writeBytes(result, text, length < most ? length : most);
}

APIRET writeBytes(PRXSTRING result, const char* text, std::size_t length) {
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

APIRET setResult(PRXSTRING result, const char* text) {
  settleLastError(false, "");
  return writeResult(result, text);
}

APIRET setResultBytes(PRXSTRING result, const char* bytes, std::size_t length) {
  settleLastError(false, "");
  return writeBytes(result, bytes, length < 255 ? length : 255);
}

APIRET setLongResult(PRXSTRING result, const char* text) {
  settleLastError(false, "");
  return writeLongResult(result, text, std::strlen(text));
}

APIRET setOutcome(PRXSTRING result, std::int64_t number, bool failed) {
  settleLastError(failed, failed ? fallbackReason(number) : "");
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
  return writeResult(result, text);
}

APIRET setResultNumber(PRXSTRING result, std::int64_t number) { return setOutcome(result, number, number < 0); }

APIRET usage(const char* message) {
  consoleWrite(message, std::strlen(message));
  return kIncorrectCall;
}
