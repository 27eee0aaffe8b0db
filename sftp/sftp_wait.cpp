// The wait of a non-blocking SSH session.
#include "sftp/sftp_wait.h"

#include <poll.h>

#include "platform/waits.h"

bool sftpWaitSocket(const SftpSession& session, const Deadline& deadline) {
  const int directions = libssh2_session_block_directions(session.ssh);
  short events = 0;
  if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) events |= POLLIN;
  if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
  if (events == 0) events = POLLIN;  // a call that waits on neither still waits for the peer
  return waitReady(session.socket, events, deadline) != 0;
}
