// The worker-with-time-out pattern every timed call uses.
#pragma once

#include <cstdint>

#include "timed/worker_block.h"

// Milliseconds for a number of seconds: the 32-bit product, taken unsigned, so 0 does not
// wait and a negative number waits about 49.7 days.
std::uint32_t secondsToMilliseconds(std::int32_t seconds);

// Starts `worker` with the filled `block` and waits for its done signal for `seconds`.
// Gives 0 when the worker reported (its outputs are in the block), -55 when the time ran
// out (the worker and everything below it have been stopped; the outputs are not to be
// read), -50 when the semaphore or the thread could not be made.
std::int32_t runTimedWorker(WorkerBlock& block, void (*worker)(void*), std::uint32_t stackSize, std::int32_t seconds);

// The worker's last steps: hand the block back and end the thread.
void finishWorker(WorkerBlock& block);
