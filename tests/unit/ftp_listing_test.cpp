// Listing lines as real servers send them, read into entries.
#include "ftp/ftp_listing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One line and what must come of it. The fields after the verdict count only for kEntry; in a
// skipped row they are fillers. An empty size or time means that the line gave none.
struct Case {
  const char* line;
  ListLine read;
  const char* name;
  const char* type;
  const char* size;
  const char* modified;
};

// 2026-12-18 13:45 UTC: a line with a time and no year is dated in 2026, unless its day lies
// more than a day ahead (then in 2025).
std::tm now() {
  // A std::tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026.
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 18;
  t.tm_hour = 13;
  t.tm_min = 45;
  return t;
}

// A line with a year has no time and is dated at midnight. The name runs to the end of the line,
// inner blanks kept, but a link loses " -> " and its target. A device shows two numbers where the
// size would be, so its size stays empty. In the DOS form 12:05AM is 000500 and 12:30PM is 123000,
// and the two-digit years 98 and 26 become 1998 and 2026. One bad part, such as month 13 or "Foo",
// leaves the whole line unread, with an empty name.
const Case kListCases[] = {
    // vsftpd
    {"-rw-r--r--    1 0        0           70000 Dec 17 14:15 data.bin", ListLine::kEntry, "data.bin", "file", "70000",
     "20261217141500"},
    {"drwxr-xr-x    2 0        0            4096 Mar 03  2024 sub folder", ListLine::kEntry, "sub folder", "dir",
     "4096", "20240303000000"},
    // proftpd, with the group and a name with blanks and two blanks in it
    {"-rw-r--r--   1 ftp      nogroup         5 Dec 18 09:00 with  blanks.txt", ListLine::kEntry, "with  blanks.txt",
     "file", "5", "20261218090000"},
    // ls -l from a server without the group column
    {"-rw-r--r--   1 owner    123 Jan  2  2025 nogroup.txt", ListLine::kEntry, "nogroup.txt", "file", "123",
     "20250102000000"},
    // a time in a month ahead of now: last year
    {"-rw-r--r--   1 a b 9 Dec 25 10:00 later.txt", ListLine::kEntry, "later.txt", "file", "9", "20251225100000"},
    {"lrwxrwxrwx    1 0        0              11 Nov 30  2025 current -> releases/42", ListLine::kEntry, "current",
     "link", "11", "20251130000000"},
    {"crw-rw-rw-    1 0        0          1,   3 Jun  1  2020 null", ListLine::kEntry, "null", "other", "",
     "20200601000000"},
    {"brw-rw----    1 0        6          8,   0 Jun  1 08:00 sda", ListLine::kEntry, "sda", "other", "",
     "20260601080000"},
    {"-rw-r--r--+   1 user     staff        100 Feb 29  2024 acl.txt", ListLine::kEntry, "acl.txt", "file", "100",
     "20240229000000"},
    {"total 24", ListLine::kSkip, "", "other", "", ""},
    {"drwxr-xr-x    2 0        0            4096 Dec 17 14:15 .", ListLine::kSkip, "", "other", "", ""},
    {"drwxr-xr-x    2 0        0            4096 Dec 17 14:15 ..", ListLine::kSkip, "", "other", "", ""},
    {"", ListLine::kSkip, "", "other", "", ""},
    // IIS / DOS
    {"12-17-26  02:15PM       <DIR>          Sub Folder", ListLine::kEntry, "Sub Folder", "dir", "", "20261217141500"},
    {"01-02-2025  12:05AM                 1024 notes.txt", ListLine::kEntry, "notes.txt", "file", "1024",
     "20250102000500"},
    {"07-04-98  12:30PM                    7 old.txt", ListLine::kEntry, "old.txt", "file", "7", "19980704123000"},
    // lines no form reads: kept as other
    {"something a server made up", ListLine::kEntry, "", "other", "", ""},
    {"-rw-r--r--    1 0 0 12 Foo 17 14:15 name", ListLine::kEntry, "", "other", "", ""},
    {"13-40-26  02:15PM       <DIR>          bad date", ListLine::kEntry, "", "other", "", ""},
};

// The first blank ends the facts and the rest is the name, so "a file.txt" keeps its own blank.
// Fact names and type values match in either case, unneeded facts such as perm are passed over,
// and the fraction of a second is cut off. An unknown type still gives a named entry of type
// other, while a line without a blank has no name at all.
const Case kMlsdCases[] = {
    {"type=file;size=42;modify=20261217141516.123;UNIX.mode=0644; a file.txt", ListLine::kEntry, "a file.txt", "file",
     "42", "20261217141516"},
    {"modify=20261110090807;perm=flcdmpe;type=dir;unique=803U1; docs", ListLine::kEntry, "docs", "dir", "",
     "20261110090807"},
    {"type=OS.unix=symlink;modify=20261110090807; link", ListLine::kEntry, "link", "link", "", "20261110090807"},
    {"type=OS.unix=slink:/etc/hosts;modify=20261110090807; hosts", ListLine::kEntry, "hosts", "link", "",
     "20261110090807"},
    {"Type=File;Size=7;Modify=20260101000000; CAPS", ListLine::kEntry, "CAPS", "file", "7", "20260101000000"},
    {"type=cdir;modify=20261201000000; /pub", ListLine::kSkip, "", "other", "", ""},
    {"type=pdir;modify=20261201000000; /", ListLine::kSkip, "", "other", "", ""},
    {"type=dir;modify=20261201000000; .", ListLine::kSkip, "", "other", "", ""},
    {"type=device; odd", ListLine::kEntry, "odd", "other", "", ""},
    {"no-blank-at-all", ListLine::kEntry, "", "other", "", ""},
};

void expectEntry(const Case& each, ListLine read, const ListEntry& entry) {
  // Leaves only this helper when it fails, so the caller's loop still goes on to the next line.
  ASSERT_EQ(read, each.read) << each.line;
  if (read == ListLine::kSkip) return;
  EXPECT_EQ(entry.name, each.name) << each.line;
  // The type is a C string, so its text must be compared; EXPECT_EQ would compare the pointers.
  EXPECT_STREQ(entry.type, each.type) << each.line;
  EXPECT_EQ(entry.size, each.size) << each.line;
  EXPECT_EQ(entry.modified, each.modified) << each.line;
  // The raw line is kept even when no form could read it, as it is then all that the entry tells.
  EXPECT_EQ(entry.raw, each.line);
}

}  // namespace

TEST(FtpListing, ListLines) {
  for (const Case& each : kListCases) {
    // A new entry for each line, so a field the reader leaves unset cannot pass with the value of
    // the line before.
    ListEntry entry;
    // The fixed time keeps the guessed years the same on whatever day the test runs.
    const ListLine read = ftpReadListLine(each.line, now(), &entry);
    expectEntry(each, read, entry);
  }
}

TEST(FtpListing, MlsdLines) {
  for (const Case& each : kMlsdCases) {
    ListEntry entry;
    // Needs no current time, since a modify fact carries its own year.
    const ListLine read = ftpReadMlsdLine(each.line, &entry);
    expectEntry(each, read, entry);
  }
}
