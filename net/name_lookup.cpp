// Host-name lookups under a deadline, on a helper thread that may be abandoned.
#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/halt.h"
#include "platform/last_error.h"

namespace {

constexpr std::size_t kLookupNameRoom = 300;
constexpr std::size_t kLookupStack = 512 * 1024;  // getaddrinfo and the sanitizers need room
// How often a caller waiting for its helper looks whether it was asked to halt.
constexpr std::chrono::milliseconds kHaltLookStep{100};

enum class LookupKind { kFirstAddress, kAllAddresses, kName };

// What one lookup takes and gives. Shared by the caller and the helper thread; the last of
// the two to let go frees it. The helper writes only here: its thread's own last-error note
// would be lost, so the resolver's code travels back in `error`.
struct LookupRecord {
  std::atomic<int> holders{2};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  LookupKind kind = LookupKind::kFirstAddress;
  char name[kLookupNameRoom];  // in: the name (kName: unused)
  SocketAddress address;       // in (kName), out (kFirstAddress)
  char text[kLookupTextRoom];  // out: the addresses, or the name
  bool found = false;
  int error = 0;  // the resolver's code when not found
};

// A name with an IPv4 address connects to it as it always did; only a name without one
// connects over IPv6.
void findFirst(LookupRecord& r, const addrinfo* found) {
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
    if (entry->ai_family == AF_INET6 && chosen == nullptr) chosen = entry;
  }
  if (chosen == nullptr) return;
  r.address = SocketAddress{};
  std::memcpy(&r.address.storage, chosen->ai_addr, chosen->ai_addrlen);
  r.address.length = chosen->ai_addrlen;
  r.found = true;
}

// Every address once, IPv4 first, separated by blanks; as many whole ones as fit.
void findAll(LookupRecord& r, const addrinfo* found) {
  std::size_t used = 0;
  r.text[0] = '\0';
  for (const int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != family) continue;
      char one[INET6_ADDRSTRLEN];
      const void* host =
          family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
      if (::inet_ntop(family, host, one, sizeof one) == nullptr) continue;
      // getaddrinfo repeats an address for each socket type it could serve.
      char padded[INET6_ADDRSTRLEN + 2];
      std::snprintf(padded, sizeof padded, " %s ", one);
      char within[kLookupTextRoom + 2];
      std::snprintf(within, sizeof within, " %s ", r.text);
      if (std::strstr(within, padded) != nullptr) continue;
      const std::size_t length = std::strlen(one) + (used > 0 ? 1 : 0);
      if (used + length >= kLookupTextRoom) return;
      std::snprintf(r.text + used, kLookupTextRoom - used, used > 0 ? " %s" : "%s", one);
      used += length;
      r.found = true;
    }
  }
}

void lookupNow(LookupRecord& r) {
  if (r.kind == LookupKind::kName) {
    r.error = ::getnameinfo(r.address.raw(), r.address.length, r.text, kLookupTextRoom, nullptr, 0, NI_NAMEREQD);
    r.found = r.error == 0;
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  r.error = ::getaddrinfo(r.name, nullptr, &hints, &found);
  if (r.error != 0) return;
  if (r.kind == LookupKind::kFirstAddress) {
    findFirst(r, found);
  } else {
    findAll(r, found);
  }
  ::freeaddrinfo(found);
  if (!r.found) r.error = EAI_NONAME;
}

void letGo(LookupRecord* record) {
  if (record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

void* lookupThread(void* argument) {
  auto* record = static_cast<LookupRecord*>(argument);
  lookupNow(*record);  // only this thread writes the outputs until `done`
  {
    const std::lock_guard<std::mutex> hold(record->lock);
    record->done = true;
  }
  record->finished.notify_one();
  letGo(record);
  return nullptr;
}

// Runs the lookup the record describes: on the caller's thread without a deadline, else on a
// helper thread waited for until the deadline. Notes the resolver's reason when nothing was
// found. On kFound the record's outputs are the caller's to read.
LookupOutcome runLookup(LookupRecord* record, const Deadline& deadline) {
  LookupOutcome outcome = LookupOutcome::kTimedOut;
  if (deadline.unlimited) {
    record->holders = 1;
    lookupNow(*record);
    outcome = record->found ? LookupOutcome::kFound : LookupOutcome::kNotFound;
  } else {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kLookupStack);
    pthread_t thread;
    int failed = 0;
    {
      const HaltSignalsHeld held;  // the helper starts with them held: they stay the caller's
      failed = pthread_create(&thread, &attributes, lookupThread, record);
    }
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
      noteSystemError(failed);
      return LookupOutcome::kNoThread;
    }
    {
      // In short steps, to end on a halt as every other wait does.
      std::unique_lock<std::mutex> hold(record->lock);
      while (!record->done && !deadlinePassed(deadline) && !callHalted()) {
        const auto step = SteadyClock::now() + kHaltLookStep;
        record->finished.wait_until(hold, step < deadline.at ? step : deadline.at);
      }
      if (record->done) outcome = record->found ? LookupOutcome::kFound : LookupOutcome::kNotFound;
    }
    // A finished helper is joined, so that it has ended when the call returns; an abandoned
    // one ends by itself.
    if (outcome == LookupOutcome::kTimedOut) {
      pthread_detach(thread);
      return outcome;
    }
    pthread_join(thread, nullptr);
  }
  if (outcome == LookupOutcome::kNotFound) {
    noteLastError(record->error == EAI_SYSTEM ? "System error during the lookup." : ::gai_strerror(record->error));
  }
  return outcome;
}

// A record for a lookup of `name`, or null (the reason noted).
LookupRecord* newRecord(LookupKind kind, const char* name) {
  if (std::strlen(name) >= kLookupNameRoom) {
    noteLastError(::gai_strerror(EAI_NONAME));
    return nullptr;
  }
  auto* record = new (std::nothrow) LookupRecord;
  if (record == nullptr) {
    noteSystemError(ENOMEM);
    return nullptr;
  }
  record->kind = kind;
  std::strcpy(record->name, name);
  return record;
}

// Runs the lookup and lets go of the record; `take` reads the outputs first when found.
template <typename Take>
LookupOutcome lookupWith(LookupRecord* record, const Deadline& deadline, Take take) {
  const LookupOutcome outcome = runLookup(record, deadline);
  if (outcome == LookupOutcome::kFound) take(*record);
  if (outcome == LookupOutcome::kNoThread) {
    delete record;  // the helper never started
  } else {
    letGo(record);
  }
  return outcome;
}

}  // namespace

LookupOutcome lookupHost(const char* name, SocketAddress* address, const Deadline& deadline) {
  LookupRecord* record = newRecord(LookupKind::kFirstAddress, name);
  if (record == nullptr)
    return std::strlen(name) >= kLookupNameRoom ? LookupOutcome::kNotFound : LookupOutcome::kNoThread;
  return lookupWith(record, deadline, [address](const LookupRecord& r) { *address = r.address; });
}

LookupOutcome lookupAddresses(const char* name, char* text, const Deadline& deadline) {
  LookupRecord* record = newRecord(LookupKind::kAllAddresses, name);
  if (record == nullptr)
    return std::strlen(name) >= kLookupNameRoom ? LookupOutcome::kNotFound : LookupOutcome::kNoThread;
  return lookupWith(record, deadline, [text](const LookupRecord& r) { std::memcpy(text, r.text, kLookupTextRoom); });
}

LookupOutcome lookupName(const SocketAddress& address, char* text, const Deadline& deadline) {
  LookupRecord* record = newRecord(LookupKind::kName, "");
  if (record == nullptr) return LookupOutcome::kNoThread;
  record->address = address;
  return lookupWith(record, deadline, [text](const LookupRecord& r) { std::memcpy(text, r.text, kLookupTextRoom); });
}
