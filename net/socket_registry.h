// What the library keeps for the script's sockets, by socket number: the host text a connect
// was given, the TLS stream once TLS runs, and the FTP control connection's notes (data
// protection, a pending restart line). Each record is valid only while the number names the
// same socket (its inode): a socket that was closed behind our back and whose number came
// back is never reached through the old record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/socket_address.h"

struct TlsStream;

// Forgets everything kept for `socket`: for a socket that is closed or was just made.
void registryForget(int socket);

// The host text a connect was given, checked against the certificate when RxIpStartTls names
// no server; "" when none is known.
void registryRememberHost(int socket, const char* hostText);
std::string registryHost(int socket);

// The socket's TLS stream, or null when it runs none.
std::shared_ptr<TlsStream> registryTlsStream(int socket);
// Puts the stream under its socket: false (and nothing kept) when the socket already runs TLS
// or is no socket.
bool registryAddTlsStream(int socket, const std::shared_ptr<TlsStream>& stream);
// Takes the stream away from its socket (the rest of the record stays) and gives it.
std::shared_ptr<TlsStream> registryTakeTlsStream(int socket);

// An FTP control connection's notes, set and read by the FTP code.
void registrySetDataProtection(int socket, bool protect);
bool registryDataProtection(int socket);
// The restart line; an empty text forgets it. A socket without a record gets one only for a
// line that is not empty.
void registrySetRestartLine(int socket, const char* line);
// Copies the restart line into `line` (at most `room` bytes with the NUL) and forgets it:
// false when there is none or it does not fit.
bool registryTakeRestartLine(int socket, char* line, std::size_t room);

// A UDP socket's last sender (RxIpPeerName after RxIpReceiveFrom); false when none is kept.
void registrySetLastSender(int socket, const SocketAddress& sender);
bool registryLastSender(int socket, SocketAddress* sender);

// A connection made through a proxy (TALVEXON_PROXY): its FTP data connections go through it
// too, and active mode cannot work.
void registrySetProxied(int socket);
bool registryProxied(int socket);
