// The socket BIO: OpenSSL's record layer reads and writes the socket through it.
#include "net/tls_socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "net/tls_guards.h"

namespace {

// What a BIO keeps: its socket, and the records gathered for one send.
struct SocketBioState {
  int socket = -1;
  std::unique_ptr<char[]> gathered;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

SocketBioState& stateOf(BIO* bio) { return *static_cast<SocketBioState*>(BIO_get_data(bio)); }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One non-blocking send: the count, or -1 with errno set (EINTR taken care of).
ssize_t sendSome(int socket, const char* bytes, std::size_t length) {
  for (;;) {
    const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

// Sends the gathered records: 1 when all went, else -1 with the retry flag set when the
// socket would block (what went is taken off the front).
int sendGathered(BIO* bio) {
  SocketBioState& state = stateOf(bio);
  std::size_t sentOut = 0;
  while (sentOut < state.used) {
    const ssize_t sent = sendSome(state.socket, state.gathered.get() + sentOut, state.used - sentOut);
    if (sent < 0) {
      std::memmove(state.gathered.get(), state.gathered.get() + sentOut, state.used - sentOut);
      state.used -= sentOut;
      if (wouldBlock(errno)) BIO_set_retry_write(bio);
      return -1;
    }
    sentOut += static_cast<std::size_t>(sent);
  }
  state.used = 0;
  return 1;
}

int writeSocket(BIO* bio, const char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  SocketBioState& state = stateOf(bio);
  const auto size = static_cast<std::size_t>(length);
  if (state.capacity > 0) {
    // Gathered behind what waits already, so that the stream keeps its order.
    if (state.used + size > state.capacity && sendGathered(bio) < 0) return -1;
    if (size <= state.capacity - state.used) {
      std::memcpy(state.gathered.get() + state.used, bytes, size);
      state.used += size;
      return length;
    }
  }
  const ssize_t sent = sendSome(state.socket, bytes, size);
  if (sent >= 0) return static_cast<int>(sent);
  if (wouldBlock(errno)) BIO_set_retry_write(bio);
  return -1;
}

int readSocket(BIO* bio, char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t got = ::recv(stateOf(bio).socket, bytes, static_cast<std::size_t>(length), MSG_DONTWAIT);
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
      BIO_clear_retry_flags(bio);
      return stateOf(bio).used == 0 ? 1 : sendGathered(bio);
    case BIO_CTRL_WPENDING:
      return static_cast<long>(stateOf(bio).used);
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int createSocketBio(BIO*) { return 1; }

// The socket stays open; what the BIO kept goes.
int destroySocketBio(BIO* bio) {
  delete static_cast<SocketBioState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* makeMethod() {
  BioMethodGuard method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "talvexon socket"));
  if (!method) return nullptr;
  BIO_METHOD* made = method.get();
  if (BIO_meth_set_write(made, writeSocket) != 1 || BIO_meth_set_read(made, readSocket) != 1 ||
      BIO_meth_set_ctrl(made, controlSocket) != 1 || BIO_meth_set_create(made, createSocketBio) != 1 ||
      BIO_meth_set_destroy(made, destroySocketBio) != 1) {
    return nullptr;
  }
  return method.release();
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
  auto* state = new (std::nothrow) SocketBioState;
  if (state == nullptr) return nullptr;
  state->socket = socket;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) {
    delete state;
    return nullptr;
  }
  BIO_set_data(bio, state);
  BIO_set_init(bio, 1);
  return bio;
}

bool gatherSocketBioWrites(BIO* bio, std::size_t capacity) {
  SocketBioState& state = stateOf(bio);
  state.gathered.reset(new (std::nothrow) char[capacity]);
  state.capacity = state.gathered ? capacity : 0;
  state.used = 0;
  return state.gathered != nullptr;
}
