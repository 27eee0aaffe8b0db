// The TLS connection: every step goes through the TLS engine on the connection's stream.
#include "net/connection.h"
#include "net/socket_registry.h"
#include "net/tls_engine.h"
#include "platform/sockets.h"

namespace {

PeekResult peekTls(Connection& c, char* buffer, std::size_t capacity, UnitLength unitLength, const Deadline& deadline) {
  return tlsPeekWhole(*c.tls, buffer, capacity, unitLength, deadline);
}

bool takeTls(Connection& c, char* buffer, std::size_t length) { return tlsTake(*c.tls, buffer, length); }

// Not a plain query: it first decrypts into the held bytes whatever has arrived.
int waitingTls(Connection& c) { return tlsWaitingBytes(*c.tls); }

// Held bytes are handed out alone: with 100 held and 4096 asked for, `got` is 100.
Io receiveTls(Connection& c, void* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  return tlsReceive(*c.tls, buffer, length, deadline, got);
}

Io sendTls(Connection& c, const void* bytes, std::size_t length, const Deadline& deadline, std::size_t* sent) {
  // All or nothing: if 40000 bytes time out in the third record, two records of 16384 were already
  // written, yet `sent` is 0.
  const Io outcome = tlsSendAll(*c.tls, bytes, length, deadline);
  *sent = outcome == Io::kDone ? length : 0;
  return outcome;
}

// The close alert; the socket runs plain from here on, as far as the registry knows.
void endTls(Connection& c) {
  // `c.tls` still owns the stream after the registry gives it up, so the alert can go out.
  registryTakeTlsStream(c.socket);
  tlsSendCloseAlert(*c.tls);
}

void endSendingTls(Connection& c, const Deadline& deadline) {
  // The alert must precede the TCP shutdown, which ends sending; its half-second limit is separate
  // from `deadline`.
  endTls(c);
  tcpip::shutdownAndDrain(c.socket, deadline);
}

Io startDataInSession(Connection& control, int dataSocket, const Deadline& deadline, Connection* data) {
  std::shared_ptr<TlsStream> stream = tlsStartData(dataSocket, *control.tls, deadline);
  // A null stream carries no reason, so the clock decides; `*data` stays untouched.
  if (!stream) return deadlinePassed(deadline) ? Io::kTimedOut : Io::kFailed;
  *data = tlsConnection(dataSocket, std::move(stream));
  return Io::kDone;
}

void describeTls(const Connection& c, char* text, std::size_t room) { tlsProtocolAndCipher(*c.tls, text, room); }

bool factsTls(const Connection& c, ConnectionFacts* facts) {
  tlsFacts(*c.tls, facts);
  // True even without a peer certificate: protocol and cipher are filled in regardless.
  return true;
}

const ConnectionType kTlsType{
    .peekWhole = peekTls,
    .take = takeTls,
    .waitingBytes = waitingTls,
    .receive = receiveTls,
    .send = sendTls,
    .endStream = endTls,
    .endSending = endSendingTls,
    .startDataTls = startDataInSession,
    .describeSecurity = describeTls,
    .facts = factsTls,
    .kernelCopies = false,
    .lendsSession = true,
};

}  // namespace

// `stream` must not be null: the functions in the table dereference it unchecked.
Connection tlsConnection(int socket, std::shared_ptr<TlsStream> stream) {
  return Connection{socket, &kTlsType, std::move(stream)};
}
