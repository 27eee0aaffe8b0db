// What the pumps move bytes through: a source they receive from and a sink they send to, each
// a table of steps with a context, as a connection has its type. A connection is one of each
// (connectionSource, connectionSink); a protocol above makes its own (an SFTP file handle).
// The pumps alone count, show progress, digest and note the data phase.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "platform/deadline.h"
#include "platform/io_outcome.h"

struct ByteSourceType {
  // What has arrived, at most `length` bytes, waiting for the first until the deadline: kDone
  // with `got` bytes (more than none), kClosed at the end of the data.
  Io (*receive)(void* context, char* buffer, std::size_t length, const Deadline& deadline, std::size_t* got);
  // The data ended without a time-out (at their end or on a failure), before the summary line:
  // nullptr when there is nothing to do then.
  void (*finish)(void* context, const Deadline& deadline);
  // The result a receive that gave kTimedOut or kFailed ends the pump with; `usual` is the
  // pump's own (the block's time-out or its failure). nullptr: `usual`.
  std::int64_t (*failed)(void* context, Io outcome, std::int64_t usual);
  bool kernelCopies;  // splice may take the bytes from the socket
};

struct ByteSource {
  const ByteSourceType* type;
  void* context;
  int socket;  // the connection's socket, non-blocking for the pump; -1 when there is none
};

struct ByteSinkType {
  // Sends what the sink takes now, waiting until it takes something; `sent` tells how much.
  Io (*send)(void* context, const char* bytes, std::size_t length, const Deadline& deadline, std::size_t* sent);
  // The data ended without a time-out, before the summary line: kDone, or the outcome of the
  // sink's last word on them (a server may refuse the data only then). nullptr: kDone.
  Io (*finish)(void* context, const Deadline& deadline);
  // As for a source: the result of a send or finish that gave kTimedOut or kFailed.
  std::int64_t (*failed)(void* context, Io outcome, std::int64_t usual);
  std::size_t readSize;  // what one read of the local file offers it; 0: the pump's own
};

struct ByteSink {
  const ByteSinkType* type;
  void* context;
  int socket;  // as for a source
};

// The connection's bytes, for the pumps; the connection outlives the source or sink.
ByteSource connectionSource(Connection& connection);
ByteSink connectionSink(Connection& connection);

inline std::int64_t sourceFailed(const ByteSource& source, Io outcome, std::int64_t usual) {
  return source.type->failed == nullptr ? usual : source.type->failed(source.context, outcome, usual);
}
inline std::int64_t sinkFailed(const ByteSink& sink, Io outcome, std::int64_t usual) {
  return sink.type->failed == nullptr ? usual : sink.type->failed(sink.context, outcome, usual);
}
