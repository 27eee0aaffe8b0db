// Waiting for an SSH session in non-blocking mode: every library call that would block says
// so, and is called again once the socket is ready the way the library waits, until a deadline.
#pragma once

#include <libssh2.h>

#include "platform/deadline.h"
#include "sftp/sftp_session.h"

// What sftpRetry gives when the deadline passed first (never an SSH library error number).
inline constexpr int kSftpTimedOut = -100000;

// Waits until the socket is ready in the direction the library waits for: false when the
// deadline passed first.
bool sftpWaitSocket(const SftpSession& session, const Deadline& deadline);

// Calls `step` (a library call giving an int) until it no longer asks to be called again: its
// result, or kSftpTimedOut.
template <class Step>
int sftpRetry(const SftpSession& session, const Deadline& deadline, Step step) {
  for (;;) {
    const int outcome = static_cast<int>(step());
    if (outcome != LIBSSH2_ERROR_EAGAIN) return outcome;
    if (!sftpWaitSocket(session, deadline)) return kSftpTimedOut;
  }
}

// The same for a call that gives a pointer (nullptr on failure or when it must be called
// again): 0 with the pointer in `made`, the library's error, or kSftpTimedOut.
template <class Pointer, class Step>
int sftpRetryFor(const SftpSession& session, const Deadline& deadline, Pointer** made, Step step) {
  for (;;) {
    *made = step();
    if (*made != nullptr) return 0;
    const int error = libssh2_session_last_errno(session.ssh);
    if (error != LIBSSH2_ERROR_EAGAIN) return error != 0 ? error : LIBSSH2_ERROR_SOCKET_DISCONNECT;
    if (!sftpWaitSocket(session, deadline)) return kSftpTimedOut;
  }
}
