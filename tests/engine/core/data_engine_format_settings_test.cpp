// The engine's format-settings members: one lock for the process whatever
// the number of engine objects (the section the helpers take), and settings
// saved and installed through the engine come back exactly.
#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/support/format_settings.h"

namespace kt7 {
namespace {

// Compares field by field so that a failure names the setting that differs; the name arrays hold
// twelve months and seven days.
void ExpectSameSettings(const TLocaleSettings& a, const TLocaleSettings& b) {
  EXPECT_EQ(a.CurrencyString, b.CurrencyString);
  EXPECT_EQ(a.CurrencyFormat, b.CurrencyFormat);
  EXPECT_EQ(a.NegCurrFormat, b.NegCurrFormat);
  EXPECT_EQ(a.ThousandSeparator, b.ThousandSeparator);
  EXPECT_EQ(a.DecimalSeparator, b.DecimalSeparator);
  EXPECT_EQ(a.CurrencyDecimals, b.CurrencyDecimals);
  EXPECT_EQ(a.DateSeparator, b.DateSeparator);
  EXPECT_EQ(a.ShortDateFormat, b.ShortDateFormat);
  EXPECT_EQ(a.LongDateFormat, b.LongDateFormat);
  EXPECT_EQ(a.TimeSeparator, b.TimeSeparator);
  EXPECT_EQ(a.TimeAMString, b.TimeAMString);
  EXPECT_EQ(a.TimePMString, b.TimePMString);
  EXPECT_EQ(a.ShortTimeFormat, b.ShortTimeFormat);
  EXPECT_EQ(a.LongTimeFormat, b.LongTimeFormat);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(a.ShortMonthNames[i], b.ShortMonthNames[i]);
    EXPECT_EQ(a.LongMonthNames[i], b.LongMonthNames[i]);
  }
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(a.ShortDayNames[i], b.ShortDayNames[i]);
    EXPECT_EQ(a.LongDayNames[i], b.LongDayNames[i]);
  }
}

class DataEngineFormatSettingsTest : public ::testing::Test {
 protected:
  // The settings belong to the process, so each test puts back what it found, even when an
  // assertion ends it early.
  void SetUp() override { SaveFormatSettings(saved_); }
  void TearDown() override { RestoreFormatSettings(saved_); }
  TLocaleSettings saved_;
};

TEST_F(DataEngineFormatSettingsTest, EveryEngineHasTheProcessLock) {
  TDataEngine first;
  CriticalSectionRecord* const lock = first.FormatSettingsLock;
  ASSERT_NE(lock, nullptr);
  {
    // Lives only to the end of this block, so the checks after it run with one engine already
    // destroyed.
    TDataEngine second;
    EXPECT_EQ(second.FormatSettingsLock, lock);
  }
  // Freeing an engine leaves the lock usable by the others and by the helpers.
  EXPECT_EQ(FormatSettingsSection(), lock);
  // Taking and releasing the lock here shows that it outlived the second engine.
  first.LockFormatSettings();
  first.UnlockFormatSettings();
}

TEST_F(DataEngineFormatSettingsTest, SettingsRoundTripThroughTheEngine) {
  TDataEngine engine;
  TLocaleSettings german;
  engine.GetLocaleFormatSettings(0x0407, german);
  TLocaleSettings ansi;
  engine.GetLocaleFormatSettings(kAnsiLocale, ansi);
  EXPECT_EQ(ansi.ShortDateFormat, "yyyy-mm-dd");

  // The lock is held from saving to putting back, so that other threads that take it do not meet
  // the temporarily installed German settings.
  engine.LockFormatSettings();
  TLocaleSettings before;
  engine.SaveFormatSettings(before);
  engine.RestoreFormatSettings(german);
  TLocaleSettings installed;
  engine.SaveFormatSettings(installed);
  ExpectSameSettings(installed, german);
  engine.RestoreFormatSettings(before);
  engine.UnlockFormatSettings();

  // saved_ was filled in SetUp, before this engine existed, so the comparison also covers building
  // the engine and the two locale queries, which must leave the installed settings alone.
  TLocaleSettings after;
  engine.SaveFormatSettings(after);
  ExpectSameSettings(after, saved_);
}

}  // namespace
}  // namespace kt7
