// The readers of the server's checksum and size replies.
#include "ftp/ftp_verify.h"

#include <gtest/gtest.h>

#include <string>

// Replies are given as literal lines to ftpDigestOf and ftpSizeOf, and the tests check the
// returned flag together with what was written through the pointer. A digest counts when the reply
// code accepts and some word has exactly the wanted number of hex digits; it comes out in lower
// case. A size needs a 213 reply holding one number and nothing after it.
TEST(FtpDigestOf, TakesTheFirstWordOfExactlyTheDigestsLength) {
  const std::string sha256(64, 'a');
  const struct {
    const char* line;
    std::size_t length;
    const char* digest;  // null: no digest read
  } cases[] = {
      {"213 SHA-256 0-49 D036EECD4917A682EA94570FB6F7A6B306494BCAA54916113072C098B8902875 a.bin", 64,
       "d036eecd4917a682ea94570fb6f7a6b306494bcaa54916113072c098b8902875"},
      {"250 15986AAA2EDB1A5148AF59D63D59E281", 32, "15986aaa2edb1a5148af59d63d59e281"},
      {"250 15986AAA2EDB1A5148AF59D63D59E28", 32, nullptr},    // one digit short
      {"250 15986AAA2EDB1A5148AF59D63D59E2811", 32, nullptr},  // one digit more
      {"250 15986AAA2EDB1A5148AF59D63D59E28g", 32, nullptr},   // not hex
      {"550 15986AAA2EDB1A5148AF59D63D59E281", 32, nullptr},   // a refusal gives none
      {"250", 32, nullptr},
      {"", 32, nullptr},
      {"2500 15986AAA2EDB1A5148AF59D63D59E281", 32, nullptr},  // no reply code
  };
  for (const auto& c : cases) {
    char hex[65] = "unchanged";
    EXPECT_EQ(ftpDigestOf(c.line, c.length, hex), c.digest != nullptr) << c.line;
    if (c.digest != nullptr) EXPECT_STREQ(hex, c.digest) << c.line;
  }
}

TEST(FtpSizeOf, ReadsOnlyA213ReplyWithANumber) {
  std::uint64_t size = 7;
  EXPECT_TRUE(ftpSizeOf("213 333333", &size));
  EXPECT_EQ(size, 333333u);
  EXPECT_TRUE(ftpSizeOf("213 0", &size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ftpSizeOf("550 No such file", &size));
  EXPECT_FALSE(ftpSizeOf("213 12a", &size));
  EXPECT_FALSE(ftpSizeOf("213 ", &size));
  // These nines run past 18446744073709551615, the largest 64-bit value, so the number is refused
  // rather than wrapped.
  EXPECT_FALSE(ftpSizeOf("213 99999999999999999999999", &size));
  EXPECT_FALSE(ftpSizeOf("213 20260101120000 name", &size));
}
