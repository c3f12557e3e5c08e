/*
 * Checks the text AmountInWords gives for an amount: the words between asterisks, then the cents
 * as hundredths. Its first argument is the greatest length the text may have, and a refused amount
 * comes back as a message in the same string. Fixed tables cover the wording, the limits and the
 * half cents, and a sweep over small amounts compares the hundredths with a rounding worked out
 * separately.
 */
#include "app/payables/amount_in_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace kt7 {
namespace {

TEST(AmountInWordsTest, WritesUnitsTensHundredsAndScales) {
  struct {
    double amount;
    const char* text;
  } cases[] = {
      {0.07, "***Zero***07/100"},
      {5, "***Five***00/100"},
      {-5, "***Minus Five***00/100"},
      {10, "***Ten***00/100"},
      {19, "***Nineteen***00/100"},
      {21, "***Twenty One***00/100"},
      {90, "***Ninety***00/100"},
      {115, "***One Hundred Fifteen***00/100"},
      {200, "***Two Hundred***00/100"},
      {1000000, "***One Million***00/100"},
      {1001005.07, "***One Million One Thousand Five***07/100"},
      {1234.56, "***One Thousand Two Hundred Thirty Four***56/100"},
      {999999, "***Nine Hundred Ninety Nine Thousand Nine Hundred Ninety Nine***00/100"},
      {2000000, "***Two Million***00/100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AmountInWords(100, Currency::FromDouble(c.amount)), c.text) << c.amount;
}

// Raw values are ten-thousandths, so 129960 is 1299.6 cents and becomes 1300: the carry reaches
// the words, which say Thirteen and not Twelve. -49 rounds to no cents at all and loses its minus
// sign.
TEST(AmountInWordsTest, RoundsToCentsBeforeSplittingAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(AmountInWords(100, Currency::FromRaw(129960)), "***Thirteen***00/100");  // 12.996
  EXPECT_EQ(AmountInWords(100, Currency::FromRaw(129949)), "***Twelve***99/100");
  EXPECT_EQ(AmountInWords(100, Currency::FromRaw(-49)), "***Zero***00/100");  // -0.0049
  EXPECT_EQ(AmountInWords(100, Currency::FromInt(777777777)), "Too Long");
  EXPECT_EQ(AmountInWords(100, Currency::FromInt(1999999999)), "Too Long");
  EXPECT_EQ(AmountInWords(1000, Currency::FromInt(1999999999)),
            "***One Billion Nine Hundred Ninety Nine Million Nine Hundred Ninety Nine Thousand "
            "Nine Hundred Ninety Nine***00/100");
  EXPECT_EQ(AmountInWords(100, Currency::FromInt(2000000000)), "Number beyond +/- 1,999,999,999");
  EXPECT_EQ(AmountInWords(100, Currency::FromInt(-2000000000)), "Number beyond +/- 1,999,999,999");
  // The text has 3 + 4 + 3 + 6 = 16 characters, so a limit of 16 just holds it and 15 does not.
  EXPECT_EQ(AmountInWords(16, Currency::FromInt(5)), "***Five***00/100");
  EXPECT_EQ(AmountInWords(15, Currency::FromInt(5)), "Too Long");
}

// The hundredths are the amount in cents rounded half to even; the words
// follow the rounded cents.
TEST(AmountInWordsTest, HalfCentsRoundToTheEvenCent) {
  const struct {
    int64_t raw;  // ten-thousandths
    const char* text;
  } cases[] = {
      {1250, "***Zero***12/100"},  // 0.1250, as found from outside
      {1350, "***Zero***14/100"},        {1249, "***Zero***12/100"}, {1251, "***Zero***13/100"},
      {-1250, "***Minus Zero***12/100"}, {9950, "***One***00/100"},  // 0.995
      {129950, "***Thirteen***00/100"},                              // 12.995
      {129850, "***Twelve***98/100"},                                // 12.985
  };
  for (const auto& c : cases)
    EXPECT_EQ(AmountInWords(100, Currency::FromRaw(c.raw)), c.text) << c.raw;
  // Every amount from 0 to 3.0000: the hundredths are those of the cents
  // rounded half to even.
  for (int64_t raw = 0; raw <= 30000; ++raw) {
    // A raw value divided by 100.0 gives half cents exactly, as 1250 gives 12.5, and nearbyint in
    // the default rounding mode takes such a tie to the even cent, here 12.
    const auto cents = static_cast<int64_t>(std::nearbyint(static_cast<double>(raw) / 100.0));
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02d/100", static_cast<int>(cents % 100));
    const std::string text = AmountInWords(100, Currency::FromRaw(raw));
    // The last six characters are the two digits and "/100"; raw 9950 makes 100 cents, so its tail
    // is "00/100".
    ASSERT_EQ(text.substr(text.size() - 6), tail) << raw;
  }
}

}  // namespace
}  // namespace kt7
