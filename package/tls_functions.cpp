// RxIpStartTls, RxIpAcceptTls and RxIpTlsInfo: TLS on a connected socket, as client or
// server, for STARTTLS-style protocols, FTPS and TLS services, and what a TLS connection is.
#include <strings.h>

#include <cstring>

#include "net/connection.h"
#include "net/tls_engine.h"
#include "net/tls_pin.h"
#include "package/arguments.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"

namespace {

// One text for both refusals of RxIpTlsInfo, a wrong argument count and an unknown item; a new
// item has to be added here as well as in the enum, the table and the switch.
constexpr const char* kInfoUsage =
    "Parameters required are <socket number>,<VERSION, CIPHER, PEER, ISSUER, NOTAFTER, FINGERPRINT or "
    "VERIFIED>.\n\r";

enum class TlsItem { kVersion, kCipher, kPeer, kIssuer, kNotAfter, kFingerprint, kVerified, kUnknown };

// Compares whole words without regard to case: "cipher" gives kCipher, while a shortened "CIPH"
// matches nothing and gives kUnknown.
TlsItem itemNamed(const char* word) {
  static constexpr struct {
    const char* name;
    TlsItem item;
  } kItems[] = {{"VERSION", TlsItem::kVersion},   {"CIPHER", TlsItem::kCipher},
                {"PEER", TlsItem::kPeer},         {"ISSUER", TlsItem::kIssuer},
                {"NOTAFTER", TlsItem::kNotAfter}, {"FINGERPRINT", TlsItem::kFingerprint},
                {"VERIFIED", TlsItem::kVerified}};
  for (const auto& entry : kItems) {
    if (::strcasecmp(word, entry.name) == 0) return entry.item;
  }
  return TlsItem::kUnknown;
}

// The item's text; "" for what the peer's certificate would tell when there is none.
APIRET describe(PRXSTRING result, const ConnectionFacts& facts, TlsItem item) {
  // Stays empty unless a certificate is there to format, so FINGERPRINT needs no second return for
  // the missing case.
  char fingerprint[kFingerprintTextRoom] = "";
  switch (item) {
    case TlsItem::kVersion:
      return setResult(result, facts.version);
    case TlsItem::kCipher:
      return setResult(result, facts.cipher);
    case TlsItem::kVerified:
      // Always "1" or "0", never empty, even when the peer showed no certificate.
      return setResult(result, facts.verified ? "1" : "0");
    case TlsItem::kPeer:
      // hasCertificate decides, not the text itself: subject, issuer and notAfter are read only
      // when it is set.
      return setResult(result, facts.hasCertificate ? facts.subject : "");
    case TlsItem::kIssuer:
      return setResult(result, facts.hasCertificate ? facts.issuer : "");
    case TlsItem::kNotAfter:
      return setResult(result, facts.hasCertificate ? facts.notAfter : "");
    case TlsItem::kFingerprint:
      if (facts.hasCertificate) formatFingerprint(facts.fingerprint, fingerprint);
      return setResult(result, fingerprint);
    // RxIpTlsInfo turns this value away before calling, but naming it keeps the switch complete
    // without a default, so compilers can warn when a new item has no case.
    case TlsItem::kUnknown:
      break;
  }
  return setResult(result, "");
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpStartTls(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 4) {
    return usage("Parameters required are <socket number>[,<servername>[,<trust>[,<identity>]]].\n\r");
  }
  const std::int32_t socket = argSocket(argv[0]);
  // The number must be known to be positive before the socket is asked for its kind, so the two
  // tests keep this order.
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  // TLS needs the ordered byte stream of a stream socket; a datagram socket is refused before any
  // handshake starts.
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  // Arguments left off at the end become empty texts, so tlsStart gets all three in every case.
  const char* serverName = argc >= 2 ? argText(argv[1]) : "";
  const char* trust = argc >= 3 ? argText(argv[2]) : "";
  const char* identity = argc >= 4 ? argText(argv[3]) : "";
  // The script cannot set the handshake's time: the limit is the fixed kTlsHandshakeSeconds, and
  // its deadline is made only now, after all checks.
  return setResultNumber(result,
                         tlsStart(socket, serverName, trust, identity, deadlineInSeconds(kTlsHandshakeSeconds)));
}

TALVEXON_EXPORT APIRET RxIpAcceptTls(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 2 || argc > 4) {
    return usage("Parameters required are <socket number>,<certificate>[,<key>[,<clienttrust>]].\n\r");
  }
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  if (isDatagramSocket(socket)) return setResultNumber(result, kWrongSocketKind);
  // Read without a test of argc, as at least two arguments are required here; the key and the
  // client trust may be missing and are then empty.
  const char* certificate = argText(argv[1]);
  const char* key = argc >= 3 ? argText(argv[2]) : "";
  const char* clientTrust = argc >= 4 ? argText(argv[3]) : "";
  return setResultNumber(result,
                         tlsAccept(socket, certificate, key, clientTrust, deadlineInSeconds(kTlsHandshakeSeconds)));
}

TALVEXON_EXPORT APIRET RxIpTlsInfo(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 2) return usage(kInfoUsage);
  // The item is looked up before the socket, so an unknown word gets the usage text even when the
  // socket number is bad too.
  const TlsItem item = itemNamed(argText(argv[1]));
  if (item == TlsItem::kUnknown) return usage(kInfoUsage);
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  ConnectionFacts facts;
  // A socket without TLS facts is answered with an empty text, not an error number, so a script
  // can ask about any positive socket number and test for "".
  if (!connectionFacts(connectionOf(socket), &facts)) return setResult(result, "");
  return describe(result, facts, item);
}
