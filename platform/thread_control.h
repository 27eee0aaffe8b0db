// What the platform layer keeps about each thread it started.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/os2_types.h"

struct ThreadControl {
  TID tid = 0;
  TID parentTid = 0;  // 0: started from the interpreter's thread
  pthread_t handle{};
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  int wakeFd = -1;  // becomes readable when a stop is asked for
  std::atomic<bool> stopRequested{false};

  std::mutex lock;  // guards the two flags below
  bool uninterruptible = false;
  bool abandoned = false;  // stopped inside an uninterruptible call: nobody joins it

  ~ThreadControl();
};

// The control of the calling thread, or null on a thread the library did not start.
ThreadControl* currentThreadControl();

// Asks every thread that `parent` started to stop, and waits for each to end.
void endChildThreads(TID parent);
