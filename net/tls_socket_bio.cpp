#include "net/tls_socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int writeSocket(BIO* bio, const char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t sent = ::send(socketOf(bio), bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) BIO_set_retry_write(bio);
    return -1;
  }
}

int readSocket(BIO* bio, char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t got = ::recv(socketOf(bio), bytes, static_cast<std::size_t>(length), MSG_DONTWAIT);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
      // Told to the record layer through BIO_CTRL_EOF: the peer's end, not a failure.
      BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
      return 0;
    }
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) BIO_set_retry_read(bio);
    return -1;
  }
}

long controlSocket(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // every send goes straight to the socket
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int createSocketBio(BIO*) { return 1; }

int destroySocketBio(BIO*) { return 1; }  // the socket stays open

BIO_METHOD* makeMethod() {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "talvexon socket");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_write(method, writeSocket) != 1 || BIO_meth_set_read(method, readSocket) != 1 ||
      BIO_meth_set_ctrl(method, controlSocket) != 1 || BIO_meth_set_create(method, createSocketBio) != 1 ||
      BIO_meth_set_destroy(method, destroySocketBio) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

// Made once and kept for the life of the process, as OpenSSL's own methods are.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = makeMethod();
  return method;
}

}  // namespace

BIO* newSocketBio(int socket) {
  BIO_METHOD* method = socketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
  BIO_set_init(bio, 1);
  return bio;
}
