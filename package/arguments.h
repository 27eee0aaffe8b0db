// Reading REXX arguments and writing results.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "platform/rexx.h"

// The characters up to the first NUL; an omitted argument reads as "".
const char* argText(const RXSTRING& argument);

// As atoi reads: blanks, one sign, digits up to the first non-digit; wraps modulo 2^32.
// A word, an empty text and an omitted argument read as 0.
std::int32_t readNumber(const char* text);
std::int32_t argNumber(const RXSTRING& argument);

// A whole number and nothing else (blanks around it allowed): false for a word, an empty
// text or a number beyond 32 bits.
bool readWholeNumber(const char* text, std::int64_t* value);

// The number a text begins with, as REXX writes numbers: blanks, a sign, digits with or
// without a decimal point, an exponent (1.5, 2E3, -0.25); what follows it is not read, as
// atoi reads. `magnitude` is its size times 10^`scale`, the part below that cut off (`whole`
// says whether it was 0), saturated at 10^15. False when the text does not begin with one.
struct DecimalNumber {
  bool negative = false;
  bool whole = true;
  std::int64_t magnitude = 0;
};
bool readDecimal(const char* text, int scale, DecimalNumber* number);

// A seconds argument, to the millisecond: a word or an empty text is 0 (as atoi reads it), a
// negative number no limit, a number above the longest limit the longest. Never wraps.
TimeLimit readSeconds(const char* text);
TimeLimit argSeconds(const RXSTRING& argument);

// A socket or session number: a whole number from 1 to 2147483647 as the text begins, else
// 0, which every check of a socket or session refuses: no larger number stands for a smaller.
std::int32_t readSocketNumber(const char* text);
std::int32_t argSocket(const RXSTRING& argument);

// A port number as atoi reads the text's beginning ("21", "21.0", "21abc" are 21; a word is 0),
// but -1 for a number beyond 65535 or below 0, so that no larger number wraps onto a port.
std::int32_t readPortNumber(const char* text);
std::int32_t argPort(const RXSTRING& argument);

// True for an argument left out between others (Regina passes no text for it).
bool argOmitted(const RXSTRING& argument);

// Every result goes out through these, which also settle RxIpLastError's reason: a success
// forgets it, a failure keeps the reason noted during the call (platform/last_error.h).

// Copies `text` into the result (at most 255 characters), a successful result, and returns
// the accepted-call code.
APIRET setResult(PRXSTRING result, const char* text);
// The same for bytes that may hold a NUL (a received line): at most 255 of them.
APIRET setResultBytes(PRXSTRING result, const char* bytes, std::size_t length);
// The same for a successful result of any length (RxIpWait's list).
APIRET setLongResult(PRXSTRING result, const char* text);
// Formats a number (a result number, a socket, a byte count) in decimal into the result; a
// negative number is a failure.
APIRET setResultNumber(PRXSTRING result, std::int64_t number);
// The same, the call failed or not as `failed` says (RxIpConnect's 0 is a failure).
APIRET setOutcome(PRXSTRING result, std::int64_t number, bool failed);

// Copies `text` into the result without touching the reason (at most `most` characters):
// for the calls that report on earlier ones (RxIpErrorText, RxIpLastError) and for results
// longer than a line.
APIRET writeResult(PRXSTRING result, const char* text);
APIRET writeLongResult(PRXSTRING result, const char* text, std::size_t most);
// Copies exactly `length` bytes (NULs too) into the result.
APIRET writeBytes(PRXSTRING result, const char* text, std::size_t length);

// Writes a usage message and returns the incorrect-call code.
APIRET usage(const char* message);
