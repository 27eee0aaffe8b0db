// The TLS stream against an OpenSSL server on a thread of the test, with an authority and
// server certificates made when the tests start.
#include "net/tls_engine.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ftp/ftp_notes.h"
#include "net/connection.h"
#include "net/peek.h"
#include "net/socket_registry.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;

// -- certificates -------------------------------------------------------------------

X509* makeCertificate(EVP_PKEY* key, EVP_PKEY* issuerKey, X509* issuer, const char* commonName, const char* altNames,
                      bool authority, long validFromDays, long validToDays) {
  X509* certificate = X509_new();
  // The version field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(certificate, 2);
  // Each certificate gets its own serial number, since two from one issuer must not share one.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  // Both limits are days from now and may be negative: -10 and -2 give a certificate that ended
  // two days ago.
  X509_gmtime_adj(X509_getm_notBefore(certificate), validFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(certificate), validToDays * 86400L);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
  // Without an issuer the certificate names itself, so the subject has to be filled in before this
  // line.
  X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
  // The key must be in place before the extensions, because the subject key identifier "hash" is
  // computed from it.
  X509_set_pubkey(certificate, key);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
  const auto add = [&](int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // The certificate takes a copy of the extension, so the local one is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  };
  add(NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
  add(NID_key_usage, authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add(NID_subject_key_identifier, "hash");
  // The authority passes null for altNames, which is why only the other certificates reach this
  // branch.
  if (!authority) {
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers every field and extension set above. The
  // caller owns the returned certificate.
  X509_sign(certificate, issuerKey, EVP_sha256());
  return certificate;
}

// A throwaway authority and server certificates issued by it, for this run of the tests only.
struct Certificates {
  // Members are initialized in the order they are declared, so the authority and its key must stay
  // above the certificates they sign.
  EVP_PKEY* authorityKey = EVP_EC_gen("P-256");
  X509* authority =
      makeCertificate(authorityKey, authorityKey, nullptr, "talvexon test authority", nullptr, true, -1, 30);
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  X509* server = makeCertificate(serverKey, authorityKey, authority, "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1",
                                 false, -1, 30);
  // It uses the same key as the valid certificate, so serverContext can load one key for either,
  // and only the dates tell them apart.
  X509* expired = makeCertificate(serverKey, authorityKey, authority, "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1",
                                  false, -10, -2);
  std::string folder;
  std::string authorityFile;

  Certificates() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tls-stream-test-XXXXXX";
    folder = ::mkdtemp(pattern);
    authorityFile = folder + "/authority.pem";
    FILE* file = std::fopen(authorityFile.c_str(), "w");
    PEM_write_X509(file, authority);
    std::fclose(file);
  }
  ~Certificates() {
    ::unlink(authorityFile.c_str());
    ::rmdir(folder.c_str());
    X509_free(expired);
    X509_free(server);
    X509_free(authority);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(authorityKey);
  }
};

const Certificates& certificates() {
  // Made on first use and kept until the process ends, when the destructor removes the file and
  // its folder. C++ makes the first use by several threads at once build it only once.
  static const Certificates made;
  return made;
}

// -- the server -----------------------------------------------------------------------

SSL_CTX* serverContext(int maxVersion = 0, bool expired = false) {
  const Certificates& made = certificates();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, expired ? made.expired : made.server);
  SSL_CTX_use_PrivateKey(context, made.serverKey);
  // A maximum of 0 leaves the library's own range of versions in force.
  if (maxVersion != 0) SSL_CTX_set_max_proto_version(context, maxVersion);
  return context;
}

// One record of application data.
void sendRecord(SSL* ssl, const std::string& bytes) {
  // A record carries at most 16384 bytes, so longer strings go out as several. The assertion
  // leaves only this function; the calling script runs on.
  ASSERT_EQ(SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

// A TLS server on the peer end of a loopback pair: the handshake, then `script` on its thread.
// A server still busy 20 s after the test is done with it has its sockets shut down (and the
// test fails), so that a fault shows as a failure rather than a test that never ends.
class TlsServer {
 public:
  // The server takes over the context and frees it, and the default argument makes a new one for
  // each server. moreSockets lists further sockets the script may block on, so that a stuck script
  // can be freed from them too.
  explicit TlsServer(int socket, std::function<void(SSL*)> script, SSL_CTX* context = serverContext(),
                     std::vector<int> moreSockets = {})
      : context_(context), sockets_(std::move(moreSockets)) {
    sockets_.push_back(socket);
    // The thread starts in the body, when the members it uses have been built. It holds the script
    // by copy because the parameter is gone once the constructor returns.
    thread_ = std::thread([this, socket, script] {
      serve(socket, script);
      finished_.set_value();
    });
  }
  ~TlsServer() {
    // A join has no time limit, so the promise is waited for first. Shutting the sockets down
    // wakes a blocked read or accept and lets the join below finish. Tests that read what the
    // script wrote close the server's block first, so this join has already happened.
    if (finished_.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the TLS server was still busy";
      for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    thread_.join();
    SSL_CTX_free(context_);
  }
  // The thread holds this object's address, so the object must not be copied.
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

 private:
  void serve(int socket, const std::function<void(SSL*)>& script) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, socket);
    // The script runs only after a completed handshake, so a client that refuses the server ends
    // the thread without it. SSL_free leaves the socket open for the pair to close.
    if (SSL_accept(ssl) == 1) script(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
  SSL_CTX* context_;
  std::vector<int> sockets_;
  std::promise<void> finished_;
  std::thread thread_;
};

// The socket as a call of the library sees it: its connection looked up afresh for each step.
bool runsTls(int socket) { return connectionOf(socket).tls != nullptr; }

PeekResult peekOn(int socket, char* buffer, std::size_t capacity, UnitLength unitLength, const Deadline& deadline) {
  // This object lasts for one call only. Bytes already decrypted must therefore live with the
  // socket's stream, where the next lookup finds them.
  Connection connection = connectionOf(socket);
  return peekWhole(connection, buffer, capacity, unitLength, deadline);
}

bool takeOn(int socket, char* buffer, std::size_t length) {
  Connection connection = connectionOf(socket);
  return takeBytes(connection, buffer, length);
}

int waitingOn(int socket) {
  Connection connection = connectionOf(socket);
  return waitingBytes(connection);
}

// It must differ from a count, from 0 for the end and from -1 for a failure, yet stay negative so
// that loops reading while the count is above zero stop.
constexpr ssize_t kReceiveTimedOut = -2;

// A receive as a count: the bytes, 0 at the orderly end, -1 on failure, kReceiveTimedOut.
ssize_t receiveOn(Connection& connection, void* buffer, std::size_t length, const Deadline& deadline) {
  // Only kDone uses the count; the other outcomes are told apart by the returned value alone.
  std::size_t got = 0;
  switch (receiveBytes(connection, buffer, length, deadline, &got)) {
    case Io::kDone:
      return static_cast<ssize_t>(got);
    case Io::kClosed:
      return 0;
    case Io::kTimedOut:
      return kReceiveTimedOut;
    case Io::kFailed:
      break;
  }
  return -1;
}

ssize_t receiveOn(int socket, void* buffer, std::size_t length, const Deadline& deadline) {
  Connection connection = connectionOf(socket);
  return receiveOn(connection, buffer, length, deadline);
}

bool sendAllOn(int socket, const void* bytes, std::size_t length, const Deadline& deadline) {
  Connection connection = connectionOf(socket);
  return sendAll(connection, bytes, length, deadline) == Io::kDone;
}

void closeAlertOn(int socket) {
  Connection connection = connectionOf(socket);
  endStream(connection);
}

bool dataProtected(int socket) { return ftpDataProtected(connectionOf(socket)); }

// Peeks and then takes the same bytes, so consecutive calls walk through the stream. The result
// keeps its line end, and with another expected status it is the unfinished text before the end.
std::string peekLine(int socket, const Deadline& deadline, PeekStatus expected = PeekStatus::kComplete) {
  char area[8192];
  const PeekResult peek = peekOn(socket, area, sizeof area, lineUnitLength, deadline);
  EXPECT_EQ(peek.status, expected);
  // For a complete line only the unit is taken. The bytes seen may reach into the next line, and
  // taking them all would lose its start.
  const std::size_t length = peek.status == PeekStatus::kComplete ? peek.unit : peek.seen;
  EXPECT_TRUE(takeOn(socket, area, length));
  return std::string(area, length);
}

// The library's end starts TLS without checks, for the tests that are about the stream.
void startUnchecked(int socket) { ASSERT_EQ(tlsStart(socket, "", "NOVERIFY", "", deadlineInSeconds(10)), kSuccess); }

// -- handshakes ---------------------------------------------------------------------

TEST(TlsStart, ChecksTheCertificateAgainstTheTrustAndTheName) {
  const std::string authority = certificates().authorityFile;
  const struct {
    const char* name;
    std::string trust;
    bool expired;
    int result;
  } cases[] = {
      {"localhost", authority, false, kSuccess},
      {"127.0.0.1", authority, false, kSuccess},
      {"127.000.000.001", authority, false, kSuccess},
      {"::1", authority, false, kSuccess},
      {"[::1]", authority, false, kSuccess},
      {"LOCALHOST", certificates().folder, false, kSuccess},  // a folder of authorities
      {"other.example", authority, false, kTlsCertificateRejected},
      {"127.0.0.2", authority, false, kTlsCertificateRejected},
      {"localhost", "", false, kTlsCertificateRejected},  // the system's authorities do not know ours
      {"localhost", authority, true, kTlsCertificateRejected},
      {"other.example", "noverify", true, kSuccess},
      {"localhost", "/nonexistent/authority.pem", false, kTlsCertificateRejected},
      {"", authority, false, kTlsCertificateRejected},  // no name to check the certificate for
      {"", "NOVERIFY", false, kSuccess},
  };
  for (const auto& c : cases) {
    // The pair stands outside the inner block so that the server's thread has ended before the
    // sockets close.
    LoopbackPair pair;
    {
      TlsServer server(
          pair.b, [](SSL* ssl) { SSL_shutdown(ssl); }, serverContext(0, c.expired));
      EXPECT_EQ(tlsStart(pair.a, c.name, c.trust.c_str(), "", deadlineInSeconds(10)), c.result)
          << c.name << " " << c.trust;
      EXPECT_EQ(runsTls(pair.a), c.result == kSuccess);
      if (c.result != kSuccess) ::shutdown(pair.a, SHUT_RDWR);  // a server that waits for more ends
    }
    // The socket's number is free for reuse when the pair closes, so what is remembered under it
    // goes first; otherwise the next case could inherit it.
    registryForget(pair.a);
  }
}

TEST(TlsStart, UsesTheRememberedHostWhenNoNameIsGiven) {
  const struct {
    const char* remembered;
    int result;
  } cases[] = {{"localhost", kSuccess}, {"127.0.0.1", kSuccess}, {"other.example", kTlsCertificateRejected}};
  for (const auto& c : cases) {
    LoopbackPair pair;
    // The host is kept under the socket, so it has to be remembered before tlsStart looks for it.
    // The row that is refused shows that this name is really checked.
    registryRememberHost(pair.a, c.remembered);
    {
      TlsServer server(pair.b, [](SSL* ssl) { SSL_shutdown(ssl); });
      EXPECT_EQ(tlsStart(pair.a, "", certificates().authorityFile.c_str(), "", deadlineInSeconds(10)), c.result)
          << c.remembered;
      if (c.result != kSuccess) ::shutdown(pair.a, SHUT_RDWR);
    }
    registryForget(pair.a);
  }
}

TEST(TlsStart, FailsAgainstAPeerThatSpeaksNoTls) {
  const struct {
    const char* what;
    std::function<void(LoopbackPair&)> peer;
  } cases[] = {
      {"plain greeting", [](LoopbackPair& pair) { pair.sendFromPeer("220 plain text here\r\n"); }},
      {"closed", [](LoopbackPair& pair) { ::shutdown(pair.b, SHUT_RDWR); }},
  };
  for (const auto& c : cases) {
    LoopbackPair pair;
    // The peer acts before the handshake begins, so its plain text or its close is already waiting
    // for the first read.
    c.peer(pair);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tlsStart(pair.a, "", "NOVERIFY", "", deadlineInSeconds(10)), kTlsHandshakeFailed) << c.what;
    // The deadline is 10 s, so an end within 5 s comes from the peer's answer and not from the
    // time running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    EXPECT_FALSE(runsTls(pair.a));
  }
  EXPECT_EQ(tlsStart(-1, "", "NOVERIFY", "", deadlineInSeconds(1)), kTlsHandshakeFailed);
}

TEST(TlsStart, RefusesAServerBelowTls12) {
  LoopbackPair pair;
  SSL_CTX* old = serverContext(TLS1_1_VERSION);
  SSL_CTX_set_security_level(old, 0);  // lets this OpenSSL speak TLS 1.1 at all
  // A system-wide minimum above TLS 1.1 would leave the server no version to offer, and the
  // handshake would fail for that reason instead.
  SSL_CTX_set_min_proto_version(old, TLS1_VERSION);
  {
    TlsServer server(
        pair.b, [](SSL*) {}, old);
    EXPECT_EQ(tlsStart(pair.a, "", "NOVERIFY", "", deadlineInSeconds(10)), kTlsHandshakeFailed);
    ::shutdown(pair.a, SHUT_RDWR);
  }
  EXPECT_FALSE(runsTls(pair.a));
}

TEST(TlsStart, ASilentPeerEndsAtTheDeadline) {
  static_assert(kTlsHandshakeSeconds == 30);
  LoopbackPair pair;
  const auto start = std::chrono::steady_clock::now();
  // The caller's 300 ms apply although the usual handshake time is 30 s; the upper bound of 3 s
  // below tells the two apart.
  EXPECT_EQ(tlsStart(pair.a, "", "NOVERIFY", "", deadlineInMs(300)), kTlsHandshakeFailed);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, milliseconds(3000));
  EXPECT_FALSE(runsTls(pair.a));
}

TEST(TlsStart, RefusesASocketThatAlreadyRunsTls) {
  LoopbackPair pair;
  TlsServer server(pair.b, [](SSL* ssl) {
    char byte;
    SSL_read(ssl, &byte, 1);  // until the client goes
  });
  startUnchecked(pair.a);
  // The second start is refused without harm to the stream already running, as the next check
  // shows.
  EXPECT_EQ(tlsStart(pair.a, "", "NOVERIFY", "", deadlineInSeconds(2)), kTlsHandshakeFailed);
  EXPECT_TRUE(runsTls(pair.a));
  // The alert ends the server's one-byte read. Without it the server's destructor would sit out
  // its 20 s and fail the test.
  closeAlertOn(pair.a);
}

// -- lines ------------------------------------------------------------------------------

TEST(TlsLines, ALineSplitAcrossRecordsIsReadWhole) {
  LoopbackPair pair;
  TlsServer server(pair.b, [](SSL* ssl) {
    // The third piece ends between carriage return and line feed, and the fourth holds that line
    // feed together with the start of the next line. The reader has to join the records and still
    // stop right behind the line feed.
    for (const char* piece : {"hel", "lo wor", "ld\r", "\nnext", " line\r\n"}) sendRecord(ssl, piece);
    SSL_shutdown(ssl);
  });
  startUnchecked(pair.a);
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "hello world\r\n");
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "next line\r\n");
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10), PeekStatus::kClosed), "");
  closeAlertOn(pair.a);
}

TEST(TlsLines, TwoLinesInOneRecordLeaveTheSecondForTheNextRead) {
  LoopbackPair pair;
  std::promise<void> firstTaken;
  TlsServer server(pair.b, [&](SSL* ssl) {
    sendRecord(ssl, "one\r\ntwo\r\n");
    // The server stays quiet until the first line has been taken, so the second can come only from
    // the record already decrypted.
    firstTaken.get_future().wait();
    SSL_shutdown(ssl);
  });
  startUnchecked(pair.a);
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "one\r\n");
  firstTaken.set_value();
  // The second line is there already: it needs no wait and no record more.
  EXPECT_EQ(peekLine(pair.a, deadlineInMs(0)), "two\r\n");
  EXPECT_EQ(waitingOn(pair.a), 0);
  closeAlertOn(pair.a);
}

TEST(TlsLines, ATimedPeekThatRunsOutMidLineLeavesTheStartForTheNextRead) {
  LoopbackPair pair;
  std::promise<void> timedOut;
  TlsServer server(pair.b, [&](SSL* ssl) {
    sendRecord(ssl, "abc");
    // The second record waits until the peek has timed out, so that the peek sees exactly the
    // three bytes of the first.
    timedOut.get_future().wait();
    sendRecord(ssl, "def\r\nrest\r\n");
    SSL_shutdown(ssl);
  });
  startUnchecked(pair.a);
  char area[64];
  const auto start = std::chrono::steady_clock::now();
  const PeekResult peek = peekOn(pair.a, area, sizeof area, lineUnitLength, deadlineInMs(300));
  EXPECT_EQ(peek.status, PeekStatus::kTimedOut);
  EXPECT_EQ(peek.seen, 3u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));
  // Peeking takes nothing: the three bytes still wait, and the next peek, into another buffer,
  // starts again from "abc".
  EXPECT_EQ(waitingOn(pair.a), 3);
  timedOut.set_value();
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "abcdef\r\n");
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "rest\r\n");
  closeAlertOn(pair.a);
}

// The bytes before the end come either way; the close alert makes the end a close, a bare TCP
// close (anyone on the path can forge one) makes it a failure.
TEST(TlsLines, APeerThatClosesWithTheAlertEndsAfterItsLastBytesAndWithoutItFails) {
  for (const bool alert : {false, true}) {
    LoopbackPair pair;
    TlsServer server(pair.b, [&](SSL* ssl) {
      sendRecord(ssl, "last line\r\npartial");
      if (alert) SSL_shutdown(ssl);
      ::shutdown(pair.b, SHUT_WR);
    });
    startUnchecked(pair.a);
    // Both ways deliver "partial"; only the status tells an end that the peer announced from a
    // stream that was cut.
    const PeekStatus end = alert ? PeekStatus::kClosed : PeekStatus::kFailed;
    EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "last line\r\n") << alert;
    EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10), end), "partial") << alert;
    char area[16];
    // The end is lasting. Once the last bytes are taken, further peeks give the same status with
    // nothing seen, and a receive reports it as 0 or -1.
    const PeekResult after = peekOn(pair.a, area, sizeof area, lineUnitLength, deadlineInSeconds(10));
    EXPECT_EQ(after.status, end) << alert;
    EXPECT_EQ(after.seen, 0u) << alert;
    EXPECT_EQ(receiveOn(pair.a, area, sizeof area, deadlineInSeconds(10)), alert ? 0 : -1) << alert;
    closeAlertOn(pair.a);
  }
}

TEST(TlsLines, ALongUnitFillsThePeekRoom) {
  LoopbackPair pair;
  TlsServer server(pair.b, [](SSL* ssl) {
    sendRecord(ssl, std::string(100, 'x'));
    SSL_shutdown(ssl);
  });
  startUnchecked(pair.a);
  char area[40];
  const PeekResult peek = peekOn(pair.a, area, sizeof area, lineUnitLength, deadlineInSeconds(10));
  EXPECT_EQ(peek.status, PeekStatus::kFull);
  // The peek stops at its 40 bytes and leaves all 100 in the stream.
  EXPECT_EQ(peek.seen, sizeof area);
  // A take of more than the stream holds is refused as a whole. It has to be refused before
  // copying, as 101 bytes would run past the area of 40.
  EXPECT_FALSE(takeOn(pair.a, area, 101));  // more than there is
  closeAlertOn(pair.a);
}

// -- bytes ----------------------------------------------------------------------------

TEST(TlsBytes, ManyRecordsEachWay) {
  constexpr std::size_t kSize = 300000;
  std::string sent(kSize, '\0');
  // The pattern repeats every 251 bytes, which does not divide a record's size, so a record lost
  // or out of place shows as a shift.
  for (std::size_t i = 0; i < kSize; ++i) sent[i] = static_cast<char>(i * 7 % 251);
  LoopbackPair pair;
  std::string received;
  std::string back;
  {
    TlsServer server(pair.b, [&](SSL* ssl) {
      char chunk[65536];
      // The server reads everything before it writes, so the two ends never both wait for the
      // other to make room.
      while (received.size() < kSize) {
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0) return;
        received.append(chunk, static_cast<std::size_t>(got));
      }
      // Six strings of 50000 bytes go back, each needing at least four records of up to 16384
      // bytes.
      for (std::size_t at = 0; at < kSize; at += 50000) sendRecord(ssl, sent.substr(at, 50000));
      SSL_shutdown(ssl);
    });
    startUnchecked(pair.a);
    ASSERT_TRUE(sendAllOn(pair.a, sent.data(), sent.size(), deadlineInSeconds(20)));
    char chunk[70000];
    for (;;) {
      const ssize_t got = receiveOn(pair.a, chunk, sizeof chunk, deadlineInSeconds(20));
      ASSERT_GE(got, 0);
      if (got == 0) break;
      back.append(chunk, static_cast<std::size_t>(got));
    }
    closeAlertOn(pair.a);
  }
  // Both strings are compared after the server's block, when its thread has ended. A plain truth
  // check keeps 300000 bytes out of a failure message.
  EXPECT_TRUE(received == sent);
  EXPECT_TRUE(back == sent);
}

TEST(TlsBytes, ReceiveTakesTheHeldBytesFirstAndTimesOut) {
  LoopbackPair pair;
  std::promise<void> done;
  TlsServer server(pair.b, [&](SSL* ssl) {
    sendRecord(ssl, "head\r\ntail");
    done.get_future().wait();
  });
  startUnchecked(pair.a);
  EXPECT_EQ(peekLine(pair.a, deadlineInSeconds(10)), "head\r\n");
  char area[64];
  // "tail" came in the same record as "head" and was decrypted with it, so the receive must hand
  // out these held bytes before it turns to the socket.
  const ssize_t got = receiveOn(pair.a, area, sizeof area, deadlineInSeconds(10));
  EXPECT_EQ(std::string(area, got > 0 ? static_cast<std::size_t>(got) : 0), "tail");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiveOn(pair.a, area, sizeof area, deadlineInMs(200)), kReceiveTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(190));
  done.set_value();
  closeAlertOn(pair.a);
}

TEST(TlsBytes, ASendCutShortByItsDeadlineKeepsTheStreamWhole) {
  LoopbackPair pair;
  // Small buffers, and a server that does not read at first, make sure that 8 MiB cannot go out
  // within the 300 ms.
  const int small = 16384;
  ::setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(pair.b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::promise<void> stalled;
  std::string received;
  bool failed = false;
  {
    TlsServer server(pair.b, [&](SSL* ssl) {
      stalled.get_future().wait();
      char chunk[65536];
      // How much of the big block went out before the deadline is not known, so the server reads
      // until the marker instead of counting bytes.
      while (received.size() < 5 || received.compare(received.size() - 5, 5, "tail\n") != 0) {
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0) {
          failed = true;
          return;
        }
        received.append(chunk, static_cast<std::size_t>(got));
      }
    });
    startUnchecked(pair.a);
    const std::string big(8 << 20, 'x');
    EXPECT_FALSE(sendAllOn(pair.a, big.data(), big.size(), deadlineInMs(300)));
    stalled.set_value();
    // The cut may have left a record half sent. This send has to finish that record first;
    // otherwise the server would read the new bytes as part of it and fail to decrypt.
    EXPECT_TRUE(sendAllOn(pair.a, "tail\n", 5, deadlineInSeconds(20)));
    closeAlertOn(pair.a);
  }
  EXPECT_FALSE(failed);  // every record arrived whole
  ASSERT_GE(received.size(), 5u);
  // The first byte other than x is the start of the marker, so nothing foreign came between the
  // two sends.
  EXPECT_EQ(received.find_first_not_of('x'), received.size() - 5);
}

TEST(TlsBytes, ASendToAResetConnectionFailsWithoutSigpipe) {
  LoopbackPair pair;
  std::promise<void> reset;
  TlsServer server(pair.b, [&](SSL*) {
    // Lingering for zero seconds makes the close send a reset instead of an orderly end.
    const linger abort{1, 0};
    ::setsockopt(pair.b, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(pair.b);
    // The pair must not close this number a second time, when another socket may have it.
    pair.b = -1;
    reset.set_value();
  });
  startUnchecked(pair.a);
  reset.get_future().wait();
  const std::string block(65536, 'y');
  bool sent = true;
  // A first send can still be accepted before the reset is noticed, so up to 20 blocks are tried.
  // By default SIGPIPE would end the whole process.
  for (int i = 0; i < 20 && sent; ++i) sent = sendAllOn(pair.a, block.data(), block.size(), deadlineInSeconds(5));
  EXPECT_FALSE(sent);  // and the process is still here
  closeAlertOn(pair.a);
}

// -- close, forget and identity ---------------------------------------------------------

TEST(TlsState, CloseSendsTheAlertAndForgetSendsNothing) {
  for (const bool close : {true, false}) {
    LoopbackPair pair;
    int readError = 0;
    {
      TlsServer server(pair.b, [&](SSL* ssl) {
        char byte;
        const int got = SSL_read(ssl, &byte, 1);
        readError = SSL_get_error(ssl, got);
      });
      startUnchecked(pair.a);
      if (close) {
        closeAlertOn(pair.a);
      } else {
        // Forgetting drops the stream without writing to the socket, so the shutdown below gives
        // the peer a bare end with no alert.
        registryForget(pair.a);
      }
      EXPECT_FALSE(runsTls(pair.a));
      ::shutdown(pair.a, SHUT_WR);
    }
    // The close alert ends the peer's read cleanly; without it the peer sees the stream cut.
    EXPECT_EQ(readError == SSL_ERROR_ZERO_RETURN, close) << readError;
  }
}

TEST(TlsState, NeverReachedThroughALaterSocketOfTheSameNumber) {
  LoopbackPair pair;
  {
    TlsServer server(pair.b, [](SSL* ssl) { SSL_shutdown(ssl); });
    startUnchecked(pair.a);
  }
  noteFtpCommand(pair.a, "PROT P");
  ASSERT_TRUE(dataProtected(pair.a));
  // Another socket takes the number, without a word to the stream.
  const int later = pair.a;
  const int fresh = ::socket(AF_INET, SOCK_STREAM, 0);
  // dup2 closes the old socket and puts the new one under its number in one step. The library is
  // not told, so the number alone must not lead to the old stream or its protection level.
  ASSERT_EQ(::dup2(fresh, later), later);
  ::close(fresh);
  EXPECT_FALSE(runsTls(later));
  EXPECT_FALSE(dataProtected(later));
  EXPECT_TRUE(kernelCopies(connectionOf(later)));  // the later socket is plain
  char area[16];
  // The new socket was never connected, so reading from it fails. Bytes or a timeout here would
  // mean that the old stream had answered.
  EXPECT_EQ(peekOn(later, area, sizeof area, lineUnitLength, deadlineInMs(0)).status, PeekStatus::kFailed);
  EXPECT_EQ(receiveOn(later, area, sizeof area, deadlineInMs(0)), -1);
  EXPECT_FALSE(sendAllOn(later, "x", 1, deadlineInMs(0)));
}

TEST(TlsState, FollowsTheProtectionLevelOfTheLastProtCommand) {
  LoopbackPair pair;
  TlsServer server(pair.b, [](SSL* ssl) {
    char byte;
    SSL_read(ssl, &byte, 1);
  });
  noteFtpCommand(pair.a, "PROT P");
  EXPECT_FALSE(dataProtected(pair.a));  // no TLS on the control connection yet
  startUnchecked(pair.a);
  // The steps run in order on one socket. Only P protects; C, S and E do not. A line that is no
  // proper PROT command leaves the level as it was, so "PROT PX" after "Prot\tP" is still true.
  const struct {
    const char* line;
    bool protects;
  } steps[] = {
      {"PROT P", true},   {"PROT C", false},     {"prot p\r", true}, {"PBSZ 0", true},
      {"PROT  S", false}, {"Prot\tP", true},     {"PROTP", true},    {"PROT PX", true},
      {"PROT", true},     {"NOOP PROT C", true}, {"PROT E ", false},
  };
  for (const auto& step : steps) {
    noteFtpCommand(pair.a, step.line);
    EXPECT_EQ(dataProtected(pair.a), step.protects) << step.line;
  }
  closeAlertOn(pair.a);
  // With the control stream ended nothing is protected, whatever level was named last.
  EXPECT_FALSE(dataProtected(pair.a));
}

// -- FTPS data connections ------------------------------------------------------------------

TEST(TlsData, DataConnectionsResumeTheControlSession) {
  // TLS 1.3 hands out its session tickets after the handshake, so a client that has read nothing
  // may not hold one yet. The rows without a first read make startDataTls fetch it from the
  // control connection itself; in TLS 1.2 it comes with the handshake.
  const struct {
    int maxVersion;
    bool readControlFirst;
  } cases[] = {{TLS1_3_VERSION, true}, {TLS1_3_VERSION, false}, {TLS1_2_VERSION, true}, {TLS1_2_VERSION, false}};
  for (const auto& c : cases) {
    LoopbackPair control;
    LoopbackPair data[2];
    bool resumed[2] = {false, false};
    SSL_CTX* context = serverContext(c.maxVersion);
    // The server frees one reference to the context in its destructor and this test frees the
    // other at the end, so the script can use it throughout.
    SSL_CTX_up_ref(context);
    {
      TlsServer server(control.b,
                       [&](SSL* ssl) {
                         sendRecord(ssl, "220 ready\r\n");
                         for (int i = 0; i < 2; ++i) {
                           // Control and data connections share the context, because a session can
                           // be resumed only where its ticket or cache entry is known.
                           SSL* transfer = SSL_new(context);
                           SSL_set_fd(transfer, data[i].b);
                           if (SSL_accept(transfer) == 1) {
                             // A server that wants the session reused refuses any other data connection.
                             resumed[i] = SSL_session_reused(transfer) == 1;
                             // The payload is sent only over a resumed session, so without one the
                             // client reads nothing and its comparison fails.
                             if (resumed[i]) sendRecord(transfer, "payload " + std::to_string(i));
                             SSL_shutdown(transfer);
                           }
                           SSL_free(transfer);
                           ::shutdown(data[i].b, SHUT_WR);
                         }
                         char byte;
                         // This read keeps the control connection open until the client has
                         // finished both transfers.
                         SSL_read(ssl, &byte, 1);
                       },
                       context, {data[0].b, data[1].b});
      startUnchecked(control.a);
      if (c.readControlFirst) EXPECT_EQ(peekLine(control.a, deadlineInSeconds(10)), "220 ready\r\n");
      Connection controlConnection = connectionOf(control.a);
      for (int i = 0; i < 2; ++i) {
        // It starts out plain and becomes a TLS connection when startDataTls fills it in.
        Connection dataConnection = plainConnection(data[i].a);
        ASSERT_EQ(startDataTls(controlConnection, data[i].a, deadlineInSeconds(10), &dataConnection), Io::kDone);
        char area[64];
        std::string got;
        for (ssize_t n; (n = receiveOn(dataConnection, area, sizeof area, deadlineInSeconds(10))) > 0;) {
          got.append(area, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, "payload " + std::to_string(i)) << c.maxVersion << " " << c.readControlFirst;
        endStream(dataConnection);
      }
      // Whatever the wait for the session read off the control connection is still there.
      if (!c.readControlFirst) EXPECT_EQ(peekLine(control.a, deadlineInSeconds(10)), "220 ready\r\n");
      closeAlertOn(control.a);
    }
    SSL_CTX_free(context);
    // The server's thread wrote both flags, so they are read after its block has closed.
    EXPECT_TRUE(resumed[0] && resumed[1]) << c.maxVersion << " " << c.readControlFirst;
  }
}

TEST(TlsData, NeedsAControlConnectionThatRunsTls) {
  LoopbackPair control;
  LoopbackPair data;
  Connection controlConnection = connectionOf(control.a);
  Connection dataConnection = plainConnection(data.a);
  // The data socket itself is connected; it is the plain control connection, with no session to
  // resume, that makes this fail. The data connection is left without a stream.
  EXPECT_EQ(startDataTls(controlConnection, data.a, deadlineInSeconds(1), &dataConnection), Io::kFailed);
  EXPECT_FALSE(dataConnection.tls);
}

}  // namespace
