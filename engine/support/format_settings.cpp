// The format-settings guard and the settings of a locale. Locale data other
// than locale 0 comes from ICU (the system's locale data here), converted to
// Windows-1252; a date or time pattern is reduced to the order of its parts,
// its separator, the clock and the leading zero of the hours, which is all
// the parsers need.
//
// Must never: leave the process-wide settings changed after a guard ends.
#include "engine/support/format_settings.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <new>
#include <string>

#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

// The text in Windows-1252; false when empty or not representable.
bool ToCp1252(const icu::UnicodeString& text, std::string& out) {
  if (text.isEmpty()) return false;
  std::string utf8;
  text.toUTF8String(utf8);
  std::string converted;
  if (!Utf8ToCp1252(utf8, converted)) return false;
  out = std::move(converted);
  return true;
}

// A separator of one Windows-1252 character; the narrow and the wide
// no-break spaces both become the no-break space.
bool ToSeparator(const icu::UnicodeString& text, char& out) {
  if (text.length() != 1) return false;
  const char16_t c = text.charAt(0);
  if (c == 0x202F) {
    out = static_cast<char>(0xA0);
    return true;
  }
  return UnicodeToCp1252(c, &out);
}

icu::UnicodeString Pattern(const icu::DateFormat* format) {
  icu::UnicodeString pattern;
  const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
  if (simple != nullptr) simple->toPattern(pattern);
  return pattern;
}

// An ICU date pattern in the program's specifiers: year runs become "yyyy",
// weekday runs "ddd" or "dddd"; quoted literals stay. Empty when the pattern
// holds a character Windows-1252 lacks.
std::string DatePattern(const icu::UnicodeString& pattern) {
  std::string out;
  for (int32_t i = 0; i < pattern.length();) {
    const char16_t c = pattern.charAt(i);
    int32_t run = 1;
    while (i + run < pattern.length() && pattern.charAt(i + run) == c) ++run;
    if (c == u'y') {
      out += "yyyy";
    } else if (c == u'E' || c == u'c') {
      out += run >= 4 ? "dddd" : "ddd";
    } else if (c == u'M' || c == u'L') {
      out.append(static_cast<size_t>(std::min(run, 4)), 'M');
    } else if (c == u'd') {
      out.append(static_cast<size_t>(std::min(run, 2)), 'd');
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      // Eras, quarters and the like: nothing the parsers read.
    } else {
      char byte = 0;
      if (!UnicodeToCp1252(c, &byte)) return {};
      out.append(static_cast<size_t>(run), byte);
    }
    i += run;
  }
  return out;
}

// The first separator between the parts of a short date pattern.
bool DateSeparatorOf(const icu::UnicodeString& pattern, char& out) {
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\'') continue;
    if (c == u' ' && i + 1 < pattern.length()) continue;
    return UnicodeToCp1252(c, &out);
  }
  return false;
}

void EnglishDefaults(TLocaleSettings& s) {
  s = TLocaleSettings{};
  s.CurrencyString = "$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
}

void FromIcu(const char* icu_name, TLocaleSettings& s) {
  const icu::Locale locale(icu_name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    ToSeparator(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol),
                s.DecimalSeparator);
    ToSeparator(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol),
                s.ThousandSeparator);
    ToCp1252(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol), s.CurrencyString);
  }
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> money(
      icu::NumberFormat::createCurrencyInstance(locale, status));
  if (U_SUCCESS(status) && money != nullptr) {
    s.CurrencyDecimals = money->getMinimumFractionDigits();
  }

  std::unique_ptr<icu::DateFormat> short_date(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  const icu::UnicodeString date_pattern = Pattern(short_date.get());
  const std::string short_format = DatePattern(date_pattern);
  if (!short_format.empty()) {
    s.ShortDateFormat = short_format;
    DateSeparatorOf(date_pattern, s.DateSeparator);
  }
  std::unique_ptr<icu::DateFormat> long_date(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  const std::string long_format = DatePattern(Pattern(long_date.get()));
  if (!long_format.empty()) s.LongDateFormat = long_format;

  std::unique_ptr<icu::DateFormat> time(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  const icu::UnicodeString time_pattern = Pattern(time.get());
  if (!time_pattern.isEmpty()) {
    const bool clock24 = time_pattern.indexOf(u'H') >= 0 || time_pattern.indexOf(u'k') >= 0;
    const bool leading = time_pattern.indexOf(u"HH") >= 0 || time_pattern.indexOf(u"hh") >= 0 ||
                         time_pattern.indexOf(u"kk") >= 0 || time_pattern.indexOf(u"KK") >= 0;
    const int32_t minutes = time_pattern.indexOf(u'm');
    if (minutes > 0) {
      char separator = 0;
      if (UnicodeToCp1252(time_pattern.charAt(minutes - 1), &separator) &&
          !((separator >= 'a' && separator <= 'z') || (separator >= 'A' && separator <= 'Z'))) {
        s.TimeSeparator = separator;
      }
    }
    const std::string hours = leading ? "hh" : "h";
    const std::string sep(1, s.TimeSeparator);
    const std::string suffix = clock24 ? "" : " AMPM";
    s.ShortTimeFormat = hours + sep + "mm" + suffix;
    s.LongTimeFormat = hours + sep + "mm" + sep + "ss" + suffix;
  }

  status = U_ZERO_ERROR;
  const icu::DateFormatSymbols names(locale, status);
  if (U_FAILURE(status)) return;
  int32_t count = 0;
  const icu::UnicodeString* am_pm = names.getAmPmStrings(count);
  if (count >= 2) {
    ToCp1252(am_pm[0], s.TimeAMString);
    ToCp1252(am_pm[1], s.TimePMString);
  }
  const icu::UnicodeString* months = names.getShortMonths(count);
  for (int32_t i = 0; i < 12 && i < count; ++i) ToCp1252(months[i], s.ShortMonthNames[i]);
  months = names.getMonths(count);
  for (int32_t i = 0; i < 12 && i < count; ++i) ToCp1252(months[i], s.LongMonthNames[i]);
  // Weekdays are numbered from 1 (Sunday).
  const icu::UnicodeString* days = names.getShortWeekdays(count);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) ToCp1252(days[i + 1], s.ShortDayNames[i]);
  days = names.getWeekdays(count);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) ToCp1252(days[i + 1], s.LongDayNames[i]);
}

}  // namespace

CriticalSectionRecord* FormatSettingsSection() {
  static CriticalSectionRecord* const section = [] {
    CriticalSectionRecord* record = AllocCriticalSectionRecord();
    if (record == nullptr) throw std::bad_alloc();
    InitializeSectionLock(record);
    return record;
  }();
  return section;
}

void LockFormatSettings(CriticalSectionRecord* section) {
  EnterSectionLock(section);
}

void UnlockFormatSettings(CriticalSectionRecord* section) {
  LeaveSectionLock(section);
}

void SaveFormatSettings(TLocaleSettings& settings) {
  const SectionLockGuard lock(FormatSettingsSection());
  settings = FormatSettings;
}

void RestoreFormatSettings(const TLocaleSettings& settings) {
  const SectionLockGuard lock(FormatSettingsSection());
  FormatSettings = settings;
}

void GetLocaleFormatSettings(LocaleID locale, TLocaleSettings& settings) {
  EnglishDefaults(settings);
  if (locale == kAnsiLocale) {
    settings.CurrencyString.clear();
    settings.DateSeparator = '-';
    settings.ShortDateFormat = "yyyy-mm-dd";
    settings.LongDateFormat = "dddd, mmmm dd, yyyy";
    settings.ShortTimeFormat = "hh:mm AMPM";
    settings.LongTimeFormat = "hh:mm:ss AMPM";
    return;
  }
  const LocaleInfo* info = FindLocaleInfo(locale);
  if (info != nullptr && info->icu_name != nullptr && info->icu_name[0] != 0) {
    FromIcu(info->icu_name, settings);
  }
}

namespace {
TLocaleSettings SettingsOf(LocaleID locale) {
  TLocaleSettings settings;
  GetLocaleFormatSettings(locale, settings);
  return settings;
}
}  // namespace

TLocaleFormatGuard::TLocaleFormatGuard(CriticalSectionRecord* section, LocaleID locale)
    : TLocaleFormatGuard(section, SettingsOf(locale)) {}

TLocaleFormatGuard::TLocaleFormatGuard(CriticalSectionRecord* section,
                                       const TLocaleSettings& settings)
    : section_(section) {
  LockFormatSettings(section_);
  SaveFormatSettings(saved_);
  // Only the locale's items change; the user's two-digit-year window and
  // boolean texts are no part of a locale and stay.
  TLocaleSettings installed = settings;
  installed.TwoDigitYearCenturyWindow = saved_.TwoDigitYearCenturyWindow;
  installed.TrueBoolStr = saved_.TrueBoolStr;
  installed.FalseBoolStr = saved_.FalseBoolStr;
  RestoreFormatSettings(installed);
}

TLocaleFormatGuard::~TLocaleFormatGuard() {
  RestoreFormatSettings(saved_);
  UnlockFormatSettings(section_);
}

}  // namespace kt7
