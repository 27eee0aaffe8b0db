// The FTP notes of the script's command lines.
#include "ftp/ftp_notes.h"

#include <strings.h>

#include <cctype>

#include "net/socket_registry.h"

namespace {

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
  if (const char level = protectionLevel(line); level != '\0') registrySetDataProtection(socket, level == 'P');
  // Any other line forgets a REST before it.
  registrySetRestartLine(socket, isRestartCommand(line) ? line : "");
}

bool ftpDataProtected(const Connection& control) {
  return lendsSession(control) && registryDataProtection(control.socket);
}

bool takeRestartCommand(const Connection& control, char* line, std::size_t room) {
  return registryTakeRestartLine(control.socket, line, room);
}
