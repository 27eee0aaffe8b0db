// The script's variables, through Regina's variable pool: where a call hands back bytes (any
// content, NUL included) it puts them into a variable the script names, and where it hands
// back several values, into a stem the script names.
#pragma once

#include <cstddef>
#include <string>

#include "platform/rexx.h"

// True when `name` is a variable REXX can set (a symbol, a stem with its tail): asked before
// any byte is read, so that a bad name never costs data.
bool variableSettable(const RXSTRING& name);

// Sets the variable to `length` bytes, by symbolic name (a stem's tail is substituted, as in
// an assignment); false when the pool refused.
bool setVariable(const RXSTRING& name, const char* bytes, std::size_t length);

// A stem name REXX can set: a symbol that does not begin with a digit or a full stop, made
// of letters, digits and _ ! ? @ # $, and one full stop at its end ("reply."). Gives the name
// in upper case, as the variable pool takes it; false (nothing set) for any other text.
bool readStemName(const RXSTRING& argument, std::string* stem);

// Sets STEM.TAIL to `value` (the tail taken as it is); drops the whole stem first with
// dropStem. False when the interpreter refused (no variable pool, out of memory).
bool dropStem(const std::string& stem);
bool setStemValue(const std::string& stem, const char* tail, const char* value, std::size_t length);
bool setStemValue(const std::string& stem, const char* tail, const std::string& value);
