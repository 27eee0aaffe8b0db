// TLS on the script's sockets: a per-socket TLS client stream that the line functions and the
// FTP transfers use in place of the plain socket once it is started. Everything runs on the
// caller's thread, non-blocking, each wait a poll bounded by the call's deadline.
//
// The state is kept by socket number together with the socket's identity (its inode), so a
// stream is never reached through another socket that later gets the same number, even when
// nobody told us that the first one was closed. A failure is a result, never an exception.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "net/socket_peek.h"
#include "platform/deadline.h"

// The longest a handshake of RxIpStartTls may take, in seconds: fixed, so that a peer that
// never answers cannot hold the script.
inline constexpr std::int32_t kTlsHandshakeSeconds = 30;

// Remembers the host text a connect was given for `socket`: the name its certificate is
// checked against when RxIpStartTls names none.
void tlsRememberHost(int socket, const char* hostText);

// True when `socket` runs TLS (a handshake succeeded and it was neither closed nor forgotten).
bool tlsActive(int socket);

// Runs a TLS client handshake (TLS 1.2 or newer) on a connected socket within the deadline.
// `serverName` is sent as SNI and checked against the certificate; empty means the host
// remembered for the socket. `trust` is empty (the system's authorities), a PEM file or a
// folder of authorities, or "NOVERIFY" (no check). Gives 0, -90 (the handshake failed: no
// TLS peer, a socket that already runs TLS, a closed connection, the deadline) or -91 (the
// certificate was not accepted, or there is no name or authority to check it with). After a
// failure the socket carries no TLS state; the connection is of no further use.
int tlsStart(int socket, const char* serverName, const char* trust, const Deadline& deadline);

// The whole-unit read of net/socket_peek.h over TLS: decrypts records into the socket's
// buffer until `unitLength` finds a whole unit in its first `capacity` bytes (at most 32 KiB
// are looked at) or the deadline passes, and copies what is there into `buffer`. Nothing is
// taken: a read that runs out of time leaves every byte for the next one. kClosed once the
// peer has closed (with or without the close alert) and the bytes before are all shown;
// kFailed for a broken stream or a socket without TLS.
PeekResult tlsPeekWhole(int socket, char* buffer, std::size_t capacity, UnitLength unitLength,
                        const Deadline& deadline);

// Takes `length` bytes that tlsPeekWhole has shown. False when fewer are there.
bool tlsTake(int socket, char* buffer, std::size_t length);

// The bytes ready to be taken, after decrypting without any wait what has already arrived:
// the TLS counterpart of FIONREAD. -1 for a socket without TLS.
int tlsWaitingBytes(int socket);

// Receives what has arrived: the buffered bytes first, then the next record. The count, 0 at
// the peer's close (with or without the close alert), -1 on failure, kDeadlinePassed.
ssize_t tlsReceiveBy(int socket, void* buffer, std::size_t length, const Deadline& deadline);

// Sends every byte within the deadline: false on failure or when the deadline passed. A record
// cut short by the deadline is finished by the next send (or the close), so that the stream
// stays whole.
bool tlsSendAllBy(int socket, const void* bytes, std::size_t length, const Deadline& deadline);

// Sends the close alert (without waiting more than half a second for room to send it, and
// without waiting for the peer's) and frees the socket's TLS state. The socket stays open.
void tlsClose(int socket);

// Frees whatever is kept for `socket` (TLS state, remembered host, PROT level) without a
// word on the wire: for a socket that is closed or was just made.
void tlsForget(int socket);

// FTPS data connection: a TLS client handshake on `dataSocket` that resumes the TLS session of
// `controlSocket` (servers refuse a data connection that does not), with the control's name
// and trust, within the deadline. 0, or -45 when it fails or the control runs no TLS.
int tlsStartData(int dataSocket, int controlSocket, const Deadline& deadline);

// Notes a command line the script sends on an FTP control connection: "PROT P" (any case)
// asks for TLS on data connections, another PROT level for none; a "REST n" line is kept
// until the next line the script sends, for the transfer that follows it.
void noteFtpCommand(int socket, const char* line);

// The script's REST line when it was the last line the script sent on the control
// connection, copied into `line` (at most `room` bytes with the NUL) and forgotten: false
// when there is none (or it does not fit).
bool takeRestartCommand(int controlSocket, char* line, std::size_t room);

// True when `controlSocket` runs TLS and the last PROT command sent on it was "PROT P".
bool tlsProtectsData(int controlSocket);
