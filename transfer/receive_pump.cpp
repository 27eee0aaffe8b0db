// The receive pump: socket to file, one receive per block, progress counted in classic pieces.

#include "platform/console.h"
#include "platform/event_semaphores.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "timed/worker_run.h"
#include "transfer/local_files.h"
#include "transfer/progress_lines.h"
#include "transfer/pumps.h"

void pumpReceiveThread(void* argument) {
  auto& pump = *static_cast<WorkerBlock*>(argument);
  const int socket = pump.socket;
  const int file = pump.fileHandle;
  const bool quiet = pump.quiet != 0;

  PumpBuffer buffer;

  std::uint32_t total = 0;
  std::uint16_t pieceCounter = 0;
  std::int32_t failure = 0;
  ProgressText progress;
  DosPostEventSem(pump.doneEvent);
  for (;;) {
    awaitNextBlock(pump);
    const int received = tcpip::recv(socket, buffer.bytes(), static_cast<int>(buffer.capacity()), 0);
    if (received > 0) {
      if (!quiet) {
        addReceiveProgress(progress, total, static_cast<std::uint32_t>(received), pieceCounter);
        flushProgress(progress);
      }
      total += static_cast<std::uint32_t>(received);
      if (!writeLocalFile(file, buffer.bytes(), static_cast<std::size_t>(received))) failure = -56;
    } else if (received < 0) {
      failure = -56;  // an error, not the peer's orderly close
    }
    DosPostEventSem(pump.doneEvent);
    if (received <= 0 || failure != 0) break;
  }
  if (!quiet) {
    cprintf("Bytes transferred: %d (done)\n\r", static_cast<std::int32_t>(total));
  } else {
    pump.byteCount = static_cast<std::int32_t>(total);
  }
  finishPumpThread(pump, failure);
}

std::int32_t pumpReceive(int socket, int fileHandle, std::int32_t hostSeconds, std::int32_t quiet) {
  WorkerBlock pump = pumpRecord(socket, fileHandle, quiet);
  std::int32_t result = superviseBlocks(pump, pumpReceiveThread, hostSeconds);
  if (result == 0) result = pump.result;
  if (result == 0 && quiet != 0) result = pump.byteCount;
  return result;
}

void receiveThread(void* argument) {
  auto& record = *static_cast<WorkerBlock*>(argument);
  record.result = pumpReceive(record.socket, record.fileHandle, static_cast<std::int32_t>(record.data), record.quiet);
  finishWorker(record);
}
