// PORT and the reply drain against a peer that plays the server.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/line_exchange.h"
#include "net/listen_socket.h"
#include "platform/sockets.h"
#include "test_support.h"
#include "transfer/ftp_control.h"

namespace {

// Runs the PORT command, the reply drain and the reply reader directly on a socket handle, with
// the test as the server at the other end of a loopback pair. Replies are queued first, the
// function is called, and then its result, the bytes it sent and the bytes it left are compared.
// What is left matters because a stray line would be taken for the answer to the next command.
// Outcomes here are 1 or 0 for PORT, a bool for the drain and a ReplyStatus for the reader.
int listeningPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(FtpPortCommand, SendsAddressAndPortAndJudgesTheReply) {
  const struct {
    std::string replies;
    int accepted;
  } cases[] = {
      {"200 PORT command successful.\r\n", 1},
      {"226 Transfer complete.\r\n200 PORT ok\r\n", 1},                // an earlier transfer's end is passed over
      {"226 Transfer complete.\r\n226 again, no two hundred\r\n", 0},  // only once
      {"500 Illegal PORT command. (code 200 inside)\r\n", 1},          // a plain substring test
      {"425 Can't open data connection.\r\n", 0},
  };
  // In the third case the first 226 is passed over as the end of an earlier transfer. The second
  // one is then judged as the answer to PORT, and with no 200 in it the result is 0.
  for (const auto& c : cases) {
    LoopbackPair pair;
    const int listener = ipListenSocket();
    ASSERT_GT(listener, 0);
    // The reply is queued before the command goes out, so one thread can play both sides.
    pair.sendFromPeer(c.replies);
    EXPECT_EQ(ftpPortCommand(pair.a, listener, true, deadlineInSeconds(5)), c.accepted) << c.replies;
    const int port = listeningPort(listener);
    // The listener's port is split into two bytes: 40001 would be sent as 156,65, since 156 * 256
    // + 65 = 40001.
    const std::string expected =
        "PORT 127,000,000,001," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) + "\r\n";
    EXPECT_EQ(pair.peerReceivesAvailable(), expected);
    soclose(listener);
  }
}

TEST(FtpPortCommand, SendsNothingWhenAnAddressQueryFails) {
  LoopbackPair pair;
  // No address can be had from handle -1, so the call must give up before it writes to the control
  // connection.
  EXPECT_EQ(ftpPortCommand(pair.a, -1, true, deadlineInSeconds(5)), 0);
  EXPECT_EQ(pair.peerReceivesAvailable(), "");
}

TEST(FtpFlushReplies, DrainsWaitingLinesAndTheRestOfAMultiLineReply) {
  LoopbackPair pair;
  pair.sendFromPeer("226-First line\r\n226-Second\r\n");
  // The drain must wait for the last line of the multi-line reply, which comes later.
  std::thread late([&] {
    // The pause lets the drain take up the two queued lines first, so that it has to wait with the
    // reply half read. The deadline of 5 seconds leaves ample time for the last line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pair.sendFromPeer("226 Last line\r\n");
  });
  EXPECT_TRUE(ftpFlushReplies(pair.a, deadlineInSeconds(5)));
  late.join();
  int waiting = -1;
  ::ioctl(pair.a, FIONREAD, &waiting);
  // Zero unread bytes show that the drain took the late line as well.
  EXPECT_EQ(waiting, 0);
  pair.sendFromPeer("next\r\n");
  char error[200];
  // The next line must come back whole, neither preceded by remains of the reply nor partly eaten
  // by the drain.
  EXPECT_STREQ(popGetLine(pair.a, error), "next");
}

TEST(FtpFlushReplies, ReadsNothingWhenNothingWaits) {
  LoopbackPair pair;
  EXPECT_TRUE(ftpFlushReplies(pair.a, noDeadline()));  // would block for ever if it read
  pair.sendFromPeer("x\n");
  char error[200];
  EXPECT_STREQ(popGetLine(pair.a, error), "x");
}

TEST(FtpFlushReplies, AMultiLineReplyThatNeverEndsStopsAtTheDeadline) {
  LoopbackPair pair;
  pair.sendFromPeer("230-Welcome\r\n");
  // The last line of the reply never comes, so the drain reports false once 300 ms are over.
  EXPECT_FALSE(ftpFlushReplies(pair.a, deadlineInMs(300)));
}

std::string waitingBytes(int socket) {
  char area[512];
  // Peeks without waiting, so looking at the remains neither consumes them nor blocks when there
  // are none.
  const ssize_t n = ::recv(socket, area, sizeof area, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? std::string(area, static_cast<std::size_t>(n)) : std::string();
}

TEST(FtpReadReply, ReadsAMultiLineReplyWholeAndJudgesItsCode) {
  const struct {
    const char* waiting;
    ReplyStatus status;
    int code;
    bool failed;
    const char* left;  // what stays for the next read
  } cases[] = {
      {"150 Opening\r\nnext\r\n", ReplyStatus::kRead, 150, false, "next\r\n"},
      {"150-Accepted data connection\r\n150 5.0 kbytes to download\r\nnext\r\n", ReplyStatus::kRead, 150, false,
       "next\r\n"},
      {"226-Transfer\r\n some text\r\n226\r\nnext\r\n", ReplyStatus::kRead, 226, false, "next\r\n"},
      {"451 Failure writing\r\n", ReplyStatus::kRead, 451, true, ""},
      {"550-No\r\n550 such file\r\n", ReplyStatus::kRead, 550, true, ""},
      {"226-Part of a reply\r\n", ReplyStatus::kTimedOut, 0, true, "226-Part of a reply\r\n"},
      {"226 no line feed", ReplyStatus::kTimedOut, 0, true, "226 no line feed"},
  };
  // A reply ends at the line with its own code and no hyphen, so "next" must stay unread after it.
  // An unfinished reply is not consumed at all: "226 no line feed" is still there in full after
  // the timeout.
  for (const auto& c : cases) {
    LoopbackPair pair;
    pair.sendFromPeer(c.waiting);
    // The 300 ms are used up only by the two unfinished replies; the others are complete before
    // the call.
    const FtpReply reply = ftpReadReply(pair.a, deadlineInMs(300), true, true);
    EXPECT_EQ(reply.status, c.status) << c.waiting;
    EXPECT_EQ(reply.code, c.code) << c.waiting;
    EXPECT_EQ(ftpReplyFailed(reply), c.failed) << c.waiting;
    EXPECT_EQ(waitingBytes(pair.a), c.left) << c.waiting;
  }
}

TEST(FtpReadReply, APeekLeavesTheWholeReplyWaiting) {
  LoopbackPair pair;
  pair.sendFromPeer("426-Connection closed\r\n426 transfer aborted\r\n");
  // With false as the last argument the reply is only looked at. Its code is still read as 426 and
  // counts as a failure.
  const FtpReply reply = ftpReadReply(pair.a, deadlineInSeconds(5), true, false);
  EXPECT_EQ(reply.code, 426);
  EXPECT_TRUE(ftpReplyFailed(reply));
  EXPECT_EQ(waitingBytes(pair.a), "426-Connection closed\r\n426 transfer aborted\r\n");
}

TEST(FtpReadReply, AConnectionClosedInsteadOfTheReplyIsAFailure) {
  // Nothing is sent before the peer shuts its sending side, so the reader meets the end of the
  // stream in place of a reply.
  LoopbackPair pair;
  ::shutdown(pair.b, SHUT_WR);
  const auto start = std::chrono::steady_clock::now();
  const FtpReply reply = ftpReadReply(pair.a, deadlineInSeconds(5), true, true);
  EXPECT_EQ(reply.status, ReplyStatus::kClosed);
  EXPECT_TRUE(ftpReplyFailed(reply));
  // Well under the 5 second deadline, which shows that the close itself ended the read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// 247 characters are the most that pass. A lone line feed is refused as well as the pair, since
// either could split the name into two command lines.
TEST(FtpNameAllowed, RefusesLineBreaksAndNamesTooLongForTheLine) {
  EXPECT_TRUE(ftpNameAllowed("file 100%.txt"));
  EXPECT_TRUE(ftpNameAllowed(std::string(247, 'n').c_str()));
  EXPECT_FALSE(ftpNameAllowed(std::string(248, 'n').c_str()));
  EXPECT_FALSE(ftpNameAllowed("x\r\nDELE y"));
  EXPECT_FALSE(ftpNameAllowed("x\nDELE y"));
}

}  // namespace
