// The settings of a locale (fixed for locale 0, the system's locale data for
// others, US defaults for an unknown one) and the guard that installs them
// process-wide: the saved settings come back whatever happens, and another
// thread waits for the section.
#include "engine/access/support/format_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace kt7 {
namespace {

// FormatSettings is global to the process, so each test works on its own critical section and puts
// back the settings it found.
class FormatSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    section_ = AllocCriticalSectionRecord();
    InitializeSectionLock(section_);
    saved_ = FormatSettings;
  }
  void TearDown() override {
    FormatSettings = saved_;
    // The lock is shut down before its memory is released, the reverse of SetUp.
    DeleteSectionLock(section_);
    FreeCriticalSectionRecord(section_);
  }
  CriticalSectionRecord* section_ = nullptr;
  TFormatSettings saved_;
};

TEST_F(FormatSettingsTest, LocaleZeroHasFixedSettings) {
  TLocaleSettings s;
  // A value that no expected result uses, so the check for '.' below proves that the call
  // overwrites what was there.
  s.DecimalSeparator = '#';
  GetLocaleFormatSettings(kAnsiLocale, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss AMPM");
  EXPECT_EQ(s.TimeAMString, "AM");
  // Both name arrays count from zero: index 11 is the twelfth month and day 0 is Sunday.
  EXPECT_EQ(s.ShortMonthNames[11], "Dec");
  EXPECT_EQ(s.LongDayNames[0], "Sunday");
}

TEST_F(FormatSettingsTest, OtherLocalesTakeTheSystemsDataAndDefaults) {
  TLocaleSettings us;
  GetLocaleFormatSettings(0x0409, us);
  EXPECT_EQ(us.DecimalSeparator, '.');
  EXPECT_EQ(us.DateSeparator, '/');
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.CurrencyString, "$");

  TLocaleSettings german;
  GetLocaleFormatSettings(0x0407, german);
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ThousandSeparator, '.');
  EXPECT_EQ(german.DateSeparator, '.');
  EXPECT_EQ(german.ShortDateFormat, "dd.MM.yyyy");
  // The 24-hour clock with leading zeros.
  EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(german.LongTimeFormat, "hh:mm:ss");
  // The hex escape ends at 'r', which is no hex digit, so the name holds the single byte E4
  // followed by "rz".
  EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");  // Windows-1252
  EXPECT_EQ(german.CurrencyDecimals, 2);

  // A locale the table does not know: the defaults.
  TLocaleSettings unknown;
  GetLocaleFormatSettings(0x7ABC, unknown);
  EXPECT_EQ(unknown.CurrencyString, "$");
  EXPECT_EQ(unknown.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(unknown.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(unknown.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(unknown.LongMonthNames[0], "January");
}

TEST_F(FormatSettingsTest, TheGuardInstallsAndRestoresEvenOnFailure) {
  // Known starting values that differ from the German ones, so both the change and the restoration
  // show.
  FormatSettings.DecimalSeparator = '.';
  FormatSettings.ShortDateFormat = "M/d/yyyy";
  try {
    const TLocaleFormatGuard guard(section_, 0x0407);
    EXPECT_EQ(FormatSettings.DecimalSeparator, ',');
    TDateTime value = 0;
    // Parses only with the guard's settings: the separator is a dot and the day comes first, as 15
    // cannot be a month.
    ASSERT_TRUE(TryStrToDate("15.03.2001", value));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", value), "2001-03-15");
    // Leaves the guard's scope by exception, so its destructor runs during unwinding, before the
    // handler is entered.
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(FormatSettings.DecimalSeparator, '.');
  EXPECT_EQ(FormatSettings.ShortDateFormat, "M/d/yyyy");
}

TEST_F(FormatSettingsTest, AnotherThreadWaitsForTheSection) {
  std::atomic<bool> inside{false};
  char seen = 0;
  // Declared outside the block because the join has to wait until the guard is gone. Joining
  // inside would deadlock, with the thread waiting for a section this thread still holds.
  std::thread other;
  {
    const TLocaleFormatGuard guard(section_, 0x0407);
    other = std::thread([&] {
      LockFormatSettings(section_);
      inside = true;
      seen = FormatSettings.DecimalSeparator;
      UnlockFormatSettings(section_);
    });
    // Gives the thread time to reach the lock. A late start also leaves the flag false, so a slow
    // machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(inside);
  }
  other.join();
  EXPECT_TRUE(inside);
  // The thread sees the original separator, not the German comma, so the guard must restore the
  // settings before it releases the section. Reading seen without a lock is fine after the join.
  EXPECT_EQ(seen, saved_.DecimalSeparator);
}

}  // namespace
}  // namespace kt7
