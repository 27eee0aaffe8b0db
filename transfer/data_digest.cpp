// Digests of transferred data and of local files, through OpenSSL's EVP interface.
#include "transfer/data_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "transfer/pump_buffer.h"

namespace {

// Keeps one running SHA-256 per thread over data fed to it piecewise, and separately hashes a
// whole open file with a chosen algorithm. The running digest is thread-local, so start, adds and
// finish must come in that order on one thread. A failed start or add clears the running flag;
// later adds then do nothing and the finish gives an empty string.
struct DigestContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool running = false;
  ~DigestContext() { EVP_MD_CTX_free(context); }
};

thread_local DigestContext dataDigest;

const EVP_MD* digestOf(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha256:
      return EVP_sha256();
    case HashAlgorithm::kSha1:
      return EVP_sha1();
    case HashAlgorithm::kMd5:
      return EVP_md5();
  }
  return EVP_sha256();
}

// Writes the high nibble first, so 0xA7 becomes "a7"; `hex` needs room for 2 * length + 1
// characters.
void toHex(const unsigned char* digest, unsigned length, char* hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  hex[2 * length] = '\0';
}

// Feeds the whole file, from its start, into `context`.
bool addWholeFile(EVP_MD_CTX* context, int handle) {
  const PumpBuffer buffer = pumpBuffer();
  std::uint64_t offset = 0;
  for (;;) {
    // pread takes its own offset, so the handle's file position stays where the caller had it.
    const ssize_t got = ::pread(handle, buffer.bytes, buffer.capacity, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (EVP_DigestUpdate(context, buffer.bytes, static_cast<std::size_t>(got)) != 1) return false;
    offset += static_cast<std::uint64_t>(got);
  }
}

}  // namespace

std::size_t hashHexLength(HashAlgorithm algorithm) {
  // Excludes the ending zero: SHA-256 has 32 bytes, which gives 64.
  return static_cast<std::size_t>(EVP_MD_get_size(digestOf(algorithm))) * 2;
}

void digestStart() {
  // The init also resets a context left finished or half-way, so one context serves successive
  // digests.
  dataDigest.running =
      dataDigest.context != nullptr && EVP_DigestInit_ex(dataDigest.context, EVP_sha256(), nullptr) == 1;
}

void digestAdd(const void* bytes, std::size_t length) {
  if (dataDigest.running && length > 0) dataDigest.running = EVP_DigestUpdate(dataDigest.context, bytes, length) == 1;
}

bool digesting() { return dataDigest.running; }

void digestFinish(char* hex) {
  hex[0] = '\0';
  if (!dataDigest.running) return;
  dataDigest.running = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(dataDigest.context, digest, &length) == 1) toHex(digest, length, hex);
}

bool hashWholeFile(int handle, HashAlgorithm algorithm, char* hex) {
  hex[0] = '\0';
  // A context of its own leaves the thread's running digest undisturbed.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  const bool made = EVP_DigestInit_ex(context, digestOf(algorithm), nullptr) == 1 && addWholeFile(context, handle) &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (made) toHex(digest, length, hex);
  return made;
}
