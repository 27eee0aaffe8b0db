// Choosing a connection's type, and what every type does alike.
#include "net/connection.h"

#include "net/socket_registry.h"
#include "platform/receive_mark.h"
#include "platform/sockets.h"

Connection connectionOf(int socket) {
  CallStart start = registryStartCall(socket);
  if (start.lowWaterRaised) {
    // RxIpWait kept the mark above a partial line between calls; this call reads as usual.
    setReceiveMark(socket, 1);
  }
  Connection connection = start.stream ? tlsConnection(socket, std::move(start.stream)) : plainConnection(socket);
  connection.lineRestOwed = start.lineRestOwed;
  return connection;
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
  endStream(connection);
  registryForget(connection.socket);
  connection.tls.reset();
  soclose(connection.socket);
  registryNoteDescriptorFreed();
}
