// The passive-mode commands and the parsers of their replies.
#include <cstdio>
#include <cstring>

#include "ftp/ftp_commands.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// "229 Entering Extended Passive Mode (|||port|)".
int ftpExtendedPassivePort(const char* line) {
  if (std::strncmp(line, "229", 3) != 0) return 0;
  const char* open = std::strstr(line, "(|||");
  if (open == nullptr) return 0;
  unsigned port = 0;
  const char* digit = open + 4;
  for (; isDigit(*digit) && port <= 65535; ++digit) port = port * 10 + static_cast<unsigned>(*digit - '0');
  if (digit == open + 4 || std::strncmp(digit, "|)", 2) != 0 || port == 0 || port > 65535) return 0;
  return static_cast<int>(port);
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the six numbers wherever they stand. The
// address is not used: the data connection goes to the server the control connection
// reaches, whatever address a server behind a translating router (or a hostile one) names.
int ftpPassivePortOf(const char* line) {
  if (std::strncmp(line, "227", 3) != 0) return 0;
  for (const char* at = line + 3; *at != '\0'; ++at) {
    if (!isDigit(*at) || isDigit(at[-1])) continue;
    unsigned numbers[6];
    int used = 0;
    if (std::sscanf(at, "%3u,%3u,%3u,%3u,%3u,%3u%n", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &numbers[4],
                    &numbers[5], &used) != 6) {
      continue;
    }
    bool fits = true;
    for (const unsigned number : numbers) fits = fits && number <= 255;
    const unsigned port = numbers[4] * 256 + numbers[5];
    if (fits && port != 0) return static_cast<int>(port);
  }
  return 0;
}

Io ftpPassivePort(Connection& control, PassiveCommand command, bool quiet, const Deadline& deadline, int* port) {
  *port = 0;
  const bool extended = command == PassiveCommand::kEpsv;
  char* line = nullptr;
  const Io exchanged =
      ftpCommandLine(control, extended ? "EPSV" : "PASV", LateReply::kBegins226, quiet, deadline, &line);
  if (exchanged != Io::kDone) return exchanged;
  *port = extended ? ftpExtendedPassivePort(line) : ftpPassivePortOf(line);
  return Io::kDone;
}
