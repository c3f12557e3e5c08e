// The settings of a locale (fixed for locale 0, the system's locale data for
// others, US defaults for an unknown one), the guard that installs them
// process-wide (the saved settings come back whatever happens), and the one
// process-wide section: while a thread holds it with another locale's
// settings installed, the helpers that read the user's settings wait on other
// threads and then see the original settings.
#include "engine/support/format_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/support/canonical_text.h"
#include "engine/support/date_helpers.h"
#include "engine/support/number_helpers.h"

namespace kt7 {
namespace {

class FormatSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveFormatSettings(saved_);
    // A known US-like start, whatever an earlier test left.
    RestoreFormatSettings(TFormatSettings{});
  }
  void TearDown() override { RestoreFormatSettings(saved_); }
  TFormatSettings saved_;
};

TEST_F(FormatSettingsTest, LocaleZeroHasFixedSettings) {
  TLocaleSettings s;
  s.DecimalSeparator = '#';
  s.ShortMonthNames[4] = "Mai";
  s.LongDayNames[3] = "Mittwoch";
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
  EXPECT_EQ(s.TimePMString, "PM");
  const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* const kLongMonths[12] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(s.ShortMonthNames[i], kShortMonths[i]);
    EXPECT_EQ(s.LongMonthNames[i], kLongMonths[i]);
  }
  const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* const kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(s.ShortDayNames[i], kShortDays[i]);
    EXPECT_EQ(s.LongDayNames[i], kLongDays[i]);
  }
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
  FormatSettings.TwoDigitYearCenturyWindow = 20;
  FormatSettings.TrueBoolStr = "Yes";
  try {
    const TLocaleFormatGuard guard(FormatSettingsSection(), 0x0407);
    EXPECT_EQ(FormatSettings.DecimalSeparator, ',');
    // What no locale says stays the user's.
    EXPECT_EQ(FormatSettings.TwoDigitYearCenturyWindow, 20);
    EXPECT_EQ(FormatSettings.TrueBoolStr, "Yes");
    TDateTime value = 0;
    ASSERT_TRUE(TryStrToDate("15.03.2001", value));
    EXPECT_EQ(DateToCanonicalText(value), "2001-03-15");
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(FormatSettings.DecimalSeparator, '.');
  EXPECT_EQ(FormatSettings.ShortDateFormat, "M/d/yyyy");
}

// Each helper gives a text of its result; the other settings must change it,
// or the case could not tell whether the waiting thread saw them.
struct HelperCase {
  const char* name;
  std::function<std::string()> run;
};

std::string ExportedDate() {
  char buffer[64] = {};
  const int32_t day = 730'559;  // 15 March 2001
  std::memcpy(buffer, &day, sizeof day);
  if (!StoredDateTimeToFormattedText(buffer, sizeof buffer, 2, "d mmmm yyyy", "hh:mm"))
    return "failed";
  return buffer;
}

TEST_F(FormatSettingsTest, HelpersOnAnotherThreadWaitForTheGuardAndSeeTheOriginalSettings) {
  const HelperCase kCases[] = {
      {"float text with a comma",
       [] {
         double value = 0;
         return TrySeparatorTextToFloat("1,5", '.', value) ? std::to_string(value)
                                                           : std::string("invalid");
       }},
      {"local date text", [] { return std::string(IsLocalDateText("15.03.2001") ? "1" : "0"); }},
      {"two-digit year of an imported date",
       [] { return DateToCanonicalText(FormattedTextToDate("1/2/99", "m/d/yy")); }},
      {"exported date text", ExportedDate},
  };
  // German settings; the holder also puts two-digit years in the current
  // century, which the guard gives back with the rest.
  TLocaleSettings other;
  GetLocaleFormatSettings(0x0407, other);

  for (const HelperCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string original = c.run();
    std::string waited;
    std::atomic<bool> done{false};
    EventHandle started = CreateManualResetEvent();
    ASSERT_NE(started, nullptr);
    std::thread thread;
    {
      const TLocaleFormatGuard guard(FormatSettingsSection(), other);
      FormatSettings.TwoDigitYearCenturyWindow = 0;
      // The holder itself may call the helpers (the section is re-entrant).
      ASSERT_NE(c.run(), original);
      thread = std::thread([&] {
        SignalEvent(started);
        waited = c.run();
        done = true;
      });
      EXPECT_EQ(WaitForEventTimeout(started, 10'000), kWaitSignalled);
      // Time for a helper that does not wait to finish, and be caught here.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(done);
    }
    thread.join();
    CloseEventHandle(started);
    EXPECT_EQ(waited, original);
  }
}

}  // namespace
}  // namespace kt7
