// The option words as one reader takes them: any case, blanks or tabs between, unknown words
// passed over, RETRY with its count as the next word.
#include "package/option_words.h"

#include <gtest/gtest.h>

// Literal option texts go through readOptionWords, and the tests look at the fields of the result.
// A count is accepted from 0 to 10; with 11, -2 or 3x the retry stays 0. A word after RETRY that
// is no count keeps its own meaning, so "RETRY QUIET" still sets quiet. The last RETRY wins.
TEST(OptionWords, RetryTakesItsCountFromTheNextWord) {
  struct Case {
    const char* text;
    int retry;
    bool quiet;
  };
  const Case cases[] = {
      {"RETRY 3", 3, false},  {"retry\t10 quiet", 10, true}, {"QUIET Retry 1", 1, true}, {"RETRY 0 QUIET", 0, true},
      {"RETRY 11", 0, false}, {"RETRY QUIET", 0, true},      {"RETRY", 0, false},        {"RETRY 3x", 0, false},
      {"RETRY -2", 0, false}, {"RETRY 2 RETRY 5", 5, false}, {"RETRY3", 0, false},
  };
  for (const Case& c : cases) {
    const OptionWords words = readOptionWords(c.text);
    EXPECT_EQ(words.retry, c.retry) << c.text;
    EXPECT_EQ(words.quiet, c.quiet) << c.text;
  }
}

// Words must match whole: QUIETLY and PASSIVES set nothing, and the mode then stays kUnnamed,
// distinct from both choices.
TEST(OptionWords, TheLastOfPassiveAndActiveChoosesAndOthersArePassedOver) {
  EXPECT_EQ(readOptionWords("passive ACTIVE").mode, OptionWords::Mode::kActive);
  EXPECT_EQ(readOptionWords("active\tPassive").mode, OptionWords::Mode::kPassive);
  EXPECT_EQ(readOptionWords("QUIETLY PASSIVES").mode, OptionWords::Mode::kUnnamed);
  EXPECT_FALSE(readOptionWords("QUIETLY").quiet);
  const OptionWords all = readOptionWords(" tls implicit Nlst checksize temp part digest resume verify append quiet ");
  EXPECT_TRUE(all.tls && all.implicitTls && all.nameList && all.checkSize && all.temp && all.part && all.digest &&
              all.resume && all.verify && all.append && all.quiet);
}
