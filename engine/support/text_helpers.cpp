// Text, name and path helpers of the engine.
//
// Relies on locales.h for the locale compares that LIKE needs and on the
// Windows-1252 case tables. Every function here is pure. What must never
// happen here: a read before or past a buffer (counts are clamped, PChar
// scans stop at the terminator) or a match that runs in exponential time.
#include "engine/support/text_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/core/cp1252.h"

namespace kt7 {

// Works as a three-way sort compare. Null handling comes before the direction is applied, so
// against a non-null buffer a null one sorts last whether ascending or descending.
int CompareBytes(const void* a, const void* b, size_t length, bool descending) {
  if (!a) return 1;
  if (!b) return -1;
  // A length of 0 skips memcmp and counts as equal.
  const int c = length ? std::memcmp(a, b, length) : 0;
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1; this also makes
  // the negation for descending order free of overflow.
  const int sign = (c > 0) - (c < 0);
  return descending ? -sign : sign;
}

// --- Tokens and lists --------------------------------------------------------

std::string ExtractFirstToken(std::string& text, std::string_view separator) {
  // With "a;b;c" and ";" the call returns "a" and leaves "b;c" in text, so repeated calls walk the
  // list. An empty separator is treated as not found, which hands over the whole text.
  const size_t pos = separator.empty() ? std::string::npos : text.find(separator);
  std::string token;
  if (pos == std::string::npos) {
    // The swap leaves text empty, which is how a caller's loop sees that the last token was taken.
    // "a" and "a;" look the same after the call: both return "a" and leave nothing.
    token.swap(text);
  } else {
    token = text.substr(0, pos);
    text.erase(0, pos + separator.size());
  }
  return token;
}

// Empty items between separators are kept, but a separator at the very end adds none: "a;;b;"
// gives "a", "" and "b". An empty text gives an empty list. The text must not point into a string
// held by list, since clear() destroys those before the first read.
void SplitTextToList(std::string_view text, std::string_view separator,
                     std::vector<std::string>& list) {
  list.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t hit = separator.empty() ? std::string_view::npos : text.find(separator, pos);
    if (hit == std::string_view::npos) {
      list.emplace_back(text.substr(pos));
      break;
    }
    list.emplace_back(text.substr(pos, hit - pos));
    pos = hit + separator.size();
  }
}

// The result is in ascending byte order whatever order the set was filled in. Byte 0 is left out,
// so a set containing it does not survive a round trip through TextToCharSet.
std::string CharSetToText(const CharSet& set) {
  std::string text;
  for (int c = 1; c < 256; ++c) {
    if (set.test(c)) text.push_back(static_cast<char>(c));
  }
  return text;
}

CharSet TextToCharSet(std::string_view text) {
  CharSet set;
  // The cast to uint8_t matters where char is signed: a byte such as 0xE9 would otherwise become a
  // negative number and then an index far outside the set.
  for (char c : text) set.set(static_cast<uint8_t>(c));
  return set;
}

// --- Short texts ---------------------------------------------------------------

std::string PadLeftWithChar(std::string_view text, size_t length, char pad) {
  // A text already long enough comes back whole; it is never cut to length.
  if (text.size() >= length) return std::string(text);
  std::string result(length - text.size(), pad);
  result.append(text);
  return result;
}

std::string RepeatText(std::string_view text, int n) {
  std::string result;
  // Negative counts must leave here, before the cast to size_t below would turn them into a huge
  // reservation.
  if (n <= 0) return result;
  result.reserve(text.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) result.append(text);
  return result;
}

std::string LeftChars(std::string_view text, int n) {
  if (n <= 0) return {};
  return std::string(text.substr(0, std::min<size_t>(static_cast<size_t>(n), text.size())));
}

// An n above the length is clamped, so the subtraction below cannot wrap and the whole text is
// returned.
std::string RightText(std::string_view text, int n) {
  if (n <= 0) return {};
  const size_t count = std::min<size_t>(static_cast<size_t>(n), text.size());
  return std::string(text.substr(text.size() - count));
}

// Positions count from 1. A start below 1 is raised to 1 without shortening n, so
// MidText("abcdef", -2, 3) gives "abc".
std::string MidText(std::string_view text, int start, int n) {
  if (start < 1) start = 1;
  // The start test also keeps substr from throwing for a position past the end; a count reaching
  // past the end is cut by substr itself.
  if (n <= 0 || static_cast<size_t>(start) > text.size()) return {};
  return std::string(text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(n)));
}

// The answer counts from 1, so that 0 can mean "not found". An empty sub also answers 0, where
// find would report a hit at the first position.
int PosText(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t pos = text.find(sub);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

int LastPosText(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t pos = text.rfind(sub);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') result.push_back(c);
  }
  return result;
}

// A quote of '\0' means both kinds, " and '. Only two equal neighbours form a pair, so "' stays as
// it is, and three quotes in a row become two: the first pair gives one, the third stands alone.
std::string CollapseDoubledQuotes(std::string_view text, char quote) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool is_quote = quote ? c == quote : (c == '"' || c == '\'');
    result.push_back(c);
    // Skipping the second of a pair here keeps it from starting a new pair with the character
    // after it.
    if (is_quote && i + 1 < text.size() && text[i + 1] == c) ++i;
  }
  return result;
}

// --- Null-terminated texts ----------------------------------------------------

void TrimTrailingCharPChar(char* text, char c) {
  if (c == '\0') return;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == c) --length;
  text[length] = '\0';
}

void TrimLeadingCharPChar(char* text, char c) {
  // Without this test the loop below would accept the terminator as a match and run on past the
  // end of the buffer.
  if (c == '\0') return;
  size_t skip = 0;
  while (text[skip] == c) ++skip;
  // Source and target overlap, which memmove allows and memcpy does not. The + 1 brings the
  // terminator along.
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void TrimCharPChar(char* text, char c) {
  // Cutting the tail first leaves less for the leading trim to move. A text made only of c is
  // already empty by the second call.
  TrimTrailingCharPChar(text, c);
  TrimLeadingCharPChar(text, c);
}

// strnlen looks at no more than n characters, so src needs no terminator within that range. dest
// needs room for the copied characters plus the terminator, and may overlap src.
char* LeftPChar(char* dest, const char* src, int n) {
  const size_t count = n <= 0 ? 0 : strnlen(src, static_cast<size_t>(n));
  std::memmove(dest, src, count);
  dest[count] = '\0';
  return dest;
}

char* RightPChar(char* dest, const char* src, int n) {
  const size_t length = std::strlen(src);
  const size_t count = n <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), length);
  std::memmove(dest, src + length - count, count);
  dest[count] = '\0';
  return dest;
}

// A count below 1 still copies the text once, unlike RepeatText, which returns an empty text. dest
// needs length * times + 1 bytes and must not overlap src, because the copies use memcpy.
char* RepeatPChar(char* dest, const char* src, int n) {
  const size_t length = std::strlen(src);
  const int times = n < 1 ? 1 : n;
  char* out = dest;
  for (int i = 0; i < times; ++i, out += length) std::memcpy(out, src, length);
  *out = '\0';
  return dest;
}

int PosPChar(const char* sub, const char* text) {
  if (*sub == '\0') return 0;
  const char* hit = std::strstr(text, sub);
  return hit ? static_cast<int>(hit - text) + 1 : 0;
}

// Hits do not overlap, since each search resumes behind the previous hit: "aa" is found twice in
// "aaaa", not three times. ReplaceAllPChar steps the same way, which is what makes
// ReplacedLengthPChar fit its output.
int CountOccurrencesPChar(const char* text, const char* sub) {
  const size_t length = std::strlen(sub);
  // strstr finds an empty sub at every position without moving on, so the loop would never end.
  if (length == 0) return 0;
  int count = 0;
  for (const char* hit = std::strstr(text, sub); hit; hit = std::strstr(hit + length, sub)) {
    ++count;
  }
  return count;
}

// Gives the length of ReplaceAllPChar's result without the terminator, so the buffer there needs
// one byte more. For "a-b-c" with "-" replaced by "--" it is 5 - 2 * 1 + 2 * 2 = 7.
size_t ReplacedLengthPChar(const char* text, const char* search, const char* replacement) {
  const size_t length = std::strlen(text);
  if (*search == '\0' || std::strcmp(search, replacement) == 0) return length;
  const size_t occurrences = static_cast<size_t>(CountOccurrencesPChar(text, search));
  // Subtracting first cannot wrap, because the hits do not overlap and so together are no longer
  // than the text.
  return length - occurrences * std::strlen(search) + occurrences * std::strlen(replacement);
}

// dest must hold ReplacedLengthPChar + 1 bytes and must not overlap any of the inputs: the text is
// still being read while dest is written.
char* ReplaceAllPChar(char* dest, const char* text, const char* search, const char* replacement) {
  if (*search == '\0' || std::strcmp(search, replacement) == 0) {
    std::memcpy(dest, text, std::strlen(text) + 1);
    return dest;
  }
  const size_t search_length = std::strlen(search);
  const size_t replacement_length = std::strlen(replacement);
  char* out = dest;
  const char* from = text;
  for (const char* hit = std::strstr(from, search); hit; hit = std::strstr(from, search)) {
    std::memcpy(out, from, static_cast<size_t>(hit - from));
    out += hit - from;
    std::memcpy(out, replacement, replacement_length);
    out += replacement_length;
    // The search goes on in the source text, never in the output, so a replacement that contains
    // the search text is not replaced again and cannot loop.
    from = hit + search_length;
  }
  // Copies what follows the last hit together with the terminator; with no hit at all this is the
  // whole text.
  std::memcpy(out, from, std::strlen(from) + 1);
  return dest;
}

// --- Paths and names ------------------------------------------------------------

namespace {

// Blanks are all bytes from 0 to 32, control characters included. Without the unsigned cast, bytes
// from 128 up would be negative where char is signed and would be trimmed as blanks.
bool IsBlank(char c) {
  return static_cast<uint8_t>(c) <= ' ';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Position of the extension's "." of name, or npos when the last "." belongs
// to a folder (or there is none).
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const size_t backslash = name.rfind('\\');
  // In "dir.x\file" the dot at 3 lies before the backslash at 5, so the name has no extension.
  // Only the backslash is looked for, which is the form NormalizePathDelimiters produces.
  if (backslash != std::string_view::npos && dot < backslash) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string NormalizePathDelimiters(std::string_view name) {
  std::string result(name);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

// An empty extension removes whichever one is there. Otherwise the extension must be given with
// its dot, as ".dat", because the compare starts at the dot; a name with a different extension is
// returned unchanged.
std::string RemoveFileExtension(std::string_view name, std::string_view extension) {
  const size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return std::string(name);
  if (!extension.empty() && !SameCp1252NoCase(name.substr(dot), extension)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

// Only a matching old extension is replaced; any other stays and the new one goes behind it. With
// ".dat" and ".idx", "t.dat" becomes "t.idx" but "t.old" becomes "t.old.idx".
std::string ReplaceOrAppendFileExtension(std::string_view name, std::string_view old_extension,
                                         std::string_view new_extension) {
  name = TrimBlanks(name);
  const size_t dot = ExtensionDot(name);
  std::string result;
  if (dot != std::string_view::npos && SameCp1252NoCase(name.substr(dot), old_extension)) {
    result = name.substr(0, dot);
  } else {
    result = name;
  }
  result.append(new_extension);
  return result;
}

std::string ExtractFileNameWithoutExtension(std::string_view path, std::string_view extension) {
  // The colon counts as a delimiter too, so that "C:t.dat" loses its drive and yields "t".
  const size_t delimiter = path.find_last_of("\\:");
  const std::string_view file =
      delimiter == std::string_view::npos ? path : path.substr(delimiter + 1);
  return RemoveFileExtension(file, extension);
}

std::string AddTrailingBackslash(std::string_view text) {
  text = TrimBlanks(text);
  std::string result(text);
  // An empty or blank text stays empty; adding a backslash would turn "no path" into the root
  // folder.
  if (!result.empty() && result.back() != '\\') result.push_back('\\');
  return result;
}

// Takes off one backslash at most, so "a\\" with two keeps one; RemoveTrailingBackslashes removes
// the whole run.
std::string RemoveTrailingBackslash(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

std::string RemoveLeadingBackslash(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  return std::string(text);
}

std::string RemoveTrailingBackslashes(std::string_view text) {
  text = TrimBlanks(text);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return std::string(text);
}

std::string RemoveLeadingBackslashes(std::string_view text) {
  text = TrimBlanks(text);
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  return std::string(text);
}

// Blanks go first and only from the outside: those between a backslash and the name stay. A text
// of backslashes alone is emptied by the first loop, and the second then stops at once.
std::string TrimBackslashes(std::string_view text) {
  text = TrimBlanks(text);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  return std::string(text);
}

bool IsPathName(std::string_view name) {
  // A single ":" or "\" anywhere is enough, so "C:t" and "dir\t" are both paths.
  if (name.find_first_of(":\\") != std::string_view::npos) return true;
  const size_t dot = name.find('.');
  return dot != std::string_view::npos && dot + 1 < name.size() && name[dot + 1] == '\\';
}

bool IsMemoryDatabaseName(std::string_view name) {
  // The name matches in any case and with any number of backslashes around it, such as
  // "\\MEMORY\".
  return SameCp1252NoCase(TrimBackslashes(name), "Memory");
}

// --- Query plan texts ----------------------------------------------------------

std::string OptimizationLevelText(int level) {
  // A level outside 0..2 gives an empty text, not an error; the join, set operation and type texts
  // below treat unknown codes the same way.
  switch (level) {
    case 0:
      return "UN-OPTIMIZED";
    case 1:
      return "PARTIALLY-OPTIMIZED";
    case 2:
      return "OPTIMIZED";
    default:
      return {};
  }
}

std::string JoinTypeText(int join_type) {
  switch (join_type) {
    case 0:
      return "CARTESIAN JOIN";
    case 1:
      return "INNER JOIN";
    case 2:
      return "LEFT OUTER JOIN";
    default:
      return {};
  }
}

std::string SetOperationText(int operation) {
  switch (operation) {
    case 1:
      return "UNION";
    case 2:
      return "UNION ALL";
    case 3:
      return "INTERSECT";
    case 4:
      return "INTERSECT ALL";
    case 5:
      return "EXCEPT";
    case 6:
      return "EXCEPT ALL";
    default:
      return {};
  }
}

std::string SQLTypeNameText(int type, int subtype, int size, int scale) {
  auto with = [](const char* name, int n) {
    return std::string(name) + "(" + std::to_string(n) + ")";
  };
  switch (type) {
    case 1:  // string: size includes the terminator
      if (subtype == 31) return with("CHAR", size - 1);
      if (subtype == 32) return with("WIDECHAR", size - 1);
      if (subtype == 50) return "GUID";
      // Any string subtype not singled out above ends here. A size of 21 reads as VARCHAR(20).
      return with("VARCHAR", size - 1);
    case 2:
      return "DATE";
    case 3:
      if (subtype == 22) return "MEMO";
      if (subtype == 26) return "GRAPHIC";
      return "BLOB";
    case 4:
      return "BOOLEAN";
    case 5:
      return "SMALLINT";
    case 6:
      return subtype == 29 ? "AUTOINC" : "INTEGER";
    case 7:
      return subtype == 21 ? "MONEY" : "FLOAT";
    case 8:
      return "DECIMAL(0," + std::to_string(scale) + ")";
    case 9:
      // The size is shown as it is: unlike the string types, no terminator is taken off.
      return with("BYTES", size);
    case 10:
      return "TIME";
    case 11:
      return "TIMESTAMP";
    case 12:
      return "WORD";
    case 15:
      return with("VARBYTES", size);
    case 18:
      return "LARGEINT";
    default:
      return {};
  }
}

// --- Matching -----------------------------------------------------------------------

namespace {

// True when the rest of the pattern is one or more unescaped "%": it matches
// any rest of the text, the empty rest included.
bool RestIsAnyRun(const char* pattern, char escape) {
  // The end of the pattern is not an any-run, so an empty pattern goes on to match only an empty
  // text.
  if (*pattern != '%') return false;
  // When "%" is its own escape, "%%" stands for a literal percent sign, so only a single "%" at
  // the very end is an any-run.
  if (escape == '%') return pattern[1] == '\0';
  while (*pattern == '%') ++pattern;
  return *pattern == '\0';
}

}  // namespace

// One remembered retry point (the last "%"): a mismatch resumes there with the
// text one character further. Windows-1252 has no double-byte characters, so
// every step is one byte and the lead-byte rules of multibyte code pages never
// apply. Characters compare under the locale's language (sort order dropped).
bool MatchLikeLocale(LocaleID locale, const char* text, const char* pattern, char escape) {
  const LocaleID language = LanguageOf(locale);
  const char* t = text;
  const char* p = pattern;
  const char* retry_t = nullptr;
  const char* retry_p = nullptr;
  bool have_retry = false;

  // Goes back to the remembered "%" itself, not behind it, so the main loop meets it again and
  // stores the advanced text position. For "aab" and "%ab" the first try fails at the second "a";
  // the retry starts at text position 1 and matches. Keeping just the last "%" is enough, since an
  // earlier one gains nothing by taking more text once the part behind it has matched.
  auto retry = [&]() {
    if (!have_retry) return false;
    p = retry_p;
    t = retry_t;
    // Clearing the flag is what ends the search: at the end of the text the "%" is not stored
    // again, so the next retry fails.
    have_retry = false;
    if (*t != '\0') ++t;
    return true;
  };

  for (;;) {
    // Must come before the test for the end of the text, so that "abc%" matches "abc".
    if (RestIsAnyRun(p, escape)) return true;
    if (*t == '\0') {
      if (*p == '\0') return true;
      if (!retry()) return false;
      continue;
    }
    bool literal = false;
    // The character after the escape is compared as itself, be it "%", "_" or the escape. An
    // escape that ends the pattern leaves p on the terminator, which matches nothing.
    if (escape != '\0' && *p == escape) {
      ++p;
      literal = true;
    }
    if (!literal && *p == '%') {
      retry_p = p;
      retry_t = t;
      ++p;
      have_retry = true;
      continue;
    }
    if (!literal && *p == '_') {
      ++t;
      ++p;
      continue;
    }
    // The pattern's terminator never equals a text character, even one the
    // collation ignores.
    if (*p != '\0' && CompareLocaleChars(language, *t, *p) == 0) {
      ++t;
      ++p;
      continue;
    }
    if (!retry()) return false;
  }
}

namespace {

// The recursive wildcard rules, with the result at each (text position,
// any-run position) remembered so that patterns with many any-runs stay
// polynomial.
class WildcardMatcher {
 public:
  // The escape counts only when it is exactly one character; an empty or longer one means there is
  // none. Outside SQL style "*" is the only wildcard, and "_" and "?" compare as themselves.
  WildcardMatcher(std::string_view text, std::string_view pattern, bool sql_style,
                  bool case_sensitive, std::string_view escape)
      : text_(text),
        pattern_(pattern),
        any_(sql_style ? '%' : '*'),
        sql_style_(sql_style),
        case_sensitive_(case_sensitive),
        has_escape_(escape.size() == 1),
        escape_(escape.size() == 1 ? escape[0] : '\0') {}

  // Walks text and pattern together until one decides the result or an any-run is met. MatchAnyRun
  // then calls back here for the rest of the pattern, so the depth of recursion is bounded by the
  // number of any-runs.
  bool Match(size_t i, size_t j) {
    for (;;) {
      if (RestIsAnyRun(j)) return true;
      // With the text used up, whatever is left of the pattern needs at least one more character,
      // because a rest made only of any-runs was accepted above.
      if (i == text_.size()) return j == pattern_.size();
      if (j == pattern_.size()) return false;
      const char pc = pattern_[j];
      // An escape that is the last character of the pattern has nothing to escape and is compared
      // as an ordinary character below.
      if (has_escape_ && pc == escape_ && pattern_.size() - j >= 2) {
        if (!Same(pattern_[j + 1], text_[i])) return false;
        ++i;
        j += 2;
        continue;
      }
      if (pc == any_) return MatchAnyRun(i, j);
      if (sql_style_ && pc == '_') {
        ++i;
        ++j;
        continue;
      }
      if (!Same(pc, text_[i])) return false;
      ++i;
      ++j;
    }
  }

 private:
  // An any-run at pattern position j: the rest of the pattern must match from
  // some text position at or after i (before the end; the end is rule 2).
  bool MatchAnyRun(size_t i, size_t j) {
    // The reference stays valid across the recursion, because the table gets its full size on the
    // first call and is not resized later. Nested calls use higher pattern positions, so they do
    // not touch this cell before it is filled.
    uint8_t& memo = Memo(i, j);
    if (memo != 0) return memo == 2;
    bool matched = false;
    // Tries each start from i on. For "ab" and "*b", k = 0 compares "b" with "a" and fails; k = 1
    // matches and the cell becomes 2. Without the stored results, several any-runs would repeat
    // the same tries for every combination of starts.
    for (size_t k = i; k < text_.size() && !matched; ++k) matched = Match(k, j + 1);
    memo = matched ? 2 : 1;
    return matched;
  }

  bool RestIsAnyRun(size_t j) const {
    if (j >= pattern_.size() || pattern_[j] != any_) return false;
    // As in the LIKE matcher: a doubled any character is then an escaped one, so only a single one
    // at the end is a run.
    if (has_escape_ && escape_ == any_) return j + 1 == pattern_.size();
    return pattern_.find_first_not_of(any_, j) == std::string_view::npos;
  }

  bool Same(char a, char b) const {
    return case_sensitive_ ? a == b : Cp1252Upper(a) == Cp1252Upper(b);
  }

  // Built on first use, so a match that reaches no inner any-run allocates nothing. Must be asked
  // only for a j that holds the any character: other positions have index 0 and would share the
  // first run's cells.
  uint8_t& Memo(size_t i, size_t j) {
    if (memo_.empty()) {
      any_index_.assign(pattern_.size(), 0);
      size_t runs = 0;
      for (size_t k = 0; k < pattern_.size(); ++k) {
        if (pattern_[k] == any_) any_index_[k] = runs++;
      }
      runs_ = runs;
      memo_.assign((text_.size() + 1) * runs, 0);
    }
    // One row per text position, one column per any character. For "a*b*c" the runs at 1 and 3 get
    // columns 0 and 1, so the cell for i = 3, j = 3 is 3 * 2 + 1 = 7.
    return memo_[i * runs_ + any_index_[j]];
  }

  // Views only: the caller's text and pattern must outlive the matcher.
  std::string_view text_;
  std::string_view pattern_;
  char any_;
  bool sql_style_;
  bool case_sensitive_;
  bool has_escape_;
  char escape_;
  std::vector<size_t> any_index_;  // pattern position -> index among any-runs
  size_t runs_ = 0;
  std::vector<uint8_t> memo_;  // 0 unknown, 1 no match, 2 match
};

}  // namespace

bool MatchWildcardPattern(std::string_view text, std::string_view pattern, bool sql_style,
                          bool case_sensitive, std::string_view escape) {
  // Each call builds a new matcher, because the remembered results hold for one text and pattern
  // only.
  return WildcardMatcher(text, pattern, sql_style, case_sensitive, escape).Match(0, 0);
}

}  // namespace kt7
