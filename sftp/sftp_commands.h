// What batch jobs do around transfers: MKDIR, RMDIR, REMOVE, RENAME, SIZE, MTIME, EXISTS.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for a command's value: a 64-bit size, or "YYYY-MM-DD HH:MM:SS".
inline constexpr std::size_t kCommandValueRoom = 32;

// Runs `command` (any case) on the session within the seconds it was opened with: 0 with
// `value` ("0", or the size, the time, "1"/"0" for EXISTS); kBadSftpSession;
// kSftpCommandFailed with the server's status (or the reason) noted; kConnectionTimeout.
std::int32_t sftpCommand(std::int32_t session, const char* command, const char* first, const char* second, char* value);
