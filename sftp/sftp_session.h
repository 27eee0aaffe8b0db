// The SSH sessions the scripts hold: a registry of their own numbers (never a socket's), each
// with its connection, its SSH session in non-blocking mode and its SFTP channel.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/deadline.h"

struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;

// What a session's open was given, kept with the session so that one that broke can be
// opened again; the secret is wiped when the record goes.
struct SftpOpenRecord {
  char host[300] = "";
  std::int32_t port = 0;
  char user[256] = "";
  char secret[1024] = "";
  char hostKey[4096] = "";
  TimeLimit seconds;
  SftpOpenRecord() = default;
  SftpOpenRecord(const SftpOpenRecord&) = default;
  SftpOpenRecord& operator=(const SftpOpenRecord&) = default;
  ~SftpOpenRecord();
};

struct SftpSession {
  std::int32_t number = 0;
  int socket = -1;
  _LIBSSH2_SESSION* ssh = nullptr;
  _LIBSSH2_SFTP* sftp = nullptr;
  TimeLimit seconds;                       // the open's seconds: the limit of commands and of the close
  bool broken = false;                     // the connection failed or stalled: only freeing is left
  std::unique_ptr<SftpOpenRecord> opened;  // null when the open's texts did not fit
};

// Session numbers start here, far above any descriptor a process can hold.
inline constexpr std::int32_t kFirstSftpSession = 2000001;

// Readies the SSH library once per process: false when it cannot start.
bool sshLibraryReady();

// Keeps a session that has been opened and gives its number (0 when out of memory): a new
// number, or `number` when it is given and no open session has it (a session opened again).
std::int32_t sftpKeep(SftpSession* session, std::int32_t number = 0);

// Whether a session with that number is open (a call may be using it).
bool sftpSessionOpen(std::int32_t number);

// A copy of what the open of the session with that number was given: false when there is
// none, or its texts were too long to keep.
bool sftpSessionOpenRecord(std::int32_t number, SftpOpenRecord* record);

// The open session with that number, taken out of the registry for the call (nullptr when
// none): a call hands it back with sftpReturn, which frees it if it broke.
SftpSession* sftpTake(std::int32_t number);
void sftpReturn(SftpSession* session);

// Takes a session out of the registry for good (to close it).
void sftpForget(SftpSession* session);

// Frees a session: closes the SFTP channel and the SSH connection, waiting for the server at
// most until the deadline (not at all once it broke), then the socket.
void sftpFree(SftpSession* session, const Deadline& deadline);

// The deadline of a command or a close on the session.
Deadline sftpSessionDeadline(const SftpSession& session);

// Hands a session back to the registry when a call leaves.
struct SftpSessionGuard {
  SftpSession* session;
  explicit SftpSessionGuard(SftpSession* s) : session(s) {}
  SftpSessionGuard(const SftpSessionGuard&) = delete;
  SftpSessionGuard& operator=(const SftpSessionGuard&) = delete;
  ~SftpSessionGuard() {
    if (session != nullptr) sftpReturn(session);
  }
};
