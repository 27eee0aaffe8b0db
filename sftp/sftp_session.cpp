// The registry of SSH sessions and their end.
#include "sftp/sftp_session.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <strings.h>
#include <sys/socket.h>

#include <mutex>

#include "platform/sockets.h"
#include "sftp/sftp_wait.h"

namespace {

// More sessions than a script can sensibly hold at once; each slot is a pointer.
constexpr std::size_t kMaxSessions = 512;

struct Slot {
  std::int32_t number = 0;
  SftpSession* session = nullptr;
  bool taken = false;  // a call is using it
};

std::mutex registryLock;
Slot slots[kMaxSessions];
std::int32_t nextNumber = kFirstSftpSession;

// A close waits this long for a server when the open had no seconds.
constexpr std::int32_t kCloseSeconds = 10;

}  // namespace

bool sshLibraryReady() {
  static const bool ready = libssh2_init(0) == 0;
  return ready;
}

SftpOpenRecord::~SftpOpenRecord() { ::explicit_bzero(secret, sizeof secret); }

std::int32_t sftpKeep(SftpSession* session, std::int32_t number) {
  const std::lock_guard<std::mutex> hold(registryLock);
  if (number != 0) {
    for (const Slot& slot : slots) {
      if (slot.session != nullptr && slot.number == number) return 0;
    }
  }
  for (Slot& slot : slots) {
    if (slot.session != nullptr) continue;
    if (number != 0) {
      session->number = number;
      slot = Slot{number, session, false};
      return number;
    }
    session->number = nextNumber;
    // Numbers are not used again until they wrap, far in the future.
    nextNumber = nextNumber == INT32_MAX ? kFirstSftpSession : nextNumber + 1;
    slot = Slot{session->number, session, false};
    return session->number;
  }
  return 0;
}

bool sftpSessionOpen(std::int32_t number) {
  const std::lock_guard<std::mutex> hold(registryLock);
  for (const Slot& slot : slots) {
    if (slot.session != nullptr && slot.number == number) return true;
  }
  return false;
}

bool sftpSessionOpenRecord(std::int32_t number, SftpOpenRecord* record) {
  const std::lock_guard<std::mutex> hold(registryLock);
  for (const Slot& slot : slots) {
    if (slot.session == nullptr || slot.number != number || slot.session->opened == nullptr) continue;
    *record = *slot.session->opened;
    return true;
  }
  return false;
}

SftpSession* sftpTake(std::int32_t number) {
  const std::lock_guard<std::mutex> hold(registryLock);
  for (Slot& slot : slots) {
    if (slot.session == nullptr || slot.number != number || slot.taken) continue;
    slot.taken = true;
    return slot.session;
  }
  return nullptr;
}

void sftpReturn(SftpSession* session) {
  {
    const std::lock_guard<std::mutex> hold(registryLock);
    for (Slot& slot : slots) {
      if (slot.session != session) continue;
      slot.taken = false;
      if (session->broken) slot = Slot{};
      break;
    }
  }
  // A session whose connection failed is of no more use: its number is no longer open.
  if (session->broken) sftpFree(session, sftpSessionDeadline(*session));
}

void sftpForget(SftpSession* session) {
  const std::lock_guard<std::mutex> hold(registryLock);
  for (Slot& slot : slots) {
    if (slot.session == session) slot = Slot{};
  }
}

Deadline sftpSessionDeadline(const SftpSession& session) {
  return session.seconds.unlimited ? deadlineInSeconds(kCloseSeconds) : deadlineInSeconds(session.seconds);
}

void sftpFree(SftpSession* session, const Deadline& deadline) {
  if (session == nullptr) return;
  // Once the connection broke, nothing more is said to the server: each step then fails at once.
  if (session->broken && session->socket >= 0) ::shutdown(session->socket, SHUT_RDWR);
  if (session->sftp != nullptr) {
    const int ended = sftpRetry(*session, deadline, [&] { return libssh2_sftp_shutdown(session->sftp); });
    // The session's free below frees the channel too, without waiting once the socket is shut.
    if (ended == kSftpTimedOut) ::shutdown(session->socket, SHUT_RDWR);
  }
  if (session->ssh != nullptr) {
    if (!session->broken) {
      const int said = sftpRetry(*session, deadline, [&] {
        return libssh2_session_disconnect_ex(session->ssh, SSH_DISCONNECT_BY_APPLICATION, "closed", "");
      });
      if (said == kSftpTimedOut) ::shutdown(session->socket, SHUT_RDWR);
    }
    // With the socket shut down, freeing says nothing more and so never waits for long.
    if (sftpRetry(*session, deadline, [&] { return libssh2_session_free(session->ssh); }) == kSftpTimedOut) {
      ::shutdown(session->socket, SHUT_RDWR);
      libssh2_session_free(session->ssh);
    }
  }
  if (session->socket >= 0) soclose(session->socket);
  delete session;
}
