// The interpreter's own application programming interface.
#pragma once

#define INCL_RXFUNC
#define INCL_RXSHV  // the variable pool: binary results go into the script's variables
#include <rexxsaa.h>

// Return code that makes the interpreter raise "Incorrect call to routine".
constexpr APIRET kIncorrectCall = 3;

// The exported functions are noexcept: the library reports every failure as a result number,
// so an exception that still escapes is a fault, and it ends the process loudly
// (std::terminate) instead of unwinding into the interpreter.
#define TALVEXON_EXPORT extern "C" __attribute__((visibility("default")))
