// What the library keeps for the script's sockets, by socket number: the host text a connect
// was given, the TLS stream once TLS runs, the rest of a long line still owed, and what RxIpWait
// learnt about the socket (its kind, the bytes of a partial line it saw, a listener short of
// descriptors). Each record is valid only while the number names the
// same socket (its inode): a socket that was closed behind our back and whose number came
// back is never reached through the old record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/socket_address.h"

struct TlsStream;

// Forgets everything kept for `socket`: for a socket that is closed or was just made.
void registryForget(int socket);

// A layer above that keeps records of its own by socket (the FTP notes) registers what forgets
// them: every registryForget runs each hook after the registry's own record is gone, outside
// its lock. At most kForgetHookRoom hooks; false when there is no room.
using ForgetHook = void (*)(int socket);
inline constexpr std::size_t kForgetHookRoom = 4;
bool registryOnForget(ForgetHook hook);

// The host text a connect was given, checked against the certificate when RxIpStartTls names
// no server; "" when none is known.
void registryRememberHost(int socket, const char* hostText);
std::string registryHost(int socket);

// Puts the stream under its socket: false (and nothing kept) when the socket already runs TLS
// or is no socket.
bool registryAddTlsStream(int socket, const std::shared_ptr<TlsStream>& stream);
// Takes the stream away from its socket (the rest of the record stays) and gives it.
std::shared_ptr<TlsStream> registryTakeTlsStream(int socket);

// A UDP socket's last sender (RxIpPeerName after RxIpReceiveFrom); false when none is kept.
void registrySetLastSender(int socket, const SocketAddress& sender);
bool registryLastSender(int socket, SocketAddress* sender);

// A connection made through a proxy (TALVEXON_PROXY): its FTP data connections go through it
// too, and active mode cannot work.
void registrySetProxied(int socket);
bool registryProxied(int socket);
// The rest of a long line the next line read must drop first (net/lines.cpp).
void registrySetLineRestOwed(int socket, bool owed);

// What a call that reads or writes the socket starts from (connectionOf): its TLS stream, the
// rest of a long line owed; and whether RxIpWait left the receive low-water mark raised, which
// the caller puts back to 1. What RxIpWait saw of the socket is forgotten: the call may take
// bytes.
struct CallStart {
  std::shared_ptr<TlsStream> stream;
  bool lineRestOwed = false;
  bool lowWaterRaised = false;
};
CallStart registryStartCall(int socket);

// The kinds of socket RxIpWait knows.
enum class SocketKind : std::uint8_t { kUnknown, kStream, kListener, kDatagram };

// What RxIpWait keeps between calls for one socket, so that an idle socket costs it no system
// call: read for the whole list under one lock, without asking the kernel whether the number
// still names the same socket (the wait checks that for the sockets poll reports).
struct WaitState {
  SocketKind kind = SocketKind::kUnknown;  // kUnknown: no record yet
  bool tls = false;
  bool lineRestOwed = false;
  bool lowWaterRaised = false;       // the mark stands at partialLine + 1
  std::uint32_t partialLine = 0;     // kernel bytes the last look saw, without a line feed
  std::int64_t shortageUntilMs = 0;  // a listener short of descriptors: left alone until then
  std::uint64_t serial = 0;          // the record's own number: another record, another socket
};
void registryWaitStates(const int* sockets, std::size_t count, WaitState* states);
// Makes the socket's record afresh when none is kept or the number names another socket now
// (one fstat), with its kind; false when the number names no socket.
bool registryIdentify(int socket, SocketKind kind);
// True when the socket's record still belongs to the socket the number names (one fstat).
bool registrySameSocket(int socket);
// Keeps what the wait saw of a connection.
void registryNoteWaitLook(int socket, std::uint32_t partialLine, bool lowWaterRaised);

// An accept that failed for want of descriptors: RxIpWait leaves the listener out until a
// descriptor has been freed through the library (registryNoteDescriptorFreed) or the back-off
// has passed, so that a server does not spin on a listener it cannot serve.
inline constexpr std::int64_t kAcceptShortageBackOffMs = 200;
void registryNoteAcceptShortage(int listener);
void registryNoteDescriptorFreed();
