// The FTP notes of the script's command lines, kept by socket number and the socket's
// identity, and forgotten whenever the socket registry forgets the socket (a close through the
// library, a socket made anew under the number).
#include "ftp/ftp_notes.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "net/socket_registry.h"
#include "platform/socket_records.h"
#include "platform/sockets.h"

namespace {

struct FtpNotes {
  SocketIdentity identity;
  bool protectData = false;
  std::string restartLine;
};

std::mutex notesLock;

// Never destroyed, like the socket registry: a script's thread may note a line at exit.
std::unordered_map<int, FtpNotes>& allNotes() {
  static auto* const all = new std::unordered_map<int, FtpNotes>;
  return *all;
}

void forgetNotes(int socket) {
  const std::lock_guard<std::mutex> hold(notesLock);
  allNotes().erase(socket);
}

FtpNotes* findNotes(int socket) { return findSocketRecord(allNotes(), socket); }

// The socket's notes, made when there are none (lock held). Null when the number names no
// socket or memory ran out.
FtpNotes* notesFor(int socket) {
  // Forgotten with the socket's record from the first note on.
  static const bool hooked = registryOnForget(forgetNotes);
  if (!hooked) return nullptr;
  bool made = false;
  return socketRecordFor(allNotes(), socket, &made);
}

void setDataProtection(int socket, bool protect) {
  const std::lock_guard<std::mutex> hold(notesLock);
  if (FtpNotes* notes = notesFor(socket)) notes->protectData = protect;
}

bool dataProtection(int socket) {
  const std::lock_guard<std::mutex> hold(notesLock);
  const FtpNotes* notes = findNotes(socket);
  return notes != nullptr && notes->protectData;
}

// An empty line forgets the restart line; a socket without notes gets them only for a line
// that is not empty. On running out of memory the line is forgotten.
void setRestartLine(int socket, const char* line) {
  const std::lock_guard<std::mutex> hold(notesLock);
  FtpNotes* notes = *line != '\0' ? notesFor(socket) : findNotes(socket);
  if (notes == nullptr) return;
  try {
    notes->restartLine = line;
  } catch (const std::bad_alloc&) {
    notes->restartLine.clear();
  }
}

bool takeRestartLine(int socket, char* line, std::size_t room) {
  const std::lock_guard<std::mutex> hold(notesLock);
  FtpNotes* notes = findNotes(socket);
  if (notes == nullptr || notes->restartLine.empty()) return false;
  const bool fits = notes->restartLine.size() < room;
  if (fits) std::memcpy(line, notes->restartLine.c_str(), notes->restartLine.size() + 1);
  notes->restartLine.clear();
  return fits;
}

// The protection level a "PROT x" line asks for ('\0' when the line is no PROT command).
char protectionLevel(const char* line) {
  if (::strncasecmp(line, "PROT", 4) != 0 || (line[4] != ' ' && line[4] != '\t')) return '\0';
  const char* at = line + 4;
  while (*at == ' ' || *at == '\t') ++at;
  const char level = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
  if (level == '\0') return '\0';
  ++at;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  return *at == '\0' ? level : '\0';  // anything more is no protection level: the server refuses it
}

bool isRestartCommand(const char* line) { return ::strncasecmp(line, "REST ", 5) == 0; }

}  // namespace

void noteFtpCommand(int socket, const char* line) {
  if (const char level = protectionLevel(line); level != '\0') setDataProtection(socket, level == 'P');
  // Any other line forgets a REST before it.
  setRestartLine(socket, isRestartCommand(line) ? line : "");
}

bool ftpDataProtected(const Connection& control) { return lendsSession(control) && dataProtection(control.socket); }

bool takeRestartCommand(const Connection& control, char* line, std::size_t room) {
  return takeRestartLine(control.socket, line, room);
}
