// A server file or folder open for one SFTP call.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "platform/deadline.h"
#include "sftp/sftp_session.h"

// Closed when the call leaves, within `deadline` (a broken session says nothing more: its
// handles go with it).
struct RemoteHandle {
  SftpSession& session;
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  Deadline deadline;
  RemoteHandle(SftpSession& s, const Deadline& d) : session(s), deadline(d) {}
  RemoteHandle(const RemoteHandle&) = delete;
  RemoteHandle& operator=(const RemoteHandle&) = delete;
  // Closes it now: the library's outcome (0 when it closed).
  int close();
  ~RemoteHandle();
};
