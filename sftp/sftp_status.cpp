// The SFTP statuses and the failures of a session.
#include "sftp/sftp_status.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdio>

#include "platform/last_error.h"
#include "sftp/sftp_wait.h"

namespace {

// The status texts of the SFTP protocol, by number.
const char* statusText(unsigned long status) {
  // The position in the table is the status number, so the order must stay: 2 gives "no such
  // file", 21 gives "link loop".
  static const char* const texts[] = {"ok",
                                      "end of file",
                                      "no such file",
                                      "permission denied",
                                      "failure",
                                      "bad message",
                                      "no connection",
                                      "connection lost",
                                      "operation unsupported",
                                      "invalid handle",
                                      "no such path",
                                      "file already exists",
                                      "write protected",
                                      "no media",
                                      "no space on the file system",
                                      "quota exceeded",
                                      "unknown principal",
                                      "lock conflict",
                                      "folder not empty",
                                      "not a folder",
                                      "invalid file name",
                                      "link loop"};
  // The bound follows the table's size: status 22, one past the last entry, gives "unknown
  // status".
  return status < sizeof texts / sizeof texts[0] ? texts[status] : "unknown status";
}

}  // namespace

std::int64_t sftpStepFailed(SftpSession& session, int outcome, std::int64_t refused, std::int64_t timedOut) {
  char text[256];
  if (outcome == LIBSSH2_ERROR_SFTP_PROTOCOL && session.sftp != nullptr) {
    const unsigned long status = libssh2_sftp_last_error(session.sftp);
    std::snprintf(text, sizeof text, "SFTP status %lu: %s.", status, statusText(status));
    noteLastError(text);
    return refused;
  }
  if (outcome == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
    // Only this call's room was short: the session is sound.
    noteLastError("An entry the server sent is too long for the room the call has.");
    return refused;
  }
  session.broken = true;
  if (outcome == kSftpTimedOut) {
    noteLastError("The SFTP server did not answer in time; the session is closed.");
    return timedOut;
  }
  char* message = nullptr;
  libssh2_session_last_error(session.ssh, &message, nullptr, 0);
  std::snprintf(text, sizeof text, "The SSH connection failed (%s); the session is closed.",
                message != nullptr && *message != '\0' ? message : "closed by the server");
  noteLastError(text);
  return refused;
}

bool sftpNoSuchFile(const SftpSession& session, int outcome) {
  // The outcome is tested first because the channel keeps the status of an earlier request.
  return outcome == LIBSSH2_ERROR_SFTP_PROTOCOL && libssh2_sftp_last_error(session.sftp) == LIBSSH2_FX_NO_SUCH_FILE;
}
