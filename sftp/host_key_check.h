// The check of an SSH server's host key, before any secret is sent to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sftp/sftp_session.h"

// Room for "SHA256:" and the base64 of a SHA-256 digest, with its NUL.
inline constexpr std::size_t kFingerprintRoom = 64;

// The server's host key fingerprint as OpenSSH prints it ("SHA256:" and unpadded base64).
bool hostKeyFingerprint(const SftpSession& session, char* text);

// Accepts the host key when `hostKey` is its pinned fingerprint ("SHA256:..."), names a
// known_hosts file that holds it for host:port ("" or omitted: ~/.ssh/known_hosts), or is
// NOVERIFY. 0, or kSshHostKeyRejected with the reason noted (unknown host, changed key,
// another fingerprint, a known_hosts file that cannot be read).
std::int32_t checkHostKey(const SftpSession& session, const char* host, std::int32_t port, const char* hostKey);
