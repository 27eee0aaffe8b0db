// The thread's transfer receipt.
#include "transfer/transfer_receipt.h"

#include <cstdio>

#include "transfer/data_digest.h"

namespace {

// Keeps one record per thread, which the transfer running there fills as it goes, without locks.
// startReceipt must come first because it wipes the record; the pumps and protocol layers then add
// to it, and finishReceipt works out time, rate and digest from what was gathered. The record
// stays readable through lastReceipt until the thread's next start.
thread_local TransferReceipt receipt;

// Longer text is cut to room - 1 characters and still terminated.
void copyText(char* into, std::size_t room, const char* text) { std::snprintf(into, room, "%s", text); }

}  // namespace

timespec monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

double secondsSince(const timespec& since) {
  const timespec now = monotonicNow();
  // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
  return static_cast<double>(now.tv_sec - since.tv_sec) + static_cast<double>(now.tv_nsec - since.tv_nsec) / 1e9;
}

const TransferReceipt& lastReceipt() { return receipt; }

void startReceipt(const char* command, const char* mode, DigestRequest digest) {
  receipt = TransferReceipt{};
  receipt.made = true;
  receipt.attempts = 1;
  receipt.started = monotonicNow();
  copyText(receipt.command, sizeof receipt.command, command);
  copyText(receipt.mode, sizeof receipt.mode, mode);
  receipt.showDigest = digest.shown;
  // With no digest running the pumps leave the data to the kernel (splice, sendfile);
  // finishReceipt always ends one that runs.
  if (digest.shown || digest.checked) digestStart();
}

void receiptDataPhase(std::uint64_t bytes, double seconds) {
  receipt.bytes += bytes;
  receipt.dataSeconds += seconds;
  receipt.dataPhase = true;
}

// Must come before the digest is settled, which takes the hash only while this flag is set; bytes
// and seconds already added stay.
void receiptNoDataPhase() { receipt.dataPhase = false; }

void receiptCommand(const char* command) { copyText(receipt.command, sizeof receipt.command, command); }
void receiptReply(const char* line) { copyText(receipt.reply, sizeof receipt.reply, line); }
void receiptTls(const char* text) { copyText(receipt.tls, sizeof receipt.tls, text); }
void receiptVerified(const char* text) { copyText(receipt.verified, sizeof receipt.verified, text); }

void receiptSizeCheck(const char* text) { copyText(receipt.sizeCheck, sizeof receipt.sizeCheck, text); }
void receiptDigest(const char* hex) { copyText(receipt.sha256, sizeof receipt.sha256, hex); }

const char* settleReceiptDigest() {
  char hex[kHashHexRoom];
  digestFinish(hex);
  // The first digest settled is kept, since finishReceipt settles again after a check may already
  // have done so.
  if (receipt.dataPhase && receipt.dataDigest[0] == '\0') copyText(receipt.dataDigest, sizeof receipt.dataDigest, hex);
  if (receipt.showDigest) copyText(receipt.sha256, sizeof receipt.sha256, receipt.dataDigest);
  // Points into the thread's record, so the next startReceipt empties the text.
  return receipt.dataDigest;
}

void finishReceipt(std::int64_t result) {
  receipt.result = result;
  receipt.seconds = secondsSince(receipt.started);
  // A phase too short for the clock counts as a microsecond.
  const double dataSeconds = receipt.dataSeconds > 1e-6 ? receipt.dataSeconds : 1e-6;
  // 5,000,000 bytes in 2 s give 2,500,000.
  receipt.rate = receipt.bytes == 0 ? 0 : static_cast<std::uint64_t>(static_cast<double>(receipt.bytes) / dataSeconds);
  settleReceiptDigest();
}

// Belongs after the last attempt's finishReceipt, which would otherwise overwrite the result and
// seconds set here.
void receiptAttempts(int attempts, const timespec& started, std::int64_t result) {
  receipt.attempts = attempts;
  receipt.result = result;
  receipt.seconds = secondsSince(started);
}
