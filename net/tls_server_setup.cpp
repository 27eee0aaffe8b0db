// The kept server contexts, each with the stamps of the files it was made from.
#include "net/tls_server_setup.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <string>

#include "net/tls_files.h"
#include "net/tls_identity.h"
#include "net/tls_trust.h"
#include "platform/last_error.h"

namespace {

// A script serves with one certificate or a few: more kinds than this and the one used
// longest ago is made again when it comes back.
constexpr std::size_t kKeptContexts = 8;

// Lets a resumed session (a session ticket) find the verified client certificate it was
// made with; tickets are only ever read by the context that issued them.
constexpr unsigned char kSessionContext[] = "talvexon server";

struct KeptContext {
  std::string certificate;
  std::string key;
  std::string clientTrust;
  FileStamp certificateStamp;
  FileStamp keyStamp;
  FileStamp trustStamp;
  SslContextGuard context;
  unsigned long lastUse = 0;
};

std::mutex keptLock;
unsigned long useCount = 0;

// Never destroyed: contexts still kept at exit must not be freed after OpenSSL has cleaned up.
KeptContext* kept() {
  static auto* const all = new (std::nothrow) KeptContext[kKeptContexts];
  return all;
}

bool sameFiles(const KeptContext& entry) {
  return stampOf(entry.certificate.c_str()) == entry.certificateStamp &&
         (entry.key.empty() || stampOf(entry.key.c_str()) == entry.keyStamp) &&
         (entry.clientTrust.empty() || stampOf(entry.clientTrust.c_str()) == entry.trustStamp);
}

SslContextGuard shared(const SslContextGuard& context) {
  SSL_CTX_up_ref(context.get());
  return SslContextGuard(context.get());
}

// A new context from the files. Their stamps are taken before they are read: a file that
// changes while it is read gets another stamp, and the next call reads it again.
SslContextGuard makeContext(const char* certificate, const char* key, const char* clientTrust) {
  SslContextGuard guarded(SSL_CTX_new(TLS_server_method()));
  if (!guarded) {
    noteLastError("out of memory");
    return nullptr;
  }
  SSL_CTX* context = guarded.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Sessions resume by ticket only: a cache of sessions held in the server would grow with
  // every client.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
  if (!useIdentity(context, certificate, key)) return nullptr;
  if (*clientTrust != '\0') {
    if (!loadTrust(context, clientTrust)) {
      char reason[256];
      std::snprintf(reason, sizeof reason, "client trust %s: holds no authority that can be read", clientTrust);
      noteLastError(reason);
      return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return guarded;
}

}  // namespace

SslContextGuard serverContext(const char* certificate, const char* key, const char* clientTrust) {
  const std::lock_guard<std::mutex> hold(keptLock);
  KeptContext* all = kept();
  if (all == nullptr) return makeContext(certificate, key, clientTrust);
  KeptContext* oldest = &all[0];
  for (std::size_t i = 0; i < kKeptContexts; ++i) {
    KeptContext& entry = all[i];
    if (entry.context && entry.certificate == certificate && entry.key == key && entry.clientTrust == clientTrust) {
      if (sameFiles(entry)) {
        entry.lastUse = ++useCount;
        return shared(entry.context);
      }
      oldest = &entry;  // changed: made again in its place
      break;
    }
    if (!entry.context || (oldest->context && entry.lastUse < oldest->lastUse)) oldest = &entry;
  }
  const FileStamp certificateStamp = stampOf(certificate);
  const FileStamp keyStamp = *key != '\0' ? stampOf(key) : FileStamp{};
  const FileStamp trustStamp = *clientTrust != '\0' ? stampOf(clientTrust) : FileStamp{};
  SslContextGuard made = makeContext(certificate, key, clientTrust);
  if (!made) return nullptr;
  try {
    oldest->certificate = certificate;
    oldest->key = key;
    oldest->clientTrust = clientTrust;
  } catch (const std::bad_alloc&) {
    oldest->context.reset();
    return made;  // used once, not kept
  }
  oldest->certificateStamp = certificateStamp;
  oldest->keyStamp = keyStamp;
  oldest->trustStamp = trustStamp;
  oldest->context = shared(made);
  oldest->lastUse = ++useCount;
  return made;
}
