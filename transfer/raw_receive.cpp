// The raw receive: the local file opened without emptying it, the peer's bytes pumped in.
#include "transfer/raw_receive.h"

#include <cstring>

#include "net/connection.h"
#include "platform/result_codes.h"
#include "transfer/local_files.h"
#include "transfer/pumps.h"
#include "transfer/transfer_receipt.h"

namespace {

std::int64_t receive(const TransferArguments& args, const char* localName) {
  if (args.socket <= 0) return kBadSocket;
  if (std::strlen(localName) > kMaxLocalName) return kLocalFileOpenFailed;
  bool created = false;
  const LocalFileGuard file(openReceiveFile(localName, &created));
  if (file.handle == -1) return kLocalFileOpenFailed;
  // The file is replaced (or, with APPEND, added to) when the first byte arrives, or when
  // the peer closes without one: a failure before it leaves the file as it was.
  ReceiveFile target{file.handle, args.append};
  Connection peer = connectionOf(args.socket);
  char security[128];
  describeSecurity(peer, security, sizeof security);
  receiptTls(security);
  const std::int64_t received = finishReceiveFile(pumpReceive(connectionSource(peer), target, args.limits), target);
  return dropUnstartedFile(received, target, localName, created);
}

}  // namespace

std::int64_t receiveIntoFile(const TransferArguments& args, const char* localName) {
  return withReceipt("RAW", {args.digest, false}, [&] { return receive(args, localName); });
}
