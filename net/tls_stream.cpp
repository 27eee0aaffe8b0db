#include "net/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "net/tls_client_setup.h"
#include "net/tls_socket_bio.h"
#include "package/result_codes.h"
#include "platform/sockets.h"
#include "platform/waits.h"

namespace {

// Decrypted bytes kept for whole-unit reads: a line or reply of the largest peek and the
// record that completes it.
constexpr std::size_t kHeldRoom = 32768;
// The plaintext of one record: sends go a record at a time, so a send cut short by its
// deadline leaves at most this much for the next send to finish.
constexpr std::size_t kRecordRoom = 16384;
// How long a close may wait for room to send the close alert.
constexpr std::uint32_t kCloseAlertMs = 500;
// How many records a close reads and drops first: unread bytes (session tickets, the rest of
// a reply) would make the kernel answer the close with a reset.
constexpr int kCloseDrainRecords = 16;
// How long a data connection waits for the control connection's TLS 1.3 session.
constexpr std::uint32_t kSessionWaitMs = 1000;

struct TlsStream {
  std::mutex lock;
  int socket = -1;
  SSL* ssl = nullptr;
  std::unique_ptr<char[]> held;  // kHeldRoom bytes
  std::size_t heldLength = 0;
  std::unique_ptr<char[]> owed;  // kRecordRoom bytes: a record OpenSSL has partly sent
  std::size_t owedLength = 0;
  bool peerClosed = false;  // the close alert or the end of the stream came
  bool broken = false;      // a fatal error: no more reads or writes, no close alert
  // A control connection whose server let a whole wait for a TLS 1.3 session ticket pass
  // without one: it sends none (or sends it late), so data connections wait for it no more.
  bool ticketWaitSpent = false;
  TlsStream() = default;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream() { SSL_free(ssl); }
};

struct SocketIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketIdentity&) const = default;
};

// What is kept for one socket number, valid only while the number names the same socket.
struct SocketRecord {
  SocketIdentity identity;
  std::string host;
  bool protectData = false;
  std::string restart;  // the script's REST line, when it was the last command it sent
  std::shared_ptr<TlsStream> stream;
};

// Locks: the registry lock is never held while waiting, and never taken first when a stream
// lock is wanted as well (a stream lock may be held while the registry lock is taken).
std::mutex registryLock;

// Never destroyed: streams still open at exit must not be freed after OpenSSL has cleaned up.
std::map<int, SocketRecord>& registry() {
  static auto* const records = new std::map<int, SocketRecord>;
  return *records;
}

bool identify(int socket, SocketIdentity* identity) {
  struct stat status;
  if (socket < 0 || ::fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  *identity = SocketIdentity{status.st_dev, status.st_ino};
  return true;
}

// The socket's record (registry lock held), or null. A record left by an earlier socket of
// the same number is dropped here.
SocketRecord* findRecord(int socket) {
  auto& records = registry();
  const auto found = records.find(socket);
  if (found == records.end()) return nullptr;
  SocketIdentity now;
  if (!identify(socket, &now) || !(now == found->second.identity)) {
    records.erase(found);
    return nullptr;
  }
  return &found->second;
}

// The socket's record, made when there is none (registry lock held). Null when the number
// names no socket or memory ran out.
SocketRecord* recordFor(int socket) {
  if (SocketRecord* record = findRecord(socket)) return record;
  SocketIdentity identity;
  if (!identify(socket, &identity)) return nullptr;
  try {
    SocketRecord& record = registry()[socket];
    record = SocketRecord{};
    record.identity = identity;
    return &record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<TlsStream> streamOf(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(socket);
  return record != nullptr ? record->stream : nullptr;
}

// Takes the socket's record out of the registry and gives its stream, if any.
std::shared_ptr<TlsStream> dropRecord(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  auto& records = registry();
  const auto found = records.find(socket);
  if (found == records.end()) return nullptr;
  std::shared_ptr<TlsStream> stream = std::move(found->second.stream);
  records.erase(found);
  return stream;
}

// Waits for what OpenSSL asked for; false when the deadline passed first.
bool waitForSocket(int socket, int sslError, const Deadline& deadline) {
  return waitReady(socket, sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline) == 1;
}

bool wantsIo(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

enum class Handshake { kDone, kFailed, kRejected };

// Drives the client handshake within the deadline. kRejected when the peer's certificate was
// the reason it failed.
Handshake runHandshake(SSL* ssl, int socket, const Deadline& deadline) {
  for (;;) {
    ERR_clear_error();
    const int done = SSL_connect(ssl);
    if (done == 1) return Handshake::kDone;
    const int error = SSL_get_error(ssl, done);
    if (wantsIo(error) && waitForSocket(socket, error, deadline)) continue;
    ERR_clear_error();
    return SSL_get_verify_result(ssl) != X509_V_OK ? Handshake::kRejected : Handshake::kFailed;
  }
}

// A stream for an SSL that has finished its handshake; null when memory ran out.
std::shared_ptr<TlsStream> newStream(int socket, SSL* ssl) {
  std::unique_ptr<char[]> held(new (std::nothrow) char[kHeldRoom]);
  std::unique_ptr<char[]> owed(new (std::nothrow) char[kRecordRoom]);
  if (!held || !owed) return nullptr;
  try {
    auto stream = std::make_shared<TlsStream>();
    stream->socket = socket;
    stream->ssl = ssl;
    stream->held = std::move(held);
    stream->owed = std::move(owed);
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Puts the stream under its socket's record: false (and the stream left alone) when the
// socket already runs TLS or is gone.
bool registerStream(int socket, const std::shared_ptr<TlsStream>& stream) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = recordFor(socket);
  if (record == nullptr || record->stream) return false;
  record->stream = stream;
  return true;
}

enum class Read { kGot, kTimedOut, kClosed, kFailed };

// One SSL read into `into`, waiting for the socket within the deadline (stream lock held).
Read readRecord(TlsStream& stream, char* into, std::size_t room, const Deadline& deadline, std::size_t* got) {
  *got = 0;
  if (stream.broken) return Read::kFailed;
  if (stream.peerClosed) return Read::kClosed;
  for (;;) {
    ERR_clear_error();
    if (SSL_read_ex(stream.ssl, into, room, got) == 1) return Read::kGot;
    const int error = SSL_get_error(stream.ssl, 0);
    if (wantsIo(error)) {
      if (waitForSocket(stream.socket, error, deadline)) continue;
      return Read::kTimedOut;
    }
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN) {
      stream.peerClosed = true;
      return Read::kClosed;
    }
    stream.broken = true;
    return Read::kFailed;
  }
}

// Decrypts, without waiting, the records that have already arrived into the held bytes.
void readArrived(TlsStream& stream) {
  const Deadline now = deadlineInMs(0);
  while (stream.heldLength < kHeldRoom) {
    std::size_t got = 0;
    if (readRecord(stream, stream.held.get() + stream.heldLength, kHeldRoom - stream.heldLength, now, &got) !=
        Read::kGot) {
      return;
    }
    stream.heldLength += got;
  }
}

enum class Write { kDone, kTimedOut, kFailed };

// Writes the bytes (a record at most) within the deadline; `written` gets what went.
Write writeRecord(TlsStream& stream, const char* bytes, std::size_t length, const Deadline& deadline,
                  std::size_t* written) {
  *written = 0;
  for (;;) {
    ERR_clear_error();
    if (SSL_write_ex(stream.ssl, bytes, length, written) == 1) return Write::kDone;
    const int error = SSL_get_error(stream.ssl, 0);
    if (wantsIo(error)) {
      if (waitForSocket(stream.socket, error, deadline)) continue;
      return Write::kTimedOut;
    }
    ERR_clear_error();
    stream.broken = true;
    return Write::kFailed;
  }
}

// Finishes the record an earlier send left cut short. OpenSSL wants the same bytes again.
bool sendOwed(TlsStream& stream, const Deadline& deadline) {
  while (stream.owedLength > 0) {
    std::size_t written = 0;
    if (writeRecord(stream, stream.owed.get(), stream.owedLength, deadline, &written) != Write::kDone) return false;
    std::memmove(stream.owed.get(), stream.owed.get() + written, stream.owedLength - written);
    stream.owedLength -= written;
  }
  return true;
}

// The close alert, sent without waiting for the peer's; nothing on a broken stream.
void sendCloseAlert(TlsStream& stream) {
  if (stream.broken) return;
  // Records that arrived and nobody will read are taken off the socket first.
  for (int record = 0; record < kCloseDrainRecords && !stream.peerClosed; ++record) {
    std::size_t got = 0;
    if (readRecord(stream, stream.held.get(), kHeldRoom, deadlineInMs(0), &got) != Read::kGot) break;
  }
  if (stream.broken) return;
  const Deadline deadline = deadlineInMs(kCloseAlertMs);
  if (!sendOwed(stream, deadline)) return;
  for (;;) {
    ERR_clear_error();
    const int done = SSL_shutdown(stream.ssl);
    if (done >= 0) break;  // 0: ours is sent, the peer's is not awaited
    const int error = SSL_get_error(stream.ssl, done);
    if (!wantsIo(error) || !waitForSocket(stream.socket, error, deadline)) break;
  }
  ERR_clear_error();
}

// The control connection's session for a data connection to resume. A TLS 1.3 server sends
// it only after its handshake: when it is not there yet, records are read off the control
// connection (into the held bytes, for the script) until it comes, for at most a second. A
// server that lets that second pass sends none: later data connections take a ticket that
// has arrived since, but wait for none, and run a full handshake without one.
SSL_SESSION* resumableSession(TlsStream& control, const Deadline& deadline) {
  const Deadline longest = deadlineInMs(kSessionWaitMs);
  const Deadline& wait = earlierOf(deadline, longest);
  for (;;) {
    SSL_SESSION* session = SSL_get1_session(control.ssl);
    if (session != nullptr && SSL_SESSION_is_resumable(session) == 1) return session;
    readArrived(control);
    SSL_SESSION_free(session);
    session = SSL_get1_session(control.ssl);
    if (session != nullptr && SSL_SESSION_is_resumable(session) == 1) return session;
    // TLS 1.2 sessions are there with the handshake; nothing more will come.
    if (SSL_version(control.ssl) < TLS1_3_VERSION || control.broken || control.peerClosed ||
        control.heldLength == kHeldRoom || control.ticketWaitSpent) {
      return session;
    }
    if (waitReady(control.socket, POLLIN, wait) == 0) {
      // Only a wait the call's own deadline did not cut short tells about the server.
      control.ticketWaitSpent = deadlinePassed(longest);
      return session;
    }
    SSL_SESSION_free(session);
  }
}

}  // namespace

void tlsRememberHost(int socket, const char* hostText) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = recordFor(socket);
  if (record == nullptr) return;
  try {
    record->host = hostText;
  } catch (const std::bad_alloc&) {
    record->host.clear();  // no name: a later check fails rather than matches another name
  }
}

bool tlsActive(int socket) { return streamOf(socket) != nullptr; }

int tlsStart(int socket, const char* serverName, const char* trust, const Deadline& deadline) {
  std::string name;
  bool named = true;
  {
    const std::lock_guard<std::mutex> hold(registryLock);
    SocketIdentity identity;
    if (!identify(socket, &identity)) return kTlsHandshakeFailed;
    // A socket that runs TLS already keeps it, and a listening or unconnected one carries no
    // text: neither is shut down below.
    const SocketRecord* record = findRecord(socket);
    if (record != nullptr && record->stream) return kTlsHandshakeFailed;
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return kTlsHandshakeFailed;
    try {
      name = *serverName != '\0' ? serverName : record != nullptr ? record->host : "";
    } catch (const std::bad_alloc&) {
      named = false;
    }
  }
  // The script asked for TLS: when it does not come, the connection is shut down both ways, so
  // that nothing the script sends next goes out in clear. The descriptor stays the script's.
  struct ShutDownUnlessStarted {
    int socket;
    bool started = false;
    ~ShutDownUnlessStarted() {
      if (!started) ::shutdown(socket, SHUT_RDWR);
    }
  } guard{socket};
  if (!named) return kTlsHandshakeFailed;
  const bool verify = !trustIsNoVerify(trust);
  bool unusableTrust = false;
  SSL_CTX* context = newClientContext(trust, verify, &unusableTrust);
  if (context == nullptr) return unusableTrust ? kTlsCertificateRejected : kTlsHandshakeFailed;
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);  // the SSL holds its own reference
  if (ssl == nullptr) return kTlsHandshakeFailed;
  BIO* transport = newSocketBio(socket);
  if (transport == nullptr) {
    SSL_free(ssl);
    return kTlsHandshakeFailed;
  }
  SSL_set_bio(ssl, transport, transport);
  if (!setPeerName(ssl, name.c_str(), verify)) {
    SSL_free(ssl);
    return kTlsCertificateRejected;
  }
  switch (runHandshake(ssl, socket, deadline)) {
    case Handshake::kDone:
      break;
    case Handshake::kFailed:
      SSL_free(ssl);
      return kTlsHandshakeFailed;
    case Handshake::kRejected:
      SSL_free(ssl);
      return kTlsCertificateRejected;
  }
  std::shared_ptr<TlsStream> stream = newStream(socket, ssl);
  if (!stream) {
    SSL_free(ssl);
    return kTlsHandshakeFailed;
  }
  guard.started = registerStream(socket, stream);
  return guard.started ? kSuccess : kTlsHandshakeFailed;
}

PeekResult tlsPeekWhole(int socket, char* buffer, std::size_t capacity, UnitLength unitLength,
                        const Deadline& deadline) {
  const std::shared_ptr<TlsStream> found = streamOf(socket);
  if (!found) return {PeekStatus::kFailed, 0, 0};
  TlsStream& stream = *found;
  const std::lock_guard<std::mutex> hold(stream.lock);
  const std::size_t room = capacity < kHeldRoom ? capacity : kHeldRoom;
  for (;;) {
    const std::size_t seen = stream.heldLength < room ? stream.heldLength : room;
    if (seen > 0) {
      std::memcpy(buffer, stream.held.get(), seen);
      if (const std::size_t unit = unitLength(buffer, seen); unit > 0) return {PeekStatus::kComplete, seen, unit};
      if (seen == room) return {PeekStatus::kFull, seen, 0};
    }
    std::size_t got = 0;
    switch (readRecord(stream, stream.held.get() + stream.heldLength, room - stream.heldLength, deadline, &got)) {
      case Read::kGot:
        stream.heldLength += got;
        break;
      case Read::kTimedOut:
        return {PeekStatus::kTimedOut, seen, 0};
      case Read::kClosed:
        return {PeekStatus::kClosed, seen, 0};
      case Read::kFailed:
        return {PeekStatus::kFailed, seen, 0};
    }
  }
}

bool tlsTake(int socket, char* buffer, std::size_t length) {
  const std::shared_ptr<TlsStream> found = streamOf(socket);
  if (!found) return false;
  TlsStream& stream = *found;
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (length > stream.heldLength) return false;
  std::memmove(buffer, stream.held.get(), length);
  std::memmove(stream.held.get(), stream.held.get() + length, stream.heldLength - length);
  stream.heldLength -= length;
  return true;
}

int tlsWaitingBytes(int socket) {
  const std::shared_ptr<TlsStream> found = streamOf(socket);
  if (!found) return -1;
  TlsStream& stream = *found;
  const std::lock_guard<std::mutex> hold(stream.lock);
  readArrived(stream);
  return static_cast<int>(stream.heldLength);
}

ssize_t tlsReceiveBy(int socket, void* buffer, std::size_t length, const Deadline& deadline) {
  const std::shared_ptr<TlsStream> found = streamOf(socket);
  if (!found) return -1;
  TlsStream& stream = *found;
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (length == 0) return 0;
  if (stream.heldLength > 0) {
    const std::size_t given = length < stream.heldLength ? length : stream.heldLength;
    std::memcpy(buffer, stream.held.get(), given);
    std::memmove(stream.held.get(), stream.held.get() + given, stream.heldLength - given);
    stream.heldLength -= given;
    return static_cast<ssize_t>(given);
  }
  std::size_t got = 0;
  switch (readRecord(stream, static_cast<char*>(buffer), length, deadline, &got)) {
    case Read::kGot: {
      // Further records that are already there come along: a large buffer fills in one call.
      // A close or failure met on the way is kept for the next call.
      const Deadline now = deadlineInMs(0);
      std::size_t more = 0;
      while (got < length &&
             readRecord(stream, static_cast<char*>(buffer) + got, length - got, now, &more) == Read::kGot) {
        got += more;
      }
      return static_cast<ssize_t>(got);
    }
    case Read::kTimedOut:
      return kDeadlinePassed;
    case Read::kClosed:
      return 0;
    case Read::kFailed:
      break;
  }
  return -1;
}

bool tlsSendAllBy(int socket, const void* bytes, std::size_t length, const Deadline& deadline) {
  const std::shared_ptr<TlsStream> found = streamOf(socket);
  if (!found) return false;
  TlsStream& stream = *found;
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (stream.broken || !sendOwed(stream, deadline)) return false;
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const std::size_t piece = length < kRecordRoom ? length : kRecordRoom;
    std::size_t written = 0;
    switch (writeRecord(stream, next, piece, deadline, &written)) {
      case Write::kDone:
        next += written;
        length -= written;
        break;
      case Write::kTimedOut:
        // Part of the record may be on the wire: the rest must follow before anything else.
        std::memcpy(stream.owed.get(), next, piece);
        stream.owedLength = piece;
        return false;
      case Write::kFailed:
        return false;
    }
  }
  return true;
}

void tlsClose(int socket) {
  const std::shared_ptr<TlsStream> found = dropRecord(socket);
  if (!found) return;
  const std::lock_guard<std::mutex> hold(found->lock);
  sendCloseAlert(*found);
}

void tlsForget(int socket) { dropRecord(socket); }

int tlsStartData(int dataSocket, int controlSocket, const Deadline& deadline) {
  const std::shared_ptr<TlsStream> control = streamOf(controlSocket);
  if (!control) return kDataSocketFailed;
  SSL* ssl = nullptr;
  {
    const std::lock_guard<std::mutex> hold(control->lock);
    SSL_SESSION* session = resumableSession(*control, deadline);
    ssl = SSL_new(SSL_get_SSL_CTX(control->ssl));
    if (ssl == nullptr) {
      SSL_SESSION_free(session);
      return kDataSocketFailed;
    }
    X509_VERIFY_PARAM_set1(SSL_get0_param(ssl), SSL_get0_param(control->ssl));
    const char* name = SSL_get_servername(control->ssl, TLSEXT_NAMETYPE_host_name);
    const bool named = name == nullptr || SSL_set_tlsext_host_name(ssl, name) == 1;
    const bool resumes = session == nullptr || SSL_set_session(ssl, session) == 1;
    SSL_SESSION_free(session);
    if (!named || !resumes) {
      SSL_free(ssl);
      return kDataSocketFailed;
    }
  }
  BIO* transport = newSocketBio(dataSocket);
  if (transport == nullptr) {
    SSL_free(ssl);
    return kDataSocketFailed;
  }
  SSL_set_bio(ssl, transport, transport);
  std::shared_ptr<TlsStream> stream;
  if (runHandshake(ssl, dataSocket, deadline) != Handshake::kDone || !(stream = newStream(dataSocket, ssl))) {
    SSL_free(ssl);
    return kDataSocketFailed;
  }
  return registerStream(dataSocket, stream) ? kSuccess : kDataSocketFailed;
}

namespace {

// The protection level a "PROT x" line asks for ('\0' when the line is no PROT command).
char protectionLevel(const char* line) {
  if (::strncasecmp(line, "PROT", 4) != 0 || (line[4] != ' ' && line[4] != '\t')) return '\0';
  const char* at = line + 4;
  while (*at == ' ' || *at == '\t') ++at;
  const char level = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
  if (level == '\0') return '\0';
  ++at;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  return *at == '\0' ? level : '\0';  // anything more is no protection level: the server refuses it
}

bool isRestartCommand(const char* line) { return ::strncasecmp(line, "REST ", 5) == 0; }

}  // namespace

void noteFtpCommand(int socket, const char* line) {
  const char level = protectionLevel(line);
  const bool restart = isRestartCommand(line);
  const std::lock_guard<std::mutex> hold(registryLock);
  // Only a PROT or REST line makes a record; any other line only forgets a REST before it.
  SocketRecord* record = level != '\0' || restart ? recordFor(socket) : findRecord(socket);
  if (record == nullptr) return;
  if (level != '\0') record->protectData = level == 'P';
  try {
    if (restart) {
      record->restart = line;
    } else {
      record->restart.clear();
    }
  } catch (const std::bad_alloc&) {
    record->restart.clear();
  }
}

bool takeRestartCommand(int controlSocket, char* line, std::size_t room) {
  const std::lock_guard<std::mutex> hold(registryLock);
  SocketRecord* record = findRecord(controlSocket);
  if (record == nullptr || record->restart.empty()) return false;
  const bool fits = record->restart.size() < room;
  if (fits) std::memcpy(line, record->restart.c_str(), record->restart.size() + 1);
  record->restart.clear();
  return fits;
}

bool tlsProtectsData(int controlSocket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  const SocketRecord* record = findRecord(controlSocket);
  return record != nullptr && record->protectData && record->stream != nullptr;
}
