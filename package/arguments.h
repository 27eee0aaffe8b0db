// Reading REXX arguments and writing results.
#pragma once

#include <cstdint>

#include "platform/rexx.h"

// The characters up to the first NUL; an omitted argument reads as "".
const char* argText(const RXSTRING& argument);

// As atoi reads: blanks, one sign, digits up to the first non-digit; wraps modulo 2^32.
// A word, an empty text and an omitted argument read as 0.
std::int32_t readNumber(const char* text);
std::int32_t argNumber(const RXSTRING& argument);

// Copies `text` into the result (at most 255 characters) and returns the accepted-call code.
APIRET setResult(PRXSTRING result, const char* text);
// Formats a number (a result number, a socket, a byte count) in decimal into the result.
APIRET setResultNumber(PRXSTRING result, std::int64_t number);

// Writes a usage message and returns the incorrect-call code.
APIRET usage(const char* message);
