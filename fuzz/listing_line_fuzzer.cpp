// Fuzz target: ftpReadMlsdLine and ftpReadListLine, which read a server's listing lines (MLSD
// facts, the Unix and DOS forms of LIST) into entries.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "ftp/ftp_listing.h"
#include "fuzz/fuzz_support.h"

namespace {

// Runs one input line through both listing readers and aborts when an entry breaks a rule that
// holds for either format. A line read as kSkip is not checked further. Size and date are checked
// character by character, so an empty field passes.
void checkEntry(const char* line, ListLine read, const ListEntry& entry) {
  if (read == ListLine::kSkip) return;
  check(entry.raw == line, "RAW is the line as it came");
  check(std::strcmp(entry.type, "file") == 0 || std::strcmp(entry.type, "dir") == 0 ||
            std::strcmp(entry.type, "link") == 0 || std::strcmp(entry.type, "other") == 0,
        "TYPE is one of the four words");
  for (const char c : entry.size) check(std::isdigit(static_cast<unsigned char>(c)) != 0, "SIZE is digits");
  check(entry.modified.empty() || entry.modified.size() == 14, "MODIFIED is empty or YYYYMMDDhhmmss");
  for (const char c : entry.modified) check(std::isdigit(static_cast<unsigned char>(c)) != 0, "MODIFIED is digits");
  check(entry.name != "." && entry.name != "..", "the folder itself and its parent are left out");
  check(entry.name.size() <= std::strlen(line), "NAME is a part of the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzText input = fuzzText(data, size);
  const char* line = input.text();
  std::tm now{};
  // The clock is fixed at 18 December 2026 (years count from 1900, months from 0), so an input
  // gives the same result on every run.
  now.tm_year = 126;
  now.tm_mon = 11;
  now.tm_mday = 18;
  ListEntry entry;
  // The entry goes in by reference, so the checks see what the reader has just written.
  checkEntry(line, ftpReadMlsdLine(line, &entry), entry);
  checkEntry(line, ftpReadListLine(line, now, &entry), entry);
  return 0;
}
