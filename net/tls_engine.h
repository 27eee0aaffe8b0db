// The TLS engine: a TLS stream over a socket, client or server, run on the caller's thread, non-blocking,
// each wait a poll bounded by the call's deadline. Decrypted bytes are held in the stream
// until a whole unit (a line, an FTP reply) has been looked at and taken, so a read that runs
// out of time loses nothing. Only the TLS connection (net/tls_connection.cpp) and
// RxIpStartTls use it. A failure is a result, never an exception.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/peek.h"
#include "net/tls_pin.h"
#include "platform/deadline.h"
#include "platform/io_outcome.h"

struct TlsStream;
struct ConnectionFacts;

// The longest a handshake of RxIpStartTls or RxIpAcceptTls may take, in seconds: fixed, so that a peer that
// never answers cannot hold the script.
inline constexpr std::int32_t kTlsHandshakeSeconds = 30;

// Runs a TLS client handshake (TLS 1.2 or newer) on the script's connected socket within the
// deadline and keeps the stream in the socket registry. `serverName` is sent as SNI and
// checked against the certificate; empty means the host remembered for the socket. `trust` is
// empty (the system's authorities), a PEM file or a folder of authorities, "NOVERIFY" (no
// check), or a pin, `SHA256:` and the fingerprint of the one certificate accepted (in place of
// the checks against authorities and names). `identity`, when not empty, is a PEM file with
// the certificate and key presented when the server asks for one. Gives 0, -90 (the handshake
// failed: no TLS peer, a socket that already runs TLS or is not connected, a closed
// connection, the deadline), -91 (the certificate was not accepted, or there is no name or
// authority to check it with, or the pin is no fingerprint) or -92 (the identity cannot be
// used). After a failure a connected plain socket is shut down both ways, so that nothing the
// script sends next goes out in clear; a failure found before the handshake sends nothing.
// The reason of every failure is noted for RxIpLastError.
int tlsStart(int socket, const char* serverName, const char* trust, const char* identity, const Deadline& deadline);

// The server side of the handshake on the script's connected socket, as tlsStart runs the
// client side: with the certificate chain of `certificate` and the key of `key` (the
// certificate file when empty), and, when `clientTrust` names authorities, a client
// certificate that one of them issued required. Gives 0, -90, -91 (the client's certificate
// was not accepted, or none came) or -92 (the certificate or key cannot be used: nothing is
// sent).
int tlsAccept(int socket, const char* certificate, const char* key, const char* clientTrust, const Deadline& deadline);

// FTPS data connection: a TLS client handshake on `dataSocket` that resumes the session of
// `control` (servers refuse a data connection that does not), with the control's name and
// trust, within the deadline. The stream (not kept in the registry), or null when it failed.
// Over TLS 1.3 the session ticket may come after the control's handshake: the first data
// connection waits up to a second for it, later ones take one that has come but wait for none
// once a server has let that second pass.
std::shared_ptr<TlsStream> tlsStartData(int dataSocket, TlsStream& control, const Deadline& deadline);

// The whole-unit read of a connection (net/connection.h) on the decrypted stream: decrypts records until
// `unitLength` finds a whole unit in the first `capacity` bytes (at most 32 KiB are looked
// at) or the deadline passes, and copies what is there into `buffer`. Nothing is taken. An end
// of the stream without the close alert is kFailed (anyone on the path can forge a TCP close).
PeekResult tlsPeekWhole(TlsStream& stream, char* buffer, std::size_t capacity, UnitLength unitLength,
                        const Deadline& deadline);

// Takes `length` bytes that tlsPeekWhole has shown. False when fewer are there.
bool tlsTake(TlsStream& stream, char* buffer, std::size_t length);

// The bytes ready to be taken, after decrypting without any wait what has already arrived.
int tlsWaitingBytes(TlsStream& stream);

// Receives what has arrived: the held bytes first, then the records already there. kDone with
// `got` bytes, kClosed after the close alert, kFailed on a broken stream (an end without the
// close alert included), kTimedOut.
Io tlsReceive(TlsStream& stream, void* buffer, std::size_t length, const Deadline& deadline, std::size_t* got);

// Sends every byte within the deadline. A record cut short by the deadline is finished by the
// next send (or the close alert), so that the stream stays whole.
Io tlsSendAll(TlsStream& stream, const void* bytes, std::size_t length, const Deadline& deadline);

// The stream's protocol and cipher, "TLSv1.3 TLS_AES_256_GCM_SHA384", into `text`.
void tlsProtocolAndCipher(TlsStream& stream, char* text, std::size_t room);

// The stream's facts and its peer's certificate (net/connection.h), for RxIpTlsInfo.
void tlsFacts(TlsStream& stream, ConnectionFacts* facts);

// Sends the close alert, without waiting more than half a second for room to send it and
// without waiting for the peer's. Records that arrived and nobody read are taken off first.
void tlsSendCloseAlert(TlsStream& stream);
