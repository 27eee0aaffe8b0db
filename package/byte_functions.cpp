// RxIpRead, RxIpWrite and RxIpSocketOption: bytes by count on a connection (any content,
// through TLS too) and the socket's options by name.
#include <cstdint>
#include <memory>
#include <new>

#include "net/connection.h"
#include "package/arguments.h"
#include "package/variables.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"
#include "platform/sockets.h"

namespace {

// Most bytes one RxIpRead gives.
constexpr std::int64_t kMaxReadCount = 1048576;

// The seconds argument at `position`: no limit when it is not given.
Deadline optionalSeconds(ULONG argc, PRXSTRING argv, ULONG position) {
  // The first test keeps argv from being read past its end, the second covers an argument skipped
  // between commas. A word, in contrast, reads as 0 seconds and does not wait.
  if (argc <= position || argOmitted(argv[position])) return noDeadline();
  return deadlineInSeconds(argSeconds(argv[position]));
}

// A stream socket of the script: kSuccess, or the failure for anything else.
std::int32_t streamSocket(std::int32_t socket) {
  // argSocket gives 0 for text that is no socket number, so such text ends here as well, before
  // isSocket is asked.
  if (socket <= 0 || !isSocket(socket)) {
    noteLastError("Socket number is not an open socket.");
    return kBadSocket;
  }
  if (isDatagramSocket(socket)) {
    noteLastError("A UDP socket: RxIpSendTo and RxIpReceiveFrom carry its datagrams.");
    return kWrongSocketKind;
  }
  return kSuccess;
}

// Gives the byte count or a negative result. The caller has already limited `count` to 1 through
// kMaxReadCount, which the cast to size_t relies on. The variable is set only after a read or a
// close; a timeout or a failure leaves it as it was.
std::int64_t readBytes(std::int32_t socket, const RXSTRING& name, std::int64_t count, const Deadline& deadline) {
  if (const std::int32_t kind = streamSocket(socket); kind != kSuccess) return kind;
  // The nothrow form matters: the exported functions are noexcept, so a thrown bad_alloc would end
  // the whole process instead of giving kNoResources.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<std::size_t>(count)]);
  if (!bytes) return kNoResources;
  Connection connection = connectionOf(socket);
  std::size_t got = 0;
  // The connection gives what it holds first (a TLS stream's decrypted bytes), then what came.
  switch (receiveBytes(connection, bytes.get(), static_cast<std::size_t>(count), deadline, &got)) {
    case Io::kDone:
      break;
    case Io::kClosed:
      // A close is not a failure: the variable becomes empty and the result is 0, which is how the
      // script recognises the end of the connection.
      got = 0;
      break;
    case Io::kTimedOut:
      return kConnectionTimeout;
    case Io::kFailed:
      return kLineNotRead;
  }
  if (!setVariable(name, bytes.get(), got)) {
    noteLastError("The variable could not be set.");
    return kNoResources;
  }
  return static_cast<std::int64_t>(got);
}

// The length comes from strlength, so data with NULs goes out whole. Empty or omitted data sends
// nothing and gives 0, but only after the socket has been checked.
std::int64_t writeBytes(std::int32_t socket, const RXSTRING& data, const Deadline& deadline) {
  if (const std::int32_t kind = streamSocket(socket); kind != kSuccess) return kind;
  Connection connection = connectionOf(socket);
  const char* next = data.strptr != nullptr ? data.strptr : "";
  std::size_t left = data.strlength;
  while (left > 0) {
    std::size_t sent = 0;
    // One step may take only part of the data: if 4 of 10 bytes go, `next` moves on by 4 and 6 are
    // left. The same deadline is passed to each step, so it bounds the whole call and does not
    // start afresh.
    const Io step = sendSome(connection, next, left, deadline, &sent);
    if (step == Io::kTimedOut) return kConnectionTimeout;
    // Anything else but kDone, a closed connection included, ends the call as not sent. The script
    // is not told how many bytes went before.
    if (step != Io::kDone) return kLineNotSent;
    next += sent;
    left -= sent;
  }
  return static_cast<std::int64_t>(data.strlength);
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpRead(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kUsage[] = "Parameters required are <socket number>,<variable name>,<count>[,<seconds>].\n\r";
  // The variable name is checked before any byte is received, so a bad name costs the script no
  // data.
  if (argc < 3 || argc > 4 || !variableSettable(argv[1])) return usage(kUsage);
  const std::int32_t socket = argSocket(argv[0]);
  std::int64_t count = 0;
  // readWholeNumber accepts plain digits only, so "1E3" is refused here although a seconds
  // argument may be written that way.
  if (!readWholeNumber(argText(argv[2]), &count) || count < 1 || count > kMaxReadCount) {
    noteLastError("The count is not a whole number from 1 to 1048576.");
    return setResultNumber(result, kByteCountOutOfRange);
  }
  return setResultNumber(result, readBytes(socket, argv[1], count, optionalSeconds(argc, argv, 3)));
}

TALVEXON_EXPORT APIRET RxIpWrite(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 2 || argc > 3) return usage("Parameters required are <socket number>,<data>[,<seconds>].\n\r");
  return setResultNumber(result, writeBytes(argSocket(argv[0]), argv[1], optionalSeconds(argc, argv, 2)));
}

TALVEXON_EXPORT APIRET RxIpSocketOption(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 2 || argc > 3) return usage("Parameters required are <socket number>,<option name>[,<value>].\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  const char* name = argText(argv[1]);
  // An option name followed by a bare comma counts as no value, so the option is only read.
  if (argc == 3 && !argOmitted(argv[2])) {
    std::int64_t value = 0;
    if (!readWholeNumber(argText(argv[2]), &value)) {
      noteLastError("The value is not a whole number.");
      // An unknown name is told before a bad value.
      std::int64_t ignored = 0;
      const std::int32_t known = readSocketOption(socket, name, &ignored);
      return setResultNumber(result, known != kSuccess ? known : kSocketOptionOutOfRange);
    }
    // After a successful set the code goes on to read the option, so the script gets the value
    // read back from the socket rather than the one it passed.
    if (const std::int32_t set = writeSocketOption(socket, name, value); set != kSuccess)
      return setResultNumber(result, set);
  }
  std::int64_t value = 0;
  // The outcome and the value travel separately, which lets a negative value be told from a
  // negative result number.
  const std::int32_t read = readSocketOption(socket, name, &value);
  // LINGER reads -1 when it is off: a value, not a failure.
  return read != kSuccess ? setResultNumber(result, read) : setOutcome(result, value, false);
}
