// Digests of transferred data through OpenSSL: the SHA-256 of the bytes a call moves (when it
// asks for it), made on the caller's thread in the pass that moves them, and the digest of a
// whole local file for a check against the server's. One context per thread, made at its first use:
// nothing is allocated per block.
#pragma once

#include <cstddef>
#include <cstdint>

enum class HashAlgorithm { kSha256, kSha1, kMd5 };

// Hex digits of a digest of each algorithm, and the room for the longest with its NUL.
std::size_t hashHexLength(HashAlgorithm algorithm);
inline constexpr std::size_t kHashHexRoom = 64 + 1;

// Starts the SHA-256 of a call's data; until then (and after digestFinish) digestAdd does
// nothing, so that the pumps may always call it.
void digestStart();
void digestAdd(const void* bytes, std::size_t length);
// True between digestStart and digestFinish.
bool digesting();
// The digest in lower-case hex into `hex` (kHashHexRoom bytes); "" when none was started.
void digestFinish(char* hex);

// The digest of the whole file from its start, in lower-case hex: false when it cannot be
// read. Uses the thread's block buffer, so not during a pump.
bool hashWholeFile(int handle, HashAlgorithm algorithm, char* hex);
