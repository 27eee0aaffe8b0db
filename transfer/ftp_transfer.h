// One FTP data transfer on the caller's thread. Active mode: listening socket, [drain,] PORT
// (EPRT), the command and its reply, the accept of the server's data connection. Passive
// mode: [drain,] EPSV (PASV), the connect, the command and its reply. Then TLS on the data
// connection when the control connection asks for it, and the pump.
#pragma once

#include <cstdint>

#include "transfer/transfer_arguments.h"

struct FtpTransfer {
  const char* command;          // "RETR name", "STOR name", "LIST", "NLST"
  std::int32_t commandFailure;  // the result when the command fails (-76 to -79)
  bool drainFirst;              // a retrieve drains the replies waiting before its PORT
  bool sending;                 // file to server (STOR) rather than server to file
};

// Runs the transfer on the control connection with the local file (opened by the caller;
// a receive empties it only once the data connection is there, or adds to it with APPEND).
// Gives the pump's result, or the failing step's: -35/-30/-31 listening socket, -32 PORT,
// -33 no passive port, the command failure (passive: also a reply that is not 1xx), -45
// accept, connect or data TLS, -55 total seconds. The data connection is closed when it
// returns; the final reply is left to the caller. `commandReply` gets the reply to the command.
std::int64_t ftpTransferData(const TransferArguments& args, int fileHandle, const FtpTransfer& transfer,
                             struct FtpReply* commandReply);
