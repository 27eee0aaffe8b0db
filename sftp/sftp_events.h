// What an SFTP session reports: its events as they happen, and a plain record of each
// transfer where it ends. Both are the one place a trace or a receipt reads them from.
#pragma once

#include <cstddef>
#include <cstdint>

// The events of a session: "connect", "host key", "login", "operation", "close".
enum class SftpEvent { kConnect, kHostKey, kLogin, kOperation, kClose };

// Called as each event happens, with a short text that never holds a secret (the address
// connected to, the fingerprint accepted, the method used, the operation, its path and its
// status). Nothing listens yet.
void reportSftpEvent(std::int32_t session, SftpEvent event, const char* text);

// Room for an operation and its path ("GET /path"), cut at the room.
inline constexpr std::size_t kSftpOperationRoom = 320;

struct SftpTransferRecord {
  std::int64_t result = 0;
  std::uint64_t bytes = 0;  // moved by this call
  double seconds = 0;
  char operation[kSftpOperationRoom] = {};  // "GET remote", "SEND remote", "DIR path"
  char sha256[65] = {};                     // hex of the bytes moved, "" when none was computed
};

// Every SFTP transfer ends here, with its record.
void sftpTransferEnded(const SftpTransferRecord& record);

// The record of the last SFTP transfer ended on this thread.
const SftpTransferRecord& lastSftpTransfer();
