// Locales: identifiers, the one static table of the locales the engine knows,
// and every locale-dependent compare and case mapping of texts.
//
// Locale 0 ("ANSI Standard") compares bytes and cases with the fixed
// Windows-1252 tables (cp1252.h). Every other identifier maps through the
// static table to an ICU collator. Collation follows string-sort order with
// non-spacing marks ignored: the collators run at primary strength (accents
// ignored), with ICU's case level switched on for case-sensitive compares and
// off for case-insensitive ones, and punctuation non-ignorable (hyphens and
// apostrophes sort as symbols instead of vanishing).
//
// An identifier that is not in the table, or whose collator ICU cannot open,
// behaves as locale 0, so a compare never fails.
//
// Thread safety: every function may be called from any thread. Collators and
// per-locale tables are built once, on first use, and never change afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt7 {

// Locale identifier layout (32 bits):
//   bits  0..15  language identifier: bits 0..9 primary language,
//                                     bits 10..15 sublanguage
//   bits 16..31  sort identifier (0 default, 1 for the German phone book)
using LocaleID = uint32_t;
using LanguageID = uint16_t;

constexpr LocaleID MakeLocaleID(LanguageID language, uint16_t sort) {
  return (static_cast<LocaleID>(sort) << 16) | language;
}
constexpr LanguageID MakeLanguageID(uint16_t primary, uint16_t sub) {
  return static_cast<LanguageID>(((sub & 0x3F) << 10) | (primary & 0x3FF));
}
constexpr uint16_t PrimaryLanguageOf(LanguageID language) {
  return language & 0x3FF;
}
constexpr uint16_t SubLanguageOf(LanguageID language) {
  return language >> 10;
}
constexpr LanguageID LanguageOf(LocaleID locale) {
  return static_cast<LanguageID>(locale & 0xFFFF);
}
constexpr uint16_t SortOf(LocaleID locale) {
  return static_cast<uint16_t>(locale >> 16);
}

constexpr LocaleID kAnsiLocale = 0;
constexpr LocaleID kGermanLocale = 0x0407;            // German (Standard)
constexpr LocaleID kGermanPhoneBookLocale = 0x10407;  // German, sort order 1

// One entry of the static locale table. Name and abbreviation are Windows-1252.
struct LocaleInfo {
  LocaleID id;
  std::string_view name;          // display name, "ANSI Standard" for 0
  std::string_view abbreviation;  // three-letter language name, "ANSI" for 0
  const char* icu_name;           // ICU locale of the collator; empty for 0
};

// The whole table, ordered by identifier; identifier 0 first.
std::span<const LocaleInfo> LocaleTable();
// The entry of an identifier, or nullptr.
const LocaleInfo* FindLocaleInfo(LocaleID id);
// Entries the engine offers as system locales: installed, sort identifier 0,
// identifier not 0 (the engine adds the phone-book sort and "ANSI Standard"
// itself). In table order.
std::vector<const LocaleInfo*> InstalledSystemLocales();

// The identifier is in the table and ICU opens its collator. Identifier 0 is
// not a system locale and gives false here (the engine treats 0 as valid).
bool IsLocaleInstalled(LocaleID id);

// Compares two characters under the locale, case-sensitive, accents ignored;
// without a locale, the bytes. Result -1, 0 or 1.
int CompareLocaleChars(LocaleID locale, char c1, char c2);

// Compares two texts under the locale; n > 0 compares the first n characters
// of each (fewer when a text is shorter). Without a locale: bytes, after
// upper-casing both with the fixed table when case is ignored; a shorter text
// that is a prefix of the longer sorts first. Result -1, 0 or 1.
int CompareTextLocale(LocaleID locale, std::string_view s1, std::string_view s2, bool ignore_case,
                      size_t n = 0);
// Null-terminated form: never reads past a terminator or past n bytes.
int CompareTextLocale(LocaleID locale, const char* s1, const char* s2, bool ignore_case,
                      size_t n = 0);

// The user's case-insensitive compare of names (tables, files, databases).
// Linux has no per-user collation to borrow, so names compare as locale 0
// ignoring case, the same on every machine. Result -1, 0 or 1.
int CompareNamesNoCase(std::string_view a, std::string_view b);

// In-place linguistic casing under the locale (Turkish dotless i and the like);
// a character whose counterpart Windows-1252 cannot hold (ß, µ, Turkish i)
// stays unchanged, so the length never changes. Without a locale, the fixed
// tables. The char* forms stop at the terminator.
void UpperCaseLocale(LocaleID locale, char* text);
void LowerCaseLocale(LocaleID locale, char* text);
void UpperCaseLocale(LocaleID locale, std::string& text);
void LowerCaseLocale(LocaleID locale, std::string& text);
char UpperCaseCharLocale(LocaleID locale, char c);
char LowerCaseCharLocale(LocaleID locale, char c);

// True when both lists hold the same number of items and each pair is equal
// under the locale ignoring case. Exactly one absent list gives false; two
// absent lists are equal.
bool SameLocaleStringLists(LocaleID locale, const std::vector<std::string>* a,
                           const std::vector<std::string>* b);

// The 256 character codes in the locale's order: positions 0..30 hold codes
// 0..30, positions 31..255 the codes 31..255 sorted by CompareLocaleChars
// (equal characters in code order). Code order for locale 0 and for an
// identifier that has no collator.
const std::array<uint8_t, 256>& LocaleCharOrder(LocaleID locale);

// Compares two locale entries' names for the engine's locale list:
// case-sensitive, under English (United States).
int CompareLocaleNames(std::string_view a, std::string_view b);

class TDataEngine;

// One entry of the engine's locale list. The engine fills id, name and
// abbreviation right after creating it. The character order is built on first
// use, once, and may be read from any thread.
class TDataLocale {
 public:
  explicit TDataLocale(TDataEngine* engine) : engine_(engine) {}
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  TDataEngine* Engine() const { return engine_; }

  LocaleID id = 0;
  std::string name;          // at most 255 characters
  std::string abbreviation;  // at most 255 characters

  const std::array<uint8_t, 256>& GetCharOrder();

 private:
  TDataEngine* engine_;  // the owning engine; not owned
  std::once_flag built_;
  std::array<uint8_t, 256> char_order_{};
};

}  // namespace kt7
