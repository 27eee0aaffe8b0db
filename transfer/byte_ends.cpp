// A connection as the pumps' source and sink.
#include "transfer/byte_ends.h"

namespace {

Io connectionReceive(void* context, char* buffer, std::size_t length, const Deadline& deadline, std::size_t* got) {
  return receiveBytes(*static_cast<Connection*>(context), buffer, length, deadline, got);
}

Io connectionSend(void* context, const char* bytes, std::size_t length, const Deadline& deadline, std::size_t* sent) {
  return sendSome(*static_cast<Connection*>(context), bytes, length, deadline, sent);
}

// Whether the kernel may move a connection's bytes is the connection's type's: one table each.
constexpr ByteSourceType kCopyingSource{connectionReceive, nullptr, nullptr, true};
constexpr ByteSourceType kSource{connectionReceive, nullptr, nullptr, false};
constexpr ByteSinkType kSink{connectionSend, nullptr, nullptr, 0};

}  // namespace

ByteSource connectionSource(Connection& connection) {
  return ByteSource{kernelCopies(connection) ? &kCopyingSource : &kSource, &connection, connection.socket};
}

ByteSink connectionSink(Connection& connection) { return ByteSink{&kSink, &connection, connection.socket}; }
