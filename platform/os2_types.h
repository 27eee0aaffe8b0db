// Types and return codes of the control-program services this library is written against.
#pragma once

#include <cstdint>

using HEV = std::uint32_t;  // event semaphore handle; 0 is never a valid one
using TID = std::uint32_t;  // thread id; 0 is never a valid one

constexpr std::uint32_t NO_ERROR = 0;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_INVALID_THREADID = 309;
constexpr std::uint32_t ERROR_TIMEOUT = 640;

constexpr std::uint32_t SEM_INDEFINITE_WAIT = 0xFFFFFFFFu;
constexpr std::uint32_t EXIT_THREAD = 0;
constexpr std::uint32_t DCWW_WAIT = 0;
