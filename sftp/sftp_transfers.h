// The SFTP transfers as the REXX edge calls them, each a result number: the twins of the FTP
// transfers, with the same limits, option words, progress lines and results.
#pragma once

#include <cstdint>
#include <vector>

#include "transfer/list_entry.h"
#include "transfer/pumps.h"

struct SftpTransferArguments {
  std::int32_t session;
  PumpLimits limits;   // the total deadline runs from the start of the call; `quiet` from QUIET
  bool append;         // APPEND: add to the local file, or to the server's file
  bool resume;         // RESUME: go on from the local file's size (retrieve) or the server's (store)
  bool nameList;       // NLST: a listing of names only
  bool digest;         // DIGEST: the SHA-256 of the data for the receipt
  bool part;           // PART: a retrieve goes into the local name and ".part", renamed once judged complete
  bool temp;           // TEMP: a store goes to the server name and ".part", renamed once checked
  bool checkSize;      // CHECKSIZE: the data checked against the server's size (always with PART and TEMP)
  int attempts;        // RETRY n: at most n attempts (0 or 1: one)
  bool keepTemporary;  // another attempt follows: a failed store keeps its TEMP file
};

// A server file into a local file: 0 (quiet: the byte count), or a negative result.
std::int64_t sftpGet(const SftpTransferArguments& args, const char* remote, const char* localName);

// A local file onto the server: 0, or a negative result.
std::int64_t sftpSend(const SftpTransferArguments& args, const char* remote, const char* localName);

// The entries of a server folder into a local file, one line each (the long form, or names
// with NLST), "." and ".." left out: 0 (quiet: the byte count), or a negative result.
std::int64_t sftpDir(const SftpTransferArguments& args, const char* path, const char* localName);

// The entries of a server folder with their attributes (MODIFIED in UTC, RAW the server's
// long form), "." and ".." left out: the number of entries, or a negative result.
std::int64_t sftpList(const SftpTransferArguments& args, const char* path, std::vector<ListEntry>* entries);
