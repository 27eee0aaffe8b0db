// The TLS engine: handshakes, records, the held decrypted bytes and the close alert.
#include "net/tls_engine.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "net/connection.h"
#include "net/socket_registry.h"
#include "net/tls_client_setup.h"
#include "net/tls_guards.h"
#include "net/tls_identity.h"
#include "net/tls_pin.h"
#include "net/tls_server_setup.h"
#include "net/tls_socket_bio.h"
#include "platform/last_error.h"
#include "platform/receive_mark.h"
#include "platform/result_codes.h"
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
// A data connection reads ahead, several records a system call, and gathers the records of a
// send into one: room for each, made once per data connection.
constexpr std::size_t kDataReadAhead = 128 * 1024;
constexpr std::size_t kDataGathered = 64 * 1024;

}  // namespace

struct TlsStream {
  std::mutex lock;
  int socket = -1;
  SslGuard ssl;
  std::unique_ptr<char[]> held;  // kHeldRoom bytes
  std::size_t heldLength = 0;
  std::unique_ptr<char[]> owed;  // kRecordRoom bytes: a record OpenSSL has partly sent
  std::size_t owedLength = 0;
  bool verified = false;    // the peer's certificate was checked (authorities or a pin)
  bool peerClosed = false;  // the close alert came
  bool broken = false;      // a fatal error (an end without the close alert too): no more I/O
  // A control connection whose server let a whole wait for a TLS 1.3 session ticket pass
  // without one: it sends none (or sends it late), so data connections wait for it no more.
  bool ticketWaitSpent = false;
};

namespace {

// Waits for what OpenSSL asked for; false when the deadline passed first.
bool waitForSocket(int socket, int sslError, const Deadline& deadline) {
  return waitReady(socket, sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline) == 1;
}

bool wantsIo(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

enum class Handshake { kDone, kFailed, kRejected };

// Why a handshake failed, noted for RxIpLastError, and whether the peer's certificate (or its
// lack of one) was the reason.
Handshake failedHandshake(SSL* ssl, int sslError, int systemError) {
  const long verified = SSL_get_verify_result(ssl);
  const unsigned long queued = ERR_peek_error();
  Handshake outcome = Handshake::kFailed;
  if (verified == X509_V_ERR_APPLICATION_VERIFICATION) {
    outcome = Handshake::kRejected;  // the pin check noted what was presented
  } else if (verified != X509_V_OK) {
    noteLastError(X509_verify_cert_error_string(verified));
    outcome = Handshake::kRejected;
  } else if (ERR_GET_LIB(queued) == ERR_LIB_SSL && ERR_GET_REASON(queued) == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE) {
    noteLastError("the client presented no certificate");
    outcome = Handshake::kRejected;
  } else if (wantsIo(sslError)) {
    noteLastError("the TLS handshake did not finish in time");
  } else if (const char* reason = ERR_reason_error_string(queued)) {
    noteLastError(reason);
  } else if (sslError == SSL_ERROR_SYSCALL && systemError != 0) {
    noteSystemError(systemError);
  } else {
    noteLastError("the peer closed the connection during the TLS handshake");
  }
  ERR_clear_error();
  return outcome;
}

// Drives the handshake (the SSL's connect or accept state says which side) within the deadline.
Handshake runHandshake(SSL* ssl, int socket, const Deadline& deadline) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int done = SSL_do_handshake(ssl);
    if (done == 1) return Handshake::kDone;
    const int error = SSL_get_error(ssl, done);
    const int systemError = errno;
    if (wantsIo(error) && waitForSocket(socket, error, deadline)) continue;
    return failedHandshake(ssl, error, systemError);
  }
}

// An SSL of `context` that reads and writes `socket` through our socket BIO; null when out of
// memory.
SslGuard newSocketSsl(SSL_CTX* context, int socket) {
  SslGuard ssl(SSL_new(context));
  if (!ssl) return nullptr;
  BIO* transport = newSocketBio(socket);
  if (transport == nullptr) return nullptr;
  SSL_set_bio(ssl.get(), transport, transport);  // the SSL owns the BIO from here
  return ssl;
}

// A stream for an SSL that has finished its handshake; null when memory ran out.
std::shared_ptr<TlsStream> newStream(int socket, SslGuard ssl, bool verified) {
  std::unique_ptr<char[]> held(new (std::nothrow) char[kHeldRoom]);
  std::unique_ptr<char[]> owed(new (std::nothrow) char[kRecordRoom]);
  if (!held || !owed) return nullptr;
  try {
    auto stream = std::make_shared<TlsStream>();
    stream->socket = socket;
    stream->ssl = std::move(ssl);
    stream->verified = verified;
    stream->held = std::move(held);
    stream->owed = std::move(owed);
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Why a read ended the stream, noted for RxIpLastError: most often a peer that closed the
// connection without the close alert, which may have cut the data short.
void noteReadFailure(int sslError, int systemError) {
  const unsigned long queued = ERR_peek_error();
  const bool endWithoutAlert =
      (ERR_GET_LIB(queued) == ERR_LIB_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
      (sslError == SSL_ERROR_SYSCALL && systemError == 0);
  if (endWithoutAlert) {
    noteLastError("The peer ended the connection without TLS's closing alert: what came may be cut short.");
  } else if (sslError == SSL_ERROR_SYSCALL) {
    noteSystemError(systemError);
  } else if (const char* reason = ERR_reason_error_string(queued)) {
    noteLastError(reason);
  }
}

// One SSL read into `into`, waiting for the socket within the deadline (stream lock held).
Io readRecord(TlsStream& stream, char* into, std::size_t room, const Deadline& deadline, std::size_t* got) {
  *got = 0;
  if (stream.broken) return Io::kFailed;
  if (stream.peerClosed) return Io::kClosed;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    if (SSL_read_ex(stream.ssl.get(), into, room, got) == 1) return Io::kDone;
    const int error = SSL_get_error(stream.ssl.get(), 0);
    const int systemError = errno;
    if (wantsIo(error)) {
      if (waitForSocket(stream.socket, error, deadline)) continue;
      return Io::kTimedOut;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      stream.peerClosed = true;
      return Io::kClosed;
    }
    noteReadFailure(error, systemError);
    ERR_clear_error();
    stream.broken = true;
    return Io::kFailed;
  }
}

// Decrypts, without waiting, the records that have already arrived into the held bytes.
void readArrived(TlsStream& stream) {
  const Deadline now = deadlineInMs(0);
  while (stream.heldLength < kHeldRoom) {
    std::size_t got = 0;
    if (readRecord(stream, stream.held.get() + stream.heldLength, kHeldRoom - stream.heldLength, now, &got) !=
        Io::kDone) {
      return;
    }
    stream.heldLength += got;
  }
}

// Writes the bytes (a record at most) within the deadline; `written` gets what went.
Io writeRecord(TlsStream& stream, const char* bytes, std::size_t length, const Deadline& deadline,
               std::size_t* written) {
  *written = 0;
  for (;;) {
    ERR_clear_error();
    if (SSL_write_ex(stream.ssl.get(), bytes, length, written) == 1) return Io::kDone;
    const int error = SSL_get_error(stream.ssl.get(), 0);
    if (wantsIo(error)) {
      if (waitForSocket(stream.socket, error, deadline)) continue;
      return Io::kTimedOut;
    }
    ERR_clear_error();
    stream.broken = true;
    return Io::kFailed;
  }
}

// Sends what the socket BIO gathered (data connections gather the records of a send),
// waiting for room until the deadline. Nothing gathered: done at once.
Io flushGathered(TlsStream& stream, const Deadline& deadline) {
  BIO* transport = SSL_get_wbio(stream.ssl.get());
  for (;;) {
    if (BIO_flush(transport) > 0) return Io::kDone;
    if (!BIO_should_retry(transport)) {
      stream.broken = true;
      return Io::kFailed;
    }
    if (waitReady(stream.socket, POLLOUT, deadline) == 0) return Io::kTimedOut;
  }
}

// Finishes the record an earlier send left cut short. OpenSSL wants the same bytes again.
Io sendOwed(TlsStream& stream, const Deadline& deadline) {
  while (stream.owedLength > 0) {
    std::size_t written = 0;
    if (const Io wrote = writeRecord(stream, stream.owed.get(), stream.owedLength, deadline, &written);
        wrote != Io::kDone) {
      return wrote;
    }
    std::memmove(stream.owed.get(), stream.owed.get() + written, stream.owedLength - written);
    stream.owedLength -= written;
  }
  return Io::kDone;
}

// The control connection's session for a data connection to resume. A TLS 1.3 server sends
// it only after its handshake: when it is not there yet, records are read off the control
// connection (into the held bytes, for the script) until it comes, for at most a second. A
// server that lets that second pass sends none: later data connections take a ticket that
// has arrived since, but wait for none, and run a full handshake without one.
SessionGuard resumableSession(TlsStream& control, const Deadline& deadline) {
  const Deadline longest = deadlineInMs(kSessionWaitMs);
  const Deadline& wait = earlierOf(deadline, longest);
  for (;;) {
    SessionGuard session(SSL_get1_session(control.ssl.get()));
    if (session && SSL_SESSION_is_resumable(session.get()) == 1) return session;
    readArrived(control);
    session.reset(SSL_get1_session(control.ssl.get()));
    if (session && SSL_SESSION_is_resumable(session.get()) == 1) return session;
    // TLS 1.2 sessions are there with the handshake; nothing more will come.
    if (SSL_version(control.ssl.get()) < TLS1_3_VERSION || control.broken || control.peerClosed ||
        control.heldLength == kHeldRoom || control.ticketWaitSpent) {
      return session;
    }
    if (waitReady(control.socket, POLLIN, wait) == 0) {
      // Only a wait the call's own deadline did not cut short tells about the server.
      control.ticketWaitSpent = deadlinePassed(longest);
      return session;
    }
  }
}

// The script asked for TLS: when it does not come, the connection is shut down both ways, so
// that nothing the script sends next goes out in clear. The descriptor stays the script's.
struct ShutDownUnlessStarted {
  int socket;
  bool started = false;
  explicit ShutDownUnlessStarted(int s) : socket(s) {}
  ShutDownUnlessStarted(const ShutDownUnlessStarted&) = delete;
  ShutDownUnlessStarted& operator=(const ShutDownUnlessStarted&) = delete;
  ~ShutDownUnlessStarted() {
    if (!started) ::shutdown(socket, SHUT_RDWR);
  }
};

// A socket that runs TLS already keeps it, and a listening or unconnected one carries no
// text: neither is shut down. kSuccess when a handshake may start on it.
int readyForHandshake(int socket) {
  const CallStart start = registryStartCall(socket);
  if (start.stream) {
    noteLastError("the socket runs TLS already");
    return kTlsHandshakeFailed;
  }
  // The handshake waits for every byte the peer sends: a mark RxIpWait left must not hide them.
  if (start.lowWaterRaised) setReceiveMark(socket, 1);
  const int one = 1;
  // Every line goes out as one record in one send, so Nagle's algorithm can only hold it back:
  // after the handshake the server's session tickets are still unacknowledged, and the first
  // line would wait for the peer's delayed acknowledgement (about 40 ms on loopback).
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_storage peer;
  socklen_t peerLength = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    noteSystemError(errno);
    return kTlsHandshakeFailed;
  }
  return kSuccess;
}

// Runs the handshake of `ssl` and keeps its stream for the socket: the result number.
int handshakeAndKeep(int socket, SslGuard ssl, bool verified, const Deadline& deadline, ShutDownUnlessStarted& guard) {
  switch (runHandshake(ssl.get(), socket, deadline)) {
    case Handshake::kDone:
      break;
    case Handshake::kFailed:
      return kTlsHandshakeFailed;
    case Handshake::kRejected:
      return kTlsCertificateRejected;
  }
  const std::shared_ptr<TlsStream> stream = newStream(socket, std::move(ssl), verified);
  guard.started = stream && registryAddTlsStream(socket, stream);
  if (!guard.started) noteLastError("out of memory");
  return guard.started ? kSuccess : kTlsHandshakeFailed;
}

// Notes that a trust argument gave no authority.
void noteUnusableTrust(const char* trust) {
  char reason[256];
  if (*trust == '\0') {
    std::snprintf(reason, sizeof reason, "the system's trusted authorities cannot be read");
  } else {
    std::snprintf(reason, sizeof reason, "trust %s: holds no authority that can be read", trust);
  }
  noteLastError(reason);
}

// The client side of a handshake on the script's socket, `guard` armed: the result number.
// Everything the script named is checked before a byte goes to the peer.
int startClient(int socket, const std::string& name, const char* trust, const char* identity, const Deadline& deadline,
                ShutDownUnlessStarted& guard) {
  const bool pinned = trustIsPin(trust);
  unsigned char pin[kFingerprintBytes];
  if (pinned && !readPin(trust, pin)) {
    noteLastError("a pin is SHA256: and 64 hex digits");
    return kTlsCertificateRejected;
  }
  // A pin replaces the checks against authorities and names.
  const bool authorities = !pinned && !trustIsNoVerify(trust);
  bool unusableTrust = false;
  const SslContextGuard context = newClientContext(trust, authorities, &unusableTrust);
  if (!context) {
    if (unusableTrust) noteUnusableTrust(trust);
    return unusableTrust ? kTlsCertificateRejected : kTlsHandshakeFailed;
  }
  if (pinned && !pinContext(context.get(), pin)) return kTlsHandshakeFailed;
  if (*identity != '\0' && !useIdentity(context.get(), identity, "")) return kTlsCertificateUnusable;
  SslGuard ssl = newSocketSsl(context.get(), socket);  // holds its own reference to the context
  if (!ssl) return kTlsHandshakeFailed;
  SSL_set_connect_state(ssl.get());
  if (!setPeerName(ssl.get(), name.c_str(), authorities)) {
    noteLastError(name.empty() ? "no server name to check the certificate against"
                               : "the server name cannot be checked");
    return kTlsCertificateRejected;
  }
  return handshakeAndKeep(socket, std::move(ssl), authorities || pinned, deadline, guard);
}

}  // namespace

int tlsStart(int socket, const char* serverName, const char* trust, const char* identity, const Deadline& deadline) {
  if (const int ready = readyForHandshake(socket); ready != kSuccess) return ready;
  ShutDownUnlessStarted guard(socket);
  std::string name;
  try {
    name = *serverName != '\0' ? std::string(serverName) : registryHost(socket);
  } catch (const std::bad_alloc&) {
    return kTlsHandshakeFailed;
  }
  return startClient(socket, name, trust, identity, deadline, guard);
}

int tlsAccept(int socket, const char* certificate, const char* key, const char* clientTrust, const Deadline& deadline) {
  if (const int ready = readyForHandshake(socket); ready != kSuccess) return ready;
  ShutDownUnlessStarted guard(socket);
  const SslContextGuard context = serverContext(certificate, key, clientTrust);
  if (!context) return kTlsCertificateUnusable;
  SslGuard ssl = newSocketSsl(context.get(), socket);
  if (!ssl) return kTlsHandshakeFailed;
  SSL_set_accept_state(ssl.get());
  return handshakeAndKeep(socket, std::move(ssl), *clientTrust != '\0', deadline, guard);
}

std::shared_ptr<TlsStream> tlsStartData(int dataSocket, TlsStream& control, const Deadline& deadline) {
  SslGuard ssl;
  {
    const std::lock_guard<std::mutex> hold(control.lock);
    const SessionGuard session = resumableSession(control, deadline);
    ssl = newSocketSsl(SSL_get_SSL_CTX(control.ssl.get()), dataSocket);
    if (!ssl) return nullptr;
    X509_VERIFY_PARAM_set1(SSL_get0_param(ssl.get()), SSL_get0_param(control.ssl.get()));
    const char* name = SSL_get_servername(control.ssl.get(), TLSEXT_NAMETYPE_host_name);
    if (name != nullptr && SSL_set_tlsext_host_name(ssl.get(), name) != 1) return nullptr;
    if (session && SSL_set_session(ssl.get(), session.get()) != 1) return nullptr;
  }
  // Nothing but the transfer runs on a data connection: reading ahead takes nothing that
  // belongs to anyone else.
  SSL_set_connect_state(ssl.get());
  SSL_set_read_ahead(ssl.get(), 1);
  SSL_set_default_read_buffer_len(ssl.get(), kDataReadAhead);
  if (runHandshake(ssl.get(), dataSocket, deadline) != Handshake::kDone) return nullptr;
  gatherSocketBioWrites(SSL_get_wbio(ssl.get()), kDataGathered);  // without room, records go one by one
  const bool verified = SSL_get_verify_mode(ssl.get()) != SSL_VERIFY_NONE;
  return newStream(dataSocket, std::move(ssl), verified);
}

PeekResult tlsPeekWhole(TlsStream& stream, char* buffer, std::size_t capacity, UnitLength unitLength,
                        const Deadline& deadline) {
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
      case Io::kDone:
        stream.heldLength += got;
        break;
      case Io::kTimedOut:
        return {PeekStatus::kTimedOut, seen, 0};
      case Io::kClosed:
        return {PeekStatus::kClosed, seen, 0};
      case Io::kFailed:
        return {PeekStatus::kFailed, seen, 0};
    }
  }
}

bool tlsTake(TlsStream& stream, char* buffer, std::size_t length) {
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (length > stream.heldLength) return false;
  std::memmove(buffer, stream.held.get(), length);
  std::memmove(stream.held.get(), stream.held.get() + length, stream.heldLength - length);
  stream.heldLength -= length;
  return true;
}

int tlsWaitingBytes(TlsStream& stream) {
  const std::lock_guard<std::mutex> hold(stream.lock);
  readArrived(stream);
  return static_cast<int>(stream.heldLength);
}

Io tlsReceive(TlsStream& stream, void* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  *got = 0;
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (length == 0) return Io::kDone;
  if (stream.heldLength > 0) {
    const std::size_t given = length < stream.heldLength ? length : stream.heldLength;
    std::memcpy(buffer, stream.held.get(), given);
    std::memmove(stream.held.get(), stream.held.get() + given, stream.heldLength - given);
    stream.heldLength -= given;
    *got = given;
    return Io::kDone;
  }
  const Io first = readRecord(stream, static_cast<char*>(buffer), length, deadline, got);
  if (first != Io::kDone) return first;
  // Further records that are already there come along: a large buffer fills in one call. A
  // close or failure met on the way is kept for the next call.
  const Deadline now = deadlineInMs(0);
  std::size_t more = 0;
  while (*got < length &&
         readRecord(stream, static_cast<char*>(buffer) + *got, length - *got, now, &more) == Io::kDone) {
    *got += more;
  }
  return Io::kDone;
}

Io tlsSendAll(TlsStream& stream, const void* bytes, std::size_t length, const Deadline& deadline) {
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (stream.broken) return Io::kFailed;
  if (const Io owed = sendOwed(stream, deadline); owed != Io::kDone) return owed;
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const std::size_t piece = length < kRecordRoom ? length : kRecordRoom;
    std::size_t written = 0;
    const Io wrote = writeRecord(stream, next, piece, deadline, &written);
    if (wrote == Io::kTimedOut) {
      // Part of the record may be on the wire: the rest must follow before anything else.
      std::memcpy(stream.owed.get(), next, piece);
      stream.owedLength = piece;
    }
    if (wrote != Io::kDone) return wrote;
    next += written;
    length -= written;
  }
  return flushGathered(stream, deadline);
}

void tlsProtocolAndCipher(TlsStream& stream, char* text, std::size_t room) {
  const std::lock_guard<std::mutex> held(stream.lock);
  const char* cipher = SSL_get_cipher_name(stream.ssl.get());
  std::snprintf(text, room, "%s %s", SSL_get_version(stream.ssl.get()), cipher != nullptr ? cipher : "");
}

void tlsSendCloseAlert(TlsStream& stream) {
  const std::lock_guard<std::mutex> hold(stream.lock);
  if (stream.broken) return;
  for (int record = 0; record < kCloseDrainRecords && !stream.peerClosed; ++record) {
    std::size_t got = 0;
    if (readRecord(stream, stream.held.get(), kHeldRoom, deadlineInMs(0), &got) != Io::kDone) break;
  }
  if (stream.broken) return;
  const Deadline deadline = deadlineInMs(kCloseAlertMs);
  if (sendOwed(stream, deadline) != Io::kDone) return;
  for (;;) {
    ERR_clear_error();
    const int done = SSL_shutdown(stream.ssl.get());
    if (done >= 0) break;  // 0: ours is sent, the peer's is not awaited
    const int error = SSL_get_error(stream.ssl.get(), done);
    if (!wantsIo(error) || !waitForSocket(stream.socket, error, deadline)) break;
  }
  flushGathered(stream, deadline);
  ERR_clear_error();
}

namespace {

// A certificate name in the one-line form of RFC 2253 (`CN=host,O=Company`), cut to the room.
void nameText(const X509_NAME* name, char* text, std::size_t room) {
  text[0] = '\0';
  const BioGuard out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return;
  const int got = BIO_read(out.get(), text, static_cast<int>(room - 1));
  text[got > 0 ? got : 0] = '\0';
}

// The expiry as `YYYY-MM-DD HH:MM:SS`, in UTC.
void expiryText(const ASN1_TIME* time, char (&text)[sizeof ConnectionFacts::notAfter]) {
  std::tm parts{};
  text[0] = '\0';
  if (ASN1_TIME_to_tm(time, &parts) == 1) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
}

}  // namespace

static_assert(sizeof ConnectionFacts::fingerprint == kFingerprintBytes);

void tlsFacts(TlsStream& stream, ConnectionFacts* facts) {
  const std::lock_guard<std::mutex> hold(stream.lock);
  SSL* ssl = stream.ssl.get();
  *facts = ConnectionFacts{};
  std::snprintf(facts->version, sizeof facts->version, "%s", SSL_get_version(ssl));
  std::snprintf(facts->cipher, sizeof facts->cipher, "%s", SSL_get_cipher_name(ssl));
  facts->verified = stream.verified;
  X509* peer = SSL_get0_peer_certificate(ssl);
  if (peer == nullptr) return;
  facts->hasCertificate = certificateFingerprint(peer, facts->fingerprint);
  nameText(X509_get_subject_name(peer), facts->subject, sizeof facts->subject);
  nameText(X509_get_issuer_name(peer), facts->issuer, sizeof facts->issuer);
  expiryText(X509_get0_notAfter(peer), facts->notAfter);
}
