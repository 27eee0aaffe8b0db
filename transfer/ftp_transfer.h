// One FTP data transfer in active mode, on the caller's thread: listening socket, [drain,]
// PORT, the command and its reply, the accept of the server's data connection, the pump.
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
// a receive empties it only once the data connection is there). Gives the pump's result,
// or the failing step's: -35/-30/-31 listening socket, -32 PORT, the command failure, -45
// accept, -55 total seconds. The data connection is closed when it returns; the final reply
// is left to the caller. `commandReply` gets the reply to the command.
std::int64_t ftpTransferData(const TransferArguments& args, int fileHandle, const FtpTransfer& transfer,
                             struct FtpReply* commandReply);
