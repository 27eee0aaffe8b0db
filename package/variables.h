// The script's variables, through Regina's variable pool: where a call hands back bytes
// (any content, NUL included) it puts them into a variable the script names.
#pragma once

#include <cstddef>

#include "platform/rexx.h"

// True when `name` is a variable REXX can set (a symbol, a stem with its tail): asked before
// any byte is read, so that a bad name never costs data.
bool variableSettable(const RXSTRING& name);

// Sets the variable to `length` bytes; false when the pool refused.
bool setVariable(const RXSTRING& name, const char* bytes, std::size_t length);
