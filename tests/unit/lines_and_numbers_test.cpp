// Number and address readers, and the line reader and sender over a loopback pair.
#include <gtest/gtest.h>

#include <string>

#include "net/host_connection.h"
#include "net/lines.h"
#include "package/arguments.h"
#include "test_support.h"

namespace {

// Values wrap modulo 2^32 into a signed number: 2147483648 becomes INT32_MIN, and 4294967297,
// which is 2^32 + 1, becomes 1. Reading ends at the first character that is no digit, and a sign
// must touch its digits, so "- 5" gives 0.
TEST(ReadNumber, ReadsAsAtoiWithWrapAround) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {" 42abc", 42},
      {"-5", -5},
      {"+7", 7},
      {"word", 0},
      {"", 0},
      {"\t\n 12", 12},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"4294967297", 1},
      {"-4294967295", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readNumber(c.text), c.value) << c.text;
  }
  // 10^20 - 1 modulo 2^32
  EXPECT_EQ(readNumber("99999999999999999999"), static_cast<std::int32_t>(1661992959u));
}

// A negative number means no limit, yet "-0" is a limit of zero. Fractions round up to a whole
// millisecond: 0.0001 s is a tenth of one and gives 1, while 0.000 stays 0. Numbers too large are
// cut to the longest limit, whatever their exponent. The row 4294968 guards the multiplication:
// 4294968000 ms is just above 2^32 and would shrink to 704 ms in 32 bits.
TEST(ReadSeconds, ReadsDecimalsToTheMillisecondAndNeverWraps) {
  constexpr std::int64_t kLongestMs = kLongestLimitSeconds * 1000;
  const struct {
    const char* text;
    std::int64_t ms;  // -1: no limit
  } cases[] = {
      {"0", 0},
      {"5", 5000},
      {" 1.5 ", 1500},
      {"0.25", 250},
      {".75", 750},
      {"2.", 2000},
      {"2.5E-1", 250},
      {"1e3", 1000000},
      {"0.0001", 1},  // a part of a millisecond waits that millisecond
      {"0.000", 0},
      {"12abc", 12000},  // as atoi reads: what follows the number is not read
      {"5Ex", 5000},
      {"word", 0},
      {"", 0},
      {" 0x5", 0},
      {"-1", -1},
      {"-0.5", -1},
      {"-0", 0},
      {"4294968", 4294968000},
      {"31536000", kLongestMs},
      {"31536001", kLongestMs},
      {"2147483648", kLongestMs},
      {"99999999999999999999999999", kLongestMs},
      {"3.1536E+9", kLongestMs},
      {"1E999999999999", kLongestMs},
      {"1E-999999999999", 1},
  };
  for (const auto& c : cases) {
    const TimeLimit limit = readSeconds(c.text);
    if (c.ms < 0) {
      EXPECT_TRUE(limit.unlimited) << c.text;
    } else {
      EXPECT_FALSE(limit.unlimited) << c.text;
      EXPECT_EQ(limit.ms, c.ms) << c.text;
    }
  }
}

// A number out of range is refused here where readNumber would wrap it: 4294967301 is 2^32 + 5 and
// would otherwise name socket 5. Forms such as 5.0 and 1e3 pass because their value is whole. Zero
// can stand for a refusal since "0" itself is refused.
TEST(ReadSocketNumber, OnlyWholeNumbersInRangeName) {
  const struct {
    const char* text;
    std::int32_t socket;  // 0: refused
  } cases[] = {
      {"5", 5},
      {" 7 ", 7},
      {"5.0", 5},
      {"5E0", 5},
      {"5abc", 5},
      {"+5", 5},
      {"2147483647", INT32_MAX},
      {"2000001", 2000001},
      {"1e3", 1000},
      {"0", 0},
      {"-5", 0},
      {"5.5", 0},
      {"word", 0},
      {"", 0},
      {"2147483648", 0},
      {"4294967301", 0},
      {"4294967296", 0},
      {"1E10", 0},
      {"-4294967291", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readSocketNumber(c.text), c.socket) << c.text;
  }
}

TEST(ReadLine, StripsLineEndsAndTakesNothingBeyondTheLineFeed) {
  LoopbackPair pair;
  // Every carriage return before the line feed goes, however many there are, so "\r\r\n" alone is
  // an empty line. The 300 characters exceed what a line can hold.
  pair.sendFromPeer("first\r\nsecond\n\r\r\nthird\r\r\n" + std::string(300, 'x') + "\nrest");
  Connection connection = plainConnection(pair.a);
  char* line = nullptr;
  const char* expected[] = {"first", "second", "", "third"};
  for (const char* text : expected) {
    EXPECT_EQ(readLine(connection, noDeadline(), &line), Io::kDone);
    EXPECT_STREQ(line, text);
  }
  EXPECT_EQ(readLine(connection, noDeadline(), &line), Io::kDone);
  // The line is cut to 255 characters and the other 45 are dropped up to the line feed, so the
  // next read begins at "rest".
  EXPECT_EQ(std::string(line), std::string(255, 'x'));
  ::shutdown(pair.b, SHUT_WR);
  EXPECT_EQ(readLine(connection, noDeadline(), &line), Io::kClosed);
  EXPECT_STREQ(line, "rest");  // what came before the close
}

TEST(ReadLine, ReportsAReceiveError) {
  Connection connection = plainConnection(-1);
  char* line = nullptr;
  EXPECT_EQ(readLine(connection, noDeadline(), &line), Io::kFailed);
  // Even after a failure the pointer leads to an empty string, not to null.
  EXPECT_STREQ(line, "");
}

TEST(SendLine, SendsTheTextWithCarriageReturnAndLineFeed) {
  LoopbackPair pair;
  Connection connection = plainConnection(pair.a);
  // The percent sign shows that the text is sent as it stands and is not taken as a format.
  EXPECT_EQ(sendLine(connection, "50% off", noDeadline()), Io::kDone);
  EXPECT_EQ(pair.peerReceivesAvailable(), "50% off\r\n");
  // With its carriage return and line feed this line would be 255 bytes; it is refused whole, and
  // the check below shows that no part of it went out.
  EXPECT_EQ(sendLine(connection, std::string(253, 'y').c_str(), noDeadline()), Io::kFailed);  // does not fit
  EXPECT_EQ(pair.peerReceivesAvailable(), "");
}

TEST(ReadLine, ALineNotCompleteAtTheDeadlineStaysUnread) {
  LoopbackPair pair;
  Connection connection = plainConnection(pair.a);
  pair.sendFromPeer("abc");
  char* line = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readLine(connection, deadlineInMs(300), &line), Io::kTimedOut);
  // The bound lies 10 ms under the deadline, which leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  // The rest of the line arrives while the second read is under way, so that read has to go on
  // past the "abc" it finds at first. The thread uses the pair by reference and must be joined
  // before the pair goes.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pair.sendFromPeer("def\r\nnext");
  });
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line), Io::kDone);
  late.join();
  EXPECT_STREQ(line, "abcdef");
  ::shutdown(pair.b, SHUT_WR);
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line), Io::kClosed);
}

TEST(ReadLine, ALineLongerThanItsPeekIsTakenAndCut) {
  LoopbackPair pair;
  Connection connection = plainConnection(pair.a);
  // The peer sends on its own thread because a send of this size may block until the reader makes
  // room.
  std::thread peer([&] { pair.sendFromPeer(std::string(20000, 'z') + "\r\nafter\n"); });
  char* line = nullptr;
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line), Io::kDone);
  // The first 255 characters are kept and the other 19745 are dropped through the line feed;
  // "after" then comes out as a line of its own.
  EXPECT_EQ(std::string(line), std::string(255, 'z'));
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line), Io::kDone);
  EXPECT_STREQ(line, "after");
  peer.join();
}

// The text lies in storage that readLine supplies, so two threads sharing it would see each
// other's lines. Each line therefore carries its thread and its number.
TEST(ReadLine, TwoThreadsReadingLinesKeepTheirOwn) {
  constexpr int kLines = 20000;
  LoopbackPair pairs[2];
  // Each reader touches only its own counter, and the counters are read after the joins, so they
  // need no lock.
  int wrong[2] = {0, 0};
  // Slots 0 and 1 hold the writing peers, slots 2 and 3 the readers; pair t belongs to threads t
  // and 2 + t.
  std::thread threads[4];
  for (int t = 0; t < 2; ++t) {
    // Each peer writes its own lines; each reader checks every line it is handed.
    threads[t] = std::thread([&, t] {
      std::string all;
      for (int i = 0; i < kLines; ++i)
        all += "thread" + std::to_string(t) + std::string(1, '\0') + std::to_string(i) + "\r\n";
      pairs[t].sendFromPeer(all);
    });
    threads[2 + t] = std::thread([&, t] {
      Connection connection = plainConnection(pairs[t].a);
      for (int i = 0; i < kLines; ++i) {
        char* line = nullptr;
        std::size_t length = 0;
        // The NUL inside the line makes the length necessary: compared as a C string, "thread0"
        // would match whatever number followed.
        const std::string expected = "thread" + std::to_string(t) + std::string(1, '\0') + std::to_string(i);
        if (readLine(connection, deadlineInSeconds(30), &line, &length) != Io::kDone ||
            std::string(line, length) != expected) {
          // A reader reports its first wrong line only and counts the others, so that one fault
          // does not print thousands of messages.
          if (wrong[t]++ == 0) ADD_FAILURE() << "line " << i << ": " << std::string(line, length).size();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST(ReadLine, ANulIsPartOfTheLine) {
  LoopbackPair pair;
  Connection connection = plainConnection(pair.a);
  // The explicit sizes, 10 here and 8 in the check, are needed because a string made from the bare
  // literal would end at the NUL.
  pair.sendFromPeer(std::string("ECHO a\0b\r\n", 10));
  char* line = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line, &length), Io::kDone);
  EXPECT_EQ(std::string(line, length), std::string("ECHO a\0b", 8));
}

TEST(ReadLine, ALongLineIsHandedBackWithoutWaitingForItsEnd) {
  LoopbackPair pair;
  Connection connection = plainConnection(pair.a);
  pair.sendFromPeer(std::string(10000, 'q'));
  char* line = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line), Io::kDone);
  // No line feed was sent, so a read that waited for one would use up its 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(std::string(line), std::string(255, 'q'));
  pair.sendFromPeer("qqq\r\nnext\r\n");  // the rest of the long line, then the next
  // The reader has to remember that it is still inside the long line: "qqq" is dropped as its tail
  // instead of being returned as a line.
  EXPECT_EQ(readLine(connection, deadlineInSeconds(5), &line), Io::kDone);
  EXPECT_STREQ(line, "next");
}

TEST(DottedAddress, EveryPartIsDecimalAndThereAreExactlyFour) {
  const struct {
    const char* text;
    const char* address;  // null: not an address
  } cases[] = {
      {"127.000.000.010", "127.0.0.10"},
      {"0127.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"127.0.0.256", nullptr},
      {"127.1", nullptr},
      {"2130706433", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..2.3", nullptr},
      {"1.2.3.", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    in_addr address{};
    EXPECT_EQ(parseDottedAddress(c.text, &address), c.address != nullptr) << c.text;
    // inet_ntoa writes to a buffer that its next call reuses, so the text is compared at once.
    if (c.address != nullptr) EXPECT_STREQ(inet_ntoa(address), c.address) << c.text;
  }
}

}  // namespace
