// Host keys: the pinned fingerprint, the known_hosts file, or NOVERIFY.
#include "sftp/host_key_check.h"

#include <libssh2.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {

constexpr std::size_t kPathRoom = 1024;
constexpr std::size_t kSha256Length = 32;

// Notes the reason and gives the one result number that all refusals share, so callers can return
// it directly.
std::int32_t rejected(const char* reason) {
  noteLastError(reason);
  return kSshHostKeyRejected;
}

// The known_hosts file of the user running the script.
bool defaultKnownHosts(char* path) {
  const char* home = std::getenv("HOME");
  // The reentrant look-up: another thread's look-up must not overwrite the entry.
  passwd entry;
  char strings[4096];
  if (home == nullptr || *home == '\0') {
    passwd* user = nullptr;
    // The password entry is used only when HOME is unset or empty. pw_dir points into `strings`,
    // so the path must be built before this function returns.
    home = ::getpwuid_r(::getuid(), &entry, strings, sizeof strings, &user) == 0 && user != nullptr ? user->pw_dir
                                                                                                    : nullptr;
  }
  if (home == nullptr) return false;
  const int length = std::snprintf(path, kPathRoom, "%s/.ssh/known_hosts", home);
  // snprintf gives the length it wanted to write. A value of kPathRoom or more means the path was
  // cut, and a cut path could name another file.
  return length > 0 && static_cast<std::size_t>(length) < kPathRoom;
}

// The known_hosts key kind of a host key kind.
int knownHostKind(int hostKeyType) {
  switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
      return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// Owns the libssh2 collection, so that every return of checkKnownHosts frees it. A null from a
// failed init is allowed and skipped.
struct KnownHostsGuard {
  LIBSSH2_KNOWNHOSTS* hosts;
  explicit KnownHostsGuard(LIBSSH2_KNOWNHOSTS* h) : hosts(h) {}
  KnownHostsGuard(const KnownHostsGuard&) = delete;
  KnownHostsGuard& operator=(const KnownHostsGuard&) = delete;
  ~KnownHostsGuard() {
    if (hosts != nullptr) libssh2_knownhost_free(hosts);
  }
};

std::int32_t checkKnownHosts(const SftpSession& session, const char* host, std::int32_t port, const char* file) {
  char path[kPathRoom];
  // An empty name selects the user's own file. `path` lives in this function's frame, so `file`
  // may point to it until the end.
  if (*file == '\0') {
    if (!defaultKnownHosts(path)) return rejected("No known_hosts file: the user has no home folder.");
    file = path;
  }
  std::size_t keyLength = 0;
  int keyType = 0;
  const char* key = libssh2_session_hostkey(session.ssh, &keyLength, &keyType);
  if (key == nullptr) return rejected("The server sent no host key.");
  const KnownHostsGuard known{libssh2_knownhost_init(session.ssh)};
  if (known.hosts == nullptr) return rejected("Out of memory for the known hosts.");
  // A negative count is a failed read and refuses the host. A readable file without entries passes
  // here and ends as an unknown host below.
  if (::access(file, R_OK) != 0 || libssh2_knownhost_readfile(known.hosts, file, LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
    return rejected("The known_hosts file cannot be read: the host is unknown.");
  }
  // A bracketed IPv6 literal is looked for bare, as known_hosts writes it ("[::1]:2222").
  char bare[300];
  const std::size_t length = std::strlen(host);
  // "[::1]" has length 5, so the 3 characters between the brackets are copied and ended with a
  // NUL. A name too long for `bare` is left as it is.
  if (length > 2 && length < sizeof bare && host[0] == '[' && host[length - 1] == ']') {
    std::memcpy(bare, host + 1, length - 2);
    bare[length - 2] = '\0';
    host = bare;
  }
  const int kind = knownHostKind(keyType);
  // The host goes in as plain text and the key as raw bytes. libssh2 forms the "[host]:port"
  // spelling itself, which is why the brackets had to come off.
  const int outcome =
      libssh2_knownhost_checkp(known.hosts, host, port, key, keyLength,
                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kind, nullptr);
  if (outcome == LIBSSH2_KNOWNHOST_CHECK_MATCH) return 0;
  if (outcome == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    return rejected("The host key has changed: known_hosts holds another key for this host.");
  }
  // Everything but a match is refused, so a check that itself failed ends here too.
  return rejected("The host is not in the known_hosts file.");
}

}  // namespace

// `text` must have kFingerprintRoom bytes. On false nothing has been written to it.
bool hostKeyFingerprint(const SftpSession& session, char* text) {
  const auto* digest =
      reinterpret_cast<const unsigned char*>(libssh2_hostkey_hash(session.ssh, LIBSSH2_HOSTKEY_HASH_SHA256));
  if (digest == nullptr) return false;
  std::memcpy(text, "SHA256:", 7);
  auto* base64 = reinterpret_cast<unsigned char*>(text + 7);
  // 32 bytes encode to 44 characters, the last one "=", and EVP_EncodeBlock adds a NUL. With the 7
  // of the prefix that fills 52 bytes, and 43 characters of base64 remain after trimming.
  int length = EVP_EncodeBlock(base64, digest, kSha256Length);
  while (length > 0 && base64[length - 1] == '=') --length;  // OpenSSH prints it without padding
  base64[length] = '\0';
  return true;
}

// The order decides what the text means: NOVERIFY first, then a pin, and anything else is a file
// name. NOVERIFY accepts without looking at the key.
std::int32_t checkHostKey(const SftpSession& session, const char* host, std::int32_t port, const char* hostKey) {
  if (::strcasecmp(hostKey, "NOVERIFY") == 0) return 0;
  // The prefix may be in either case. The rest must be written without "=" padding, because the
  // computed fingerprint has none.
  if (::strncasecmp(hostKey, "SHA256:", 7) == 0) {
    char fingerprint[kFingerprintRoom];
    if (!hostKeyFingerprint(session, fingerprint)) return rejected("The server sent no host key.");
    // The base64 part is compared exactly: its case is part of the value.
    if (std::strcmp(fingerprint + 7, hostKey + 7) == 0) return 0;
    return rejected("The host key is not the pinned one.");
  }
  return checkKnownHosts(session, host, port, hostKey);
}
