// The option words of every call that takes them, read by one reader: blank-separated words
// (spaces and tabs) in any case; a word a call does not take is passed over, and so is RETRY
// without a number from 1 to 10 as its next word. The transfers'
// arguments are made from them here, at the edge, so the layers below get settings, never text.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "sftp/sftp_transfers.h"
#include "transfer/transfer_arguments.h"

// What the words of one argument say.
struct OptionWords {
  enum class Mode { kUnnamed, kPassive, kActive };
  Mode mode = Mode::kUnnamed;  // the last of PASSIVE and ACTIVE
  bool quiet = false;          // QUIET
  bool append = false;         // APPEND
  bool verify = false;         // VERIFY
  bool resume = false;         // RESUME
  bool digest = false;         // DIGEST
  bool part = false;           // PART
  bool temp = false;           // TEMP
  bool checkSize = false;      // CHECKSIZE
  bool nameList = false;       // NLST
  bool tls = false;            // TLS
  bool implicitTls = false;    // IMPLICIT
  int retry = 0;               // RETRY n, n from 1 to 10 (0: none given)
};

OptionWords readOptionWords(const char* text);

// The arguments of an FTP transfer or a raw receive, its total deadline starting now; the mode
// is passive when TALVEXON_FTP_MODE says PASSIVE and the words name none.
TransferArguments transferArguments(std::int32_t socket, const TimeLimit& totalSeconds, const TimeLimit& hostSeconds,
                                    const char* optionWords);

// Applies the option words of a transfer to `args`.
void applyOptionWords(const OptionWords& words, TransferArguments& args);

// The arguments of an SFTP transfer, its total deadline starting now. PASSIVE and ACTIVE mean
// nothing there.
SftpTransferArguments sftpTransferArguments(std::int32_t session, const TimeLimit& totalSeconds,
                                            const TimeLimit& hostSeconds, const char* optionWords);
