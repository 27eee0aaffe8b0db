// The parameter record of every worker thread: the starter fills it, the worker hands its
// result back in it and posts the done semaphore.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

struct WorkerBlock {
  std::uint32_t size;
  std::uint32_t reserved;
  HEV doneEvent;
  HEV goEvent;  // only between a transfer pump and its pump thread
  char text[252];
  std::int32_t quiet;
  std::int32_t byteCount;
  std::int32_t socket;
  std::int32_t fileHandle;
  std::intptr_t data;  // a value or an address, depending on the worker
  std::int32_t totalSeconds;
  std::int32_t hostSeconds;
  std::int32_t result;
};

// A block cleared to zero with its size set, as every starter begins.
WorkerBlock clearedWorkerBlock();

// Stack sizes the workers are started with.
inline constexpr std::uint32_t kConnectStack = 32768;
inline constexpr std::uint32_t kWorkerStack = 61440;

// Longest text the block carries.
inline constexpr std::size_t kMaxBlockText = sizeof(WorkerBlock::text) - 1;
