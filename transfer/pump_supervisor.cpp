/*
 * Runs a pump on a second thread while the caller times each of its blocks. The two take turns
 * through a pair of events: the supervisor posts go and waits for done, and the pump thread takes
 * go in awaitNextBlock. One done post must come before the first go, to say the thread has its
 * parameters. finishPumpThread ends the exchange by clearing a shared flag before its last done
 * post.
 */
#include <atomic>

#include "platform/event_semaphores.h"
#include "platform/stop_points.h"
#include "platform/threads.h"
#include "timed/worker_run.h"
#include "transfer/pumps.h"

WorkerBlock pumpRecord(int socket, int fileHandle, std::int32_t quiet) {
  WorkerBlock pump = clearedWorkerBlock();
  pump.quiet = quiet;
  pump.socket = socket;
  pump.fileHandle = fileHandle;
  return pump;
}

void awaitNextBlock(WorkerBlock& pump) {
  // A release that is already there is taken by the reset alone, saving a wait.
  stopPoint();
  std::uint32_t posts = 0;
  DosResetEventSem(pump.goEvent, &posts);
  if (posts == 0) {
    DosWaitEventSem(pump.goEvent, SEM_INDEFINITE_WAIT);
    DosResetEventSem(pump.goEvent, nullptr);
  }
}

void finishPumpThread(WorkerBlock& pump, std::int32_t failure) {
  pump.result = failure;
  // Stored after the result, so a supervisor that reads 0 also sees the result, and before the
  // post, so the woken supervisor leaves its loop.
  reinterpret_cast<std::atomic<std::int32_t>*>(pump.data)->store(0, std::memory_order_release);
  DosPostEventSem(pump.doneEvent);
  DosExit(EXIT_THREAD, 0);
}

std::int32_t superviseBlocks(WorkerBlock& pump, void (*pumpThread)(void*), std::int32_t hostSeconds) {
  // Cleared by the pump thread just before its final post.
  std::atomic<std::int32_t> running{1};
  pump.data = reinterpret_cast<std::intptr_t>(&running);
  EventSemGuard done;
  EventSemGuard go;
  if (DosCreateEventSem(nullptr, &done.event, 0, false) != NO_ERROR ||
      DosCreateEventSem(nullptr, &go.event, 0, false) != NO_ERROR) {
    return -50;
  }
  pump.doneEvent = done.event;
  pump.goEvent = go.event;
  TID tid = 0;
  if (DosCreateThread(&tid, pumpThread, &pump, 0, kWorkerStack) != NO_ERROR) return -50;

  DosWaitEventSem(done.event, SEM_INDEFINITE_WAIT);  // the pump thread has taken its parameters
  DosResetEventSem(done.event, nullptr);
  const std::uint32_t blockLimit = secondsToMilliseconds(hostSeconds);
  while (running.load(std::memory_order_acquire) != 0) {
    DosPostEventSem(go.event);
    // The limit starts afresh with each block.
    if (DosWaitEventSem(done.event, blockLimit) == ERROR_TIMEOUT) {
      DosKillThread(tid);
      return -54;
    }
    DosResetEventSem(done.event, nullptr);
  }
  // The flag and both events live in this frame, so the thread must be gone before it is left.
  DosWaitThread(&tid, DCWW_WAIT);
  return 0;
}
