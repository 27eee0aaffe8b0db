// The transfer pumps: bytes between a connected socket and a local file, block by block,
// each block allowed at most host seconds, with progress lines on the console.
#pragma once

#include <cstdint>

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
std::int32_t superviseBlocks(struct WorkerBlock& pump, void (*pumpThread)(void*), std::int32_t hostSeconds);

// Size of one block: what one receive takes at most, what one read of the file gives.
inline constexpr int kPumpBlockSize = 256 * 1024;
