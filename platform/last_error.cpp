// The thread's last failure reason.
#include "platform/last_error.h"

#include <cstdio>
#include <cstring>

namespace {

thread_local char reason[256];
thread_local bool noted = false;

void keep(const char* text) { std::snprintf(reason, sizeof reason, "%s", text); }

}  // namespace

void noteLastError(const char* text) {
  keep(text);
  noted = true;
}

void noteSystemError(int error) {
  char text[128];
  // The GNU strerror_r gives its text, which may not be the buffer.
  noteLastError(::strerror_r(error, text, sizeof text));
}

bool lastErrorNoted() { return noted; }

void settleLastError(bool failed, const char* fallback) {
  if (!failed) {
    reason[0] = '\0';
  } else if (!noted) {
    keep(fallback);
  }
  noted = false;
}

const char* lastErrorText() { return reason; }
