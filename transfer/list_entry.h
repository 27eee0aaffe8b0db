// One entry of a server folder, whichever protocol listed it.
#pragma once

#include <string>

// One entry of a folder, as RxIpFtpList and RxIpSftpList give it.
struct ListEntry {
  std::string name;
  const char* type = "other";  // file, dir, link or other
  std::string size;            // bytes; "" when unknown
  std::string modified;        // YYYYMMDDhhmmss; "" when unknown
  std::string raw;             // the line as the server sent it
};
