// RxIpFtpList and RxIpSftpList: a server folder's entries into a stem the caller names.
#include <string>
#include <vector>

#include "ftp/ftp_listing.h"
#include "ftp/ftp_retry.h"
#include "package/arguments.h"
#include "package/error_text.h"
#include "package/option_words.h"
#include "package/variables.h"
#include "platform/console.h"
#include "platform/result_codes.h"
#include "platform/socket_options.h"
#include "sftp/sftp_transfers.h"

namespace {

// stem.0 and, for each entry, stem.i.NAME, TYPE, SIZE, MODIFIED and RAW; the result the count.
APIRET giveEntries(PRXSTRING result, std::int64_t outcome, const std::vector<ListEntry>& entries,
                   const std::string& stem) {
  // A negative outcome is itself the result number. Returning before dropStem leaves the caller's
  // stem as it was. From 0 up, the outcome is not used further and the count comes from entries.
  if (outcome < 0) return setResultNumber(result, outcome);
  // Dropping first keeps the tail of an earlier, longer listing from surviving behind the new
  // entries. With no entries, stem.0 is still set, to 0.
  bool set = dropStem(stem) && setStemValue(stem, "0", std::to_string(entries.size()));
  for (std::size_t i = 0; set && i < entries.size(); ++i) {
    const ListEntry& entry = entries[i];
    const std::string index = std::to_string(i + 1);
    // The first value that cannot be set ends the chain and then the loop. By then stem.0 already
    // holds the full count, so the result, not stem.0, tells whether the stem is complete.
    set = setStemValue(stem, (index + ".NAME").c_str(), entry.name) &&
          setStemValue(stem, (index + ".TYPE").c_str(), std::string(entry.type)) &&
          setStemValue(stem, (index + ".SIZE").c_str(), entry.size) &&
          setStemValue(stem, (index + ".MODIFIED").c_str(), entry.modified) &&
          setStemValue(stem, (index + ".RAW").c_str(), entry.raw);
  }
  if (!set) return setResultNumber(result, kNoResources);
  return setResultNumber(result, static_cast<std::int64_t>(entries.size()));
}

}  // namespace

TALVEXON_EXPORT APIRET RxIpFtpList(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  std::string stem;
  // The count is tested first, so argv[4] is read only when it exists.
  if ((argc != 5 && argc != 6) || !readStemName(argv[4], &stem)) {
    cprintf("Parameters required are <socket number>,<total seconds>,\n\r");
    return usage("            <host seconds>,<folder>,<stem>[,<options>].\n\r");
  }
  if (isDatagramSocket(argSocket(argv[0]))) return setResultNumber(result, kWrongSocketKind);
  // The total seconds become one deadline here, before the listing starts, while the host seconds
  // stay a limit. TALVEXON_FTP_MODE sets the default mode; a PASSIVE or ACTIVE word overrides it.
  const TransferArguments args =
      transferArguments(argSocket(argv[0]), argSeconds(argv[1]), argSeconds(argv[2]), argc > 5 ? argText(argv[5]) : "");
  std::vector<ListEntry> entries;
  // entries goes in by reference, so giveEntries sees the filled list whichever argument is
  // evaluated first.
  return giveEntries(result, ftpListRetrying(args, resultText, argText(argv[3]), &entries), entries, stem);
}

TALVEXON_EXPORT APIRET RxIpSftpList(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  std::string stem;
  if (argc != 5 || !readStemName(argv[4], &stem)) {
    cprintf("Parameters required are <session number>,<total seconds>,\n\r");
    return usage("            <host seconds>,<host folder>,<stem>.\n\r");
  }
  // The session number is read with argSocket, as a socket number would be, but gets no datagram
  // test.
  const SftpTransferArguments args =
      sftpTransferArguments(argSocket(argv[0]), argSeconds(argv[1]), argSeconds(argv[2]), "");
  std::vector<ListEntry> entries;
  return giveEntries(result, sftpList(args, argText(argv[3]), &entries), entries, stem);
}
