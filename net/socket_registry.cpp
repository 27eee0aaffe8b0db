// The per-socket records, under one lock that is never held while waiting.
#include "net/socket_registry.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

struct SocketIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketIdentity&) const = default;
};

struct SocketRecord {
  SocketIdentity identity;
  std::string host;
  bool protectData = false;
  std::string restartLine;
  std::shared_ptr<TlsStream> stream;
  SocketAddress lastSender;  // length 0: none yet
  bool proxied = false;
};

std::mutex registryLock;

// Never destroyed: streams still open at exit must not be freed after OpenSSL has cleaned up.
std::map<int, SocketRecord>& records() {
  static auto* const all = new std::map<int, SocketRecord>;
  return *all;
}

bool identify(int socket, SocketIdentity* identity) {
  struct stat status;
  if (socket < 0 || ::fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  *identity = SocketIdentity{status.st_dev, status.st_ino};
  return true;
}

// The socket's record (lock held), or null. A record left by an earlier socket of the same
// number is dropped here.
SocketRecord* findRecord(int socket) {
  auto& all = records();
  const auto found = all.find(socket);
  if (found == all.end()) return nullptr;
  SocketIdentity now;
  if (!identify(socket, &now) || !(now == found->second.identity)) {
    all.erase(found);
    return nullptr;
  }
  return &found->second;
}

// The socket's record, made when there is none (lock held). Null when the number names no
// socket or memory ran out.
SocketRecord* recordFor(int socket) {
  if (SocketRecord* record = findRecord(socket)) return record;
  SocketIdentity identity;
  if (!identify(socket, &identity)) return nullptr;
  try {
    SocketRecord& record = records()[socket];
    record = SocketRecord{};
    record.identity = identity;
    return &record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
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

void registryForget(int socket) {
  std::shared_ptr<TlsStream> stream;  // freed after the lock is left
  const std::lock_guard<std::mutex> hold(registryLock);
  auto& all = records();
  const auto found = all.find(socket);
  if (found == all.end()) return;
  stream = std::move(found->second.stream);
  all.erase(found);
}

void registryRememberHost(int socket, const char* hostText) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (SocketRecord* record = recordFor(socket)) keepText(record->host, hostText);
}

std::string registryHost(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  try {
    return record != nullptr ? record->host : std::string();
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::shared_ptr<TlsStream> registryTlsStream(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  return record != nullptr ? record->stream : nullptr;
}

bool registryAddTlsStream(int socket, const std::shared_ptr<TlsStream>& stream) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = recordFor(socket);
  if (record == nullptr || record->stream) return false;
  record->stream = stream;
  return true;
}

std::shared_ptr<TlsStream> registryTakeTlsStream(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = findRecord(socket);
  return record != nullptr ? std::move(record->stream) : nullptr;
}

void registrySetDataProtection(int socket, bool protect) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (SocketRecord* record = recordFor(socket)) record->protectData = protect;
}

bool registryDataProtection(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  return record != nullptr && record->protectData;
}

void registrySetRestartLine(int socket, const char* line) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = *line != '\0' ? recordFor(socket) : findRecord(socket);
  if (record != nullptr) keepText(record->restartLine, line);
}

bool registryTakeRestartLine(int socket, char* line, std::size_t room) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = findRecord(socket);
  if (record == nullptr || record->restartLine.empty()) return false;
  const bool fits = record->restartLine.size() < room;
  if (fits) std::memcpy(line, record->restartLine.c_str(), record->restartLine.size() + 1);
  record->restartLine.clear();
  return fits;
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
