// The events of the SFTP sessions, written to the protocol trace.
#include "sftp/sftp_events.h"

#include "platform/trace.h"

namespace {

const char* eventName(SftpEvent event) {
  switch (event) {
    case SftpEvent::kConnect:
      return "connected to";
    case SftpEvent::kHostKey:
      return "host key accepted:";
    case SftpEvent::kLogin:
      return "logged in by";
    case SftpEvent::kOperation:
      return "operation";
    case SftpEvent::kClose:
      return "closed";
  }
  // Reached only by a value outside the enumeration; with no default case, compilers can warn
  // about an event left out above.
  return "";
}

}  // namespace

// Puts the event's name before the text, so closing session 3 gives "SFTP closed session 3".
void reportSftpEvent(int socket, SftpEvent event, const char* text) {
  if (!traceOn()) return;
  traceFormat(socket, kTraceEvent, "SFTP %s %s", eventName(event), text);
}
