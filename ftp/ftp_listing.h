// The entries of a folder listing read from the lines a server sends: MLSD facts (RFC 3659),
// the Unix "ls -l" forms and the DOS/IIS form of LIST. Pure functions, for any server's text.
#pragma once

#include <ctime>
#include <vector>

#include "transfer/list_entry.h"

enum class ListLine {
  kEntry,  // `entry` holds an entry (TYPE other and only RAW when the line could not be read)
  kSkip,   // no entry: an empty line, "total n", the folder itself or its parent
};

// A line of an MLSD reply: "type=file;size=12;modify=20261217141500; name".
ListLine ftpReadMlsdLine(const char* line, ListEntry* entry);

// A line of a LIST reply. A Unix line that gives a time instead of a year is dated in the
// year that puts it no later than a day after `now` (UTC).
ListLine ftpReadListLine(const char* line, const std::tm& now, ListEntry* entry);

// Reads the listing held in the file `handle` (from its start): MLSD lines when `facts`, else
// LIST lines, dated against the clock now. False when out of memory or the file unreadable.
bool ftpReadListing(int handle, bool facts, std::vector<ListEntry>* entries);
