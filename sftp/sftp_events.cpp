// The events and transfer records of the SFTP sessions.
#include "sftp/sftp_events.h"

namespace {
thread_local SftpTransferRecord lastRecord;
}  // namespace

void reportSftpEvent(std::int32_t, SftpEvent, const char*) {}

void sftpTransferEnded(const SftpTransferRecord& record) { lastRecord = record; }

const SftpTransferRecord& lastSftpTransfer() { return lastRecord; }
