// The receipt of the last transfer call on this thread (RxIpTransferInfo): what it sent, how
// it moved the data, how much, how fast, what the server said last, and the digest of the
// bytes. A transfer starts its receipt, notes what it learns on the way, and finishes it with
// its result; a transfer layer of another protocol fills the same record the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct TransferReceipt {
  bool made = false;        // a transfer call has run on this thread
  std::int64_t result = 0;  // the call's result
  std::uint64_t bytes = 0;  // data bytes moved by the call
  double seconds = 0;       // wall time of the call
  std::uint64_t rate = 0;   // bytes a second of the data phase
  char command[256] = "";   // the transfer command sent ("" for a raw receive)
  char mode[8] = "";        // ACTIVE, PASSIVE or RAW
  char reply[256] = "";     // the final reply's last line, "" when none was read
  char tls[128] = "";       // protocol and cipher of the data connection, "" when plain
  char sha256[65] = "";     // hex digest of the data bytes with DIGEST, "" without or when no data phase ran
  char verified[12] = "";   // "", MATCH or UNSUPPORTED
  char sizeCheck[12] = "";  // "", MATCH or UNSUPPORTED: the check against the server's size
  int attempts = 0;         // attempts the call made (1 for every call that ran)
  // Kept while the call runs.
  timespec started{};
  double dataSeconds = 0;
  bool dataPhase = false;
  bool showDigest = false;   // DIGEST: the data's digest goes into `sha256`
  char dataDigest[65] = "";  // the data's digest once settled, for the receipt or a check
};

// Whether a call digests its data: the digest costs a core's time, so it is made only on request.
struct DigestRequest {
  bool shown;    // DIGEST: the receipt gives it
  bool checked;  // VERIFY of data that are the whole file: the check compares it
};

// The receipt of the last transfer call on this thread (`made` false before any).
const TransferReceipt& lastReceipt();

// Starts the receipt of a call now: everything of the last one is forgotten, the clock starts,
// and so does the SHA-256 of the data when `digest` asks for it. `command` may be "" and set
// when it is sent.
void startReceipt(const char* command, const char* mode, DigestRequest digest);

// The data phase ran: `bytes` moved in `seconds` (more than one phase adds up). The digest of
// the data is taken from the thread's data digest when the receipt is finished.
void receiptDataPhase(std::uint64_t bytes, double seconds);
// No data phase ran after all (a pump that moved nothing before the call failed): no digest.
void receiptNoDataPhase();
// The transfer command, when it is sent.
void receiptCommand(const char* command);
// The last line of the final reply (or of the refusal that ended the call).
void receiptReply(const char* line);
// Protocol and cipher of the data connection.
void receiptTls(const char* text);
// The outcome of a check against the server's checksum ("", MATCH, UNSUPPORTED).
void receiptVerified(const char* text);
// The outcome of the check against the server's size ("", MATCH, UNSUPPORTED).
void receiptSizeCheck(const char* text);
// The digest of the data, when the layer made it itself (hex).
void receiptDigest(const char* hex);

// A call that tried again (RETRY): the attempts it made, its result and the seconds from
// `started`, the call's start; the rest stays the final attempt's.
void receiptAttempts(int attempts, const timespec& started, std::int64_t result);

// Finishes the SHA-256 of the data now (when a data phase ran) and gives it ("" when none
// was asked for); the receipt shows it only with DIGEST.
const char* settleReceiptDigest();

// The call ends with `result`: its seconds and rate are worked out.
void finishReceipt(std::int64_t result);

// Runs a transfer between the start and the finish of its receipt; the command goes into it
// when it is sent.
template <typename Transfer>
std::int64_t withReceipt(const char* mode, DigestRequest digest, Transfer transfer) {
  startReceipt("", mode, digest);
  const std::int64_t result = transfer();
  finishReceipt(result);
  return result;
}

// Seconds on the monotonic clock since `since`.
double secondsSince(const timespec& since);
timespec monotonicNow();
