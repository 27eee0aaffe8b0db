// RxIpInit, RxIpDrop, RxIpVersion and RxIpConsSay: the package's own functions.
#include "package/arguments.h"
#include "package/function_table.h"
#include "platform/console.h"
#include "platform/result_codes.h"

TALVEXON_EXPORT APIRET RxIpInit(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) noexcept {
  std::int32_t outcome = kSuccess;
  for (std::int32_t slot = 0; slot < FunctionTable.count; ++slot) {
    const char* name = FunctionTable.names[slot];
    const APIRET rc = RexxRegisterFunctionDll(name, kModuleName, name);
    // Already registered (RxIpInit itself, normally) counts as success.
    if (rc != RXFUNC_OK && rc != RXFUNC_DEFINED && rc != RXFUNC_NOTREG) outcome = kRegisterFailed;
  }
  return setResultNumber(result, outcome);
}

TALVEXON_EXPORT APIRET RxIpDrop(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) noexcept {
  std::int32_t outcome = kSuccess;
  for (std::int32_t slot = 0; slot < FunctionTable.count; ++slot) {
    const APIRET rc = RexxDeregisterFunction(FunctionTable.names[slot]);
    if (rc != RXFUNC_OK && rc != RXFUNC_NOTREG) outcome = kDeregisterFailed;
  }
  return setResultNumber(result, outcome);
}

TALVEXON_EXPORT APIRET RxIpVersion(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) noexcept {
  return setResult(result, "Talvexon Version 1.0 Release 1.1");
}

TALVEXON_EXPORT APIRET RxIpConsSay(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  // In a log the text is a line of its own; on a terminal the carriage return lets the
  // next text overwrite it.
  if (argc >= 1) cprintf(consoleLogForm() ? "%s\n" : "%s\r", argText(argv[0]));
  return setResultNumber(result, kSuccess);
}
