// The names of the functions RxIpInit registers.
#include "package/function_table.h"

// Lists the names that are registered and dropped in slot order; the count must match the names
// filled in, here 19.
const FunctionTableRecord FunctionTable = {
    {"RxIpConnect", "RxIpConnectWait", "RxIpConsSay", "RxIpGetStr", "RxIpGetStrWait", "RxIpPutStr", "RxIpClose",
     "RxIpInit", "RxIpDrop", "RxIpGetFileWait", "RxIpGetHostName", "RxIpGetListenSocket", "RxIpAcceptListenSocket",
     "RxIpFtpGet", "RxIpFtpSend", "RxIpFtpDir", "RxIpVersion", "RxIpErrorText", "RxIpStartTls"},
    19,
};
