// Choosing a connection's type, and what every type does alike.
#include "net/connection.h"

#include "net/socket_registry.h"
#include "platform/sockets.h"

// Picks TLS or plain for a socket by whether the registry holds a stream for it, and builds whole
// sends and closing on that choice.
Connection connectionOf(int socket) {
  std::shared_ptr<TlsStream> stream = registryTlsStream(socket);
  return stream ? tlsConnection(socket, std::move(stream)) : plainConnection(socket);
}

Io sendAll(Connection& connection, const void* bytes, std::size_t length, const Deadline& deadline) {
  const auto* next = static_cast<const char*>(bytes);
  while (length > 0) {
    std::size_t sent = 0;
    if (const Io step = sendSome(connection, next, length, deadline, &sent); step != Io::kDone) return step;
    next += sent;
    length -= sent;
  }
  return Io::kDone;
}

void closeConnection(Connection& connection) {
  // The stream ends while its socket is still open, and the registry forgets the number before
  // soclose frees it for a new socket.
  endStream(connection);
  registryForget(connection.socket);
  connection.tls.reset();
  soclose(connection.socket);
}
