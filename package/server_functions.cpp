// RxIpListen, RxIpAccept, RxIpWait and RxIpPeerName: serving many clients.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "net/listen_socket.h"
#include "net/socket_wait.h"
#include "package/arguments.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"

namespace {

// The seconds argument at `position`: no limit when it is not given.
Deadline optionalSeconds(ULONG argc, PRXSTRING argv, ULONG position) {
  // The count is tested first because argv[position] exists only when argc is above position; an
  // argument left empty between commas then counts as not given.
  if (argc <= position || argOmitted(argv[position])) return noDeadline();
  return deadlineInSeconds(argSeconds(argv[position]));
}

// Counts the blank-separated words of `text`.
std::size_t countWords(const char* text) {
  // A word is counted at its first character, where inWord is still false: "5  7" counts 1 at the
  // 5, nothing at the two blanks, and 2 at the 7. RxIpWait sizes its arrays by this count, so the
  // blanks here must stay the same two characters its own loop splits at.
  std::size_t words = 0;
  for (bool inWord = false; *text != '\0'; ++text) {
    const bool blank = *text == ' ' || *text == '\t';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpListen(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 3) return usage("Parameters required are <port number>[,<address>[,<backlog>]].\n\r");
  std::int64_t port = -1;
  // The range is checked on the 64-bit number, before the cast to 16 bits below, which would turn
  // 65536 into 0. Port 0 passes.
  if (!readWholeNumber(argText(argv[0]), &port) || port < 0 || port > 65535) {
    noteLastError("Port number is not in 0-65535.");
    return setResultNumber(result, kBadPort);
  }
  const char* address = argc >= 2 ? argText(argv[1]) : "";
  const std::int32_t backlog = argc >= 3 ? argNumber(argv[2]) : 0;
  return setResultNumber(result, listenOn(address, static_cast<std::uint16_t>(port), backlog));
}

TALVEXON_EXPORT APIRET RxIpAccept(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 2) return usage("Parameters required are <socket>[,<seconds>].\n\r");
  const std::int32_t listener = argSocket(argv[0]);
  return setResultNumber(result, acceptWithin(listener, optionalSeconds(argc, argv, 1)));
}

TALVEXON_EXPORT APIRET RxIpWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc < 1 || argc > 2) return usage("Parameters required are <socket numbers>[,<seconds>].\n\r");
  // The deadline is made before the list is read, so the time spent on reading counts against it.
  const Deadline deadline = optionalSeconds(argc, argv, 1);
  const char* list = argText(argv[0]);
  const std::size_t count = countWords(list);
  // One element more than needed keeps the size above zero for a list without words. The nothrow
  // form gives null, answered as kNoResources below, where an exception would end the process in
  // this noexcept function.
  std::unique_ptr<int[]> sockets(new (std::nothrow) int[count + 1]);
  std::unique_ptr<bool[]> ready(new (std::nothrow) bool[count + 1]);
  // Each ready socket takes at most 11 characters and a blank.
  std::unique_ptr<char[]> text(new (std::nothrow) char[12 * count + 1]);
  if (!sockets || !ready || !text) return setResultNumber(result, kNoResources);
  std::size_t at = 0;
  for (const char* next = list; *next != '\0';) {
    while (*next == ' ' || *next == '\t') ++next;
    // Blanks at the end of the list lead here; without this test they would be read as an empty
    // word and refused.
    if (*next == '\0') break;
    char word[24];
    std::size_t length = 0;
    for (; *next != '\0' && *next != ' ' && *next != '\t'; ++next) {
      // Storing stops at 23 characters while length goes on counting, so an overlong word is
      // noticed and not cut to a different number.
      if (length + 1 < sizeof word) word[length] = *next;
      ++length;
    }
    std::int64_t number = 0;
    // The length test must come first: for a word of 30 characters it ends the condition before
    // word[30] would be written, outside the array. One bad word fails the whole call before any
    // waiting.
    if (length >= sizeof word || (word[length] = '\0', !readWholeNumber(word, &number)) || number <= 0) {
      noteLastError("Socket number is not valid.");
      return setResultNumber(result, kBadSocket);
    }
    sockets[at++] = static_cast<int>(number);
  }
  const std::int32_t outcome = waitForSockets(sockets.get(), count, deadline, ready.get());
  if (outcome != kSuccess) return setResultNumber(result, outcome);
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // With sockets 5 and 12 ready the text grows from "5" to "5 12" and used goes from 1 to 4; the
    // blank goes before each number but the first, so none trails. The numbers keep the order of
    // the list.
    if (!ready[i]) continue;
    // snprintf writes what fits, its NUL included: the room is exact.
    used += static_cast<std::size_t>(
        std::snprintf(text.get() + used, 12 * count + 1 - used, used > 0 ? " %d" : "%d", sockets[i]));
  }
  // Needed when no socket is ready: nothing was written then, and the result is an empty text.
  text[used] = '\0';
  return setLongResult(result, text.get());
}

TALVEXON_EXPORT APIRET RxIpPeerName(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 1) return usage("Parameter required is <socket number>.\n\r");
  const std::int32_t socket = argSocket(argv[0]);
  if (socket <= 0) return setResultNumber(result, kBadSocket);
  char text[64];
  if (!peerAddressText(socket, text, sizeof text)) return setResultNumber(result, kLocalAddressFailed);
  return setResult(result, text);
}
