#include "app/payables/amount_in_words.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(AmountInWords(16, Currency::FromInt(5)), "***Five***00/100");
  EXPECT_EQ(AmountInWords(15, Currency::FromInt(5)), "Too Long");
}

}  // namespace
}  // namespace kt7
