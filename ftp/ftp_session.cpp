// The FTP session registry, the open (connect, greeting, TLS, log-in, FEAT) and the close.
#include "ftp/ftp_session.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ftp/ftp_commands.h"
#include "ftp/ftp_notes.h"
#include "net/connection.h"
#include "net/host_connection.h"
#include "net/lines.h"
#include "net/socket_registry.h"
#include "net/tls_engine.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/sockets.h"

namespace {

// More sessions than a script can sensibly hold at once.
constexpr std::size_t kMaxSessions = 512;

struct Slot {
  int socket = -1;
  dev_t device = 0;
  ino_t inode = 0;
  FtpSessionNotes notes;
  std::unique_ptr<FtpOpenRecord> opened;  // null when the open's texts did not fit
};

std::mutex registryLock;
Slot slots[kMaxSessions];

bool identityOf(int socket, dev_t* device, ino_t* inode) {
  struct stat status;
  if (socket <= 0 || ::fstat(socket, &status) != 0) return false;
  *device = status.st_dev;
  *inode = status.st_ino;
  return true;
}

bool keepSession(int socket, const FtpSessionNotes& notes, std::unique_ptr<FtpOpenRecord> opened) {
  dev_t device = 0;
  ino_t inode = 0;
  if (!identityOf(socket, &device, &inode)) return false;
  const std::lock_guard<std::mutex> hold(registryLock);
  Slot* free = nullptr;
  for (Slot& slot : slots) {
    // The record of a socket the script closed with RxIpClose names another socket, or none,
    // by now: it is forgotten.
    dev_t nowDevice = 0;
    ino_t nowInode = 0;
    const bool stale = slot.socket != -1 && (slot.socket == socket || !identityOf(slot.socket, &nowDevice, &nowInode) ||
                                             nowDevice != slot.device || nowInode != slot.inode);
    if (stale) slot = Slot{};
    if (free == nullptr && slot.socket == -1) free = &slot;
  }
  if (free == nullptr) return false;
  *free = Slot{socket, device, inode, notes, std::move(opened)};
  return true;
}

// A command of the open: shown unless quiet (a password as ****), sent, and its whole reply
// read within the step's own deadline (shown unless quiet). Gives 0 with the reply's code and
// last line, or -55, -70, -75.
std::int32_t openStep(Connection& control, const char* command, const char* shown, const FtpOpenArguments& args,
                      int* code, char* last) {
  const Deadline deadline = deadlineInSeconds(args.seconds);
  if (command != nullptr) {
    if (!args.quiet && !showReplyLine(shown, deadline)) return kConnectionTimeout;
    switch (ftpSendCommand(control, command, deadline)) {
      case Io::kDone:
        break;
      case Io::kTimedOut:
        return kConnectionTimeout;
      case Io::kClosed:
      case Io::kFailed:
        return kLineNotSent;
    }
  }
  const FtpReply reply = ftpReadReply(control, deadline, args.quiet, true, last);
  if (reply.status == Io::kTimedOut) return kConnectionTimeout;
  if (reply.status != Io::kDone) {
    noteLastError("The server closed the connection.");
    return kLineNotRead;
  }
  *code = reply.code;
  return kSuccess;
}

// Notes the server's refusal for RxIpLastError; a password the server echoed is shown as ****.
std::int32_t refused(std::int32_t result, const char* line, const char* password = "") {
  char shown[256];
  std::snprintf(shown, sizeof shown, "%s", line);
  const std::size_t length = std::strlen(password);
  for (char* at = length > 0 ? std::strstr(shown, password) : nullptr; at != nullptr;
       at = std::strstr(at + 4, password)) {
    char rest[256];
    std::snprintf(rest, sizeof rest, "%s", at + length);
    std::snprintf(at, sizeof shown - static_cast<std::size_t>(at - shown), "****%s", rest);
  }
  noteLastError(shown);
  return result;
}

// Asks FEAT and notes its feature lines; a server that knows no FEAT offers nothing.
std::int32_t askFeatures(Connection& control, const FtpOpenArguments& args, FtpFeatures* features) {
  const Deadline deadline = deadlineInSeconds(args.seconds);
  if (!args.quiet && !showReplyLine("FEAT", deadline)) return kConnectionTimeout;
  if (const Io sent = ftpSendCommand(control, "FEAT", deadline); sent != Io::kDone) {
    return sent == Io::kTimedOut ? kConnectionTimeout : kLineNotSent;
  }
  // Read line by line: each feature line is noted as it comes.
  char code[4] = "";
  for (;;) {
    char* line = nullptr;
    const Io status = readLine(control, deadline, &line);
    if (status == Io::kTimedOut) return kConnectionTimeout;
    if (status != Io::kDone) return kLineNotRead;
    if (!args.quiet && !showReplyLine(line, deadline)) return kConnectionTimeout;
    const std::size_t length = std::strlen(line);
    if (code[0] == '\0') {
      std::snprintf(code, sizeof code, "%.3s", line);
      if (!ftpOpensMultiLineReply(line, length)) return kSuccess;
    } else if (ftpEndsMultiLineReply(code, line, length)) {
      return kSuccess;
    } else {
      ftpNoteFeature(line, features);
    }
  }
}

std::int32_t openOn(Connection& control, const FtpOpenArguments& args, FtpFeatures* features) {
  int code = 0;
  char last[256];
  const bool tls = args.explicitTls || args.implicitTls;
  if (args.implicitTls) {
    const int started = tlsStart(control.socket, args.host, args.trust, "", deadlineInSeconds(args.seconds));
    if (started != kSuccess) return started;
    control = connectionOf(control.socket);
  }
  if (const std::int32_t step = openStep(control, nullptr, nullptr, args, &code, last); step != kSuccess) return step;
  if (code != 220) return refused(kFtpConnectionRefused, last);
  if (args.explicitTls) {
    if (const std::int32_t step = openStep(control, "AUTH TLS", "AUTH TLS", args, &code, last); step != kSuccess) {
      return step;
    }
    // Nothing more is sent in clear: the user name and password wait for TLS.
    if (code != 234) return refused(kFtpTlsRefused, last);
    const int started = tlsStart(control.socket, args.host, args.trust, "", deadlineInSeconds(args.seconds));
    if (started != kSuccess) return started;
    control = connectionOf(control.socket);
  }
  char command[kSendArea];
  std::snprintf(command, sizeof command, "USER %s", args.user);
  if (const std::int32_t step = openStep(control, command, command, args, &code, last); step != kSuccess) return step;
  if (code == 331) {
    std::snprintf(command, sizeof command, "PASS %s", args.password);
    if (const std::int32_t step = openStep(control, command, "PASS ****", args, &code, last); step != kSuccess) {
      return step;
    }
  }
  if (code != 230 && code != 202) return refused(kFtpLoginRefused, last, args.password);
  if (const std::int32_t asked = askFeatures(control, args, features); asked != kSuccess) return asked;
  if (tls) {
    if (const std::int32_t step = openStep(control, "PBSZ 0", "PBSZ 0", args, &code, last); step != kSuccess) {
      return step;
    }
    if (code / 100 != 2) return refused(kFtpTlsRefused, last);
    if (const std::int32_t step = openStep(control, "PROT P", "PROT P", args, &code, last); step != kSuccess) {
      return step;
    }
    if (code / 100 != 2) return refused(kFtpTlsRefused, last);
    noteFtpCommand(control.socket, "PROT P");
  }
  // A server that keeps to ASCII still moves files; the type is not worth failing the open.
  return openStep(control, "TYPE I", "TYPE I", args, &code, last);
}

// Copies `text` into `into` (`room` bytes): false when it does not fit.
bool keptText(char* into, std::size_t room, const char* text) {
  return static_cast<std::size_t>(std::snprintf(into, room, "%s", text)) < room;
}

// What the open was given, for an open again; null when a text is too long to keep.
std::unique_ptr<FtpOpenRecord> recordOf(const FtpOpenArguments& args) {
  std::unique_ptr<FtpOpenRecord> record(new (std::nothrow) FtpOpenRecord);
  if (record == nullptr) return nullptr;
  if (!keptText(record->host, sizeof record->host, args.host) ||
      !keptText(record->user, sizeof record->user, args.user) ||
      !keptText(record->password, sizeof record->password, args.password) ||
      !keptText(record->trust, sizeof record->trust, args.trust)) {
    return nullptr;
  }
  record->port = args.port;
  record->explicitTls = args.explicitTls;
  record->implicitTls = args.implicitTls;
  record->quiet = args.quiet;
  record->mode = args.mode;
  record->seconds = args.seconds;
  return record;
}

// Runs the open's steps on a connected socket and keeps the session: 0, or the failing step's result.
std::int32_t openSession(int socket, const FtpOpenArguments& args) {
  Connection control = plainConnection(socket);
  FtpSessionNotes notes;
  notes.seconds = args.seconds;
  notes.mode = args.mode;
  std::int32_t result = openOn(control, args, &notes.features);
  if (result == kSuccess && !keepSession(socket, notes, recordOf(args))) result = kNoResources;
  if (result != kSuccess) ftpForgetSession(socket);
  return result;
}

bool wordIs(const char* at, const char* word) {
  const std::size_t length = std::strlen(word);
  return ::strncasecmp(at, word, length) == 0 && (at[length] == '\0' || at[length] == ' ' || at[length] == ';');
}

}  // namespace

void ftpNoteFeature(const char* line, FtpFeatures* features) {
  while (*line == ' ') ++line;
  if (wordIs(line, "MLST") || wordIs(line, "MLSD")) features->mlsd = true;
  if (wordIs(line, "HASH")) features->hash = true;
  if (wordIs(line, "XSHA256")) features->xsha256 = true;
  if (wordIs(line, "XSHA1")) features->xsha1 = true;
  if (wordIs(line, "XMD5")) features->xmd5 = true;
  if (wordIs(line, "SIZE")) features->size = true;
}

bool ftpSessionOf(int socket, FtpSessionNotes* notes) {
  dev_t device = 0;
  ino_t inode = 0;
  if (!identityOf(socket, &device, &inode)) return false;
  const std::lock_guard<std::mutex> hold(registryLock);
  for (const Slot& slot : slots) {
    if (slot.socket == socket && slot.device == device && slot.inode == inode) {
      *notes = slot.notes;
      return true;
    }
  }
  return false;
}

void ftpForgetSession(int socket) {
  const std::lock_guard<std::mutex> hold(registryLock);
  for (Slot& slot : slots) {
    if (slot.socket == socket) slot = Slot{};
  }
}

bool ftpSocketOpen(std::int32_t socket) { return socket > 0 && ::fcntl(socket, F_GETFD) != -1; }

std::int32_t ftpOpen(const FtpOpenArguments& args) {
  const std::int32_t socket = ipConnectHost(args.host, args.port, deadlineInSeconds(args.seconds));
  if (socket == 0) return kConnectFailed;
  if (socket < 0) return socket;
  const std::int32_t result = openSession(socket, args);
  if (result != kSuccess) {
    // Nothing stays open; a TLS stream ends with its close alert.
    Connection current = connectionOf(socket);
    closeConnection(current);
    return result;
  }
  return socket;
}

FtpOpenRecord::~FtpOpenRecord() { ::explicit_bzero(password, sizeof password); }

bool ftpSessionOpenRecord(int socket, FtpOpenRecord* record) {
  dev_t device = 0;
  ino_t inode = 0;
  if (!identityOf(socket, &device, &inode)) return false;
  const std::lock_guard<std::mutex> hold(registryLock);
  for (const Slot& slot : slots) {
    if (slot.socket == socket && slot.device == device && slot.inode == inode && slot.opened != nullptr) {
      *record = *slot.opened;
      return true;
    }
  }
  return false;
}

std::int32_t ftpReopen(int socket, const FtpOpenRecord& record, bool quiet) {
  const FtpOpenArguments args{record.host,  record.port,        record.user,        record.password,
                              record.trust, record.explicitTls, record.implicitTls, record.quiet || quiet,
                              record.mode,  record.seconds};
  const std::int32_t fresh = ipConnectHost(args.host, args.port, deadlineInSeconds(args.seconds));
  if (fresh == 0) return kConnectFailed;
  if (fresh < 0) return fresh;
  // The broken connection's records go (its TLS stream with them); the new one takes its number.
  const bool proxied = registryProxied(fresh);
  ftpForgetSession(socket);
  registryForget(socket);
  const bool moved = ::dup2(fresh, socket) == socket;
  registryForget(fresh);
  soclose(fresh);
  if (!moved) return kNoResources;
  registryRememberHost(socket, args.host);
  if (proxied) registrySetProxied(socket);
  const std::int32_t result = openSession(socket, args);
  if (result != kSuccess) {
    // The number stays the script's until it closes it; nothing more goes over it.
    registryForget(socket);
    ::shutdown(socket, SHUT_RDWR);
  }
  return result;
}

std::int32_t ftpClose(int socket, const Deadline& deadline) {
  Connection control = connectionOf(socket);
  ftpForgetSession(socket);
  std::int32_t result = kSuccess;
  switch (ftpSendCommand(control, "QUIT", deadline)) {
    case Io::kDone: {
      const FtpReply reply = ftpReadReply(control, deadline, true, true);
      if (reply.status == Io::kTimedOut) result = kConnectionTimeout;
      if (reply.status == Io::kClosed || reply.status == Io::kFailed) result = kLineNotRead;
      break;
    }
    case Io::kTimedOut:
      result = kConnectionTimeout;
      break;
    case Io::kClosed:
    case Io::kFailed:
      result = kLineNotSent;
      break;
  }
  closeConnection(control);
  return result;
}
