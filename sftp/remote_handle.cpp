// The server handle of one SFTP call.
#include "sftp/remote_handle.h"

#include "sftp/sftp_wait.h"

int RemoteHandle::close() {
  if (handle == nullptr) return 0;
  LIBSSH2_SFTP_HANDLE* const open = handle;
  // Cleared before the request, so a second close, such as the destructor's, does nothing.
  handle = nullptr;
  if (session.broken) return LIBSSH2_ERROR_SOCKET_DISCONNECT;
  return sftpRetry(session, deadline, [&] { return libssh2_sftp_close_handle(open); });
}

RemoteHandle::~RemoteHandle() {
  // The late reply may still arrive, so the session is not used further.
  if (close() == kSftpTimedOut) session.broken = true;
}
