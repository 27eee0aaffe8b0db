// Pinned certificates: a client that names the SHA-256 fingerprint of the one certificate its
// server may present (`SHA256:` and 64 hex digits, colons allowed, any case) accepts that
// certificate and no other, whoever issued it and whatever names it carries.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>

inline constexpr std::size_t kFingerprintBytes = 32;
// `SHA256:`, 64 hex digits and the NUL.
inline constexpr std::size_t kFingerprintTextRoom = 7 + 2 * kFingerprintBytes + 1;

// True when `trust` is a pin (it begins with `SHA256:`, any case).
bool trustIsPin(const char* trust);

// Reads a pin's fingerprint: false when what follows `SHA256:` is not 64 hex digits once
// the colons are taken out.
bool readPin(const char* trust, unsigned char (&fingerprint)[kFingerprintBytes]);

// The SHA-256 fingerprint of a certificate's DER form; false when it cannot be had.
bool certificateFingerprint(X509* certificate, unsigned char (&fingerprint)[kFingerprintBytes]);

// The fingerprint as `SHA256:` and 64 upper-case hex digits.
void formatFingerprint(const unsigned char (&fingerprint)[kFingerprintBytes], char (&text)[kFingerprintTextRoom]);

// Makes the context accept exactly the certificate with this fingerprint, in place of every
// check against authorities and names, for each connection made with it (FTPS data
// connections included). A presented certificate that differs ends the handshake before
// anything else is sent, and its fingerprint is noted for RxIpLastError. False when out of
// memory.
bool pinContext(SSL_CTX* context, const unsigned char (&fingerprint)[kFingerprintBytes]);
