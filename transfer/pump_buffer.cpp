// The block buffer of the pumps, made once per thread.
#include "transfer/pump_buffer.h"

#include <memory>
#include <new>

PumpBuffer pumpBuffer() {
  thread_local std::unique_ptr<char[]> large;
  thread_local char fallback[2048];
  if (!large) large.reset(new (std::nothrow) char[kPumpBlockSize]);
  if (large) return PumpBuffer{large.get(), kPumpBlockSize};
  return PumpBuffer{fallback, sizeof fallback};
}
