/*
 * Runs one worker on its own thread under a time limit: the block carries inputs in and results
 * out, and its event, posted by finishWorker, tells the starter that the results are ready.
 */
#include "timed/worker_run.h"

#include "platform/event_semaphores.h"
#include "platform/threads.h"

WorkerBlock clearedWorkerBlock() {
  WorkerBlock block{};
  block.size = sizeof(WorkerBlock);
  return block;
}

std::uint32_t secondsToMilliseconds(std::int32_t seconds) { return static_cast<std::uint32_t>(seconds) * 1000u; }

std::int32_t runTimedWorker(WorkerBlock& block, void (*worker)(void*), std::uint32_t stackSize, std::int32_t seconds) {
  EventSemGuard done;
  if (DosCreateEventSem(nullptr, &done.event, 0, false) != NO_ERROR) return -50;
  block.doneEvent = done.event;
  TID tid = 0;
  if (DosCreateThread(&tid, worker, &block, 0, stackSize) != NO_ERROR) return -50;
  if (DosWaitEventSem(done.event, secondsToMilliseconds(seconds)) == ERROR_TIMEOUT) {
    DosKillThread(tid);
    return -55;
  }
  // The signal comes before the worker has ended, so waiting for the thread keeps the block and
  // its event alive until the worker is done with them.
  DosWaitThread(&tid, DCWW_WAIT);
  return 0;
}

void finishWorker(WorkerBlock& block) {
  DosPostEventSem(block.doneEvent);
  DosExit(EXIT_THREAD, 0);
}
