// The functions RxIpInit registers and RxIpDrop removes.
#pragma once

#include <cstdint>

// The functions RxIpInit registers and RxIpDrop removes, in that order.
struct FunctionTableRecord {
  char names[48][25];
  std::int32_t count;
};

extern const FunctionTableRecord FunctionTable;

// Module name under which the functions are registered; the interpreter maps it to this library.
inline constexpr const char* kModuleName = "TALVEXON";
