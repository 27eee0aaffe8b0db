// Stems the caller names, set through the interpreter's variable pool.
#pragma once

#include <cstddef>
#include <string>

#include "platform/rexx.h"

// A stem name REXX can set: a symbol that does not begin with a digit or a full stop, made
// of letters, digits and _ ! ? @ # $, and one full stop at its end ("reply."). Gives the name
// in upper case, as the variable pool takes it; false (nothing set) for any other text.
bool readStemName(const RXSTRING& argument, std::string* stem);

// Sets STEM.TAIL to `value` (the tail taken as it is); drops the whole stem first with
// dropStem. False when the interpreter refused (no variable pool, out of memory).
bool dropStem(const std::string& stem);
bool setStemValue(const std::string& stem, const char* tail, const char* value, std::size_t length);
bool setStemValue(const std::string& stem, const char* tail, const std::string& value);
