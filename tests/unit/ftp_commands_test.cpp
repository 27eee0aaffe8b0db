// The FTP commands, the reply drain and whole replies against a peer that plays the server.
#include "ftp/ftp_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ftp/ftp_notes.h"
#include "net/lines.h"
#include "net/listen_socket.h"
#include "net/socket_registry.h"
#include "platform/sockets.h"
#include "test_support.h"

namespace {

// Reads back the port the listener is bound to, in host byte order, so that a shift and a mask
// give its high and low byte. The address starts zeroed, so a failed query comes out as port 0.
int listeningPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(FtpPortCommand, SendsAddressAndPortAndJudgesTheReply) {
  // The digits 200 anywhere in the judged reply accept it, so the text of a reply that is to fail
  // must not contain them: the fourth case spells the number in words.
  const struct {
    std::string replies;
    Io accepted;
  } cases[] = {
      {"200 PORT command successful.\r\n", Io::kDone},
      {"226 Transfer complete.\r\n200 PORT ok\r\n", Io::kDone},  // an earlier transfer's end is passed over
      {"226-Transfer complete.\r\n226 0.1 seconds\r\n200 PORT ok\r\n", Io::kDone},  // whole
      {"226 Transfer complete.\r\n226 again, no two hundred\r\n", Io::kFailed},     // only once
      {"500 Illegal PORT command. (code 200 inside)\r\n", Io::kDone},               // a plain substring test
      {"425 Can't open data connection.\r\n", Io::kFailed},
  };
  for (const auto& c : cases) {
    LoopbackPair pair;
    const int listener = ipListenSocket();
    ASSERT_GT(listener, 0);
    // The replies are queued before the command goes out, so one thread can play both sides. It
    // also means that the command must not drain waiting lines before it sends, or the first case
    // would lose its only reply.
    pair.sendFromPeer(c.replies);
    Connection control = plainConnection(pair.a);
    EXPECT_EQ(ftpPortCommand(control, listener, true, deadlineInSeconds(5)), c.accepted) << c.replies;
    const int port = listeningPort(listener);
    // The address bytes are padded to three digits, the port bytes are not: port 50000 gives
    // 195,80, since 195 * 256 + 80 = 50000.
    const std::string expected =
        "PORT 127,000,000,001," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) + "\r\n";
    // Checked for the refused cases too: the command has gone out in full, and only once, whatever
    // the reply says.
    EXPECT_EQ(pair.peerReceivesAvailable(), expected);
    soclose(listener);
  }
}

TEST(FtpPortCommand, SendsNothingWhenAnAddressQueryFails) {
  LoopbackPair pair;
  Connection control = plainConnection(pair.a);
  // -1 names no socket, so the listener has no port to announce. The call must find that out
  // before it writes, since a half-built command could not be taken back from the server.
  EXPECT_EQ(ftpPortCommand(control, -1, true, deadlineInSeconds(5)), Io::kFailed);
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
  Connection control = plainConnection(pair.a);
  // Starts with only the opening lines of the 226 reply there. An empty socket is therefore no
  // sign of the end while a multi-line reply is open; only "226 " with a blank closes it.
  EXPECT_EQ(ftpFlushReplies(control, deadlineInSeconds(5)), Io::kDone);
  // The thread uses the pair by reference and may still be inside its send when the drain returns,
  // so it is joined before the pair is used again or destroyed.
  late.join();
  int waiting = -1;
  ::ioctl(pair.a, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0);
  // The drain must stop exactly behind the last line: a later reply is still read whole from its
  // first byte.
  pair.sendFromPeer("next\r\n");
  char* line = nullptr;
  EXPECT_EQ(readLine(control, noDeadline(), &line), Io::kDone);
  EXPECT_STREQ(line, "next");
}

TEST(FtpFlushReplies, ReadsNothingWhenNothingWaits) {
  LoopbackPair pair;
  Connection control = plainConnection(pair.a);
  EXPECT_EQ(ftpFlushReplies(control, noDeadline()), Io::kDone);  // would block for ever if it read
  // A bare line feed ends a line as CR LF does, and neither is part of the text handed back.
  pair.sendFromPeer("x\n");
  char* line = nullptr;
  EXPECT_EQ(readLine(control, noDeadline(), &line), Io::kDone);
  EXPECT_STREQ(line, "x");
}

// The open 230 reply obliges the drain to wait for a last line that never comes, so the deadline
// is its only way out.
TEST(FtpFlushReplies, AMultiLineReplyThatNeverEndsStopsAtTheDeadline) {
  LoopbackPair pair;
  pair.sendFromPeer("230-Welcome\r\n");
  Connection control = plainConnection(pair.a);
  EXPECT_EQ(ftpFlushReplies(control, deadlineInMs(300)), Io::kTimedOut);
}

// Looks at up to 512 waiting bytes without taking them, so a check does not disturb a later read.
// An empty socket (-1 without blocking) and a closed peer (0) both give an empty string.
std::string bytesWaitingOn(int socket) {
  char area[512];
  const ssize_t n = ::recv(socket, area, sizeof area, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? std::string(area, static_cast<std::size_t>(n)) : std::string();
}

TEST(FtpReadReply, ReadsAMultiLineReplyWholeAndJudgesItsCode) {
  // Lines between the first and the last need no code, and the bare code "226" closes a reply as
  // well as "226 " with text does. An unfinished reply has code 0 and counts as failed, though no
  // server refused anything.
  const struct {
    const char* waiting;
    Io status;
    int code;
    bool failed;
    const char* left;  // what stays for the next read
  } cases[] = {
      {"150 Opening\r\nnext\r\n", Io::kDone, 150, false, "next\r\n"},
      {"150-Accepted data connection\r\n150 5.0 kbytes to download\r\nnext\r\n", Io::kDone, 150, false, "next\r\n"},
      {"226-Transfer\r\n some text\r\n226\r\nnext\r\n", Io::kDone, 226, false, "next\r\n"},
      {"451 Failure writing\r\n", Io::kDone, 451, true, ""},
      {"550-No\r\n550 such file\r\n", Io::kDone, 550, true, ""},
      {"226-Part of a reply\r\n", Io::kTimedOut, 0, true, "226-Part of a reply\r\n"},
      {"226 no line feed", Io::kTimedOut, 0, true, "226 no line feed"},
  };
  for (const auto& c : cases) {
    LoopbackPair pair;
    pair.sendFromPeer(c.waiting);
    Connection control = plainConnection(pair.a);
    const FtpReply reply = ftpReadReply(control, deadlineInMs(300), true, true);
    EXPECT_EQ(reply.status, c.status) << c.waiting;
    EXPECT_EQ(reply.code, c.code) << c.waiting;
    EXPECT_EQ(ftpReplyFailed(reply), c.failed) << c.waiting;
    // Looks at the socket itself, so reading ahead into a buffer would fail here: "next" must
    // still be there after a whole reply. After a timeout the unfinished text is there too,
    // untouched, so a later read can judge the reply from its start.
    EXPECT_EQ(bytesWaitingOn(pair.a), c.left) << c.waiting;
  }
}

TEST(FtpReadReply, APeekLeavesTheWholeReplyWaiting) {
  LoopbackPair pair;
  pair.sendFromPeer("426-Connection closed\r\n426 transfer aborted\r\n");
  Connection control = plainConnection(pair.a);
  // With false as the last argument the reply is judged through to its last line but not taken,
  // where true removes it from the socket.
  const FtpReply reply = ftpReadReply(control, deadlineInSeconds(5), true, false);
  EXPECT_EQ(reply.code, 426);
  EXPECT_TRUE(ftpReplyFailed(reply));
  EXPECT_EQ(bytesWaitingOn(pair.a), "426-Connection closed\r\n426 transfer aborted\r\n");
}

TEST(FtpReadReply, AConnectionClosedInsteadOfTheReplyIsAFailure) {
  LoopbackPair pair;
  ::shutdown(pair.b, SHUT_WR);
  Connection control = plainConnection(pair.a);
  const auto start = std::chrono::steady_clock::now();
  const FtpReply reply = ftpReadReply(control, deadlineInSeconds(5), true, true);
  // The end of the stream has a status of its own, apart from a timeout. The one-second bound
  // below proves that it is reported at once and not after the five seconds allowed.
  EXPECT_EQ(reply.status, Io::kClosed);
  EXPECT_TRUE(ftpReplyFailed(reply));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(FtpNotes, ARestLineIsKeptUntilTakenOrForgottenWithTheSocket) {
  LoopbackPair pair;
  const Connection control = plainConnection(pair.a);
  char line[32];
  noteFtpCommand(pair.a, "REST 100");
  // An assertion that stops the test, because the line buffer is uninitialised until a take
  // succeeds.
  ASSERT_TRUE(takeRestartCommand(control, line, sizeof line));
  EXPECT_STREQ(line, "REST 100");
  EXPECT_FALSE(takeRestartCommand(control, line, sizeof line));  // taken once
  // What the registry forgets of a socket (RxIpClose, a socket made under the number), the
  // notes forget too, though the number still names the same socket.
  noteFtpCommand(pair.a, "REST 200");
  registryForget(pair.a);
  EXPECT_FALSE(takeRestartCommand(control, line, sizeof line));
}

TEST(FtpNotes, NeverReachedThroughALaterSocketOfTheSameNumber) {
  LoopbackPair pair;
  noteFtpCommand(pair.a, "REST 100");
  const int fresh = ::socket(AF_INET, SOCK_STREAM, 0);
  // Puts another socket under the old number without telling the registry, so the note must be
  // tied to the socket itself and not just to its number. Closing the first descriptor afterwards
  // leaves the duplicate open.
  ASSERT_EQ(::dup2(fresh, pair.a), pair.a);
  ::close(fresh);
  char line[32];
  EXPECT_FALSE(takeRestartCommand(plainConnection(pair.a), line, sizeof line));
}

TEST(FtpNameAllowed, RefusesLineBreaksAndNamesTooLongForTheLine) {
  EXPECT_TRUE(ftpNameAllowed("file 100%.txt"));
  // 247 characters is the longest name accepted, 248 the first refused.
  EXPECT_TRUE(ftpNameAllowed(std::string(247, 'n').c_str()));
  EXPECT_FALSE(ftpNameAllowed(std::string(248, 'n').c_str()));
  // A line break would end the command early and the server would read "DELE y" as a command of
  // its own; a line feed alone is enough for that.
  EXPECT_FALSE(ftpNameAllowed("x\r\nDELE y"));
  EXPECT_FALSE(ftpNameAllowed("x\nDELE y"));
}

}  // namespace
