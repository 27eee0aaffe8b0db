// Host-name lookups under a deadline, on a helper thread that may be abandoned.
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

// A name with an IPv4 address connects to it as it always did; only a name without one
// connects over IPv6.
bool lookupNow(const char* name, SocketAddress* address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
    if (entry->ai_family == AF_INET6 && chosen == nullptr) chosen = entry;
  }
  if (chosen != nullptr) {
    *address = SocketAddress{};
    std::memcpy(&address->storage, chosen->ai_addr, chosen->ai_addrlen);
    address->length = chosen->ai_addrlen;
  }
  ::freeaddrinfo(found);
  return chosen != nullptr;
}

// Shared by the caller and the helper thread; the last of the two to let go frees it.
struct LookupRecord {
  std::atomic<int> holders{2};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool found = false;
  SocketAddress address;
  char name[kLookupNameRoom];
};

void letGo(LookupRecord* record) {
  if (record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

void* lookupThread(void* argument) {
  auto* record = static_cast<LookupRecord*>(argument);
  SocketAddress address;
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

LookupOutcome lookupHost(const char* name, SocketAddress* address, const Deadline& deadline) {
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
