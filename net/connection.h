// One connection's bytes, plain or TLS, decided once: when the script's socket is looked up
// at the start of a call (connectionOf), or when a data connection is made. The line reader,
// the FTP replies, the pumps and the line calls read and write through it and never ask which
// it runs; what only a plain socket can do (the kernel copying between a file and the socket)
// is a capability they ask for.
#pragma once

#include <cstddef>
#include <memory>

#include "net/peek.h"
#include "platform/deadline.h"
#include "platform/io_outcome.h"

struct TlsStream;
struct Connection;

// What a connection is, as RxIpTlsInfo tells it.
struct ConnectionFacts {
  char version[16];  // TLSv1.3
  char cipher[64];
  bool verified;        // the peer's certificate was checked against authorities or a pin
  bool hasCertificate;  // the peer presented one: the rest is its
  char subject[256];
  char issuer[256];
  char notAfter[20];              // YYYY-MM-DD HH:MM:SS, UTC
  unsigned char fingerprint[32];  // SHA-256 of the certificate
};

// How a connection moves its bytes: one table for plain sockets, one for TLS.
struct ConnectionType {
  // Looks at what has arrived until `unitLength` finds a whole unit in the first `capacity`
  // bytes, waiting for more until the deadline. Nothing is taken.
  PeekResult (*peekWhole)(Connection& connection, char* buffer, std::size_t capacity, UnitLength unitLength,
                          const Deadline& deadline);
  // Takes `length` bytes that a peek has shown to be there. False when that fails.
  bool (*take)(Connection& connection, char* buffer, std::size_t length);
  // The bytes that can be taken at once (decrypted, over TLS), or -1.
  int (*waitingBytes)(Connection& connection);
  // What has arrived, waiting for the first byte until the deadline: kDone with `got` bytes,
  // kClosed at the peer's orderly end.
  Io (*receive)(Connection& connection, void* buffer, std::size_t length, const Deadline& deadline, std::size_t* got);
  // Sends what the connection takes now (TLS: every byte), waiting until it takes something;
  // `sent` tells how much.
  Io (*send)(Connection& connection, const void* bytes, std::size_t length, const Deadline& deadline,
             std::size_t* sent);
  // Ends the stream in its protocol's way without closing the socket (TLS: the close alert).
  void (*endStream)(Connection& connection);
  // Ends the sending side of a connection about to be closed, so that the close loses none of
  // the data: TLS sends the close alert, shuts the socket's sending side and drops what still
  // comes until the peer closes (records it sent and nobody read would turn the close into a
  // reset), waiting until the deadline at most; a plain stream ends with the close itself.
  void (*endSending)(Connection& connection, const Deadline& deadline);
  // A data connection on `dataSocket` in this connection's TLS session (FTPS): kDone and
  // `data` set, else kFailed (a plain connection has no session to lend) or kTimedOut.
  Io (*startDataTls)(Connection& control, int dataSocket, const Deadline& deadline, Connection* data);
  // Protocol and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384") into `text` (`room` bytes); "" when
  // the connection runs plain.
  void (*describeSecurity)(const Connection& connection, char* text, std::size_t room);
  // The stream's facts and its peer's certificate; false (nothing set) when it runs plain.
  bool (*facts)(const Connection& connection, ConnectionFacts* facts);
  bool kernelCopies;  // splice may move its bytes
  bool lendsSession;  // a data connection can run TLS in its session
};

struct Connection {
  int socket = -1;
  const ConnectionType* type = nullptr;
  std::shared_ptr<TlsStream> tls;  // the TLS stream of a TLS connection
  bool lineRestOwed = false;       // the next line read first drops the rest of a long line
};

// The script's socket, as it runs now: TLS once RxIpStartTls succeeded on it, else plain.
Connection connectionOf(int socket);
// A socket the library made itself, plain.
Connection plainConnection(int socket);
// The TLS connection over a stream.
Connection tlsConnection(int socket, std::shared_ptr<TlsStream> stream);

inline PeekResult peekWhole(Connection& connection, char* buffer, std::size_t capacity, UnitLength unitLength,
                            const Deadline& deadline) {
  return connection.type->peekWhole(connection, buffer, capacity, unitLength, deadline);
}
inline bool takeBytes(Connection& connection, char* buffer, std::size_t length) {
  return connection.type->take(connection, buffer, length);
}
inline int waitingBytes(Connection& connection) { return connection.type->waitingBytes(connection); }
inline Io receiveBytes(Connection& connection, void* buffer, std::size_t length, const Deadline& deadline,
                       std::size_t* got) {
  return connection.type->receive(connection, buffer, length, deadline, got);
}
inline Io sendSome(Connection& connection, const void* bytes, std::size_t length, const Deadline& deadline,
                   std::size_t* sent) {
  return connection.type->send(connection, bytes, length, deadline, sent);
}
inline void endStream(Connection& connection) { connection.type->endStream(connection); }
inline void endSending(Connection& connection, const Deadline& deadline) {
  connection.type->endSending(connection, deadline);
}
inline Io startDataTls(Connection& control, int dataSocket, const Deadline& deadline, Connection* data) {
  return control.type->startDataTls(control, dataSocket, deadline, data);
}
inline void describeSecurity(const Connection& connection, char* text, std::size_t room) {
  connection.type->describeSecurity(connection, text, room);
}
inline bool connectionFacts(const Connection& connection, ConnectionFacts* facts) {
  return connection.type->facts(connection, facts);
}
inline bool kernelCopies(const Connection& connection) { return connection.type->kernelCopies; }
inline bool lendsSession(const Connection& connection) { return connection.type->lendsSession; }

// Sends every byte within the deadline.
Io sendAll(Connection& connection, const void* bytes, std::size_t length, const Deadline& deadline);

// Ends the stream, forgets what the registry keeps for the socket and closes it.
void closeConnection(Connection& connection);
