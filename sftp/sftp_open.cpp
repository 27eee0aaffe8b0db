// Opening a session step by step: connection, handshake, host key, login, SFTP channel.
#include "sftp/sftp_open.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <new>

#include "net/host_connection.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"
#include "sftp/host_key_check.h"
#include "sftp/sftp_events.h"
#include "sftp/sftp_wait.h"
#include "sftp/ssh_login.h"

namespace {

// Frees a session that is not yet kept when the open fails.
struct OpeningGuard {
  SftpSession* session;
  explicit OpeningGuard(SftpSession* s) : session(s) {}
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;
  // Runs on every return of sftpOpen between the guard's creation and the hand-over to sftpKeep. A
  // deadline of 0 ms leaves no time for a polite goodbye.
  ~OpeningGuard() {
    if (session == nullptr) return;
    session->broken = true;  // nothing more is said to a server that failed the open
    sftpFree(session, deadlineInMs(0));
  }
};

// The library's own text for its last failure, after `what`.
void noteSshError(const SftpSession& session, const char* what) {
  // With a want_buf of 0 the message stays libssh2's own: it must not be freed, and it is copied
  // into `text` while the session still exists.
  char* message = nullptr;
  libssh2_session_last_error(session.ssh, &message, nullptr, 0);
  char text[256];
  std::snprintf(text, sizeof text, "%s: %s", what, message != nullptr ? message : "no reason given");
  noteLastError(text);
}

// Copies `text` into `into` (`room` bytes): false when it does not fit.
bool keptText(char* into, std::size_t room, const char* text) {
  return static_cast<std::size_t>(std::snprintf(into, room, "%s", text)) < room;
}

// What the open was given, for an open again; null when a text is too long to keep.
std::unique_ptr<SftpOpenRecord> recordOf(const SftpOpenArguments& args) {
  std::unique_ptr<SftpOpenRecord> record(new (std::nothrow) SftpOpenRecord);
  if (record == nullptr) return nullptr;
  if (!keptText(record->host, sizeof record->host, args.host) ||
      !keptText(record->user, sizeof record->user, args.user) ||
      !keptText(record->secret, sizeof record->secret, args.secret) ||
      !keptText(record->hostKey, sizeof record->hostKey, args.hostKey)) {
    return nullptr;
  }
  record->port = args.port;
  record->seconds = args.seconds;
  return record;
}

// The open, kept under `number` when it is given (an open again), else under a new one.
std::int32_t openKept(const SftpOpenArguments& args, std::int32_t wanted) {
  if (!sshLibraryReady()) return kNoResources;
  const Deadline deadline = deadlineInSeconds(args.seconds);
  const std::int32_t socket = ipConnectHost(args.host, args.port, deadline);
  if (socket == kConnectionTimeout || socket == kNoResources) return socket;
  if (socket == kProxyFailed || socket == kProxyUnreadable) return socket;
  if (socket <= 0) return kSshConnectFailed;
  auto* made = new (std::nothrow) SftpSession;
  if (made == nullptr) {
    soclose(socket);
    return kNoResources;
  }
  OpeningGuard opening{made};
  SftpSession& session = *made;
  session.socket = socket;
  session.seconds = args.seconds;
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  // The SFTP requests are small packets sent ahead of the data; held back for the peer's
  // acknowledgement, they would leave the pipeline empty.
  const int noDelay = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  reportSftpEvent(socket, SftpEvent::kConnect, args.host);

  session.ssh = libssh2_session_init();
  if (session.ssh == nullptr) return kNoResources;
  libssh2_session_set_blocking(session.ssh, 0);
  const int shaken = sftpRetry(session, deadline, [&] { return libssh2_session_handshake(session.ssh, socket); });
  if (shaken == kSftpTimedOut) return kConnectionTimeout;
  if (shaken != 0) {
    noteSshError(session, "SSH handshake failed");
    return kSshConnectFailed;
  }

  if (const std::int32_t checked = checkHostKey(session, args.host, args.port, args.hostKey); checked != 0) {
    return checked;
  }
  char fingerprint[kFingerprintRoom] = "";
  hostKeyFingerprint(session, fingerprint);
  reportSftpEvent(socket, SftpEvent::kHostKey, fingerprint);

  const char* method = "";
  if (const std::int32_t login = sshLogin(session, args.user, args.secret, deadline, &method); login != 0) {
    return login;
  }
  reportSftpEvent(socket, SftpEvent::kLogin, method);

  const int started = sftpRetryFor(session, deadline, &session.sftp, [&] { return libssh2_sftp_init(session.ssh); });
  if (started == kSftpTimedOut) return kConnectionTimeout;
  if (started != 0) {
    noteSshError(session, "The server offers no SFTP");
    return kSftpUnavailable;
  }
  session.opened = recordOf(args);
  const std::int32_t number = sftpKeep(made, wanted);
  if (number == 0) {
    noteLastError("Too many SFTP sessions are open.");
    return kNoResources;
  }
  opening.session = nullptr;
  char opened[48];
  std::snprintf(opened, sizeof opened, "OPEN session %d: 0", number);
  reportSftpEvent(socket, SftpEvent::kOperation, opened);
  return number;
}

}  // namespace

std::int32_t sftpOpen(const SftpOpenArguments& args) { return openKept(args, 0); }

std::int32_t sftpReopen(std::int32_t number, const SftpOpenRecord& record) {
  const SftpOpenArguments args{record.host, record.port, record.user, record.secret, record.hostKey, record.seconds};
  return openKept(args, number);
}

// Has no guard, because the session is freed here on purpose. A number that sftpTake does not know
// gives kBadSftpSession.
std::int32_t sftpClose(std::int32_t number) {
  SftpSession* session = sftpTake(number);
  if (session == nullptr) return kBadSftpSession;
  sftpForget(session);
  char closed[32];
  std::snprintf(closed, sizeof closed, "session %d", number);
  // Has to come before sftpFree, since it reads the socket from the session.
  reportSftpEvent(session->socket, SftpEvent::kClose, closed);
  // Unlike a failed open, a normal close gets the session's own time limit.
  sftpFree(session, sftpSessionDeadline(*session));
  return 0;
}
