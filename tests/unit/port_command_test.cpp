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
  for (const auto& c : cases) {
    LoopbackPair pair;
    const int listener = ipListenSocket();
    ASSERT_GT(listener, 0);
    pair.sendFromPeer(c.replies);
    EXPECT_EQ(ftpPortCommand(pair.a, listener, 1), c.accepted) << c.replies;
    const int port = listeningPort(listener);
    const std::string expected =
        "PORT 127,000,000,001," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) + "\r\n";
    EXPECT_EQ(pair.peerReceivesAvailable(), expected);
    soclose(listener);
  }
}

TEST(FtpPortCommand, SendsNothingWhenAnAddressQueryFails) {
  LoopbackPair pair;
  EXPECT_EQ(ftpPortCommand(pair.a, -1, 1), 0);
  EXPECT_EQ(pair.peerReceivesAvailable(), "");
}

TEST(FtpFlushReplies, DrainsWaitingLinesAndTheRestOfAMultiLineReply) {
  LoopbackPair pair;
  pair.sendFromPeer("226-First line\r\n226-Second\r\n");
  // The drain must wait for the last line of the multi-line reply, which comes later.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pair.sendFromPeer("226 Last line\r\n");
  });
  ftpFlushReplies(pair.a);
  late.join();
  int waiting = -1;
  ::ioctl(pair.a, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0);
  pair.sendFromPeer("next\r\n");
  char error[200];
  EXPECT_STREQ(popGetLine(pair.a, error), "next");
}

TEST(FtpFlushReplies, ReadsNothingWhenNothingWaits) {
  LoopbackPair pair;
  ftpFlushReplies(pair.a);  // would block for ever if it read
  pair.sendFromPeer("x\n");
  char error[200];
  EXPECT_STREQ(popGetLine(pair.a, error), "x");
}

TEST(FtpNameAllowed, RefusesLineBreaksAndNamesTooLongForTheLine) {
  EXPECT_TRUE(ftpNameAllowed("file 100%.txt"));
  EXPECT_TRUE(ftpNameAllowed(std::string(247, 'n').c_str()));
  EXPECT_FALSE(ftpNameAllowed(std::string(248, 'n').c_str()));
  EXPECT_FALSE(ftpNameAllowed("x\r\nDELE y"));
  EXPECT_FALSE(ftpNameAllowed("x\nDELE y"));
}

}  // namespace
