// One FTP data transfer on the caller's thread. Active mode: listening socket, [drain,] PORT
// (EPRT), [REST,] the command and its reply, the accept of the server's data connection
// while the control connection is watched for a refusal. Passive mode: [drain,] EPSV (PASV),
// the connect, [REST,] the command and its reply. Then TLS on the data connection when the
// control connection asks for it, and the pump.
#pragma once

#include <cstdint>

#include "ftp/ftp_commands.h"
#include "net/connection.h"
#include "transfer/local_files.h"
#include "transfer/transfer_arguments.h"

struct FtpTransfer {
  const char* command;          // "RETR name", "STOR name", "LIST", "NLST"
  std::int32_t commandFailure;  // the result when the command fails (-76 to -79)
  bool drainFirst;              // a retrieve drains the replies waiting before its PORT
  bool nameList;                // NLST: "450" (no files) is an empty listing, not a failure
  int sendFile;                 // a store: the local file sent; -1 for a receive
  ReceiveFile* receiveFile;     // a receive: where the data go; null for a store
  const char* restart = "";     // a REST line of the call's own (RESUME), sent in place of the script's
};

// True when the server answered NLST with "450": no files, an empty listing.
bool ftpNothingToList(const FtpTransfer& transfer, const FtpReply& reply);

// Runs the transfer on the control connection. A REST line that the script sent as its last
// command goes again right before the transfer command (servers may forget it on PORT or
// EPSV), and anything but 350 to it fails the call. Gives the pump's result, or the failing
// step's: -35/-30/-31 listening socket, -32 PORT, -33 no passive port, the command failure
// (the command refused before or after its 1xx reply, a control connection closed instead,
// passive: also a reply that is not 1xx), -45 accept, connect or data TLS, -55 total
// seconds; 0 without a data connection when ftpNothingToList. The data connection is closed
// when it returns; the final reply is left to the caller. `commandReply` gets the reply to
// the command (or the refusal that came after it). The receipt notes the data connection's security
// and the last line of a reply that ended the exchange, and the trace its events.
std::int64_t ftpTransferData(Connection& control, const TransferArguments& args, const FtpTransfer& transfer,
                             FtpReply* commandReply);
