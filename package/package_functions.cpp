// RxIpInit, RxIpDrop, RxIpVersion and RxIpConsSay: the package's own functions.
#include "package/arguments.h"
#include "package/function_table.h"
#include "platform/console.h"

TALVEXON_EXPORT APIRET RxIpInit(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  const char* outcome = "0";
  for (std::int32_t slot = 0; slot < FunctionTable.count; ++slot) {
    const char* name = FunctionTable.names[slot];
    const APIRET rc = RexxRegisterFunctionDll(name, kModuleName, name);
    // Already registered (RxIpInit itself, normally) counts as success.
    if (rc != RXFUNC_OK && rc != RXFUNC_DEFINED && rc != RXFUNC_NOTREG) outcome = "-10";
  }
  return setResult(result, outcome);
}

TALVEXON_EXPORT APIRET RxIpDrop(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  const char* outcome = "0";
  for (std::int32_t slot = 0; slot < FunctionTable.count; ++slot) {
    const APIRET rc = RexxDeregisterFunction(FunctionTable.names[slot]);
    if (rc != RXFUNC_OK && rc != RXFUNC_NOTREG) outcome = "-11";
  }
  return setResult(result, outcome);
}

TALVEXON_EXPORT APIRET RxIpVersion(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  return setResult(result, "Talvexon Version 1.0 Release 1.1");
}

TALVEXON_EXPORT APIRET RxIpConsSay(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  if (argc >= 1) cprintf("%s\r", argText(argv[0]));
  return setResult(result, "0");
}
