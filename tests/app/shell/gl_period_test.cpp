/*
 * Tests the check of a GL period against the fiscal year and two ranges, and the conversion of an
 * amount at an exchange rate. CheckGLPeriod returns the first fault it meets together with its
 * text. A period outside the allowed range is refused, while one outside just the expected range
 * is not, and ConfirmGLPeriodWarning puts such a warning to the user.
 */
#include "app/shell/gl_period.h"

#include <gtest/gtest.h>

#include "app/shell/currency_convert.h"
#include "platform/core/dialogs.h"

namespace kt7 {
namespace {

TEST(GLPeriodTest, ChecksRunInOrderWithTheWindowsTexts) {
  const TGLPeriodTexts texts = StandardGLPeriodTexts();
  TGLPeriodWindows w;
  w.FiscalYear = 2026;
  w.AllowedFrom = PeriodKey(2026, 1);
  w.AllowedTo = PeriodKey(2026, 6);
  w.ExpectedFrom = PeriodKey(2026, 1);
  w.ExpectedTo = PeriodKey(2026, 3);
  struct Case {
    int fiscal, year, period, allowed_to;
    TGLPeriodFault fault;
  };
  // The rows fix the order of the checks. Period 2026/7 is past both the allowed end of 6 and the
  // expected end of 3, and reports NotAllowed; 2026/5 is past the expected end alone.
  const Case cases[] = {
      {0, 2026, 3, 0, TGLPeriodFault::FiscalYearUndefined},
      {2026, 2025, 3, 0, TGLPeriodFault::PriorYear},
      {2026, 2026, 7, PeriodKey(2026, 6), TGLPeriodFault::NotAllowed},
      {2026, 2027, 1, PeriodKey(2026, 6), TGLPeriodFault::NotAllowed},
      {2026, 2027, 1, 0, TGLPeriodFault::NotExpected},  // an end of 0 leaves it open
      {2026, 2026, 5, PeriodKey(2026, 6), TGLPeriodFault::NotExpected},
      {2026, 2026, 3, PeriodKey(2026, 6), TGLPeriodFault::None},
  };
  for (const Case& c : cases) {
    // The last row leaves the fiscal year at 2026 and the allowed end at 2026/6, which the checks
    // after the loop rely on.
    w.FiscalYear = c.fiscal;
    w.AllowedTo = c.allowed_to;
    EXPECT_EQ(CheckGLPeriod(w, c.year, c.period, texts).Fault, c.fault)
        << c.fiscal << " " << c.year << "/" << c.period;
  }
  // The allowed start always applies, also below the expected range.
  w.AllowedFrom = PeriodKey(2026, 2);
  // Period 1 lies in the expected range of 1 to 3 but before the allowed start of 2, so the
  // allowed range decides.
  EXPECT_EQ(CheckGLPeriod(w, 2026, 1, texts).Fault, TGLPeriodFault::NotAllowed);

  w.FiscalYear = 0;
  EXPECT_EQ(CheckGLPeriod(w, 2026, 3, texts).Message,
            "Current fiscal year is not yet defined...\rSee \"Your Company\"");
  w.FiscalYear = 2026;
  EXPECT_EQ(CheckGLPeriod(w, 2025, 3, texts).Message,
            "GL Period is prior to current fiscal year \ras defined by \"Your Company\"");
  EXPECT_EQ(CheckGLPeriod(w, 2026, 7, texts).Message,
            "GL Period is not within allowed range \ras defined by \"Your Company\"");
  EXPECT_EQ(CheckGLPeriod(w, 2026, 5, texts).Message,
            "GL Period is not within expected range \ras defined by \"Your Company\".");
  EXPECT_FALSE(CheckGLPeriod(w, 2026, 5, texts).Refused());
  EXPECT_TRUE(CheckGLPeriod(w, 2026, 7, texts).Refused());
}

TEST(GLPeriodTest, PresenceTestsOnlyWithTheirTexts) {
  TGLPeriodWindows w;
  w.FiscalYear = 2026;
  TGLPeriodTexts texts = StandardGLPeriodTexts();
  // With the standard texts a missing year is no fault; setting the two texts below turns the
  // presence tests on.
  EXPECT_EQ(CheckGLPeriod(w, std::nullopt, 3, texts).Fault, TGLPeriodFault::None);
  texts.YearMissing = "Field 'Year of Period' must have a value";
  texts.PeriodMissing = "Field 'Period' must have a value";
  EXPECT_EQ(CheckGLPeriod(w, std::nullopt, 3, texts).Message, texts.YearMissing);
  EXPECT_EQ(CheckGLPeriod(w, 2026, std::nullopt, texts).Message, texts.PeriodMissing);
  // The fiscal year comes first, the prior year before the period presence.
  EXPECT_EQ(CheckGLPeriod(w, 2025, std::nullopt, texts).Fault, TGLPeriodFault::PriorYear);
}

TEST(GLPeriodTest, WarningAsksWithOkAndCancelCancelTheDefault) {
  ScriptedDialogs dialogs;
  // Just one answer is scripted, so the second call falls back to Cancel and returns false.
  dialogs.AnswerMessage(mrOk);
  EXPECT_TRUE(ConfirmGLPeriodWarning("w"));
  EXPECT_FALSE(ConfirmGLPeriodWarning("w"));  // unscripted: the default button
  ASSERT_EQ(dialogs.Messages().size(), 2u);
  EXPECT_EQ(dialogs.Messages()[0].caption, "Warning");
  EXPECT_EQ(dialogs.Messages()[0].buttons, mbOKCancel);
  EXPECT_EQ(dialogs.Messages()[0].default_button, mbCancel);
  EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtWarning);
}

TEST(ConvertToDomesticTest, RatesOfZeroAndOneLeaveTheAmountElseRoundToCents) {
  struct Case {
    double amount, rate, expected;
  };
  // Rates 0 and 1 keep all four decimals; other rates round to cents, halves away from zero. 10.01
  // x 0.5 = 5.005 gives 5.01, and the negative amount gives -5.01, not -5.00.
  const Case cases[] = {
      {123.4567, 0, 123.4567},     {123.4567, 1, 123.4567}, {100, 1.2345, 123.45},
      {10.01, 0.5, 5.01},          {-10.01, 0.5, -5.01},    {0.01, 1.5, 0.02},
      {1000000, 1.33333, 1333330},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertToDomestic(Currency::FromDouble(c.amount), c.rate),
              Currency::FromDouble(c.expected))
        << c.amount << " x " << c.rate;
}

}  // namespace
}  // namespace kt7
