// Records kept by socket number, each holding the identity of the socket it was made for
// (`Record::identity`): a record left by an earlier socket of the same number is dropped when
// it is looked up, so that a number the kernel hands out again never finds another's record.
// The caller holds the lock of its table.
#pragma once

#include <new>
#include <unordered_map>

#include "platform/sockets.h"

// The socket's record, or null.
template <typename Record>
Record* findSocketRecord(std::unordered_map<int, Record>& all, int socket) {
  const auto found = all.find(socket);
  if (found == all.end()) return nullptr;
  SocketIdentity now;
  if (!identifySocket(socket, &now) || !(now == found->second.identity)) {
    all.erase(found);
    return nullptr;
  }
  return &found->second;
}

// The socket's record, made empty when there is none (`made` then true). Null when the number
// names no socket or memory ran out.
template <typename Record>
Record* socketRecordFor(std::unordered_map<int, Record>& all, int socket, bool* made) {
  *made = false;
  if (Record* record = findSocketRecord(all, socket)) return record;
  SocketIdentity identity;
  if (!identifySocket(socket, &identity)) return nullptr;
  try {
    Record& record = all[socket];
    record = Record{};
    record.identity = identity;
    *made = true;
    return &record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
