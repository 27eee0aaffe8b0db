// The interpreter's own application programming interface.
#pragma once

#define INCL_RXFUNC
#include <rexxsaa.h>

// Return code that makes the interpreter raise "Incorrect call to routine".
constexpr APIRET kIncorrectCall = 3;

#define TALVEXON_EXPORT extern "C" __attribute__((visibility("default")))
