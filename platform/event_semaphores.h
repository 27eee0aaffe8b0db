// Event semaphores: set by a post, they stay set until reset, so a post made before the
// wait is never lost.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

// Unnamed and private to the process. Gives NO_ERROR or ERROR_NOT_ENOUGH_MEMORY.
std::uint32_t DosCreateEventSem(const char* name, HEV* event, std::uint32_t attributes, bool posted);
std::uint32_t DosPostEventSem(HEV event);
std::uint32_t DosResetEventSem(HEV event, std::uint32_t* postCount);
// NO_ERROR once set (at once when it already is), ERROR_TIMEOUT when `ms` pass first
// (SEM_INDEFINITE_WAIT: no limit). A wait on a library thread is a stop point.
std::uint32_t DosWaitEventSem(HEV event, std::uint32_t ms);
std::uint32_t DosCloseEventSem(HEV event);

// Closes an event semaphore when the scope that made it is left, also by a stop.
struct EventSemGuard {
  HEV event = 0;
  EventSemGuard() = default;
  EventSemGuard(const EventSemGuard&) = delete;
  EventSemGuard& operator=(const EventSemGuard&) = delete;
  ~EventSemGuard() {
    if (event != 0) DosCloseEventSem(event);
  }
};
