#include "net/name_lookup.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kLookupNameRoom = 300;
constexpr std::size_t kLookupStack = 512 * 1024;  // getaddrinfo and the sanitizers need room

bool lookupNow(const char* name, in_addr* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int failed = ::getaddrinfo(name, nullptr, &hints, &found);
  const bool ok = failed == 0 && found != nullptr;
  if (ok) *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  if (found != nullptr) ::freeaddrinfo(found);
  return ok;
}

// Shared by the caller and the helper thread; the last of the two to let go frees it.
struct LookupRecord {
  std::atomic<int> holders{2};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool found = false;
  in_addr address{};
  char name[kLookupNameRoom];
};

void letGo(LookupRecord* record) {
  if (record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

void* lookupThread(void* argument) {
  auto* record = static_cast<LookupRecord*>(argument);
  in_addr address{};
  const bool found = lookupNow(record->name, &address);
  {
    const std::lock_guard<std::mutex> hold(record->lock);
    record->found = found;
    record->address = address;
    record->done = true;
  }
  record->finished.notify_one();
  letGo(record);
  return nullptr;
}

}  // namespace

LookupOutcome lookupHost(const char* name, in_addr* address, const Deadline& deadline) {
  if (deadline.unlimited) return lookupNow(name, address) ? LookupOutcome::kFound : LookupOutcome::kNotFound;
  if (std::strlen(name) >= kLookupNameRoom) return LookupOutcome::kNotFound;

  auto* record = new (std::nothrow) LookupRecord;
  if (record == nullptr) return LookupOutcome::kNoThread;
  std::strcpy(record->name, name);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kLookupStack);
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, lookupThread, record);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete record;
    return LookupOutcome::kNoThread;
  }

  LookupOutcome outcome = LookupOutcome::kTimedOut;
  {
    std::unique_lock<std::mutex> hold(record->lock);
    if (record->finished.wait_until(hold, deadline.at, [record] { return record->done; })) {
      outcome = record->found ? LookupOutcome::kFound : LookupOutcome::kNotFound;
      *address = record->address;
    }
  }
  // A finished helper is joined, so that it has ended when the call returns; an abandoned
  // one ends by itself.
  if (outcome == LookupOutcome::kTimedOut) {
    pthread_detach(thread);
    letGo(record);
  } else {
    letGo(record);
    pthread_join(thread, nullptr);
  }
  return outcome;
}
