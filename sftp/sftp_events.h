// What an SFTP session reports as it happens: connect, host key accepted, login, each operation
// and its status, close. The events go to the protocol trace (TALVEXON_TRACE).
#pragma once

#include <cstddef>

// The events of a session.
enum class SftpEvent { kConnect, kHostKey, kLogin, kOperation, kClose };

// Traces one event on the session's connection (`socket`), with a short text that never holds
// a secret: the host connected to, the fingerprint accepted, the method used, the operation,
// its path and its status.
void reportSftpEvent(int socket, SftpEvent event, const char* text);

// Room for an operation and its path ("GET /path"), cut at the room.
inline constexpr std::size_t kSftpOperationRoom = 320;
