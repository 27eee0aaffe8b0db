#pragma once

#include <cstdint>

// Reads one line (up to its line feed, never a byte beyond it) into
// the process's one line buffer and gives that buffer, trailing CR/LF removed. `errorText`
// (at least 200 bytes) is left empty on success and holds the reason otherwise.
char* popGetLine(int socket, char* errorText);

// Formats a line as vsprintf does, appends a line feed and sends it with one send call.
// Gives what send gave. A formatted text over 253 characters is not sent (gives -1).
int popPutLine(int socket, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Longest text RxIpPutStr sends (with its CR and the LF it must fit the send area).
inline constexpr std::size_t kMaxPutText = 252;
