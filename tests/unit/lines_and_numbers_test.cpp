#include <gtest/gtest.h>

#include <string>

#include "net/line_exchange.h"
#include "package/arguments.h"
#include "test_support.h"

namespace {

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

TEST(PopGetLine, StripsLineEndsAndTakesNothingBeyondTheLineFeed) {
  LoopbackPair pair;
  pair.sendFromPeer("first\r\nsecond\n\r\r\nthird\r\r\n" + std::string(300, 'x') + "\nrest");
  char error[200];
  EXPECT_STREQ(popGetLine(pair.a, error), "first");
  EXPECT_STREQ(error, "");
  EXPECT_STREQ(popGetLine(pair.a, error), "second");
  EXPECT_STREQ(popGetLine(pair.a, error), "");
  EXPECT_STREQ(popGetLine(pair.a, error), "third");
  EXPECT_EQ(std::string(popGetLine(pair.a, error)), std::string(255, 'x'));
  ::shutdown(pair.b, SHUT_WR);
  EXPECT_STREQ(popGetLine(pair.a, error), "rest");  // what came before the close
  EXPECT_STREQ(error, "Connection reset during popGetLine");
}

TEST(PopGetLine, ReportsAReceiveError) {
  char error[200];
  EXPECT_STREQ(popGetLine(-1, error), "");
  EXPECT_EQ(std::string(error).rfind("Error ", 0), 0u);
}

TEST(PopPutLine, SendsTheFormattedLineWithALineFeed) {
  LoopbackPair pair;
  EXPECT_EQ(popPutLine(pair.a, "%s\r", "50% off"), 9);
  EXPECT_EQ(pair.peerReceivesAvailable(), "50% off\r\n");
  EXPECT_EQ(popPutLine(pair.a, "%s", std::string(254, 'y').c_str()), -1);  // does not fit: nothing sent
  EXPECT_EQ(pair.peerReceivesAvailable(), "");
}

}  // namespace
