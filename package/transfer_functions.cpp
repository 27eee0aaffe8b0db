// RxIpFtpGet, RxIpFtpSend, RxIpFtpDir and RxIpGetFileWait: the transfers' arguments read and
// their results given; RxIpTransferInfo: the receipt of the last of them on this thread.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "ftp/ftp_retry.h"
#include "package/arguments.h"
#include "package/error_text.h"
#include "package/option_words.h"
#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"
#include "transfer/raw_receive.h"
#include "transfer/transfer_receipt.h"

namespace {

// The arguments every transfer shares: socket, total seconds, host seconds, and the option
// words in the argument at `optionPosition` when it is there.
TransferArguments readTransferArguments(ULONG argc, PRXSTRING argv, ULONG optionPosition) {
  return transferArguments(argSocket(argv[0]), argSeconds(argv[1]), argSeconds(argv[2]),
                           argc > optionPosition ? argText(argv[optionPosition]) : "");
}

// Writes the first usage line every transfer shares, then the function's own second line.
APIRET transferUsage(const char* secondLine) {
  cprintf("Parameters required are <socket number>,<total seconds>,\n\r");
  return usage(secondLine);
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpFtpGet(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  if (isDatagramSocket(argSocket(argv[0]))) return setResultNumber(result, kWrongSocketKind);
  return setResultNumber(
      result, ftpGetRetrying(readTransferArguments(argc, argv, 5), resultText, argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpFtpSend(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<hostfile>,<pcfile>.\n\r");
  if (isDatagramSocket(argSocket(argv[0]))) return setResultNumber(result, kWrongSocketKind);
  return setResultNumber(
      result, ftpSendRetrying(readTransferArguments(argc, argv, 5), resultText, argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpFtpDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 5 && argc != 6) return transferUsage("            <host seconds>,<type LIST or NLST>,<pcfile>.\n\r");
  if (isDatagramSocket(argSocket(argv[0]))) return setResultNumber(result, kWrongSocketKind);
  return setResultNumber(
      result, ftpDirRetrying(readTransferArguments(argc, argv, 5), resultText, argText(argv[3]), argText(argv[4])));
}

TALVEXON_EXPORT APIRET RxIpGetFileWait(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  if (argc != 4 && argc != 5) return transferUsage("                        <host seconds>,<file>.\n\r");
  if (isDatagramSocket(argSocket(argv[0]))) return setResultNumber(result, kWrongSocketKind);
  return setResultNumber(result, receiveIntoFile(readTransferArguments(argc, argv, 4), argText(argv[3])));
}

namespace {

// The text of one item of the receipt into `text` (`room` bytes): false for an unknown item.
bool receiptItem(const TransferReceipt& receipt, const char* item, char* text, std::size_t room) {
  const auto is = [item](const char* name) { return ::strcasecmp(item, name) == 0; };
  const auto copy = [&](const char* value) { std::snprintf(text, room, "%s", value); };
  if (is("RESULT")) {
    std::snprintf(text, room, "%lld", static_cast<long long>(receipt.result));
  } else if (is("BYTES")) {
    std::snprintf(text, room, "%llu", static_cast<unsigned long long>(receipt.bytes));
  } else if (is("SECONDS")) {
    std::snprintf(text, room, "%.3f", receipt.seconds);
  } else if (is("RATE")) {
    std::snprintf(text, room, "%llu", static_cast<unsigned long long>(receipt.rate));
  } else if (is("COMMAND")) {
    copy(receipt.command);
  } else if (is("MODE")) {
    copy(receipt.mode);
  } else if (is("REPLY")) {
    copy(receipt.reply);
  } else if (is("TLS")) {
    copy(receipt.tls);
  } else if (is("SHA256")) {
    copy(receipt.sha256);
  } else if (is("VERIFIED")) {
    copy(receipt.verified);
  } else if (is("SIZECHECK")) {
    copy(receipt.sizeCheck);
  } else if (is("ATTEMPTS")) {
    std::snprintf(text, room, "%d", receipt.attempts);
  } else {
    return false;
  }
  if (!receipt.made) text[0] = '\0';  // before any transfer every item is empty
  return true;
}

}  // namespace

// Reports on the last transfer call, like RxIpLastError: it leaves the failure reason as it is.
TALVEXON_EXPORT APIRET RxIpTransferInfo(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  static constexpr char kUsage[] =
      "Parameter required is <item>: RESULT, BYTES, SECONDS, RATE, COMMAND, MODE, REPLY, TLS,\n\r"
      "            SHA256 or VERIFIED.\n\r";
  char text[300];
  if (argc != 1 || !receiptItem(lastReceipt(), argText(argv[0]), text, sizeof text)) return usage(kUsage);
  return writeResult(result, text);
}
