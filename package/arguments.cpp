// Reading REXX arguments and writing results.
#include "package/arguments.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "package/error_text.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

// Turns an omitted argument's null pointer into "", so the readers below can walk to the NUL
// without a null check. They never look at strlength.
const char* argText(const RXSTRING& argument) { return argument.strptr != nullptr ? argument.strptr : ""; }

// Skips blanks, takes at most one sign and stops at the first non-digit, so "12abc" gives 12 and
// "abc" gives 0.
std::int32_t readNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // The sum is unsigned because its overflow is defined to wrap, while a signed one would be
  // undefined: "4294967297" ends as 1. The sign is applied by subtracting from zero, also modulo
  // 2^32.
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::int32_t argNumber(const RXSTRING& argument) { return readNumber(argText(argument)); }

// Unlike readNumber this refuses trailing text: "5 " passes, "5x" and "5.0" do not. `value` is
// written only on success, so a caller's initial value survives a refusal.
bool readWholeNumber(const char* text, std::int64_t* value) {
  while (*text == ' ') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  std::int64_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + (*text - '0');
    // Tested after each digit, so the 64-bit sum stays far from overflow however long the text is.
    // The sign is not applied yet, which makes the range symmetric: -2147483648 is refused too.
    if (number > INT32_MAX) return false;
  }
  while (*text == ' ') ++text;
  if (*text != '\0') return false;
  *value = negative ? -number : number;
  return true;
}

bool argOmitted(const RXSTRING& argument) { return argument.strptr == nullptr; }

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Beyond every limit and number the readers accept, and far from overflowing.
constexpr std::int64_t kSaturated = 1'000'000'000'000'000;
constexpr std::int64_t kLongestExponent = 1'000'000;

// Compares before multiplying, so the product never exceeds kSaturated. Once a value is saturated,
// further digits leave it there.
std::int64_t timesTenPlus(std::int64_t value, int digit) {
  return value > (kSaturated - digit) / 10 ? kSaturated : value * 10 + digit;
}

}  // namespace

// Works on the digits as text, without floating point, so no rounding creeps in. With scale 3,
// "1.5" has its point at 1 + 0 + 3 = 4: the digits 1 and 5 give 15, and two zeros are appended to
// make 1500.
bool readDecimal(const char* text, int scale, DecimalNumber* number) {
  while (isBlank(*text) || (*text >= '\n' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  const char* integer = text;
  while (isDigit(*text)) ++text;
  const std::int64_t integerDigits = text - integer;
  const char* fraction = text;
  std::int64_t fractionDigits = 0;
  if (*text == '.') {
    fraction = text + 1;
    while (isDigit(fraction[fractionDigits])) ++fractionDigits;
    text = fraction + fractionDigits;
  }
  // "." or a lone sign has no digit on either side and is refused, while ".5" and "5." are both
  // numbers.
  if (integerDigits + fractionDigits == 0) return false;
  // An exponent counts only when digits follow the E: "5Ex" is 5.
  std::int64_t exponent = 0;
  if (*text == 'E' || *text == 'e') {
    const char* at = text + 1;
    const bool negativeExponent = *at == '-';
    if (*at == '+' || *at == '-') ++at;
    for (; isDigit(*at); ++at) {
      // Past the limit further digits are still stepped over but no longer counted, which keeps
      // the exponent below ten million and the sum for `point` within 64 bits.
      if (exponent < kLongestExponent) exponent = exponent * 10 + (*at - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }

  // The digits in a row, the point moved by the exponent and the scale: those before it make
  // the magnitude, those after it only decide whether it is whole.
  const std::int64_t point = integerDigits + exponent + scale;
  const std::int64_t digits = integerDigits + fractionDigits;
  DecimalNumber read;
  for (std::int64_t at = 0; at < digits; ++at) {
    const int digit = (at < integerDigits ? integer[at] : fraction[at - integerDigits]) - '0';
    if (at < point) {
      read.magnitude = timesTenPlus(read.magnitude, digit);
    } else if (digit != 0) {
      // With scale 0, "25E-1" has its point at 2 - 1 = 1: the 2 becomes the magnitude and the
      // dropped 5 clears `whole`. Dropped zeros leave it set, so "21.0" is whole.
      read.whole = false;
    }
  }
  // Appends the zeros that the exponent or scale calls for beyond the written digits. Stopping at
  // zero or at saturation keeps "0E999999" and "1E999999" from looping a million times.
  for (std::int64_t at = digits; at < point && read.magnitude != 0 && read.magnitude < kSaturated; ++at) {
    read.magnitude = timesTenPlus(read.magnitude, 0);
  }
  // "-0" is not negative, so as a seconds argument it means no waiting rather than no limit.
  // "-0.0001" keeps its sign, because `whole` is false even where the magnitude is cut to 0.
  read.negative = negative && (read.magnitude != 0 || !read.whole);
  *number = read;
  return true;
}

// Scale 3 makes the magnitude milliseconds: "0.0004" gives magnitude 0 and not whole, so it waits
// 1 ms.
TimeLimit readSeconds(const char* text) {
  DecimalNumber number;
  if (!readDecimal(text, 3, &number)) return limitInMs(0);
  if (number.negative) return TimeLimit{};
  // A part of a millisecond still waits that millisecond: only 0 does not wait at all.
  return limitInMs(number.magnitude + (number.whole ? 0 : 1));
}

TimeLimit argSeconds(const RXSTRING& argument) { return readSeconds(argText(argument)); }

std::int32_t readSocketNumber(const char* text) {
  DecimalNumber number;
  // A saturated magnitude also fails the INT32_MAX test, so the cast never narrows a larger number
  // onto a valid socket.
  if (!readDecimal(text, 0, &number) || number.negative || !number.whole || number.magnitude > INT32_MAX) return 0;
  return static_cast<std::int32_t>(number.magnitude);
}

std::int32_t argSocket(const RXSTRING& argument) { return readSocketNumber(argText(argument)); }

std::int32_t readPortNumber(const char* text) {
  DecimalNumber number;
  if (!readDecimal(text, 0, &number)) return 0;
  // A fraction is simply cut here, unlike for a socket number: "21.9" is 21. The bound also
  // catches saturated values.
  if (number.negative || number.magnitude > 65535) return -1;
  return static_cast<std::int32_t>(number.magnitude);
}

std::int32_t argPort(const RXSTRING& argument) { return readPortNumber(argText(argument)); }

namespace {

// What RxIpLastError gives after a failure no layer gave a reason for.
const char* fallbackReason(std::int64_t number) {
  // The text is copied into a buffer of this thread's own, so the returned pointer stays good
  // until the same thread's next timeout.
  static thread_local char timedOut[64];
  if (number == kConnectionTimeout || number == kHostTimeout) {
    std::snprintf(timedOut, sizeof timedOut, "%s", std::strerror(ETIMEDOUT));
    return timedOut;
  }
  // The range test comes before the cast, so a 64-bit number cannot be narrowed onto the code of
  // some other result.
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
  finishCallHalt();
  // On entry strlength is the room in the interpreter's buffer, on return the length of the
  // result. The extra byte is for the NUL, so 255 characters just fit into 256.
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

// The halt is dealt with before the reason is settled, so that the interruption replaces a
// timeout's number and text. A call that succeeded keeps its result even if a halt came.
APIRET setOutcome(PRXSTRING result, std::int64_t number, bool failed) {
  // A wait the halt ended looks like a passed limit to the layers below; the script learns
  // the truth. RxIpConnect's failure stays its 0.
  if (finishCallHalt() && failed) {
    if (number < 0) number = kInterrupted;
    noteLastError(resultText(kInterrupted));
  }
  settleLastError(failed, failed ? fallbackReason(number) : "");
  // The longest 64-bit number takes 20 characters with its sign, so 24 hold it and the NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
  return writeResult(result, text);
}

APIRET setResultNumber(PRXSTRING result, std::int64_t number) { return setOutcome(result, number, number < 0); }

APIRET usage(const char* message) {
  // Called here because this path does not pass through writeBytes, which does it for the written
  // results. The result string is left untouched.
  finishCallHalt();
  consoleWrite(message, std::strlen(message));
  return kIncorrectCall;
}
