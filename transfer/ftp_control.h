// Steps on the script's FTP control connection.
#pragma once

#include <cstddef>
#include <cstdint>

// Sends PORT with the control connection's local address and the listening socket's port
// and judges the reply: 1 when it holds "200", else 0. A reply holding "226" (the end of an
// earlier transfer) is passed over once. The judged line is shown unless quiet.
int ftpPortCommand(int control, int listener, int quiet);

// Reads and drops the reply lines already waiting, and the rest of a multi-line reply.
void ftpFlushReplies(int control);

// Opens a transfer's data connection in active mode: listening socket, [drain,] PORT, the
// command line (shown reply unless quiet) and the accept of the server's connection, taken
// only from the server's own address. Gives the data socket, or a result number:
// -35/-30/-31 listening socket, -32 PORT, `commandFailure` command not sent, -45 accept.
std::int32_t ftpOpenDataConnection(int control, const char* command, std::int32_t commandFailure, int quiet,
                                   bool drainFirst);

// A whole data transfer: opens the data connection (as above), runs the copy worker on it
// under total seconds and closes it again. Gives the copy's result or the opening's.
std::int32_t ftpTransferData(const struct TransferArguments& args, int fileHandle, const char* command,
                             std::int32_t commandFailure, bool drainFirst, void (*copyWorker)(void*));

// True when a server file name can go into a command line: it fits the line and holds no
// carriage return or line feed that would start another command.
bool ftpNameAllowed(const char* name);

inline constexpr std::size_t kMaxServerName = 247;
