// Threads of the control program: started at once, stoppable from outside.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

// Starts `entry(argument)` on a new thread. The stack size is a minimum: the platform
// rounds it up to what its own libraries need. Gives NO_ERROR or ERROR_NOT_ENOUGH_MEMORY.
std::uint32_t DosCreateThread(TID* tid, void (*entry)(void*), void* argument, std::uint32_t flags,
                              std::uint32_t stackSize);

// Stops the thread and every thread below it, and returns once they have ended; nothing of
// theirs runs afterwards. A thread inside an uninterruptible call is left to finish it alone.
std::uint32_t DosKillThread(TID tid);

// Waits until a thread that is ending by itself has ended, and releases it.
std::uint32_t DosWaitThread(TID* tid, std::uint32_t option);

// Ends the calling library thread (its start routine returns); the process goes on.
void DosExit(std::uint32_t action, std::uint32_t result);

// Pauses the calling thread; a stop ends the pause at once.
std::uint32_t DosSleep(std::uint32_t ms);
