// What the FTP code notes of the lines a script sends on its control connection, kept by
// socket for the transfers that follow (and forgotten with what the socket registry keeps of
// the socket): the protection level of data connections ("PROT P": TLS) and a restart point
// ("REST n") that the next transfer sends again.
#pragma once

#include <cstddef>

#include "net/connection.h"

// Notes a line the script sent (a line that did not go out is noted as ""): "PROT P" (any
// case) asks for TLS on data connections, another PROT level for none; a "REST n" line is
// kept until the next line the script sends.
void noteFtpCommand(int socket, const char* line);

// True when data connections run TLS: the last PROT the script sent was "PROT P" and the
// control connection has a TLS session to lend them.
bool ftpDataProtected(const Connection& control);

// The script's REST line when it was the last line the script sent on the control
// connection, copied into `line` (at most `room` bytes with the NUL) and forgotten: false
// when there is none (or it does not fit).
bool takeRestartCommand(const Connection& control, char* line, std::size_t room);
