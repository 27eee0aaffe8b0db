// Listing lines read into entries.
#include "ftp/ftp_listing.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// False for empty text too. The callers that go on to std::stoi rely on this and on a length limit
// of their own, since stoi throws on text without digits and on a number out of range.
bool isDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

bool isDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Offsets into the line, `end` one past the last character. Keeping offsets rather than copies
// lets the readers take a name straight from the line, with the blanks inside it intact.
struct Word {
  std::size_t start;
  std::size_t end;
};

std::vector<Word> wordsOf(const char* line) {
  std::vector<Word> words;
  std::size_t at = 0;
  for (;;) {
    while (line[at] == ' ' || line[at] == '\t') ++at;
    if (line[at] == '\0') return words;
    const std::size_t start = at;
    while (line[at] != '\0' && line[at] != ' ' && line[at] != '\t') ++at;
    words.push_back({start, at});
  }
}

std::string text(const char* line, const Word& word) { return std::string(line + word.start, word.end - word.start); }

// 1..12 for a month's English abbreviation, 0 for anything else.
int monthNumber(const std::string& word) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (word.size() != 3) return 0;
  for (int i = 0; i < 12; ++i) {
    if (::strcasecmp(word.c_str(), kMonths[i]) == 0) return i + 1;
  }
  return 0;
}

// "hh:mm" (hours 0..23): true with the two numbers.
bool readClock(const std::string& word, int* hour, int* minute) {
  if (word.size() < 4 || word.size() > 5) return false;
  const std::size_t colon = word.find(':');
  // Exactly two digits must follow the colon: in "14:05" the colon is at 2 and 5 - 2 is 3. "9:05"
  // passes as well, "14:5" does not.
  if (colon == std::string::npos || colon == 0 || word.size() - colon != 3) return false;
  const std::string hours = word.substr(0, colon);
  const std::string minutes = word.substr(colon + 1);
  if (!isDigits(hours) || !isDigits(minutes)) return false;
  *hour = std::stoi(hours);
  *minute = std::stoi(minutes);
  // The numbers are written before this range test, so after a false return, as for "24:00", they
  // must not be used.
  return *hour < 24 && *minute < 60;
}

// Gives the 14 digits that an MLSD "modify" fact also starts with, so entries from either kind of
// listing carry dates of one form: 20261217141500.
std::string stamp(int year, int month, int day, int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
  return text;
}

bool permissionsWord(const std::string& word) {
  // Only the first ten characters are judged, so a longer word such as "-rw-r--r--+" passes.
  if (word.size() < 10 || std::strchr("-dlbcpsD", word[0]) == nullptr) return false;
  for (std::size_t i = 1; i < 10; ++i) {
    if (std::strchr("rwxsStTlL-", word[i]) == nullptr) return false;
  }
  return true;
}

const char* unixType(char first) {
  if (first == '-') return "file";
  if (first == 'd') return "dir";
  if (first == 'l') return "link";
  return "other";
}

// perms links owner [group] size month day time-or-year name
bool readUnixLine(const char* line, const std::vector<Word>& words, const std::tm& now, ListEntry* entry) {
  const std::string permissions = text(line, words[0]);
  if (!permissionsWord(permissions)) return false;
  // `m` tries each word as the month, because the columns before it vary: the group may be missing
  // and a device has two words for its size. The bound leaves room for the day, the time and at
  // least one word of name. In "-rw-r--r-- 1 owner staff 12 Dec 17 14:15 a.txt" the month is word
  // 5 of 9, and 5 + 3 is still below 9.
  for (std::size_t m = 2; m + 3 < words.size(); ++m) {
    const int month = monthNumber(text(line, words[m]));
    const std::string dayWord = text(line, words[m + 1]);
    // An owner or group called "may" is passed over here unless a day follows it. The limit of two
    // digits also keeps stoi in range.
    if (month == 0 || !isDigits(dayWord) || dayWord.size() > 2) continue;
    const int day = std::stoi(dayWord);
    if (day < 1 || day > 31) continue;
    const std::string when = text(line, words[m + 2]);
    int hour = 0;
    int minute = 0;
    int year = 0;
    if (readClock(when, &hour, &minute)) {
      // No year: the last such date no later than a day after now (ls shows the time for the
      // last six months).
      year = now.tm_year + 1900;
      const int nowMonth = now.tm_mon + 1;
      // With now at 10 March 2026, "Mar 11" stays in 2026, while "Mar 12" and "Dec 17" go to 2025.
      // The day of grace allows for a server whose clock or zone is ahead of UTC.
      if (month > nowMonth || (month == nowMonth && day > now.tm_mday + 1)) --year;
    } else if (when.size() == 4 && isDigits(when)) {
      year = std::stoi(when);
    } else {
      // Neither a time nor a year, so this was no date after all; a later word may still be the
      // month.
      continue;
    }
    // The name is everything after the one blank that follows the time or the year.
    std::size_t nameStart = words[m + 2].end;
    // Just one blank is skipped, so a name that itself begins with blanks keeps them.
    if (line[nameStart] != '\0') ++nameStart;
    std::string name = line + nameStart;
    if (name.empty()) return false;
    entry->type = unixType(permissions[0]);
    if (permissions[0] == 'l') {
      // A link is listed as "name -> target"; only the part before the first arrow is the name.
      const std::size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) name.resize(arrow);
    }
    entry->name = name;
    const std::string size = text(line, words[m - 1]);
    // A device gives "major, minor" in place of a size.
    const bool device = permissions[0] == 'c' || permissions[0] == 'b';
    // For a device listed with "8, 0" the word before the month is "0", which would pass for a
    // size without the device test. An unknown size is empty text, not zero.
    entry->size = !device && isDigits(size) ? size : "";
    entry->modified = stamp(year, month, day, hour, minute, 0);
    return true;
  }
  return false;
}

// "12-17-26  02:15PM  <DIR>  name" or "12-17-2026  02:15PM  1234 name"
bool readDosLine(const char* line, const std::vector<Word>& words, ListEntry* entry) {
  if (words.size() < 4) return false;
  const std::string date = text(line, words[0]);
  int month = 0;
  int day = 0;
  int year = 0;
  char tail = '\0';
  // `tail` is there to be left unread: a fourth conversion means that something follows the year,
  // and the word is no date.
  if (std::sscanf(date.c_str(), "%2d-%2d-%4d%c", &month, &day, &year, &tail) != 3) return false;
  if (date.size() != 8 && date.size() != 10) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Eight characters mean a year of two digits: 26 becomes 2026, 69 becomes 2069, and 70 becomes
  // 1970.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  std::string clock = text(line, words[1]);
  // The shortest form is "2:15PM", six characters; cutting off the half of the day then leaves the
  // four that readClock needs.
  if (clock.size() < 6) return false;
  const std::string half = clock.substr(clock.size() - 2);
  const bool pm = ::strcasecmp(half.c_str(), "PM") == 0;
  if (!pm && ::strcasecmp(half.c_str(), "AM") != 0) return false;
  clock.resize(clock.size() - 2);
  int hour = 0;
  int minute = 0;
  if (!readClock(clock, &hour, &minute) || hour < 1 || hour > 12) return false;
  // Twelve counts as zero before the half is added: 12:15AM gives hour 0, 12:15PM gives 12 and
  // 02:15PM gives 14.
  hour = hour % 12 + (pm ? 12 : 0);
  const std::string sizeWord = text(line, words[2]);
  const bool folder = sizeWord == "<DIR>";
  if (!folder && !isDigits(sizeWord)) return false;
  // The name runs from the fourth word to the end of the line: blanks inside it are kept, those
  // before it are not.
  entry->name = line + words[3].start;
  entry->type = folder ? "dir" : "file";
  entry->size = folder ? "" : sizeWord;
  entry->modified = stamp(year, month, day, hour, minute, 0);
  return true;
}

}  // namespace

// The first blank parts the facts from the name, so a name may hold blanks and semicolons. Facts
// with other keys, or with values that do not pass their test, leave their field as it was.
ListLine ftpReadMlsdLine(const char* line, ListEntry* entry) {
  *entry = ListEntry{};
  entry->raw = line;
  const char* blank = std::strchr(line, ' ');
  if (*line == '\0') return ListLine::kSkip;
  // Without a blank there is no name to find: the caller still gets an entry, with only `raw`
  // filled.
  if (blank == nullptr) return ListLine::kEntry;
  entry->name = blank + 1;
  const std::string facts(line, static_cast<std::size_t>(blank - line));
  std::size_t at = 0;
  while (at < facts.size()) {
    std::size_t end = facts.find(';', at);
    if (end == std::string::npos) end = facts.size();
    const std::string fact = facts.substr(at, end - at);
    at = end + 1;
    // The first equals sign ends the key, so "type=OS.unix=slink:/a" gives the value
    // "OS.unix=slink:/a".
    const std::size_t equals = fact.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = fact.substr(0, equals);
    const std::string value = fact.substr(equals + 1);
    if (::strcasecmp(key.c_str(), "type") == 0) {
      if (::strcasecmp(value.c_str(), "cdir") == 0 || ::strcasecmp(value.c_str(), "pdir") == 0) {
        return ListLine::kSkip;
      }
      if (::strcasecmp(value.c_str(), "file") == 0) entry->type = "file";
      if (::strcasecmp(value.c_str(), "dir") == 0) entry->type = "dir";
      // Only the first 13 characters are compared here, because a link's target may follow
      // "slink".
      if (::strncasecmp(value.c_str(), "OS.unix=slink", 13) == 0 ||
          ::strcasecmp(value.c_str(), "OS.unix=symlink") == 0) {
        entry->type = "link";
      }
    } else if (::strcasecmp(key.c_str(), "size") == 0 && isDigits(value)) {
      entry->size = value;
    } else if (::strcasecmp(key.c_str(), "modify") == 0 && value.size() >= 14 && isDigits(value.substr(0, 14))) {
      // A fraction of a second after the 14 digits is dropped: "20261217141500.123" is kept as
      // "20261217141500".
      entry->modified = value.substr(0, 14);
    }
  }
  return isDotEntry(entry->name) ? ListLine::kSkip : ListLine::kEntry;
}

ListLine ftpReadListLine(const char* line, const std::tm& now, ListEntry* entry) {
  *entry = ListEntry{};
  entry->raw = line;
  const std::vector<Word> words = wordsOf(line);
  if (words.empty()) return ListLine::kSkip;
  if (words.size() == 2 && text(line, words[0]) == "total" && isDigits(text(line, words[1]))) return ListLine::kSkip;
  // Read into an entry of its own, so a line that neither reader accepts leaves the caller's entry
  // with nothing but `raw`.
  ListEntry read;
  read.raw = entry->raw;
  // readUnixLine looks at words[0] without a test, so the return for a line without words must
  // come before this.
  if (readUnixLine(line, words, now, &read) || readDosLine(line, words, &read)) {
    if (isDotEntry(read.name)) return ListLine::kSkip;
    *entry = read;
  }
  return ListLine::kEntry;
}

// Entries are added behind those already in the vector. When memory runs out midway, the ones read
// so far stay there although the result is false.
bool ftpReadListing(int handle, bool facts, std::vector<ListEntry>* entries) {
  try {
    std::string all;
    char block[65536];
    for (off_t at = 0;;) {
      // pread takes its own offset, so the listing is read from its start wherever the handle's
      // position stands, and that position does not move.
      const ssize_t got = ::pread(handle, block, sizeof block, at);
      if (got < 0) return false;
      if (got == 0) break;
      all.append(block, static_cast<std::size_t>(got));
      at += got;
    }
    // The clock is read once, so all lines of a listing are dated against the same moment.
    const std::time_t seconds = std::time(nullptr);
    std::tm now{};
    ::gmtime_r(&seconds, &now);
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      // A last line without a line end is still read.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A NUL would end the line early: the line is kept as far as it goes.
      ListEntry entry;
      const ListLine read = facts ? ftpReadMlsdLine(line.c_str(), &entry) : ftpReadListLine(line.c_str(), now, &entry);
      if (read == ListLine::kEntry) entries->push_back(std::move(entry));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
