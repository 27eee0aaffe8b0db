#include "transfer/local_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int fileExists(const char* name) {
  std::FILE* probe = std::fopen(name, "re");
  if (probe == nullptr) return 0;
  std::fclose(probe);
  return 1;
}

int openReceiveFile(const char* name) {
  // Truncating in the open itself, not deleting first, keeps a file that cannot be
  // replaced. Linux has no sharing modes; other writers are not shut out.
  return ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int openSendFile(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC); }

void closeLocalFile(int handle) { ::close(handle); }
