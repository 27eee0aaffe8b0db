// The stoppable thread layer: a stop reaches blocked threads and the threads below them,
// returns promptly, and leaves no thread or descriptor behind.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/event_semaphores.h"
#include "platform/sockets.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Blocked {
  int socket = -1;
  HEV event = 0;
  std::atomic<int> started{0};
  std::atomic<int> afterBlocking{0};
  std::atomic<int> unwound{0};
  TID child = 0;
};

struct UnwindCounter {
  std::atomic<int>& counter;
  ~UnwindCounter() { ++counter; }
};

void blockInRecv(void* p) {
  auto& b = *static_cast<Blocked*>(p);
  UnwindCounter guard{b.unwound};
  ++b.started;
  char byte;
  tcpip::recv(b.socket, &byte, 1, 0);
  ++b.afterBlocking;
}

void blockInEventWait(void* p) {
  auto& b = *static_cast<Blocked*>(p);
  UnwindCounter guard{b.unwound};
  ++b.started;
  DosWaitEventSem(b.event, SEM_INDEFINITE_WAIT);
  ++b.afterBlocking;
}

void blockInSleep(void* p) {
  auto& b = *static_cast<Blocked*>(p);
  UnwindCounter guard{b.unwound};
  ++b.started;
  DosSleep(60000);
  ++b.afterBlocking;
}

// Starts a grandchild blocked in recv, then waits for an event that never comes.
void startChildThenWait(void* p) {
  auto& b = *static_cast<Blocked*>(p);
  UnwindCounter guard{b.unwound};
  DosCreateThread(&b.child, blockInRecv, p, 0, 61440);
  DosWaitEventSem(b.event, SEM_INDEFINITE_WAIT);
  ++b.afterBlocking;
}

void waitUntil(const std::atomic<int>& value, int wanted) {
  for (int i = 0; i < 2000 && value.load() < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class ThreadStop : public ::testing::TestWithParam<void (*)(void*)> {};

void endsAtOnce(void*) {}

TEST_P(ThreadStop, StopsBlockedThreadPromptlyAndReleasesEverything) {
  // One thread first, so that helper threads of a sanitizer runtime are already counted.
  TID warmUp = 0;
  ASSERT_EQ(DosCreateThread(&warmUp, endsAtOnce, nullptr, 0, 61440), NO_ERROR);
  DosWaitThread(&warmUp, DCWW_WAIT);
  const int threadsBefore = threadCount();
  LoopbackPair pair;
  Blocked b;
  b.socket = pair.a;
  ASSERT_EQ(DosCreateEventSem(nullptr, &b.event, 0, false), NO_ERROR);
  const int descriptorsBefore = openDescriptorCount();

  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, GetParam(), &b, 0, 61440), NO_ERROR);
  waitUntil(b.started, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const auto start = Clock::now();
  EXPECT_EQ(DosKillThread(tid), NO_ERROR);
  const auto took = Clock::now() - start;

  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(b.afterBlocking.load(), 0);
  EXPECT_GE(b.unwound.load(), 1);  // the stopped frames released what they held
  // Whatever arrives now must stay for the next reader.
  pair.sendFromPeer("x");
  char byte = 0;
  EXPECT_EQ(::recv(pair.a, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
  EXPECT_EQ(threadCount(), threadsBefore);
  DosCloseEventSem(b.event);
}

INSTANTIATE_TEST_SUITE_P(BlockingCalls, ThreadStop,
                         ::testing::Values(blockInRecv, blockInEventWait, blockInSleep, startChildThenWait));

TEST(ThreadStop, StopReachesTheThreadsBelow) {
  LoopbackPair pair;
  Blocked b;
  b.socket = pair.a;
  ASSERT_EQ(DosCreateEventSem(nullptr, &b.event, 0, false), NO_ERROR);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, startChildThenWait, &b, 0, 61440), NO_ERROR);
  waitUntil(b.started, 1);  // the grandchild is in its receive
  DosKillThread(tid);
  EXPECT_EQ(b.unwound.load(), 2);  // both levels have unwound before the stop returned
  EXPECT_EQ(b.afterBlocking.load(), 0);
  DosCloseEventSem(b.event);
}

void postAndEnd(void* p) {
  auto& b = *static_cast<Blocked*>(p);
  DosPostEventSem(b.event);
  DosExit(EXIT_THREAD, 0);
  ++b.afterBlocking;  // never reached
}

TEST(ThreadEnd, DosExitEndsOnlyTheCallingThread) {
  Blocked b;
  ASSERT_EQ(DosCreateEventSem(nullptr, &b.event, 0, false), NO_ERROR);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, postAndEnd, &b, 0, 61440), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(b.event, 5000), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(b.afterBlocking.load(), 0);
  DosCloseEventSem(b.event);
}

TEST(EventSemaphore, PostBeforeWaitIsKeptUntilReset) {
  HEV event = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &event, 0, false), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, 0), ERROR_TIMEOUT);
  DosPostEventSem(event);
  EXPECT_EQ(DosWaitEventSem(event, 0), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, 0), NO_ERROR);  // waiting does not reset
  std::uint32_t count = 0;
  DosResetEventSem(event, &count);
  EXPECT_EQ(count, 1u);
  const auto start = Clock::now();
  EXPECT_EQ(DosWaitEventSem(event, 200), ERROR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(195));
  DosCloseEventSem(event);
}

}  // namespace
