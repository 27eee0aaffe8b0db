// The check against the server's checksum, and the remote size of a resumed store.
#include "ftp/ftp_verify.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ftp/ftp_commands.h"
#include "platform/result_codes.h"
#include "transfer/data_digest.h"

namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Pairs a checksum command with the algorithm its digest is in, which sets both the digest length
// looked for in the reply and the hash taken of the local file.
struct DigestCommand {
  const char* command;
  HashAlgorithm algorithm;
};

// Compares the server's digest with the local file's.
Verification compareWithLocal(const char* remote, HashAlgorithm algorithm, int localFile, const char* dataDigest) {
  char local[kHashHexRoom] = "";
  // The digest gathered while the data moved is SHA-256, so it can stand in only for HASH and
  // XSHA256; SHA-1, MD5 or an empty `dataDigest` means reading the local file again.
  if (algorithm == HashAlgorithm::kSha256 && *dataDigest != '\0') {
    std::snprintf(local, sizeof local, "%s", dataDigest);
  } else if (!hashWholeFile(localFile, algorithm, local)) {
    return Verification::kUnsupported;
  }
  // strcmp minds case: `remote` arrives in lower case from ftpDigestOf.
  return std::strcmp(local, remote) == 0 ? Verification::kMatch : Verification::kMismatch;
}

}  // namespace

Io ftpAsk(Connection& control, const char* command, const PumpLimits& limits, FtpReply* reply, char* last) {
  // The command is shown before it is sent, so when showing it runs out of time nothing has gone
  // to the server and no reply is owed.
  if (!limits.quiet && !showReplyLine(command, limits.total)) return Io::kTimedOut;
  if (const Io sent = ftpSendCommand(control, command, limits.total); sent != Io::kDone) return sent;
  *reply = ftpReadReply(control, limits.total, limits.quiet, true, last);
  if (reply->status == Io::kTimedOut) return Io::kTimedOut;
  return reply->status == Io::kDone ? Io::kDone : Io::kFailed;
}

bool ftpDigestOf(const char* line, std::size_t hexLength, char* hex) {
  // The tests run left to right and stop at the first mismatch, so a line shorter than four
  // characters is never read past its NUL.
  if (line[0] != '2' || !std::isdigit(static_cast<unsigned char>(line[1])) ||
      !std::isdigit(static_cast<unsigned char>(line[2])) || (line[3] != ' ' && line[3] != '-')) {
    return false;
  }
  for (const char* at = line + 4; *at != '\0';) {
    while (*at == ' ' || *at == '\t') ++at;
    std::size_t length = 0;
    bool allHex = true;
    while (at[length] != '\0' && at[length] != ' ' && at[length] != '\t') allHex = isHexDigit(at[length++]) && allHex;
    // Both tests are needed: in "213 SHA-256 0-49 <digest> name" the words "SHA-256" and "0-49"
    // fail on the dash, while a word such as "cafe" is all hex but too short. Trailing blanks give
    // a word of length 0, which matches no digest.
    if (allHex && length == hexLength) {
      for (std::size_t i = 0; i < length; ++i)
        hex[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(at[i])));
      hex[length] = '\0';
      return true;
    }
    at += length;
  }
  return false;
}

bool ftpSizeOf(const char* line, std::uint64_t* size) {
  if (std::strncmp(line, "213 ", 4) != 0) return false;
  const char* at = line + 4;
  while (*at == ' ') ++at;
  if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
  std::uint64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
    const auto digit = static_cast<std::uint64_t>(*at - '0');
    // Tested before multiplying, so the value cannot wrap: with 1844674407370955161 so far, a next
    // digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  while (*at == ' ') ++at;
  // Only blanks may follow the number: "213 1024 bytes" gives no size rather than 1024.
  if (*at != '\0') return false;
  *size = value;
  return true;
}

Verification ftpVerify(Connection& control, const char* serverName, int localFile, const char* dataDigest,
                       const PumpLimits& limits, const FtpFeatures* offered) {
  // The 8 extra bytes hold the longest verb with its space, "XSHA256 ".
  char command[kCommandArea + 8];
  char last[256];
  FtpReply reply{Io::kFailed, 0};
  // HASH names its algorithm; it is asked only when the server took SHA-256.
  bool hashTaken = false;
  // A null `offered` means nothing is known of the server, so each command is tried; otherwise
  // only those it listed.
  if (offered == nullptr || offered->hash) {
    const Io chosen = ftpAsk(control, "OPTS HASH SHA-256", limits, &reply, last);
    if (chosen == Io::kTimedOut) return Verification::kTimedOut;
    hashTaken = chosen == Io::kDone && !ftpReplyFailed(reply) && reply.code / 100 == 2;
  }
  const bool sha256 = offered == nullptr || offered->xsha256;
  const bool sha1 = offered == nullptr || offered->xsha1;
  const bool md5 = offered == nullptr || offered->xmd5;
  const struct {
    DigestCommand digest;
    bool ask;
  } kCommands[] = {
      {{"HASH", HashAlgorithm::kSha256}, hashTaken},
      {{"XSHA256", HashAlgorithm::kSha256}, sha256},
      {{"XSHA1", HashAlgorithm::kSha1}, sha1},
      {{"XMD5", HashAlgorithm::kMd5}, md5},
  };
  for (const auto& [each, ask] : kCommands) {
    if (!ask) continue;
    std::snprintf(command, sizeof command, "%s %s", each.command, serverName);
    const Io asked = ftpAsk(control, command, limits, &reply, last);
    if (asked == Io::kTimedOut) return Verification::kTimedOut;
    if (asked != Io::kDone) return Verification::kUnsupported;  // the control connection failed
    char remote[kHashHexRoom];
    // A refusal or a reply without a readable digest: the next command is asked.
    if (ftpReplyFailed(reply) || !ftpDigestOf(last, hashHexLength(each.algorithm), remote)) continue;
    // The first readable digest decides: a mismatch is final, and no weaker algorithm is asked
    // afterwards.
    return compareWithLocal(remote, each.algorithm, localFile, dataDigest);
  }
  return Verification::kUnsupported;
}

Io ftpRemoteSize(Connection& control, const char* serverName, const PumpLimits& limits, bool* known,
                 std::uint64_t* size) {
  *known = false;
  char command[kCommandArea + 8];
  std::snprintf(command, sizeof command, "SIZE %s", serverName);
  if (const Io sent = ftpSendCommand(control, command, limits.total); sent != Io::kDone) return sent;
  char last[256];
  const FtpReply reply = ftpReadReply(control, limits.total, limits.quiet, true, last);
  if (reply.status == Io::kTimedOut) return Io::kTimedOut;
  if (reply.status != Io::kDone) return Io::kFailed;
  *known = ftpSizeOf(last, size);
  // A refusal also ends here as kDone, with `known` false and `*size` untouched, so callers must
  // test `known` before using the size.
  return Io::kDone;
}
