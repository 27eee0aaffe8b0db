// FTP sessions: control connections that RxIpFtpOpen opened and logged in, kept by socket
// number (and the socket's inode, so that a number closed behind our back and made again is
// never taken for the session), with what the open learnt: the seconds of its steps, the
// mode of its transfers and the features the server offered (FEAT). The open and the close.
#pragma once

#include <cstdint>

#include "platform/deadline.h"

// What FEAT said, as far as the library uses it.
struct FtpFeatures {
  bool mlsd = false;     // MLST offered: MLSD lists a folder in facts
  bool hash = false;     // HASH
  bool xsha256 = false;  // XSHA256
  bool xsha1 = false;    // XSHA1
  bool xmd5 = false;     // XMD5
  bool size = false;     // SIZE
};

enum class FtpSessionMode { kNone, kPassive, kActive };

struct FtpSessionNotes {
  TimeLimit seconds = limitInSeconds(30);  // the open's: the default limit of a command on it
  FtpSessionMode mode = FtpSessionMode::kNone;
  FtpFeatures features;
};

// Reads one feature line of a FEAT reply (" MLST type*;size*;", " HASH SHA-256*;SHA-1") into
// `features`.
void ftpNoteFeature(const char* line, FtpFeatures* features);

// The notes of the session on `socket`: false when the socket is no session.
bool ftpSessionOf(int socket, FtpSessionNotes* notes);

// Forgets the session on `socket` (it is being closed).
void ftpForgetSession(int socket);

struct FtpOpenArguments {
  const char* host;
  std::int32_t port;  // 1..65535, checked by the caller
  const char* user;   // neither holds CR, LF or NUL (checked by the caller)
  const char* password;
  const char* trust;    // as RxIpStartTls takes it
  bool explicitTls;     // TLS: AUTH TLS after the greeting
  bool implicitTls;     // IMPLICIT: TLS from the first byte
  bool quiet;           // QUIET: nothing shown
  FtpSessionMode mode;  // PASSIVE / ACTIVE, or neither
  TimeLimit seconds;    // each step's limit: the connect, the handshake, each reply
};

// Connects, reads the greeting, runs TLS as asked, logs in, asks FEAT, protects the data
// connections under TLS (PBSZ 0, PROT P) and sends TYPE I. Gives the socket, kept as a
// session; or the failing step's result with nothing left open: -60/-50 the connect, -55
// time, -90/-91/-92 TLS, -102 a greeting other than 220, -103 AUTH TLS (or PROT P) refused,
// -104 the log-in refused, -70 the connection closed. A refusal notes the server's line for
// RxIpLastError.
std::int32_t ftpOpen(const FtpOpenArguments& args);

// What a session's open was given, kept with the session so that a connection that broke can
// be opened again; the password is wiped when the record goes.
struct FtpOpenRecord {
  char host[300] = "";
  std::int32_t port = 0;
  char user[256] = "";
  char password[256] = "";
  char trust[4096] = "";
  bool explicitTls = false;
  bool implicitTls = false;
  bool quiet = false;
  FtpSessionMode mode = FtpSessionMode::kNone;
  TimeLimit seconds;
  FtpOpenRecord() = default;
  FtpOpenRecord(const FtpOpenRecord&) = default;
  FtpOpenRecord& operator=(const FtpOpenRecord&) = default;
  ~FtpOpenRecord();
};

// A copy of what the open of the session on `socket` was given: false when the socket is no
// session, or its texts were too long to keep.
bool ftpSessionOpenRecord(int socket, FtpOpenRecord* record);

// Opens the session again on the same socket number: a new connection `dup2`-ed onto it, its
// registry records made anew, the open's steps run (shown unless `quiet`) and the session kept.
// 0, or the open's failure; then the number stays open on a connection shut down, no session.
std::int32_t ftpReopen(int socket, const FtpOpenRecord& record, bool quiet);

// Sends QUIT and reads its reply within the deadline, ends TLS and closes the socket whatever
// happened: 0, or the failure of the QUIT exchange (-55, -70, -75).
std::int32_t ftpClose(int socket, const Deadline& deadline);

// Checks that `socket` is an open descriptor greater than 0.
bool ftpSocketOpen(std::int32_t socket);
