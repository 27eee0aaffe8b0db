// A raw receive (RxIpGetFileWait): everything a connected socket delivers, plain or TLS,
// into a local file through the receive pump, with the call's receipt.
#pragma once

#include <cstdint>

#include "transfer/transfer_arguments.h"

// 0 (quiet: the byte count), or a negative result.
std::int64_t receiveIntoFile(const TransferArguments& args, const char* localName);
