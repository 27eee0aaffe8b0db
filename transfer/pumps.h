// The transfer pumps: bytes between a connected socket and a local file, block by block,
// each block allowed at most host seconds, with progress lines on the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "timed/worker_block.h"

// Socket to file until the peer closes. Gives -54 on a block time-out, -56 when a receive
// fails or the file cannot take the data, else 0 (quiet: the number of bytes received).
std::int32_t pumpReceive(int socket, int fileHandle, std::int32_t hostSeconds, std::int32_t quiet);

// File to socket until the end of the file. Gives -54 on a block time-out, -77 when a send
// or a read of the file fails, else 0.
std::int32_t pumpSend(int socket, int fileHandle, std::int32_t hostSeconds, std::int32_t quiet);

// Copy workers: run the pump named by a worker record (quiet, data socket, file handle,
// host seconds in `data`) and hand its result back in the record.
void receiveThread(void* record);
void sendThread(void* record);

// Pump threads the supervisors run.
void pumpReceiveThread(void* pumpRecord);
void pumpSendThread(void* pumpRecord);

// Runs `pumpThread` with `pump` in lock-step: one go and one done per block, each block
// awaited for host seconds. Gives 0 when the pump thread ended by itself, -54 when a block
// took too long (the pump thread has been stopped), -50 when it could not be started.
std::int32_t superviseBlocks(WorkerBlock& pump, void (*pumpThread)(void*), std::int32_t hostSeconds);

// A pump record for the socket and the file, as the supervisors hand it to their pump threads.
WorkerBlock pumpRecord(int socket, int fileHandle, std::int32_t quiet);

// The pump thread's last steps: its failure (0 or a result number) into the record, the
// running flag cleared, the final post, the end of the thread.
void finishPumpThread(WorkerBlock& pump, std::int32_t failure);

// Size of one block: what one receive takes at most, what one read of the file gives.
inline constexpr int kPumpBlockSize = 1024 * 1024;  // measured against 256 KiB: fewer hand-overs per byte

// A pump thread's one buffer for the whole transfer; a small one if memory is short.
struct PumpBuffer {
  std::unique_ptr<char[]> large{new (std::nothrow) char[kPumpBlockSize]};
  char fallback[2048];
  char* bytes() { return large ? large.get() : fallback; }
  std::size_t capacity() const { return large ? kPumpBlockSize : sizeof fallback; }
};

// The pump thread's wait for the supervisor to release the next block.
void awaitNextBlock(WorkerBlock& pump);
