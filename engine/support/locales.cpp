// Locale table, ICU collators and the locale-dependent compares and casing.
//
// Relies on ICU (collation and case mapping) and on the Windows-1252 tables of
// cp1252.h. Every locale's collators and tables are built once, under
// std::call_once, and are read-only afterwards, so lookups on the hot path
// take no lock (ICU collators may compare from many threads at once as long
// as nobody changes their attributes; we set those only while building).
// A compare never fails: a locale without a collator behaves as locale 0.
// Collators live as long as the process; they are never closed, because
// compares may still run while static objects are destroyed.
#include "engine/support/locales.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/core/cp1252.h"

namespace kt7 {

namespace {

// id, display name, three-letter abbreviation, ICU locale. Ordered by id.
constexpr LocaleInfo kLocales[] = {
    {0x0000, "ANSI Standard", "ANSI", ""},
    {0x0403, "Catalan", "CAT", "ca"},
    {0x0405, "Czech", "CSY", "cs"},
    {0x0406, "Danish", "DAN", "da"},
    {0x0407, "German (Standard)", "DEU", "de"},
    {0x0409, "English (United States)", "ENU", "en_US"},
    {0x040A, "Spanish (Traditional Sort)", "ESP", "es@collation=traditional"},
    {0x040B, "Finnish", "FIN", "fi"},
    {0x040C, "French (Standard)", "FRA", "fr"},
    {0x040E, "Hungarian", "HUN", "hu"},
    {0x040F, "Icelandic", "ISL", "is"},
    {0x0410, "Italian (Standard)", "ITA", "it"},
    {0x0413, "Dutch (Standard)", "NLD", "nl"},
    {0x0414, "Norwegian (Bokm\xE5l)", "NOR", "nb"},
    {0x0415, "Polish", "PLK", "pl"},
    {0x0416, "Portuguese (Brazilian)", "PTB", "pt_BR"},
    {0x0418, "Romanian", "ROM", "ro"},
    {0x041A, "Croatian", "HRV", "hr"},
    {0x041B, "Slovak", "SKY", "sk"},
    {0x041C, "Albanian", "SQI", "sq"},
    {0x041D, "Swedish", "SVE", "sv"},
    {0x041F, "Turkish", "TRK", "tr"},
    {0x0421, "Indonesian", "IND", "id"},
    {0x0424, "Slovenian", "SLV", "sl"},
    {0x0425, "Estonian", "ETI", "et"},
    {0x0426, "Latvian", "LVI", "lv"},
    {0x0427, "Lithuanian", "LTH", "lt"},
    {0x042D, "Basque", "EUQ", "eu"},
    {0x0436, "Afrikaans", "AFK", "af"},
    {0x0438, "Faeroese", "FOS", "fo"},
    {0x043E, "Malay (Malaysian)", "MSL", "ms_MY"},
    {0x0441, "Swahili", "SWK", "sw"},
    {0x0456, "Galician", "GLC", "gl"},
    {0x0807, "German (Swiss)", "DES", "de_CH"},
    {0x0809, "English (United Kingdom)", "ENG", "en_GB"},
    {0x080A, "Spanish (Mexican)", "ESM", "es_MX"},
    {0x080C, "French (Belgian)", "FRB", "fr_BE"},
    {0x0810, "Italian (Swiss)", "ITS", "it_CH"},
    {0x0813, "Dutch (Belgian)", "NLB", "nl_BE"},
    {0x0814, "Norwegian (Nynorsk)", "NON", "nn"},
    {0x0816, "Portuguese (Standard)", "PTG", "pt_PT"},
    {0x081A, "Serbian (Latin)", "SRL", "sr_Latn"},
    {0x081D, "Swedish (Finland)", "SVF", "sv_FI"},
    {0x0C07, "German (Austrian)", "DEA", "de_AT"},
    {0x0C09, "English (Australian)", "ENA", "en_AU"},
    {0x0C0A, "Spanish (Modern Sort)", "ESN", "es"},
    {0x0C0C, "French (Canadian)", "FRC", "fr_CA"},
    {0x1007, "German (Luxembourg)", "DEL", "de_LU"},
    {0x1009, "English (Canadian)", "ENC", "en_CA"},
    {0x100A, "Spanish (Guatemala)", "ESG", "es_GT"},
    {0x100C, "French (Swiss)", "FRS", "fr_CH"},
    {0x1407, "German (Liechtenstein)", "DEC", "de_LI"},
    {0x1409, "English (New Zealand)", "ENZ", "en_NZ"},
    {0x140A, "Spanish (Costa Rica)", "ESC", "es_CR"},
    {0x140C, "French (Luxembourg)", "FRL", "fr_LU"},
    {0x1809, "English (Ireland)", "ENI", "en_IE"},
    {0x180A, "Spanish (Panama)", "ESA", "es_PA"},
    {0x1C09, "English (South Africa)", "ENS", "en_ZA"},
    {0x1C0A, "Spanish (Dominican Republic)", "ESD", "es_DO"},
    {0x2009, "English (Jamaica)", "ENJ", "en_JM"},
    {0x200A, "Spanish (Venezuela)", "ESV", "es_VE"},
    {0x2409, "English (Caribbean)", "ENB", "en_029"},
    {0x240A, "Spanish (Colombia)", "ESO", "es_CO"},
    {0x2809, "English (Belize)", "ENL", "en_BZ"},
    {0x280A, "Spanish (Peru)", "ESR", "es_PE"},
    {0x2C09, "English (Trinidad)", "ENT", "en_TT"},
    {0x2C0A, "Spanish (Argentina)", "ESS", "es_AR"},
    {0x3009, "English (Zimbabwe)", "ENW", "en_ZW"},
    {0x300A, "Spanish (Ecuador)", "ESF", "es_EC"},
    {0x3409, "English (Philippines)", "ENP", "en_PH"},
    {0x340A, "Spanish (Chile)", "ESL", "es_CL"},
    {0x380A, "Spanish (Uruguay)", "ESY", "es_UY"},
    {0x3C0A, "Spanish (Paraguay)", "ESZ", "es_PY"},
    {0x400A, "Spanish (Bolivia)", "ESB", "es_BO"},
    {0x440A, "Spanish (El Salvador)", "ESE", "es_SV"},
    {0x480A, "Spanish (Honduras)", "ESH", "es_HN"},
    {0x4C0A, "Spanish (Nicaragua)", "ESI", "es_NI"},
    {0x500A, "Spanish (Puerto Rico)", "ESU", "es_PR"},
    {0x10407, "German (German Phone Book)", "DEP", "de@collation=phonebook"},
};

// LocaleIndex finds rows by binary search, so a row added out of order would make identifiers
// unfindable; this stops the build instead. An equal pair passes the test, so a repeated
// identifier is not caught here.
static_assert(std::is_sorted(std::begin(kLocales), std::end(kLocales),
                             [](const LocaleInfo& a, const LocaleInfo& b) { return a.id < b.id; }));
static_assert(kLocales[0].id == kAnsiLocale);

// The table and g_runtime share this length and this indexing: g_runtime[i] holds the collators
// and tables built from kLocales[i].
constexpr size_t kLocaleCount = std::size(kLocales);

// What a locale with a collator needs at run time; built once.
struct LocaleRuntime {
  // Guards the one build of this entry; the fields below are written inside that call and only
  // read after it.
  std::once_flag once;
  bool ok = false;                        // both collators opened
  UCollator* case_sensitive = nullptr;    // primary strength + case level
  UCollator* case_insensitive = nullptr;  // primary strength
  // Built from the case-sensitive collator, so accents do not separate two characters but case
  // does.
  std::array<uint8_t, 256> char_rank{};   // equal rank = equal characters
  std::array<uint8_t, 256> char_order{};  // see LocaleCharOrder
  // Indexed by the Windows-1252 byte; a byte without a one-byte counterpart maps to itself.
  std::array<uint8_t, 256> upper{};       // linguistic casing, byte to byte
  std::array<uint8_t, 256> lower{};
};

// Entries start empty and are filled one at a time as Runtime is first asked for each locale, so
// unused locales cost no ICU work.
LocaleRuntime g_runtime[kLocaleCount];

// The identity order 0..255. It is the answer for locales without a collator and also the starting
// arrangement for the sorts in BuildRuntime, where it makes ties fall in code order.
const std::array<uint8_t, 256> kCodeOrder = [] {
  std::array<uint8_t, 256> order{};
  std::iota(order.begin(), order.end(), uint8_t{0});
  return order;
}();

// Returns the row number, or -1 for an unknown identifier, hence the signed type. For example
// 0x0409 gives 5, while 0x0408 lands on that same row in the search, fails the equality test and
// gives -1.
ptrdiff_t LocaleIndex(LocaleID id) {
  const auto* end = std::end(kLocales);
  const auto* it = std::lower_bound(std::begin(kLocales), end, id,
                                    [](const LocaleInfo& e, LocaleID v) { return e.id < v; });
  if (it == end || it->id != id) return -1;
  return it - std::begin(kLocales);
}

// Returns a collator the caller owns, or nullptr. Only ICU errors count as failure: a warning,
// such as ICU falling back to its default rules for a name it has no data for, still yields a
// collator.
UCollator* OpenCollator(const char* icu_name, bool case_level) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(icu_name, &status);
  if (U_FAILURE(status)) return nullptr;
  // Accents ignored (primary), string-sort order (punctuation is a symbol, not
  // ignorable), case distinguished only when asked for.
  ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, case_level ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // One check covers all three settings, because ICU calls do nothing once status holds an error.
  // The collator is already open at this point, so it has to be closed before giving up.
  if (U_FAILURE(status)) {
    ucol_close(collator);
    return nullptr;
  }
  return collator;
}

// Maps one character through ICU's case mapping of the locale; a result that
// is not exactly one Windows-1252 character leaves the byte as it is.
uint8_t CaseMapByte(uint8_t byte, const char* icu_name, bool upper) {
  // Every Windows-1252 character fits in a single UTF-16 unit, so a source length of 1 is enough.
  const UChar source = Cp1252ToUnicode(static_cast<char>(byte));
  UChar dest[4];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = upper ? u_strToUpper(dest, 4, &source, 1, icu_name, &status)
                               : u_strToLower(dest, 4, &source, 1, icu_name, &status);
  char mapped;
  // The length test rejects expansions: upper-casing ß gives "SS", length 2, so the byte is
  // returned unchanged. Callers rely on one byte in, one byte out to convert texts in place.
  if (U_FAILURE(status) || length != 1 || !UnicodeToCp1252(dest[0], &mapped)) return byte;
  return static_cast<uint8_t>(mapped);
}

// Runs inside the entry's call_once. It leaves either two open collators with all tables filled
// and ok set, or null collators with ok still false.
void BuildRuntime(LocaleRuntime& rt, const LocaleInfo& info) {
  rt.case_sensitive = OpenCollator(info.icu_name, true);
  rt.case_insensitive = OpenCollator(info.icu_name, false);
  // A locale is usable only with both collators, so if just one opened it is closed and the entry
  // counts as having none.
  if (!rt.case_sensitive || !rt.case_insensitive) {
    if (rt.case_sensitive) ucol_close(rt.case_sensitive);
    if (rt.case_insensitive) ucol_close(rt.case_insensitive);
    rt.case_sensitive = rt.case_insensitive = nullptr;
    return;
  }

  // Single characters compare through a rank table: sort all 256 once with the
  // collator, then equal neighbours share a rank.
  UCollator* collator = rt.case_sensitive;
  auto compare = [collator](uint8_t a, uint8_t b) {
    const UChar ua = Cp1252ToUnicode(static_cast<char>(a));
    const UChar ub = Cp1252ToUnicode(static_cast<char>(b));
    return ucol_strcoll(collator, &ua, 1, &ub, 1);
  };
  // Starting from code order and sorting stably keeps characters the collator calls equal in
  // ascending code order.
  std::array<uint8_t, 256> sorted = kCodeOrder;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](uint8_t a, uint8_t b) { return compare(a, b) == UCOL_LESS; });
  uint8_t rank = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    // The rank rises only where a character differs from its left neighbour: a and á compare equal
    // and share a rank, while A differs by case and gets another. There are at most 255 rises, so
    // the rank fits in a byte.
    if (i > 0 && compare(sorted[i - 1], sorted[i]) != UCOL_EQUAL) ++rank;
    rt.char_rank[sorted[i]] = rank;
  }

  rt.char_order = kCodeOrder;
  // The sort starts at position 31, so codes 0..30 stay in place whatever their rank. Comparing
  // ranks gives the same order as CompareLocaleChars without calling ICU again.
  std::stable_sort(rt.char_order.begin() + 31, rt.char_order.end(),
                   [&](uint8_t a, uint8_t b) { return rt.char_rank[a] < rt.char_rank[b]; });

  // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    rt.upper[c] = CaseMapByte(static_cast<uint8_t>(c), info.icu_name, true);
    rt.lower[c] = CaseMapByte(static_cast<uint8_t>(c), info.icu_name, false);
  }
  // Set last, once everything is filled; Runtime hands out the entry only when this is true.
  rt.ok = true;
}

// The run-time data of a locale with a working collator, or nullptr (locale 0,
// unknown identifiers, locales ICU cannot open).
const LocaleRuntime* Runtime(LocaleID id) {
  // Locale 0 has a row in the table too, so it must be turned away here or a collator would be
  // opened for its empty ICU name.
  if (id == kAnsiLocale) return nullptr;
  const ptrdiff_t index = LocaleIndex(id);
  if (index < 0) return nullptr;
  LocaleRuntime& rt = g_runtime[index];
  // Threads arriving during the first build wait for it to finish. A build that fails still
  // returns normally, so it counts as done and is not tried again: the locale stays without a
  // collator for the life of the process.
  std::call_once(rt.once, [&] { BuildRuntime(rt, kLocales[index]); });
  return rt.ok ? &rt : nullptr;
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Compares the common length first and lets the length decide a tie: "ab" against "abc" is equal
// over 2 bytes, then gives -1. Bytes compare as unsigned, so codes above 127 sort after ASCII.
int CompareBytewise(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  // An empty view may carry a null pointer, which memcmp must not receive even for zero bytes.
  const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
  if (c != 0) return Sign(c);
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Converts into a reusable per-thread buffer: no allocation once it has grown.
const std::u16string& ToUtf16Buffer(std::string_view text, std::u16string& buffer) {
  // The conversion appends, so text left from the previous compare has to be removed first.
  buffer.clear();
  AppendCp1252AsUtf16(text, buffer);
  return buffer;
}

}  // namespace

std::span<const LocaleInfo> LocaleTable() {
  return kLocales;
}

const LocaleInfo* FindLocaleInfo(LocaleID id) {
  const ptrdiff_t index = LocaleIndex(id);
  return index < 0 ? nullptr : &kLocales[index];
}

// Not a plain lookup: the first question about a locale opens its collators and builds its tables.
bool IsLocaleInstalled(LocaleID id) {
  return Runtime(id) != nullptr;
}

// The first call builds the run-time data of every locale that passes the two cheap tests, so it
// is far slower than later ones. The returned pointers refer to the static table and stay valid.
std::vector<const LocaleInfo*> InstalledSystemLocales() {
  std::vector<const LocaleInfo*> result;
  for (const LocaleInfo& info : kLocales) {
    if (info.id != kAnsiLocale && SortOf(info.id) == 0 && IsLocaleInstalled(info.id)) {
      result.push_back(&info);
    }
  }
  return result;
}

// Subtracts table ranks, or the bytes themselves without a collator. Both go through unsigned
// values, so 0xE9 against 'z' without a collator is 233 - 122 and gives 1, even where char is
// signed.
int CompareLocaleChars(LocaleID locale, char c1, char c2) {
  const auto b1 = static_cast<uint8_t>(c1);
  const auto b2 = static_cast<uint8_t>(c2);
  if (const LocaleRuntime* rt = Runtime(locale)) {
    return Sign(int{rt->char_rank[b1]} - int{rt->char_rank[b2]});
  }
  return Sign(int{b1} - int{b2});
}

int CompareTextLocale(LocaleID locale, std::string_view s1, std::string_view s2, bool ignore_case,
                      size_t n) {
  // Zero means no limit, not an empty compare. Cutting before conversion is exact because one byte
  // is one character.
  if (n > 0) {
    s1 = s1.substr(0, std::min(n, s1.size()));
    s2 = s2.substr(0, std::min(n, s2.size()));
  }
  const LocaleRuntime* rt = Runtime(locale);
  if (!rt) return ignore_case ? CompareCp1252NoCase(s1, s2) : CompareBytewise(s1, s2);

  // Two buffers are needed because both converted texts must be alive during the collator call;
  // one per thread keeps concurrent compares apart.
  thread_local std::u16string buffer1;
  thread_local std::u16string buffer2;
  const std::u16string& u1 = ToUtf16Buffer(s1, buffer1);
  const std::u16string& u2 = ToUtf16Buffer(s2, buffer2);
  // Lengths are passed explicitly, so a zero byte inside a text does not end the compare.
  const UCollationResult result =
      ucol_strcoll(ignore_case ? rt->case_insensitive : rt->case_sensitive, u1.data(),
                   static_cast<int32_t>(u1.size()), u2.data(), static_cast<int32_t>(u2.size()));
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

int CompareTextLocale(LocaleID locale, const char* s1, const char* s2, bool ignore_case, size_t n) {
  // With n = 0 the scan runs to the terminator, so both texts must then have one; with n = 3, at
  // most 3 bytes of each are examined and no terminator is needed within them.
  const size_t limit = n > 0 ? n : SIZE_MAX;
  return CompareTextLocale(locale, std::string_view(s1, strnlen(s1, limit)),
                           std::string_view(s2, strnlen(s2, limit)), ignore_case, n);
}

int CompareNamesNoCase(std::string_view a, std::string_view b) {
  return CompareCp1252NoCase(a, b);
}

namespace {

// Gives a 256-entry table to index by unsigned byte; all the casing functions below go through it,
// so they agree on every character.
const uint8_t* CaseTable(LocaleID locale, bool upper) {
  if (const LocaleRuntime* rt = Runtime(locale)) {
    return upper ? rt->upper.data() : rt->lower.data();
  }
  return upper ? kCp1252UpperTable : kCp1252LowerTable;
}

void MapInPlace(const uint8_t* table, char* text) {
  for (; *text; ++text) *text = static_cast<char>(table[static_cast<uint8_t>(*text)]);
}

// Covers the whole length of the string, including anything after an embedded zero byte, where the
// char* form would stop.
void MapInPlace(const uint8_t* table, std::string& text) {
  for (char& c : text) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
}

}  // namespace

void UpperCaseLocale(LocaleID locale, char* text) {
  MapInPlace(CaseTable(locale, true), text);
}
void LowerCaseLocale(LocaleID locale, char* text) {
  MapInPlace(CaseTable(locale, false), text);
}
void UpperCaseLocale(LocaleID locale, std::string& text) {
  MapInPlace(CaseTable(locale, true), text);
}
void LowerCaseLocale(LocaleID locale, std::string& text) {
  MapInPlace(CaseTable(locale, false), text);
}
char UpperCaseCharLocale(LocaleID locale, char c) {
  return static_cast<char>(CaseTable(locale, true)[static_cast<uint8_t>(c)]);
}
char LowerCaseCharLocale(LocaleID locale, char c) {
  return static_cast<char>(CaseTable(locale, false)[static_cast<uint8_t>(c)]);
}

bool SameLocaleStringLists(LocaleID locale, const std::vector<std::string>* a,
                           const std::vector<std::string>* b) {
  // With at least one pointer null, comparing the pointers is true only when both are null.
  if (!a || !b) return a == b;
  if (a->size() != b->size()) return false;
  // Items are compared position by position, so the same texts in a different order give false.
  // The size test above keeps the index valid for both lists.
  for (size_t i = 0; i < a->size(); ++i) {
    if (CompareTextLocale(locale, std::string_view((*a)[i]), std::string_view((*b)[i]), true) !=
        0) {
      return false;
    }
  }
  return true;
}

// The reference is to process-wide data, so it stays valid and callers may keep it.
const std::array<uint8_t, 256>& LocaleCharOrder(LocaleID locale) {
  const LocaleRuntime* rt = Runtime(locale);
  return rt ? rt->char_order : kCodeOrder;
}

// If ICU cannot open this locale, the compare falls back to plain bytes like any other.
int CompareLocaleNames(std::string_view a, std::string_view b) {
  constexpr LocaleID kEnglishUnitedStates = 0x0409;
  return CompareTextLocale(kEnglishUnitedStates, a, b, false);
}

const std::array<uint8_t, 256>& TDataLocale::GetCharOrder() {
  // The identifier is read only on the first call, so it must be set before then; changing it
  // later does not rebuild the order.
  std::call_once(built_, [this] { char_order_ = LocaleCharOrder(id); });
  return char_order_;
}

}  // namespace kt7
