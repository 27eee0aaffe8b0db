/*
 * Each thread has a shared ThreadControl in a registry, entered before pthread_create and removed
 * once the thread is killed or waited for. A control names its parent, so a stop works down the
 * tree: the request wakes the thread, the thread ends its own children, and the caller then joins
 * it, or detaches it inside an uninterruptible call. A thread that ends by itself stays registered
 * until DosWaitThread, DosKillThread or the end of its parent collects it.
 */
#include "platform/threads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/stop_points.h"
#include "platform/thread_control.h"

namespace {

// Thrown by DosExit; ends the thread like a stop does, but nothing asked for it.
struct ThreadEnded {};

// The libraries under a worker (name lookup, sanitizers) need more than the small stacks
// the callers ask for.
constexpr std::size_t kMinimumStack = 512 * 1024;

std::mutex registryLock;
std::map<TID, std::shared_ptr<ThreadControl>> registry;
TID lastTid = 0;

// Keeps the control alive for the running thread even after an abandoned thread's registry entry
// is gone.
thread_local std::shared_ptr<ThreadControl> current;

std::shared_ptr<ThreadControl> find(TID tid) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const auto it = registry.find(tid);
  return it == registry.end() ? nullptr : it->second;
}

void forget(TID tid) {
  std::shared_ptr<ThreadControl> last;  // released outside the lock
  const std::lock_guard<std::mutex> hold(registryLock);
  const auto it = registry.find(tid);
  if (it != registry.end()) {
    last = std::move(it->second);
    registry.erase(it);
  }
}

void requestStop(ThreadControl& control) {
  const std::lock_guard<std::mutex> hold(control.lock);
  // A repeated request returns here, so wakeFd is written once; the waits do not read it back, and
  // it stays readable for every later poll.
  if (control.stopRequested.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(control.wakeFd, &one, sizeof one);
}

// Stops one thread and waits for it; its own stop point ends the threads below it first.
void endThread(const std::shared_ptr<ThreadControl>& control) {
  requestStop(*control);
  bool abandoned = false;
  {
    // Once a stop is requested, beginUninterruptible no longer sets the flag. A thread seen here
    // with the flag clear can therefore be joined without waiting for such a call.
    const std::lock_guard<std::mutex> hold(control->lock);
    if (control->uninterruptible) control->abandoned = true;
    abandoned = control->abandoned;
  }
  if (abandoned) {
    ::pthread_detach(control->handle);
  } else {
    ::pthread_join(control->handle, nullptr);
  }
  forget(control->tid);
}

void* startRoutine(void* handOver) {
  auto* owned = static_cast<std::shared_ptr<ThreadControl>*>(handOver);
  current = std::move(*owned);
  delete owned;
  try {
    current->entry(current->argument);
  } catch (const ThreadStopped&) {
  } catch (const ThreadEnded&) {
  } catch (...) {
  }
  // Nothing a thread started may outlive it.
  endChildThreads(current->tid);
  current.reset();
  return nullptr;
}

}  // namespace

ThreadControl::~ThreadControl() {
  if (wakeFd >= 0) ::close(wakeFd);
}

ThreadControl* currentThreadControl() { return current.get(); }

void endChildThreads(TID parent) {
  std::vector<std::shared_ptr<ThreadControl>> children;
  {
    // The children are copied out first: endThread joins, and an ending child takes registryLock
    // itself, so holding it across the join would deadlock.
    const std::lock_guard<std::mutex> hold(registryLock);
    for (const auto& [tid, control] : registry) {
      if (control->parentTid == parent) children.push_back(control);
    }
  }
  for (const auto& child : children) endThread(child);
}

namespace {

std::uint32_t createThread(TID* tid, void (*entry)(void*), void* argument, std::uint32_t, std::uint32_t stackSize) {
  auto control = std::make_shared<ThreadControl>();
  control->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (control->wakeFd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  control->entry = entry;
  control->argument = argument;
  control->parentTid = current ? current->tid : 0;
  {
    const std::lock_guard<std::mutex> hold(registryLock);
    // Ids start at 1, since a parentTid of 0 stands for the interpreter's thread. An id still
    // registered is passed over.
    do {
      ++lastTid;
    } while (lastTid == 0 || registry.count(lastTid) != 0);
    control->tid = lastTid;
    registry.emplace(control->tid, control);
  }

  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, kMinimumStack));
  // The new thread gets its own reference on the heap. startRoutine moves it out and deletes the
  // holder, so it is deleted here only when no thread was started.
  auto* handOver = new std::shared_ptr<ThreadControl>(control);
  const int failed = ::pthread_create(&control->handle, &attributes, startRoutine, handOver);
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete handOver;
    forget(control->tid);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *tid = control->tid;
  return NO_ERROR;
}

}  // namespace

std::uint32_t DosCreateThread(TID* tid, void (*entry)(void*), void* argument, std::uint32_t flags,
                              std::uint32_t stackSize) {
  // Running out of memory is a return code here, never an exception in the interpreter.
  try {
    return createThread(tid, entry, argument, flags, stackSize);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

std::uint32_t DosKillThread(TID tid) {
  // This local reference keeps the control valid while endThread removes the registry's.
  const auto control = find(tid);
  if (!control) return ERROR_INVALID_THREADID;
  endThread(control);
  return NO_ERROR;
}

// Requests no stop, so it blocks until the thread ends by itself. An id already collected gives
// ERROR_INVALID_THREADID.
std::uint32_t DosWaitThread(TID* tid, std::uint32_t) {
  const auto control = find(*tid);
  if (!control) return ERROR_INVALID_THREADID;
  ::pthread_join(control->handle, nullptr);
  forget(control->tid);
  return NO_ERROR;
}

void DosExit(std::uint32_t, std::uint32_t) {
  // On the interpreter's thread this simply returns to the caller.
  if (onLibraryThread()) throw ThreadEnded{};
}

std::uint32_t DosSleep(std::uint32_t ms) {
  // A stop leaves through ThreadStopped, so NO_ERROR is returned only after the full time.
  waitForDescriptor(-1, 0, ms);
  return NO_ERROR;
}
