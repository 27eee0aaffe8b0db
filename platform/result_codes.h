// The result numbers of the library, shared by every layer: a call ends with one of these.
// They become text only at the REXX edge (setResultNumber, RxIpErrorText).
#pragma once

#include <cstdint>

enum ResultCode : std::int32_t {
  kSuccess = 0,
  kRegisterFailed = -10,
  kDeregisterFailed = -11,
  kBadPort = -20,
  kBadAddress = -21,  // not a literal of either family
  kBadSocket = -25,
  kWrongSocketKind = -26,  // a UDP socket to a stream function, a TCP socket to a datagram one
  kUnknownSocketOption = -27,
  kSocketOptionOutOfRange = -28,
  kDatagramTooLarge = -29,  // nothing sent
  kListenBindFailed = -30,
  kListenFailed = -31,
  kPortCommandFailed = -32,
  kPassiveModeFailed = -33,
  kListenSocketNotCreated = -35,
  kBadListenSocket = -40,
  kDataSocketFailed = -45,
  kListenSocketMissing = -46,
  kNoResources = -50,
  kLocalFileOpenFailed = -51,
  kLocalFileMissing = -52,
  kHostTimeout = -54,
  kConnectionTimeout = -55,
  kDownloadFailed = -56,
  kVerificationFailed = -57,  // the server's checksum of the whole file differs from the local one
  kInterrupted = -59,         // the interpreter was asked to halt during the call's wait
  kConnectFailed = -60,
  kByteCountOutOfRange = -66,  // RxIpRead's count: 1 to 1,048,576
  kHostNotFound = -62,         // no such name, or no name for the address
  kProxyFailed = -64,          // the proxy refused or failed; its reason in RxIpLastError
  kProxyUnreadable = -65,      // TALVEXON_PROXY cannot be read; no direct connection made instead
  kLineNotRead = -70,
  kLineNotSent = -75,
  kRetrieveFailed = -76,
  kStoreFailed = -77,
  kListFailed = -78,
  kNameListFailed = -79,
  kLocalAddressFailed = -80,
  kTlsHandshakeFailed = -90,
  kTlsCertificateRejected = -91,
  kTlsCertificateUnusable = -92,  // this end's own certificate or key
  kSshConnectFailed = -95,        // no SSH connection: refused, no such host, the handshake failed
  kSshHostKeyRejected = -96,      // the server's host key is unknown, changed, or not the pinned one
  kSshLoginRefused = -97,         // password, key or agent refused, or the key file not usable
  kSftpUnavailable = -98,         // the server offers no SFTP
  kBadSftpSession = -99,          // not an open SFTP session
  kSftpCommandFailed = -101,      // -100 keeps having no text, as before
  kFtpConnectionRefused = -102,   // the FTP server's greeting was not 220 (421: too many users)
  kFtpTlsRefused = -103,          // the FTP server refused AUTH TLS (or PBSZ, PROT)
  kFtpLoginRefused = -104,        // the FTP server refused the user name or password
};
