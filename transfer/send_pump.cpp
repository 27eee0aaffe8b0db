// The send pump: file to socket, each block sends what the socket takes without waiting for more.

#include "platform/console.h"
#include "platform/event_semaphores.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "timed/worker_run.h"
#include "transfer/local_files.h"
#include "transfer/progress_lines.h"
#include "transfer/pumps.h"

void pumpSendThread(void* argument) {
  auto& pump = *static_cast<WorkerBlock*>(argument);
  const int socket = pump.socket;
  const int file = pump.fileHandle;

  PumpBuffer buffer;

  std::size_t filled = 0;   // bytes of the file in the buffer
  std::size_t sentOut = 0;  // of those, bytes already sent
  std::uint64_t total = 0;
  std::int32_t failure = 0;
  ProgressText progress;
  DosPostEventSem(pump.doneEvent);
  for (;;) {
    awaitNextBlock(pump);
    bool finished = false;
    if (sentOut == filled) {
      const long got = readLocalFile(file, buffer.bytes(), buffer.capacity());
      if (got < 0) {
        failure = -77;
        finished = true;
      } else if (got == 0) {
        finished = true;
        // The end-of-file block of the classic schedule repeats a line on a multiple of 2000.
        if (pump.quiet == 0 && total % 2000 == 0) addProgressLine(progress, static_cast<std::uint32_t>(total));
      } else {
        filled = static_cast<std::size_t>(got);
        sentOut = 0;
      }
    }
    if (!finished) {
      // Waits only until the socket takes some data; the rest goes in the next block.
      const int sent = tcpip::send(socket, buffer.bytes() + sentOut, static_cast<int>(filled - sentOut), 0);
      if (sent < 0) {
        failure = -77;
        finished = true;
      } else {
        const std::uint64_t before = total;
        total += static_cast<std::uint64_t>(sent);
        sentOut += static_cast<std::size_t>(sent);
        if (pump.quiet == 0) addSendProgress(progress, before, total);
      }
    }
    flushProgress(progress);
    DosPostEventSem(pump.doneEvent);
    if (finished) break;
  }
  if (pump.quiet == 0) cprintf("Bytes transferred: %d\n\r", static_cast<std::int32_t>(total));
  finishPumpThread(pump, failure);
}

std::int32_t pumpSend(int socket, int fileHandle, std::int32_t hostSeconds, std::int32_t quiet) {
  WorkerBlock pump = pumpRecord(socket, fileHandle, quiet);
  std::int32_t result = superviseBlocks(pump, pumpSendThread, hostSeconds);
  if (result == 0) result = pump.result;
  return result;
}

void sendThread(void* argument) {
  auto& record = *static_cast<WorkerBlock*>(argument);
  record.result = pumpSend(record.socket, record.fileHandle, static_cast<std::int32_t>(record.data), record.quiet);
  finishWorker(record);
}
