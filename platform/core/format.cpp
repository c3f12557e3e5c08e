// Text forms of values. Numbers go through one decimal digit record (digits,
// decimal exponent, sign) so that rounding happens once, on decimal digits:
// a double is first cut to its 15 significant digits, currency is taken
// exactly from its integer count. Dates rely on the calendar routines of
// datetime.h. Nothing here reads the C locale: separators come only from the
// settings passed in.
#include "platform/core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/core/exceptions.h"

namespace kt7 {

// Turns numbers, dates, times and booleans into text and back, and does case mapping, comparison
// and trimming of CP1252 text. Floating-point and currency values become a DecRec, which RecToStrF
// writes in a fixed style or FormatRec writes by a section format. Dates are expanded token by
// token in AppendDateTime, which calls itself for formats held in the settings. Decimal texts are
// read by ParseNumberText, dates and times through a Scanner. The Try functions report failure
// with false, and the StrTo functions wrap them and throw EConvertError instead.
TFormatSettings FormatSettings;

namespace {

// A decimal number: value = 0.d1d2d3... x 10^exp. No trailing zeros in
// digits; empty digits is zero.
struct DecRec {
  bool neg = false;
  // Places the decimal point: 1234.5 is digits 12345 with exp 4, and 0.05 is digit 5 with exp -1.
  // At zero or below the number has no integer part.
  int exp = 0;
  std::string digits;
  bool IsZero() const { return digits.empty(); }
};

// Keeps the record in its normal form, on which IsZero depends. The sign is left alone, so a
// negative number rounded away still has neg set, and callers must test IsZero before writing a
// minus.
void StripTrailingZeros(DecRec& r) {
  while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
  if (r.digits.empty()) r.exp = 0;
}

// Lets the C library round the value to `precision` significant digits in exponent form, then
// picks that text apart. Infinities and NaN come back as zero, so callers have to deal with them
// beforehand.
DecRec FromDouble(double v, int precision) {
  DecRec r;
  if (v == 0 || !std::isfinite(v)) return r;
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  r.neg = v < 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, std::fabs(v));
  // d.ddddde+XX
  const char* p = buf;
  while (*p != 0 && *p != 'e') {
    // Copying digits only drops the decimal point, whatever character the C locale uses for it.
    if (*p >= '0' && *p <= '9') r.digits.push_back(*p);
    ++p;
  }
  int e = (*p == 'e') ? std::atoi(p + 1) : 0;
  // The printed form has one digit before the point, the record has none, hence the one more:
  // 1234.5 prints with exponent 3 and gets exp 4.
  r.exp = e + 1;
  StripTrailingZeros(r);
  return r;
}

DecRec FromCurrency(Currency c) {
  DecRec r;
  if (c.value == 0) return r;
  r.neg = c.value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  uint64_t mag = r.neg ? (~static_cast<uint64_t>(c.value) + 1) : static_cast<uint64_t>(c.value);
  r.digits = std::to_string(mag);
  // The last four digits of the count are decimals. A count of 12345 gives exp 1, that is 1.2345,
  // and a count of 5 gives exp -3, that is 0.0005. This must precede the stripping of zeros, which
  // shortens the digits.
  r.exp = static_cast<int>(r.digits.size()) - 4;
  StripTrailingZeros(r);
  return r;
}

// Keeps `keep` digits (counted from the first digit) rounding half away from
// zero on the digit that follows.
void RoundDigits(DecRec& r, int keep) {
  if (r.IsZero()) return;
  // The first digit lies at least one place beyond the rounding position, so the value is below a
  // tenth of a unit and becomes zero. With keep equal to 0 the first digit still decides: 0.6
  // becomes 1.
  if (keep < 0) {
    r.digits.clear();
    r.exp = 0;
    return;
  }
  if (keep >= static_cast<int>(r.digits.size())) return;
  bool up = r.digits[keep] >= '5';
  r.digits.resize(keep);
  if (up) {
    // Carries leftwards through the nines. 999.5 kept to three digits becomes 000, then a 1 is put
    // in front and exp goes from 3 to 4, giving 1000.
    int i = keep - 1;
    while (i >= 0 && r.digits[i] == '9') {
      r.digits[i] = '0';
      --i;
    }
    if (i >= 0) {
      ++r.digits[i];
    } else {
      r.digits.insert(r.digits.begin(), '1');
      ++r.exp;
    }
  }
  StripTrailingZeros(r);
}

// Rounds to `decimals` places after the point.
void RoundDecimals(DecRec& r, int decimals) {
  if (r.IsZero()) return;
  // The first exp digits stand before the point, so that many more are kept. For 12.345 to two
  // places that is 2 + 2 = 4 digits, giving 12.35.
  RoundDigits(r, r.exp + decimals);
}

// Positions outside the stored digits read as zero. This supplies both the stripped trailing zeros
// and, through negative positions, the zeros between the point and the first digit of a small
// number.
char DigitAt(const DecRec& r, int index) {
  if (index < 0 || index >= static_cast<int>(r.digits.size())) return '0';
  return r.digits[index];
}

// Empty for a value below 1, which lets each caller choose whether to show a zero there. Stripped
// zeros come back: digit 1 with exp 3 gives 100.
std::string IntegerDigits(const DecRec& r) {
  if (r.exp <= 0) return "";
  std::string s;
  for (int i = 0; i < r.exp; ++i) s.push_back(DigitAt(r, i));
  return s;
}

std::string InsertThousands(const std::string& digits, char sep) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // A separator goes before a digit when the number of digits still to come, this one included,
    // is a multiple of three: 1234567 is split before the 2 and the 5.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(sep);
    out.push_back(digits[i]);
  }
  return out;
}

// The sign is dropped, so callers write it themselves. A number wider than `width` is not cut.
std::string PadNumber(int value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// The unsigned fixed text of a rounded record.
std::string FixedText(const DecRec& r, int decimals, bool thousands, const TFormatSettings& fs) {
  std::string ip = IntegerDigits(r);
  if (ip.empty()) ip = "0";
  if (thousands) ip = InsertThousands(ip, fs.ThousandSeparator);
  if (decimals > 0) {
    ip.push_back(fs.DecimalSeparator);
    // r.exp is the index of the first decimal and may be negative: 0.05 has exp -1, so two
    // decimals read positions -1 and 0 and give 05.
    for (int i = 0; i < decimals; ++i) ip.push_back(DigitAt(r, r.exp + i));
  }
  return ip;
}

// Writes exactly `precision` digits, padding with zeros, and a sign on the exponent in both
// directions. 1234.5 with precision 6 and no minimum exponent width gives 1.23450E+3. The sign of
// the number itself is left to the caller.
std::string ExponentText(DecRec r, int precision, int exp_digits, const TFormatSettings& fs) {
  RoundDigits(r, precision);
  std::string s;
  s.push_back(r.IsZero() ? '0' : r.digits[0]);
  if (precision > 1) {
    s.push_back(fs.DecimalSeparator);
    for (int i = 1; i < precision; ++i) s.push_back(DigitAt(r, i));
  }
  int e = r.IsZero() ? 0 : r.exp - 1;
  s.push_back('E');
  s.push_back(e < 0 ? '-' : '+');
  s += PadNumber(e, exp_digits);
  return s;
}

std::string GeneralText(DecRec r, int precision, int exp_digits, const TFormatSettings& fs) {
  // Rounding comes before the choice of notation, because a carry can raise exp past the limit.
  RoundDigits(r, precision);
  if (r.IsZero()) return "0";
  std::string s;
  // Chooses the exponent form when the integer part has more digits than the precision, or when
  // more than four zeros follow the point. 0.00005 has exp -4 and stays plain, while 0.000005 has
  // exp -5 and becomes 5E-6. A positive exponent gets no plus sign here, unlike in ExponentText.
  if (r.exp > precision || r.exp < -4) {
    s.push_back(r.digits[0]);
    if (r.digits.size() > 1) {
      s.push_back(fs.DecimalSeparator);
      s.append(r.digits, 1, std::string::npos);
    }
    int e = r.exp - 1;
    s.push_back('E');
    if (e < 0) s.push_back('-');
    s += PadNumber(e, exp_digits);
    return s;
  }
  if (r.exp <= 0) {
    s = "0";
    s.push_back(fs.DecimalSeparator);
    // One zero for each place between the point and the first digit: exp -2 with digit 5 gives
    // 0.005.
    s.append(static_cast<size_t>(-r.exp), '0');
    s += r.digits;
    return s;
  }
  s = IntegerDigits(r);
  if (static_cast<int>(r.digits.size()) > r.exp) {
    s.push_back(fs.DecimalSeparator);
    s.append(r.digits, r.exp, std::string::npos);
  }
  return s;
}

// `num` must come without a sign, since for negative amounts the chosen pattern adds the minus or
// the parentheses. The default branches serve pattern 0 as well as numbers outside the list.
std::string ApplyCurrencyFormat(const std::string& num, bool neg, const TFormatSettings& fs) {
  const std::string& c = fs.CurrencyString;
  if (!neg) {
    switch (fs.CurrencyFormat) {
      case 1:
        return num + c;
      case 2:
        return c + " " + num;
      case 3:
        return num + " " + c;
      default:
        return c + num;
    }
  }
  switch (fs.NegCurrFormat) {
    case 1:
      return "-" + c + num;
    case 2:
      return c + "-" + num;
    case 3:
      return c + num + "-";
    case 4:
      return "(" + num + c + ")";
    case 5:
      return "-" + num + c;
    case 6:
      return num + "-" + c;
    case 7:
      return num + c + "-";
    case 8:
      return "-" + num + " " + c;
    case 9:
      return "-" + c + " " + num;
    case 10:
      return num + " " + c + "-";
    case 11:
      return c + " " + num + "-";
    case 12:
      return c + " -" + num;
    case 13:
      return num + "- " + c;
    case 14:
      return "(" + c + " " + num + ")";
    case 15:
      return "(" + num + " " + c + ")";
    default:
      return "(" + c + num + ")";
  }
}

std::string RecToStrF(const DecRec& value, TFloatFormat format, int precision, int digits,
                      const TFormatSettings& fs) {
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  switch (format) {
    case TFloatFormat::ffGeneral: {
      // In the general and exponent styles `digits` is the least width of the exponent, not a
      // number of decimals, and is capped at four.
      std::string s = GeneralText(value, precision, digits > 4 ? 4 : digits, fs);
      return (value.neg && s != "0") ? "-" + s : s;
    }
    case TFloatFormat::ffExponent: {
      std::string s = ExponentText(value, precision, digits > 4 ? 4 : digits, fs);
      return value.neg ? "-" + s : s;
    }
    default:
      break;
  }
  // The integer part needs more digits than the precision supplies, so a fixed text would show
  // invented zeros. The number is written in exponent form instead, and without the currency text.
  if (value.exp > precision) {
    std::string s = ExponentText(value, precision, 0, fs);
    return value.neg ? "-" + s : s;
  }
  DecRec r = value;
  RoundDigits(r, precision);
  RoundDecimals(r, digits);
  // The sign is decided after rounding, so -0.001 with two decimals gives 0.00 and not -0.00.
  bool neg = r.neg && !r.IsZero();
  std::string num = FixedText(r, digits, format != TFloatFormat::ffFixed, fs);
  if (format == TFloatFormat::ffCurrency) return ApplyCurrencyFormat(num, neg, fs);
  return neg ? "-" + num : num;
}

// ---- format strings with sections ----

std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' && out.size() < 2) {
      out.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(format.substr(start));
  return out;
}

// What a first pass over a section finds. FormatSection needs these totals before it writes
// anything, since the rounding and the place of the first digit depend on placeholders further
// right.
struct SectionInfo {
  int int_places = 0;     // digit placeholders before the point
  int int_required = 0;   // placeholders from the first '0' before the point on
  int frac_places = 0;    // digit placeholders after the point
  int frac_required = 0;  // up to the last '0' after the point
  bool thousands = false;
  bool scientific = false;
  int exp_digits = 0;
};

SectionInfo ScanSection(std::string_view s) {
  SectionInfo info;
  bool after_point = false;
  int first_zero = -1;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (!after_point) {
        // Remembers how many placeholders stood before the first zero. In "#,##0" that is 3 out of
        // 4, so int_required becomes 1 and a zero value still shows one digit.
        if (c == '0' && first_zero < 0) first_zero = info.int_places;
        ++info.int_places;
      } else {
        ++info.frac_places;
        // Moves on with each zero: "0.0#" ends with two places, of which one is required.
        if (c == '0') info.frac_required = info.frac_places;
      }
    } else if (c == '.') {
      after_point = true;
    } else if (c == ',') {
      if (!after_point) info.thousands = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      info.scientific = true;
      size_t j = i + 2;
      while (j < s.size() && s[j] == '0') {
        ++info.exp_digits;
        ++j;
      }
      break;  // the rest is the exponent and trailing literals
    }
  }
  if (first_zero >= 0) info.int_required = info.int_places - first_zero;
  return info;
}

// Formats a non-negative record with one section.
std::string FormatSection(std::string_view s, DecRec r, const TFormatSettings& fs) {
  SectionInfo info = ScanSection(s);
  std::string int_text;
  std::string frac_text;
  int exponent = 0;
  if (info.scientific) {
    int int_digits = info.int_places > 0 ? info.int_places : 1;
    // Rounds before the exponent is worked out, because a carry changes it. With "0.00E+00", 9.999
    // keeps three digits, becomes 10.0 and is written 1.00E+01.
    RoundDigits(r, int_digits + info.frac_places);
    exponent = r.IsZero() ? 0 : r.exp - int_digits;
    DecRec m = r;
    // Shifts the point so that the integer placeholders are filled exactly. 1234.5 with "0.00E+00"
    // has digits 123 and exp 4, giving exponent 4 - 1 = 3 and the text 1.23E+03.
    m.exp = r.IsZero() ? 0 : int_digits;
    int_text = IntegerDigits(m);
    for (int i = 0; i < info.frac_places; ++i) frac_text.push_back(DigitAt(m, m.exp + i));
  } else {
    RoundDecimals(r, info.frac_places);
    int_text = IntegerDigits(r);
    for (int i = 0; i < info.frac_places; ++i) frac_text.push_back(DigitAt(r, r.exp + i));
  }
  // Drops trailing zeros under "#" placeholders down to the last required place: 1.50 becomes 1.5
  // with "0.0#", while 1.00 stays 1.0.
  while (static_cast<int>(frac_text.size()) > info.frac_required && !frac_text.empty() &&
         frac_text.back() == '0')
    frac_text.pop_back();
  while (static_cast<int>(int_text.size()) < info.int_required) int_text.insert(0, "0");
  // Separators go in after the padding with zeros, so the padding is grouped too.
  if (info.thousands) int_text = InsertThousands(int_text, fs.ThousandSeparator);

  std::string out;
  bool after_point = false;
  int int_index = 0;
  int frac_index = 0;
  char quote = 0;
  const int n = static_cast<int>(int_text.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        out.push_back(c);
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (!after_point) {
        // The separated text no longer matches the placeholders one to one, so the first
        // placeholder writes all of it and the others write nothing.
        if (info.thousands) {
          if (int_index == 0) out += int_text;
        } else {
          // Lines the digits up with the placeholders from the right. With 12345 and "0", idx is 5
          // - 1 + 0 = 4, so the first placeholder writes the four surplus digits and then its own.
          // With 5 and "##0", idx runs -2, -1, 0, and only the last placeholder writes a digit.
          // Literals between placeholders keep their places: 1234 with "00-00" gives 12-34.
          int idx = n - info.int_places + int_index;
          if (int_index == 0 && idx > 0) out.append(int_text, 0, idx);
          if (idx >= 0) out.push_back(int_text[idx]);
        }
        ++int_index;
      } else {
        if (frac_index < static_cast<int>(frac_text.size())) out.push_back(frac_text[frac_index]);
        ++frac_index;
      }
    } else if (c == '.') {
      if (!after_point) {
        // Integer digits of a format without integer placeholders ("#.##" is
        // fine, ".00" still shows what is left of the point).
        if (info.int_places == 0 && n > 0) out += int_text;
        after_point = true;
        // The separator appears only if decimals remain, so 5 with "0.##" is written as 5 and not
        // as "5.".
        if (!frac_text.empty()) out.push_back(fs.DecimalSeparator);
      }
    } else if (c == ',') {
      // thousands flag: separators are already in int_text
    } else if ((c == 'E' || c == 'e') && info.scientific && i + 1 < s.size() &&
               (s[i + 1] == '+' || s[i + 1] == '-')) {
      out.push_back(c);
      // "E+" shows the sign of the exponent in both directions, "E-" only a minus.
      if (exponent < 0)
        out.push_back('-');
      else if (s[i + 1] == '+')
        out.push_back('+');
      out += PadNumber(exponent, info.exp_digits);
      // Steps over the sign and the zeros after it; read as placeholders, they would write digits
      // a second time.
      i += 1;
      while (i + 1 < s.size() && s[i + 1] == '0') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Repeats the rounding of FormatSection on a copy, so that FormatRec can choose the section by the
// value that will be seen. A change to the rounding in one has to be made in the other.
bool SectionRoundsToZero(std::string_view s, const DecRec& r) {
  SectionInfo info = ScanSection(s);
  DecRec t = r;
  if (info.scientific)
    RoundDigits(t, (info.int_places > 0 ? info.int_places : 1) + info.frac_places);
  else
    RoundDecimals(t, info.frac_places);
  return t.IsZero();
}

// Picks the section and leaves the digits to FormatSection. A second or third section that is
// empty counts as absent. -5 with "0.00;(0.00)" gives (5.00), because a section for negative
// numbers supplies its own sign, whereas "0.00" alone gives -5.00.
std::string FormatRec(std::string_view format, const DecRec& value, const TFormatSettings& fs,
                      int general_precision) {
  if (format.empty()) return RecToStrF(value, TFloatFormat::ffGeneral, general_precision, 0, fs);
  std::vector<std::string_view> sections = SplitSections(format);
  auto section_present = [&](size_t i) { return i < sections.size() && !sections[i].empty(); };
  DecRec mag = value;
  mag.neg = false;
  if (value.IsZero()) {
    return FormatSection(section_present(2) ? sections[2] : sections[0], mag, fs);
  }
  std::string_view sec;
  bool add_minus = false;
  if (value.neg) {
    if (section_present(1)) {
      sec = sections[1];
    } else {
      sec = sections[0];
      add_minus = true;
    }
  } else {
    sec = sections[0];
  }
  // A value that vanishes in the chosen section is treated as zero: -0.001 with "0.00" prints 0.00
  // without a minus, or uses the third section if there is one.
  if (SectionRoundsToZero(sec, mag)) {
    return FormatSection(section_present(2) ? sections[2] : sections[0], DecRec{}, fs);
  }
  std::string out = FormatSection(sec, mag, fs);
  return add_minus ? "-" + out : out;
}

// ---- parsing helpers ----

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits a decimal number text into sign, mantissa digits, position of the
// point and exponent. False when the text is not a number.
struct NumberParts {
  bool neg = false;
  std::string digits;  // all mantissa digits
  int point = 0;       // digits before the point
  int exponent = 0;
};

// Appends to `out`, so it must be given a fresh NumberParts. "-12.5e3" gives neg, digits 125,
// point 2 and exponent 3. Both "5." and ".5" are accepted, a lone separator is not, and thousands
// separators are not skipped. Anything left after the number makes the text invalid.
bool ParseNumberText(std::string_view text, char decimal_sep, NumberParts& out) {
  std::string_view s = TrimBlanks(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.neg = s[i] == '-';
    ++i;
  }
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    out.digits.push_back(s[i++]);
    any = true;
  }
  out.point = static_cast<int>(out.digits.size());
  if (i < s.size() && s[i] == decimal_sep) {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out.digits.push_back(s[i++]);
      any = true;
    }
  }
  if (!any) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    bool edig = false;
    long e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Stops growing once the exponent has six digits, so endless digits cannot overflow. A value
      // that large is far outside what the callers can represent unless the mantissa is zero.
      if (e < 100000) e = e * 10 + (s[i] - '0');
      ++i;
      edig = true;
    }
    if (!edig) return false;
    out.exponent = static_cast<int>(eneg ? -e : e);
  }
  return i == s.size();
}

// Being noreturn matters to the StrTo functions: they return a variable that the failed Try call
// has not set, and that point is never reached.
[[noreturn]] void ConvertError(const char* pattern, std::string_view text) {
  std::string msg = "'" + std::string(text) + "'" + pattern;
  throw EConvertError(msg);
}

int CurrentYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900.
  return tm.tm_year + 1900;
}

enum class DateOrder { MDY, DMY, YMD };

// The first D, M or Y outside quotes settles the order, so "dd/mm/yyyy" is read day first. A
// format with none of the three is taken as month first.
DateOrder GetDateOrder(const std::string& format) {
  char quote = 0;
  for (char c : format) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    char u = AnsiUpperChar(c);
    if (u == 'D') return DateOrder::DMY;
    if (u == 'Y') return DateOrder::YMD;
    if (u == 'M') return DateOrder::MDY;
  }
  return DateOrder::MDY;
}

// A read position moving over a text it does not own. Each method skips blanks first, and those
// stay skipped when the method fails, so a caller that wants to try something else has to save and
// restore pos itself.
struct Scanner {
  std::string_view s;
  size_t pos = 0;
  void SkipBlanks() {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
  }
  bool Number(int& value, int& digits) {
    SkipBlanks();
    size_t start = pos;
    long v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Growth stops at six digits to avoid overflow, and such a number is then refused. `digits`
      // counts leading zeros too, which is how WindowYear tells 05 from 0005.
      if (v < 100000) v = v * 10 + (s[pos] - '0');
      ++pos;
    }
    digits = static_cast<int>(pos - start);
    if (digits == 0 || v >= 100000) return false;
    value = static_cast<int>(v);
    return true;
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Compares without regard to case and advances only on a full match. An empty text is refused,
  // so an empty marker in the settings does not match everywhere.
  bool Text(std::string_view t) {
    SkipBlanks();
    if (t.empty() || pos + t.size() > s.size()) return false;
    if (!SameText(s.substr(pos, t.size()), t)) return false;
    pos += t.size();
    return true;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos == s.size();
  }
};

// Places a year of one or two digits in the hundred years starting at base. If the current year
// were 2030 and the window 50, base would be 1980: 80 gives 1980, while 79 first gives 1979, lies
// before base and becomes 2079. With a window of 0 the year simply joins the current century.
// Three or more digits are taken literally.
int WindowYear(int year, int digits, const TFormatSettings& fs) {
  if (digits > 2) return year;
  int current = CurrentYear();
  int base = current - fs.TwoDigitYearCenturyWindow;
  year += (base / 100) * 100;
  if (fs.TwoDigitYearCenturyWindow > 0 && year < base) year += 100;
  return year;
}

// Reads two or three numbers and assigns them by the order of ShortDateFormat; with only two, the
// current year is used. Text after the date is left for the caller, which is how a time can
// follow. TryEncodeDate rejects impossible days such as 30 February.
bool ScanDate(Scanner& sc, TDateTime& out, const TFormatSettings& fs) {
  int n[3] = {0, 0, 0};
  int d[3] = {0, 0, 0};
  if (!sc.Number(n[0], d[0])) return false;
  if (!sc.Char(fs.DateSeparator)) return false;
  if (!sc.Number(n[1], d[1])) return false;
  int count = 2;
  size_t save = sc.pos;
  if (sc.Char(fs.DateSeparator)) {
    if (sc.Number(n[2], d[2]))
      count = 3;
    else
      sc.pos = save;  // a trailing separator is not part of a date
  }
  int y, m, dd, ydigits;
  DateOrder order = GetDateOrder(fs.ShortDateFormat);
  if (count == 3) {
    switch (order) {
      case DateOrder::MDY:
        m = n[0], dd = n[1], y = n[2], ydigits = d[2];
        break;
      case DateOrder::DMY:
        dd = n[0], m = n[1], y = n[2], ydigits = d[2];
        break;
      default:
        y = n[0], m = n[1], dd = n[2], ydigits = d[0];
        break;
    }
    y = WindowYear(y, ydigits, fs);
  } else {
    y = CurrentYear();
    if (order == DateOrder::DMY)
      dd = n[0], m = n[1];
    else
      m = n[0], dd = n[1];
  }
  return TryEncodeDate(y, m, dd, out);
}

// 0 none, 1 AM, 2 PM
int ScanAmPm(Scanner& sc, const TFormatSettings& fs) {
  size_t save = sc.pos;
  // Tries the settings' own marker before the plain English one. The position is put back before
  // each attempt and after the last, because a failed attempt may have skipped blanks.
  if (sc.Text(fs.TimeAMString) || (sc.pos = save, sc.Text("AM"))) return 1;
  sc.pos = save;
  if (sc.Text(fs.TimePMString) || (sc.pos = save, sc.Text("PM"))) return 2;
  sc.pos = save;
  return 0;
}

bool ScanTime(Scanner& sc, TDateTime& out, const TFormatSettings& fs) {
  // The marker may stand before or after the time; the second attempt is made only if none was
  // found here.
  int marker = ScanAmPm(sc, fs);
  int h = 0, m = 0, s = 0, ms = 0, digits = 0;
  if (!sc.Number(h, digits)) return false;
  bool have_minutes = false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(m, digits)) return false;
    have_minutes = true;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, digits)) return false;
      if (sc.Char(fs.DecimalSeparator)) {
        if (!sc.Number(ms, digits)) return false;
        // milliseconds are the first three decimals of the seconds
        while (digits > 3) {
          ms /= 10;
          --digits;
        }
        // A short fraction is scaled up: ".5" is read as 5 with one digit and becomes 500
        // milliseconds.
        while (digits < 3) {
          ms *= 10;
          ++digits;
        }
      }
    }
  }
  if (marker == 0) marker = ScanAmPm(sc, fs);
  // A bare number is not taken as a time: "10" fails, while "10 PM" and "10:00" pass.
  if (!have_minutes && marker == 0) return false;
  if (marker != 0) {
    // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    if (h > 12 || h == 0) return false;
    if (marker == 1 && h == 12) h = 0;
    if (marker == 2 && h != 12) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, out);
}

// Before the origin the time is subtracted, as its fraction is kept as an absolute value: day -1
// at 06:00 is -1.25.
TDateTime CombineDateTime(TDateTime date, TDateTime time) {
  return date >= 0 ? date + time : date - time;
}

// ---- date formatting ----

void AppendDateTime(std::string& out, std::string_view format, TDateTime value,
                    const TFormatSettings& fs, int depth);

// Looks ahead from an hour token for a marker that belongs to it. The search ends at the next H,
// so in a format with two hours each follows its own marker. An A that starts none of the three
// markers is passed over, as is quoted text.
bool Uses12Hour(std::string_view rest) {
  char quote = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    char u = AnsiUpperChar(c);
    if (u == 'H') return false;
    if (u == 'A') {
      std::string_view r = rest.substr(i);
      if ((r.size() >= 5 && SameText(r.substr(0, 5), "AM/PM")) ||
          (r.size() >= 3 && SameText(r.substr(0, 3), "A/P")) ||
          (r.size() >= 4 && SameText(r.substr(0, 4), "AMPM")))
        return true;
    }
  }
  return false;
}

void AppendDateTime(std::string& out, std::string_view f, TDateTime value,
                    const TFormatSettings& fs, int depth) {
  // The formats in the settings may contain tokens that refer back to themselves, such as "c"
  // inside ShortDateFormat. The limit ends that recursion, and a deeper level adds nothing.
  if (depth > 3) return;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, sec = 0, msec = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, sec, msec);
  char last_token = 0;
  bool use12 = false;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    char token = AnsiUpperChar(c);
    if (token >= 'A' && token <= 'Z') {
      // An M straight after an hour token means minutes. In "hh:mm" the colon is no letter and
      // does not reset last_token, so "mm" is the minute, whereas in "dd/mm" it is the month.
      if (token == 'M' && last_token == 'H') token = 'N';
      last_token = token;
    }
    // Counts equal letters in either case, up to `max`. Longer runs are split into several tokens:
    // seven D's are a run of six and then a single one.
    auto run = [&](char letter, size_t max) {
      size_t n = 0;
      while (i + n < f.size() && AnsiUpperChar(f[i + n]) == letter && n < max) ++n;
      return n;
    };
    switch (token) {
      case '\'':
      case '"': {
        // Copies the quoted text as it stands. Without a closing quote, the rest of the format is
        // copied.
        size_t j = i + 1;
        while (j < f.size() && f[j] != c) out.push_back(f[j++]);
        i = (j < f.size()) ? j + 1 : j;
        break;
      }
      case 'C': {
        AppendDateTime(out, fs.ShortDateFormat, value, fs, depth + 1);
        double whole;
        // The time is written only if the value has a fraction, so at exactly midnight "c" gives
        // the date alone.
        if (std::modf(value, &whole) != 0) {
          out.push_back(' ');
          AppendDateTime(out, fs.LongTimeFormat, value, fs, depth + 1);
        }
        ++i;
        break;
      }
      case 'D': {
        size_t n = run('D', 6);
        switch (n) {
          case 1:
            out += std::to_string(day);
            break;
          case 2:
            out += PadNumber(day, 2);
            break;
          case 3:
            // DayOfWeek runs from 1 for Sunday to 7, so the name arrays have to begin with Sunday.
            out += fs.ShortDayNames[DayOfWeek(value) - 1];
            break;
          case 4:
            out += fs.LongDayNames[DayOfWeek(value) - 1];
            break;
          case 5:
            AppendDateTime(out, fs.ShortDateFormat, value, fs, depth + 1);
            break;
          default:
            AppendDateTime(out, fs.LongDateFormat, value, fs, depth + 1);
            break;
        }
        i += n;
        break;
      }
      case 'M': {
        size_t n = run('M', 4);
        switch (n) {
          case 1:
            out += std::to_string(month);
            break;
          case 2:
            out += PadNumber(month, 2);
            break;
          case 3:
            out += fs.ShortMonthNames[month - 1];
            break;
          default:
            out += fs.LongMonthNames[month - 1];
            break;
        }
        i += n;
        break;
      }
      case 'N': {
        // minutes, written as n or as m after an hour
        char letter = AnsiUpperChar(c);
        size_t n = run(letter, 2);
        out += n == 1 ? std::to_string(minute) : PadNumber(minute, 2);
        i += n;
        break;
      }
      case 'Y': {
        size_t n = run('Y', 4);
        // One or two letters give the last two digits of the year, three or four give at least
        // four: 2005 is 05 or 2005.
        out += n <= 2 ? PadNumber(year % 100, 2) : PadNumber(year, 4);
        i += n;
        break;
      }
      case 'H': {
        size_t n = run('H', 2);
        use12 = Uses12Hour(f.substr(i + n));
        int h = hour;
        if (use12) {
          // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
          h = hour % 12;
          if (h == 0) h = 12;
        }
        out += n == 1 ? std::to_string(h) : PadNumber(h, 2);
        i += n;
        break;
      }
      case 'S': {
        size_t n = run('S', 2);
        out += n == 1 ? std::to_string(sec) : PadNumber(sec, 2);
        i += n;
        break;
      }
      case 'Z': {
        size_t n = run('Z', 3);
        // Two letters give three digits as well; only a single Z leaves out the leading zeros.
        out += n == 1 ? std::to_string(msec) : PadNumber(msec, 3);
        i += n;
        break;
      }
      case 'T': {
        size_t n = run('T', 2);
        AppendDateTime(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
        i += n;
        break;
      }
      case 'A': {
        std::string_view r = f.substr(i);
        // The marker is copied from the format itself, so "am/pm" writes small letters and "AM/PM"
        // capitals. "ampm" takes the settings' texts instead. An A that starts none of these is
        // written as a plain letter.
        bool pm = hour >= 12;
        if (r.size() >= 5 && SameText(r.substr(0, 5), "AM/PM")) {
          out += pm ? std::string(r.substr(3, 2)) : std::string(r.substr(0, 2));
          i += 5;
        } else if (r.size() >= 3 && SameText(r.substr(0, 3), "A/P")) {
          out.push_back(pm ? r[2] : r[0]);
          i += 3;
        } else if (r.size() >= 4 && SameText(r.substr(0, 4), "AMPM")) {
          out += pm ? fs.TimePMString : fs.TimeAMString;
          i += 4;
        } else {
          out.push_back(c);
          ++i;
        }
        break;
      }
      case '/':
        out.push_back(fs.DateSeparator);
        ++i;
        break;
      case ':':
        out.push_back(fs.TimeSeparator);
        ++i;
        break;
      default:
        out.push_back(c);
        ++i;
        break;
    }
  }
}

// CP1252 case pairs beyond ASCII: S/Z with caron, OE, Y diaeresis, and the
// Latin-1 letters 0xC0..0xDE (0xD7 is the multiplication sign).
constexpr unsigned char kUpper[256] = {
#define R(b)                                                                                \
  b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, \
      b + 13, b + 14, b + 15
    R(0x00), R(0x10), R(0x20), R(0x30), R(0x40), R(0x50),
    // 0x60..0x6F
    0x60, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    // 0x70..0x7F
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, R(0x80),
    // 0x90..0x9F: 0x9A->0x8A, 0x9C->0x8C, 0x9E->0x8E, 0xFF handled below
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x8A, 0x9B, 0x8C, 0x9D, 0x8E, 0x9F,
    R(0xA0), R(0xB0), R(0xC0), R(0xD0),
    // 0xE0..0xEF
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    // 0xF0..0xFF
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xF7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0x9F
#undef R
};

}  // namespace

// ---- public: numbers ----

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

// Fifteen significant digits hide binary noise: 0.1 + 0.2 is written as 0.3.
std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, fs);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs) {
  // These must be caught here, since FromDouble turns them into zero. `digits` plays no part in
  // them.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (precision > 15) precision = 15;
  if (precision < 1) precision = 1;
  return RecToStrF(FromDouble(value, precision), format, precision, digits, fs);
}

std::string CurrToStr(Currency value, const TFormatSettings& fs) {
  // An int64_t has at most 19 digits, so a precision of 19 never rounds a currency value.
  return RecToStrF(FromCurrency(value), TFloatFormat::ffGeneral, 19, 0, fs);
}

std::string CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& fs) {
  return RecToStrF(FromCurrency(value), format, 19, digits, fs);
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs) {
  // Without this check FormatRec would print an infinity or NaN as zero. The text does not follow
  // the format in this case.
  if (!std::isfinite(value)) return FloatToStr(value, fs);
  return FormatRec(format, FromDouble(value, 15), fs, 15);
}

std::string FormatCurr(std::string_view format, Currency value, const TFormatSettings& fs) {
  return FormatRec(format, FromCurrency(value), fs, 19);
}

// Accepts leading blanks, a sign, and "$" or "0x" for hexadecimal. Trailing blanks are not
// accepted, nor is a sign or prefix without digits. `out` is set only on success.
bool TryStrToInt64(std::string_view text, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t v = 0;
  // Negative numbers reach one further than positive ones, so -9223372036854775808 can be read.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    if (base == 16) {
      // hexadecimal texts may spell the full 64-bit pattern
      if (v > (UINT64_MAX >> 4)) return false;
      // A full pattern wraps into the sign on conversion: sixteen F's give -1.
      v = v * 16 + d;
    } else {
      // Tests before multiplying that v * 10 + d stays within the limit, as the product itself
      // could overflow.
      if (v > (limit - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  out = neg ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& out) {
  int64_t v;
  if (!TryStrToInt64(text, v)) return false;
  bool hex = text.find('$') != std::string_view::npos || text.find('x') != std::string_view::npos ||
             text.find('X') != std::string_view::npos;
  // A hexadecimal text of up to 32 bits is taken as a bit pattern, so $FFFFFFFF gives -1, while
  // the decimal 4294967295 is refused. The text is known to be a valid number here, so an x in it
  // can only come from the prefix.
  if (hex && v >= 0 && v <= 0xFFFFFFFFll) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) ConvertError(" is not a valid integer value", text);
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) ConvertError(" is not a valid integer value", text);
  return v;
}

bool TryStrToFloat(std::string_view text, double& out, const TFormatSettings& fs) {
  NumberParts parts;
  if (!ParseNumberText(text, fs.DecimalSeparator, parts)) return false;
  // Rebuilds the number with a point in place of the caller's separator. With a comma as
  // separator, ",5" becomes "0.5e0".
  std::string c = parts.neg ? "-" : "";
  c += parts.digits.substr(0, parts.point);
  if (c.empty() || c == "-") c += "0";
  c += ".";
  c += parts.digits.substr(parts.point);
  c += "e" + std::to_string(parts.exponent);
  // from_chars, unlike strtod, ignores the process's C locale (a Qt program
  // sets it from the environment, where the decimal point may be a comma).
  double v = 0;
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), v);
  // A result outside the range of a double, such as 1e400, is a failure and leaves `out`
  // unchanged.
  if (ec != std::errc() || end != c.data() + c.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(text, v, fs)) ConvertError(" is not a valid floating point value", text);
  return v;
}

bool TryStrToCurr(std::string_view text, Currency& out, const TFormatSettings& fs) {
  NumberParts parts;
  if (!ParseNumberText(text, fs.DecimalSeparator, parts)) return false;
  // Place the point four digits further right: the digits then count units of
  // 1/10,000.
  long shift = static_cast<long>(parts.point) + parts.exponent + 4;
  std::string& d = parts.digits;
  size_t first = d.find_first_not_of('0');
  // Zero is answered before the range check, so that "0e50" is accepted.
  if (first == std::string::npos) {
    out = Currency{};
    return true;
  }
  // More than 19 digits from the first non-zero one cannot fit an int64_t. The check also keeps v
  // below 10^19 in the loop that follows.
  if (shift - static_cast<long>(first) > 19) return false;
  unsigned __int128 v = 0;
  // Builds the whole units. For "12.34567" the shift is 2 + 0 + 4 = 6, giving 123456; the 7 that
  // is left rounds it up to 123457, which is 12.3457.
  for (long i = 0; i < shift; ++i) {
    int digit = (i < static_cast<long>(d.size())) ? d[i] - '0' : 0;
    v = v * 10 + digit;
  }
  // Round half to even on what lies past the units.
  if (shift < static_cast<long>(d.size())) {
    long start = shift < 0 ? 0 : shift;
    int next = (shift >= 0) ? d[start] - '0' : 0;
    bool rest = false;
    for (size_t i = start + 1; i < d.size(); ++i)
      if (d[i] != '0') rest = true;
    // The number is below a tenth of a unit, so its first digit must not be read as the half that
    // decides the rounding.
    if (shift < 0) {
      next = 0;
      rest = true;
    }
    // An exact half goes to the even neighbour: 0.00015 gives 0.0002, and 0.00025 also gives
    // 0.0002. Any non-zero digit further right makes it more than a half.
    if (next > 5 || (next == 5 && (rest || (v & 1) != 0))) v += 1;
  }
  const unsigned __int128 limit =
      parts.neg ? (unsigned __int128)(uint64_t{1} << 63) : (unsigned __int128)INT64_MAX;
  // Tested after rounding, which may itself push the count over the limit.
  if (v > limit) return false;
  uint64_t u = static_cast<uint64_t>(v);
  out = Currency::FromRaw(parts.neg ? static_cast<int64_t>(~u + 1) : static_cast<int64_t>(u));
  return true;
}

Currency StrToCurr(std::string_view text, const TFormatSettings& fs) {
  Currency v;
  if (!TryStrToCurr(text, v, fs)) ConvertError(" is not a valid floating point value", text);
  return v;
}

// ---- public: dates ----

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
  std::string out;
  AppendDateTime(out, format.empty() ? std::string_view("c") : format, value, fs, 0);
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("c", value, fs);
}

bool TryStrToDate(std::string_view text, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc{text};
  TDateTime d;
  // The whole text has to be used up, so a date followed by a time fails here. The result goes
  // through a local, and `out` keeps its value on failure.
  if (!ScanDate(sc, d, fs) || !sc.AtEnd()) return false;
  out = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc{text};
  TDateTime t;
  if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
  out = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc{text};
  TDateTime d = 0, t = 0;
  // A date is tried first and may stand alone. Once one has been read, whatever follows must be a
  // valid time; the text is not tried again as a time only.
  if (ScanDate(sc, d, fs)) {
    if (sc.AtEnd()) {
      out = d;
      return true;
    }
    if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
    out = CombineDateTime(d, t);
    return true;
  }
  // ScanDate may have moved past some numbers before failing: for "12:30" it has read the 12. The
  // time has to start again from the beginning, and the result then has day 0.
  sc.pos = 0;
  if (!ScanTime(sc, t, fs) || !sc.AtEnd()) return false;
  out = t;
  return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(text, v, fs)) ConvertError(" is not a valid date", text);
  return v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(text, v, fs)) ConvertError(" is not a valid time", text);
  return v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, fs)) ConvertError(" is not a valid date and time", text);
  return v;
}

TDateTime Date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

TDateTime Time() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  // The system may report second 60 for a leap second, which EncodeTime would reject with an
  // exception.
  return EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Now() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The local date and time of a second are worked out once per thread: a
  // commit stamps each table's header within the same second. Only the
  // milliseconds are added each time; the sum is the one the full
  // conversion gives. A time zone reloaded meanwhile counts from the next
  // second.
  struct LocalSecond {
    // No ordinary clock reading equals -1, so the first call in each thread does the conversion.
    std::time_t second = -1;
    TDateTime day = 0;
    int hour = 0, min = 0, sec = 0;
  };
  thread_local LocalSecond last;
  if (ts.tv_sec != last.second) {
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    last.day = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    last.hour = tm.tm_hour;
    last.min = tm.tm_min;
    last.sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    // Set last, so that a conversion that throws does not leave the cache marked as valid for this
    // second.
    last.second = ts.tv_sec;
  }
  // The plain sum follows the sign convention of date-times only for days from 30 December 1899
  // on.
  return last.day +
         EncodeTime(last.hour, last.min, last.sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// ---- public: booleans ----

std::string BoolToStr(bool value, const TFormatSettings& fs) {
  return value ? fs.TrueBoolStr : fs.FalseBoolStr;
}

// The settings' texts are compared before any number is tried, and in either case. A number other
// than zero is true, so "2" is accepted. `out` stays as it was on failure.
bool TryStrToBool(std::string_view text, bool& out, const TFormatSettings& fs) {
  std::string_view t = TrimBlanks(text);
  if (SameText(t, fs.TrueBoolStr)) {
    out = true;
    return true;
  }
  if (SameText(t, fs.FalseBoolStr)) {
    out = false;
    return true;
  }
  double d;
  if (TryStrToFloat(t, d, fs)) {
    out = d != 0;
    return true;
  }
  return false;
}

// ---- public: text ----

char AnsiUpperChar(char c) {
  // The cast to unsigned is needed because char may be signed, and letters beyond ASCII would then
  // give a negative index.
  return static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

// Goes the opposite way to kUpper by arithmetic. The distance between the two cases is 32 for
// ASCII and Latin-1 letters and 16 for the three at 0x8A, 0x8C and 0x8E; 0x9F stands apart.
char AnsiLowerChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
  if (u == 0x8A || u == 0x8C || u == 0x8E) return static_cast<char>(u + 16);
  if (u == 0x9F) return static_cast<char>(0xFF);
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<char>(u + 32);
  return c;
}

std::string AnsiUpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AnsiUpperChar(c);
  return s;
}

std::string AnsiLowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AnsiLowerChar(c);
  return s;
}

// Orders by the value of the uppercase byte, not by the rules of a language, so accented letters
// come after Z. If one text is the beginning of the other, the shorter comes first.
int AnsiCompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = kUpper[static_cast<unsigned char>(a[i])];
    unsigned char y = kUpper[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  // compare promises only the sign of its result; callers get exactly -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
  // Comparing lengths first is enough to rule out most unequal texts without reading them, as case
  // mapping here does not change a length.
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

// Removes control characters as well as blanks, unlike TrimBlanks, which takes only spaces and
// tabs. The casts keep accented letters, negative where char is signed, from being trimmed. A text
// of blanks only gives an empty string.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(0, e));
}

}  // namespace kt7
