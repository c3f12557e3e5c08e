// Text forms of values under the program's format settings: numbers, money,
// dates and times to text and back, the boolean texts, and CP1252 text
// comparison. The dataset framework's fields build their display and edit
// texts from these; the engine's helpers parse user-typed dates with them.
//
// The settings are one global (FormatSettings) that the program may change at
// start-up; every function also takes an explicit settings object. Reading
// the global from several threads is safe as long as nobody changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string CurrencyString = "$";
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  int CurrencyFormat = 0;
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-",
  // 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)".
  int NegCurrFormat = 0;
  int CurrencyDecimals = 2;
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
  // A one- or two-digit year is put in the century that places it no earlier
  // than this many years before the current year (0: the current century).
  int TwoDigitYearCenturyWindow = 50;
  // The texts of booleans (variants, boolean fields, parameters).
  std::string TrueBoolStr = "True";
  std::string FalseBoolStr = "False";
};

// The program's settings (a US-like default).
extern TFormatSettings FormatSettings;

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// ---- Numbers to text ----
std::string IntToStr(int64_t value);
// ffGeneral with 15 significant digits ("1.5", "1E20").
std::string FloatToStr(double value, const TFormatSettings& fs = FormatSettings);
// precision: significant digits (capped at 15 for floats, 19 for currency);
// digits: decimals for ffFixed/ffNumber/ffCurrency, minimum exponent digits
// for ffGeneral/ffExponent. Halves of the last kept digit round away from zero.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs = FormatSettings);
std::string CurrToStr(Currency value, const TFormatSettings& fs = FormatSettings);
std::string CurrToStrF(Currency value, TFloatFormat format, int digits,
                       const TFormatSettings& fs = FormatSettings);
// Format strings with sections "positive;negative;zero" and the placeholders
// 0 # . , E+ E- e+ e-, quoted literals '...' and "..."; an empty format is
// FloatToStr. ',' in the format and '.' mean the settings' separators.
std::string FormatFloat(std::string_view format, double value,
                        const TFormatSettings& fs = FormatSettings);
std::string FormatCurr(std::string_view format, Currency value,
                       const TFormatSettings& fs = FormatSettings);

// ---- Text to numbers ----
// Integers: optional blanks and sign, decimal digits or $/0x hexadecimal.
bool TryStrToInt(std::string_view text, int32_t& out);
bool TryStrToInt64(std::string_view text, int64_t& out);
// Raise EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// Floats: optional blanks and sign, digits, the decimal separator, an
// exponent; no thousands separators.
bool TryStrToFloat(std::string_view text, double& out, const TFormatSettings& fs = FormatSettings);
// Raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text, const TFormatSettings& fs = FormatSettings);
// Currency is read exactly from the decimal digits (no float on the way);
// digits past the fourth decimal round half to even.
bool TryStrToCurr(std::string_view text, Currency& out, const TFormatSettings& fs = FormatSettings);
Currency StrToCurr(std::string_view text, const TFormatSettings& fs = FormatSettings);

// ---- Dates and times to text ----
// Specifiers: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz t tt am/pm a/p ampm / : and quoted literals; m right after h is minutes.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& fs = FormatSettings);
std::string DateToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);
std::string TimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);
// Short date, then the long time when the time of day is not zero.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs = FormatSettings);

// ---- Text to dates and times ----
// Dates in the order of ShortDateFormat (D, M or Y first), parts separated by
// DateSeparator; two numbers take the current year; years of one or two
// digits are windowed by TwoDigitYearCenturyWindow.
bool TryStrToDate(std::string_view text, TDateTime& out,
                  const TFormatSettings& fs = FormatSettings);
// h[:m[:s[.z]]] with an optional AM/PM marker before or after.
bool TryStrToTime(std::string_view text, TDateTime& out,
                  const TFormatSettings& fs = FormatSettings);
// A date followed by an optional time, or a time alone.
bool TryStrToDateTime(std::string_view text, TDateTime& out,
                      const TFormatSettings& fs = FormatSettings);
// Raise EConvertError "'%s' is not a valid date" / "... valid time" /
// "... valid date and time".
TDateTime StrToDate(std::string_view text, const TFormatSettings& fs = FormatSettings);
TDateTime StrToTime(std::string_view text, const TFormatSettings& fs = FormatSettings);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs = FormatSettings);

// Today, now and the time of day from the system clock (local time).
TDateTime Date();
TDateTime Now();
TDateTime Time();

// ---- Booleans ----
std::string BoolToStr(bool value, const TFormatSettings& fs = FormatSettings);
// TrueBoolStr/FalseBoolStr (any case), else a number (non-zero is true).
bool TryStrToBool(std::string_view text, bool& out, const TFormatSettings& fs = FormatSettings);

// ---- CP1252 text ----
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// Compares upper-cased bytes: <0, 0, >0.
int AnsiCompareText(std::string_view a, std::string_view b);
// Compares bytes: <0, 0, >0.
int AnsiCompareStr(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Remove blanks and control characters (codes up to 32).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

}  // namespace kt7
