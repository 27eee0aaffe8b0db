// The per-socket records, under one lock that is never held while waiting.
#include "net/socket_registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/socket_records.h"
#include "platform/sockets.h"

namespace {

// Keeps one record per socket number in a process-wide map and answers the connect, TLS, wait and
// accept code from it. Setters go through recordFor, which makes a record when needed, while
// readers use a lookup that makes none and fall back to defaults. Every access to the map holds
// registryLock, and results leave as copies or shared pointers, so no caller keeps a reference
// into a record that another thread may erase. Forget hooks run once the lock is released, and the
// count of freed descriptors is an atomic outside it.
struct SocketRecord {
  SocketIdentity identity;
  std::string host;
  std::shared_ptr<TlsStream> stream;
  SocketAddress lastSender;  // length 0: none yet
  bool proxied = false;
  bool lineRestOwed = false;
  SocketKind kind = SocketKind::kUnknown;
  std::uint32_t partialLine = 0;
  bool lowWaterRaised = false;
  std::uint64_t serial = 0;       // new for every record: a socket's number may come back
  std::int64_t shortageAtMs = 0;  // an accept met a shortage of descriptors then (0: none)
  // Value of descriptorsFreed when the shortage was noted; the back-off holds only while the
  // counter still equals it.
  std::uint64_t freedAtShortage = 0;
};

// Descriptors freed through the library: a listener short of descriptors may accept again.
std::atomic<std::uint64_t> descriptorsFreed{0};

// Steady clock, so a change of the wall clock neither stretches nor cuts a back-off. The wait
// compares shortageUntilMs with the same clock.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex registryLock;

// Registered once each and never removed: read under the lock, run outside it.
ForgetHook forgetHooks[kForgetHookRoom] = {};
std::size_t forgetHookCount = 0;

// Never destroyed: streams still open at exit must not be freed after OpenSSL has cleaned up.
std::unordered_map<int, SocketRecord>& records() {
  static auto* const all = new std::unordered_map<int, SocketRecord>;
  return *all;
}

SocketRecord* findRecord(int socket) { return findSocketRecord(records(), socket); }

// The socket's record, made when there is none (lock held). Null when the number names no
// socket or memory ran out.
SocketRecord* recordFor(int socket) {
  // Guarded by registryLock like the map. The first record gets 1, so the serial 0 of a default
  // WaitState never matches a real record.
  static std::uint64_t lastSerial = 0;
  bool made = false;
  SocketRecord* record = socketRecordFor(records(), socket, &made);
  if (made) record->serial = ++lastSerial;
  return record;
}

// Copies a text into a record's string; on running out of memory the string is left empty
// (a later check then fails rather than matches something else).
void keepText(std::string& into, const char* text) {
  try {
    into = text;
  } catch (const std::bad_alloc&) {
    into.clear();
  }
}

}  // namespace

// The hooks are copied out under the lock and called after it, so a hook may itself call the
// registry: the mutex is not recursive and would otherwise deadlock. They run even when the socket
// had no record.
void registryForget(int socket) {
  std::shared_ptr<TlsStream> stream;  // freed after the lock is left
  ForgetHook hooks[kForgetHookRoom];
  std::size_t hookCount = 0;
  {
    const std::lock_guard<std::mutex> hold(registryLock);
    hookCount = forgetHookCount;
    std::copy(forgetHooks, forgetHooks + hookCount, hooks);
    auto& all = records();
    if (const auto found = all.find(socket); found != all.end()) {
      stream = std::move(found->second.stream);
      all.erase(found);
    }
  }
  for (std::size_t i = 0; i < hookCount; ++i) hooks[i](socket);
}

bool registryOnForget(ForgetHook hook) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (forgetHookCount == kForgetHookRoom) return false;
  forgetHooks[forgetHookCount++] = hook;
  return true;
}

void registryRememberHost(int socket, const char* hostText) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (SocketRecord* record = recordFor(socket)) keepText(record->host, hostText);
}

std::string registryHost(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  try {
    // The text is copied while the lock is held, since the record may be erased as soon as it is
    // released. The copy can run out of memory, which gives the same empty answer as an unknown
    // host.
    return record != nullptr ? record->host : std::string();
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

bool registryAddTlsStream(int socket, const std::shared_ptr<TlsStream>& stream) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = recordFor(socket);
  // A stream already in place is never replaced; it has to be taken out with registryTakeTlsStream
  // first.
  if (record == nullptr || record->stream) return false;
  record->stream = stream;
  return true;
}

std::shared_ptr<TlsStream> registryTakeTlsStream(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = findRecord(socket);
  // Moving leaves the record's pointer null, so the socket counts as plain from here on and can be
  // given a new stream later.
  return record != nullptr ? std::move(record->stream) : nullptr;
}

void registrySetLastSender(int socket, const SocketAddress& sender) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (SocketRecord* record = recordFor(socket)) record->lastSender = sender;
}

bool registryLastSender(int socket, SocketAddress* sender) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  if (record == nullptr || record->lastSender.length == 0) return false;
  *sender = record->lastSender;
  return true;
}

void registrySetProxied(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (SocketRecord* record = recordFor(socket)) record->proxied = true;
}

bool registryProxied(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  return record != nullptr && record->proxied;
}
void registrySetLineRestOwed(int socket, bool owed) {
  const std::lock_guard<std::mutex> hold(registryLock);
  // Clearing the flag needs no record, because a missing one already reads as false; only setting
  // it may make one.
  SocketRecord* record = owed ? recordFor(socket) : findRecord(socket);
  if (record != nullptr) record->lineRestOwed = owed;
}

// The caller shares ownership of the stream, so it outlives a registryForget from another thread
// during the call. The raised mark is reported once and cleared here, so a caller that ignores it
// leaves the socket's mark raised with no trace in the record.
CallStart registryStartCall(int socket) {
  CallStart start;
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = findRecord(socket);
  if (record == nullptr) return start;
  start.stream = record->stream;
  start.lineRestOwed = record->lineRestOwed;
  start.lowWaterRaised = record->lowWaterRaised;
  record->lowWaterRaised = false;
  record->partialLine = 0;
  return start;
}

void registryWaitStates(const int* sockets, std::size_t count, WaitState* states) {
  const std::uint64_t freed = descriptorsFreed.load(std::memory_order_relaxed);
  const std::lock_guard<std::mutex> hold(registryLock);
  auto& all = records();
  for (std::size_t i = 0; i < count; ++i) {
    WaitState& state = states[i];
    state = WaitState{};
    // A plain map lookup, unlike findRecord, so an old record can answer for a reused number until
    // registrySameSocket is asked.
    const auto found = all.find(sockets[i]);
    if (found == all.end()) continue;
    SocketRecord& record = found->second;
    state.kind = record.kind;
    state.tls = record.stream != nullptr;
    state.lineRestOwed = record.lineRestOwed;
    state.lowWaterRaised = record.lowWaterRaised;
    state.partialLine = record.partialLine;
    state.serial = record.serial;
    // With a shortage noted at 5000 ms and the counter at 7, the listener is left out until 5200
    // ms. Once a descriptor is freed the counter is 8, shortageUntilMs stays 0 and the listener is
    // waited on again at once.
    if (record.shortageAtMs != 0 && record.freedAtShortage == freed) {
      state.shortageUntilMs = record.shortageAtMs + kAcceptShortageBackOffMs;
    }
  }
}

bool registryIdentify(int socket, SocketKind kind) {
  const std::lock_guard<std::mutex> hold(registryLock);
  // A record that still fits the socket keeps its serial; a newly made one gets a new serial,
  // which tells the epoll set to add the socket afresh.
  SocketRecord* record = recordFor(socket);
  if (record == nullptr) return false;
  record->kind = kind;
  return true;
}

bool registrySameSocket(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  return findRecord(socket) != nullptr;
}

void registryNoteWaitLook(int socket, std::uint32_t partialLine, bool lowWaterRaised) {
  const std::lock_guard<std::mutex> hold(registryLock);
  auto& all = records();
  const auto found = all.find(socket);
  // Without a record the look is dropped rather than stored, as this lookup does not check which
  // socket the number names.
  if (found == all.end()) return;
  found->second.partialLine = partialLine;
  found->second.lowWaterRaised = lowWaterRaised;
}

void registryNoteAcceptShortage(int listener) {
  // Read before the record is written: a descriptor freed in between makes the counts differ,
  // which ends the back-off early instead of missing the release.
  const std::uint64_t freed = descriptorsFreed.load(std::memory_order_relaxed);
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = recordFor(listener);
  if (record == nullptr) return;
  record->shortageAtMs = nowMs();
  record->freedAtShortage = freed;
}

// Relaxed order is enough, since readers only compare the count and rely on no other data written
// before it.
void registryNoteDescriptorFreed() { descriptorsFreed.fetch_add(1, std::memory_order_relaxed); }
