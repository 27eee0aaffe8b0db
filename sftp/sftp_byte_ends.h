// An open SFTP file as the pumps' source (a retrieve) or sink (a store), and an open folder
// as the source of its listing lines: each step one library call under the block's deadline,
// its failure given the call's result number through sftpStepFailed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sftp/remote_handle.h"
#include "transfer/byte_ends.h"

// Room for a name or a long listing line of one folder entry when the pump's buffer is small.
inline constexpr std::size_t kEntryRoom = 4096;

struct SftpFileReads {
  RemoteHandle& remote;
  std::int64_t refused;         // the call's result when a read fails
  int outcome = 0;              // the library's outcome of the step that failed
  std::uint64_t delivered = 0;  // bytes read, for the size check
  std::size_t asking = 0;       // what the next read asks for (0: the first read's)
};
ByteSource sftpFileSource(SftpFileReads& reads);

struct SftpFileWrites {
  RemoteHandle& remote;
  int outcome = 0;
};
// Closing the file ends the data: the server reports a write it could not finish then at
// the latest.
ByteSink sftpFileSink(SftpFileWrites& writes);

// One entry line ("\n"-ended, the name or the server's long form) per receive, without the
// folder's "." and "..".
struct SftpListingReads {
  RemoteHandle& folder;
  std::int64_t refused;
  bool nameList;
  int outcome = 0;
  // An entry a small buffer takes in parts: what of it is still to be handed out.
  const char* rest = nullptr;
  std::size_t restLength = 0;
  char name[kEntryRoom] = {};
  char longEntry[kEntryRoom] = {};
};
ByteSource sftpListingSource(SftpListingReads& reads);

// "." and "..", which no listing gives.
bool isDotEntry(const char* name);
