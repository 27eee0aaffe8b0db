// A whole FTP reply with all its lines, for the calls that hand a reply to the script
// (RxIpFtpCommand, RxIpFtpReply): the lines checked as an FTP reply and kept in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/connection.h"
#include "platform/deadline.h"

// Longest reply line the script is given; a longer one is a failure, not a line cut short.
inline constexpr std::size_t kMaxReplyLine = 255;

// Reads one whole reply within the deadline into `lines` (CR LF removed): 0, -55 (no whole
// reply in time; nothing taken), -70 (the connection closed or failed, a line longer than
// kMaxReplyLine, a first line that is no reply code, a reply longer than kMaxReplyBytes),
// -50 (out of memory). A failure notes its reason.
std::int32_t ftpReadReplyLines(Connection& control, const Deadline& deadline, std::vector<std::string>* lines);

// Sends `line` (which holds no CR, LF or NUL and fits a line) after passing over the replies
// an earlier transfer left waiting, and reads its whole reply: as ftpReadReplyLines, and -75
// when the line could not be sent.
std::int32_t ftpCommandReplyLines(Connection& control, const char* line, const Deadline& deadline,
                                  std::vector<std::string>* lines);

// The most a multi-line reply may hold in all.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;
