// The pin check: the presented certificate's fingerprint against the one the script named.
#include "net/tls_pin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/last_error.h"

namespace {

// Parses, prints and enforces SHA-256 certificate pins. readPin turns the script's text into 32
// bytes, and pinContext stores a copy in the SSL_CTX and installs checkPin as its verifier. During
// a handshake checkPin hashes the peer's certificate and compares the result with that copy. The
// copy belongs to the context and is freed with it, so it outlasts every connection that may still
// need it.
constexpr const char* kPinPrefix = "SHA256:";
// Must equal the prefix's length without its NUL: both parsing and printing step over the prefix
// by this count.
constexpr std::size_t kPinPrefixLength = 7;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void freePin(void*, void* pin, CRYPTO_EX_DATA*, int, long, void*) { OPENSSL_free(pin); }

// The context's slot for its pin, freed with the context.
int pinSlot() {
  // An index is valid for every context in the process, so one is asked for once; a failure (-1)
  // is kept too.
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePin);
  return slot;
}

// Replaces OpenSSL's chain verification for a pinned context: only the end certificate the
// peer presented is looked at.
int checkPin(X509_STORE_CTX* store, void* pinned) {
  const auto* pin = static_cast<const unsigned char*>(pinned);
  unsigned char presented[kFingerprintBytes];
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  if (certificate == nullptr || !certificateFingerprint(certificate, presented)) {
    noteLastError("no certificate to compare with the pin");
  } else if (CRYPTO_memcmp(presented, pin, kFingerprintBytes) == 0) {
    // Recorded as the verify result, so that later queries on the connection see an accepted
    // certificate.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  } else {
    char text[kFingerprintTextRoom];
    formatFingerprint(presented, text);
    char reason[128];
    std::snprintf(reason, sizeof reason, "certificate fingerprint does not match the pin: %s", text);
    noteLastError(reason);
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

bool trustIsPin(const char* trust) { return ::strncasecmp(trust, kPinPrefix, kPinPrefixLength) == 0; }

bool readPin(const char* trust, unsigned char (&fingerprint)[kFingerprintBytes]) {
  if (!trustIsPin(trust)) return false;
  std::size_t digits = 0;
  for (const char* next = trust + kPinPrefixLength; *next != '\0'; ++next) {
    if (*next == ':') continue;
    const int value = hexDigit(*next);
    // A 65th digit is refused here, before it could be written past the 32 bytes.
    if (value < 0 || digits == 2 * kFingerprintBytes) return false;
    // An even count starts a byte with its high half: for "A3", A gives 0xA0 and 3 completes it to
    // 0xA3.
    if (digits % 2 == 0) {
      fingerprint[digits / 2] = static_cast<unsigned char>(value << 4);
    } else {
      fingerprint[digits / 2] = static_cast<unsigned char>(fingerprint[digits / 2] | value);
    }
    ++digits;
  }
  // Too few digits fail only here, when part of the array has already been written: use it only
  // after true.
  return digits == 2 * kFingerprintBytes;
}

bool certificateFingerprint(X509* certificate, unsigned char (&fingerprint)[kFingerprintBytes]) {
  unsigned int length = 0;
  return X509_digest(certificate, EVP_sha256(), fingerprint, &length) == 1 && length == kFingerprintBytes;
}

void formatFingerprint(const unsigned char (&fingerprint)[kFingerprintBytes], char (&text)[kFingerprintTextRoom]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::memcpy(text, kPinPrefix, kPinPrefixLength);
  char* next = text + kPinPrefixLength;
  // 7 prefix characters, 64 digits and the NUL fill the 72 characters of the text exactly.
  for (const unsigned char byte : fingerprint) {
    *next++ = kDigits[byte >> 4];
    *next++ = kDigits[byte & 0x0F];
  }
  *next = '\0';
}

bool pinContext(SSL_CTX* context, const unsigned char (&fingerprint)[kFingerprintBytes]) {
  const int slot = pinSlot();
  if (slot < 0) return false;
  auto* pin = static_cast<unsigned char*>(OPENSSL_malloc(kFingerprintBytes));
  if (pin == nullptr) return false;
  std::memcpy(pin, fingerprint, kFingerprintBytes);
  // From here the context owns the copy and frees it through freePin; only a failed store leaves
  // it to be freed here.
  if (SSL_CTX_set_ex_data(context, slot, pin) != 1) {
    OPENSSL_free(pin);
    return false;
  }
  // Without SSL_VERIFY_PEER a client would carry on with the handshake even after checkPin
  // returned 0.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, checkPin, pin);
  return true;
}
