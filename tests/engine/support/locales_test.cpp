/*
 * Checks how locale identifiers are built and looked up, and how text is compared, ordered and
 * cased under them. Texts are single-byte Windows-1252 strings, so accented letters are written as
 * hex escapes. Identifier 0 serves throughout as the baseline that follows byte values, against
 * which the language-specific results stand out. Comparisons are expected to return exactly -1, 0
 * or 1, not just a sign. Most tests walk a table of cases and print the locale in hex on a
 * failure.
 */
#include "engine/support/locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kt7 {
namespace {

constexpr LocaleID kEnglishUS = 0x0409;
// The two Spanish identifiers share the primary language 0x0A and differ in the sublanguage, 1
// here and 3 below. That difference alone decides whether "ch" sorts as a letter of its own.
constexpr LocaleID kSpanishTraditional = 0x040A;
constexpr LocaleID kSpanishModern = 0x0C0A;
constexpr LocaleID kSwedish = 0x041D;
constexpr LocaleID kTurkish = 0x041F;

TEST(LocalesTest, IdentifierComposition) {
  // The sublanguage sits above the ten bits of the primary language: 1 shifted left by 10 is
  // 0x0400, and with 7 that makes 0x0407. Taken apart the same way, 0x0C0A gives 3 and 0x0A. Being
  // static assertions, these also require the functions to stay constexpr.
  static_assert(MakeLanguageID(7, 1) == 0x0407);
  static_assert(MakeLocaleID(MakeLanguageID(7, 1), 1) == kGermanPhoneBookLocale);
  static_assert(PrimaryLanguageOf(0x0C0A) == 0x0A && SubLanguageOf(0x0C0A) == 3);
  static_assert(LanguageOf(kGermanPhoneBookLocale) == 0x0407 &&
                SortOf(kGermanPhoneBookLocale) == 1);
  // The largest value of each part, ten bits and six bits, must come back whole, which shows that
  // the two fields fill 16 bits without overlapping.
  EXPECT_EQ(PrimaryLanguageOf(MakeLanguageID(0x3FF, 0x3F)), 0x3FF);
  EXPECT_EQ(SubLanguageOf(MakeLanguageID(0x3FF, 0x3F)), 0x3F);
}

TEST(LocalesTest, TableEntries) {
  const auto table = LocaleTable();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table[0].id, 0u);
  EXPECT_EQ(table[0].name, "ANSI Standard");
  EXPECT_EQ(table[0].abbreviation, "ANSI");

  const LocaleInfo* phone_book = FindLocaleInfo(kGermanPhoneBookLocale);
  ASSERT_NE(phone_book, nullptr);
  EXPECT_EQ(phone_book->name, "German (German Phone Book)");
  EXPECT_EQ(phone_book->abbreviation, "DEP");
  EXPECT_STREQ(phone_book->icu_name, "de@collation=phonebook");

  ASSERT_NE(FindLocaleInfo(kGermanLocale), nullptr);
  EXPECT_EQ(FindLocaleInfo(kGermanLocale)->abbreviation, "DEU");
  ASSERT_NE(FindLocaleInfo(kEnglishUS), nullptr);
  EXPECT_EQ(FindLocaleInfo(kEnglishUS)->abbreviation, "ENU");
  EXPECT_EQ(FindLocaleInfo(0x0401), nullptr);  // not in the table

  // Identifiers strictly ascending, abbreviations unique and three letters.
  std::set<std::string_view> abbreviations;
  // Starts at 1 because each step looks back at the entry before, and because entry 0 has the
  // four-letter abbreviation "ANSI", which would fail the length check.
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].id, table[i].id);
    EXPECT_EQ(table[i].abbreviation.size(), 3u) << table[i].name;
    EXPECT_TRUE(abbreviations.insert(table[i].abbreviation).second) << table[i].abbreviation;
  }
}

TEST(LocalesTest, Installed) {
  EXPECT_TRUE(IsLocaleInstalled(kGermanLocale));
  EXPECT_TRUE(IsLocaleInstalled(kGermanPhoneBookLocale));
  EXPECT_TRUE(IsLocaleInstalled(kEnglishUS));
  EXPECT_FALSE(IsLocaleInstalled(0));           // no collator: the engine's own byte order
  EXPECT_FALSE(IsLocaleInstalled(0x0401));      // not in the table
  EXPECT_FALSE(IsLocaleInstalled(0x7FFF0407));  // unknown sort order

  const auto system = InstalledSystemLocales();
  // The list holds pointers to table entries, so entries are matched by identifier.
  auto has = [&](LocaleID id) {
    return std::any_of(system.begin(), system.end(),
                       [id](const LocaleInfo* info) { return info->id == id; });
  };
  EXPECT_TRUE(has(kGermanLocale));
  EXPECT_TRUE(has(kEnglishUS));
  EXPECT_FALSE(has(0));
  EXPECT_FALSE(has(kGermanPhoneBookLocale));  // the engine adds it beside German
}

// Each row lists texts in ascending order under the locale, case ignored.
TEST(LocalesTest, CollationOrders) {
  struct Case {
    LocaleID locale;
    std::vector<std::string> ascending;
  };
  const Case cases[] = {
      {kGermanLocale, {"Anfang", "\xC4rger", "Bauer"}},           // Ärger between
      {kGermanPhoneBookLocale, {"\xC4rger", "Anfang", "Bauer"}},  // ä sorts as ae
      {kSwedish, {"Anfang", "Bauer", "zebra", "\xE4rlig"}},       // ä after z
      {kSpanishModern, {"cha", "cz", "d"}},
      {kSpanishTraditional, {"cz", "cha", "d"}},  // ch a letter after c
      {kEnglishUS, {"co-op", "coa", "coop"}},     // string sort: "-" a symbol
      {0, {"B", "Z", "a", "\xC4", "\xE4"}},       // bytes
  };
  for (const Case& c : cases) {
    // Only neighbours are compared, each pair in both directions, so a comparison that gives the
    // same answer whichever way round the texts are passed fails here.
    for (size_t i = 0; i + 1 < c.ascending.size(); ++i) {
      const std::string& a = c.ascending[i];
      const std::string& b = c.ascending[i + 1];
      // The byte-order row holds only when case counts: "Z" (0x5A) comes before "a" (0x61), and
      // 0xC4 and 0xE4 would be equal if case were ignored.
      const bool ignore_case = c.locale != 0;
      EXPECT_EQ(CompareTextLocale(c.locale, a, b, ignore_case), -1)
          << std::hex << c.locale << ": " << a << " < " << b;
      EXPECT_EQ(CompareTextLocale(c.locale, b, a, ignore_case), 1)
          << std::hex << c.locale << ": " << b << " > " << a;
    }
  }
}

TEST(LocalesTest, CaseAndAccents) {
  struct Case {
    LocaleID locale;
    std::string a, b;
    bool ignore_case;
    int expected;
  };
  // Some literals are split after \xDF because a hex escape takes in every hex digit that follows,
  // so an "e" directly behind it would become part of the escape. Under locale 0 the byte 0xDF
  // stays as it is and compares above "S" (0x53), hence 1. Under German, case can decide while
  // accents cannot: "m\xFCller" and "M\xFCller" differ, but "M\xFCller" and "Muller" are equal
  // even when case counts.
  const Case cases[] = {
      {0, "abc", "ABC", true, 0},
      {0, "abc", "ABC", false, 1},
      {0, "b", "A", true, 1},
      {0, "\xE4pfel", "\xC4PFEL", true, 0},  // äpfel / ÄPFEL
      {0,
       "stra\xDF"
       "e",
       "STRASSE", true, 1},  // ß has no single-byte upper case
      {kGermanLocale, "M\xFCller", "M\xDCLLER", true, 0},
      {kGermanLocale, "m\xFCller", "M\xFCller", false, -1},  // lower case first
      {kGermanLocale, "M\xFCller", "Muller", false, 0},      // accents ignored
      {kGermanLocale, "M\xFCller", "Muller", true, 0},
      {kGermanLocale, "b", "A", true, 1},
      {kGermanLocale, "b", "A", false, 1},
      {kGermanLocale,
       "stra\xDF"
       "e",
       "STRASSE", true, 0},          // ß = ss in collation
      {0x0401, "b", "A", false, 1},  // unknown locale: bytes
      {0x0401, "b", "A", true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        CompareTextLocale(c.locale, std::string_view(c.a), std::string_view(c.b), c.ignore_case),
        c.expected)
        << std::hex << c.locale << ": " << c.a << " / " << c.b;
  }
}

TEST(LocalesTest, LimitedLengthCompare) {
  for (LocaleID locale : {LocaleID{0}, kGermanLocale}) {
    // The limit cuts both texts before comparing: with 3 the differing fourth characters are not
    // seen, with 4 "x" against "y" decides. A text shorter than the limit still sorts before a
    // longer one that it begins.
    EXPECT_EQ(CompareTextLocale(locale, "ABCx", "abcy", true, 3), 0) << locale;
    EXPECT_EQ(CompareTextLocale(locale, "ABCx", "abcy", true, 4), -1) << locale;
    EXPECT_EQ(CompareTextLocale(locale, "AB", "ABC", true, 3), -1) << locale;
    // Null-terminated texts end at their terminator, whatever lies behind it.
    const char a[] = {'a', 'b', '\0', 'X'};
    const char b[] = {'a', 'b', '\0', 'Y'};
    EXPECT_EQ(CompareTextLocale(locale, a, b, false, 4), 0) << locale;
    EXPECT_EQ(CompareTextLocale(locale, a, b, true, 4), 0) << locale;
  }
}

TEST(LocalesTest, CompareLocaleChars) {
  struct Case {
    LocaleID locale;
    char c1, c2;
    int expected;
  };
  // There is no flag for ignoring case here, so 'a' and 'A' differ under German. Bytes put 'a'
  // (0x61) after 'B' (0x42), while German puts it before. Two different characters can still
  // compare equal, as 'a' and '\xE4' do, so 0 does not mean the same byte.
  const Case cases[] = {
      {0, 'a', 'B', 1},
      {0, 'a', 'a', 0},
      {0, '\xE4', 'b', 1},
      {kGermanLocale, 'a', 'B', -1},
      {kGermanLocale, 'a', 'A', -1},
      {kGermanLocale, 'a', '\xE4', 0},  // non-spacing mark ignored
      {kGermanLocale, '\xE4', 'b', -1},
      {kSwedish, '\xE4', 'z', 1},
      {kGermanLocale, '-', 'a', -1},
      {kGermanLocale, '1', 'a', -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareLocaleChars(c.locale, c.c1, c.c2), c.expected)
        << std::hex << c.locale << ": " << c.c1 << " / " << c.c2;
  }
}

TEST(LocalesTest, CharOrder) {
  const auto& ansi = LocaleCharOrder(0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi[i], i);

  const auto& german = LocaleCharOrder(kGermanLocale);
  // The control characters at the start keep their own positions even under a language's order.
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(german[i], i);
  std::vector<uint8_t> sorted(german.begin(), german.end());
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(sorted[i], i);  // a permutation
  for (int i = 32; i < 256; ++i) {
    // Less or equal, not strictly less, because different characters may tie, as 'a' and '\xE4' do
    // under German. The loop starts at 32, so the first pair compared is positions 31 and 32.
    EXPECT_LE(CompareLocaleChars(kGermanLocale, static_cast<char>(german[i - 1]),
                                 static_cast<char>(german[i])),
              0)
        << i;
  }
  auto position = [&](char c) {
    // The table maps a position to a character, so finding where a character stands takes a search
    // through it.
    return std::find(german.begin(), german.end(), static_cast<uint8_t>(c)) - german.begin();
  };
  EXPECT_LT(position('a'), position('B'));
  EXPECT_LT(position('A'), position('b'));
  EXPECT_LT(position('\xE4'), position('b'));

  // A new entry gives the order of locale 0 until its id is set.
  TDataLocale ansi_entry(nullptr);
  EXPECT_EQ(ansi_entry.GetCharOrder(), ansi);
  TDataLocale german_entry(nullptr);
  german_entry.id = kGermanLocale;
  EXPECT_EQ(german_entry.GetCharOrder(), german);
  // Compares addresses, not contents: repeated calls must return a reference to the same table.
  EXPECT_EQ(&german_entry.GetCharOrder(), &german_entry.GetCharOrder());
}

TEST(LocalesTest, Casing) {
  struct Case {
    LocaleID locale;
    std::string text, upper, lower;
  };
  // Characters whose other case has no place in Windows-1252 stay as they are, which is why \xDF
  // and \xB5 survive upper-casing. \xFF does have a capital, \x9F, far from it in byte value, so
  // casing cannot be a fixed offset between the two.
  const Case cases[] = {
      {0,
       "Stra\xDF"
       "e \xE4\xFF\xB5",
       "STRA\xDF"
       "E \xC4\x9F\xB5",
       "stra\xDF"
       "e \xE4\xFF\xB5"},
      {kGermanLocale,
       "Stra\xDF"
       "e \xE4\xFF\xB5",
       "STRA\xDF"
       "E \xC4\x9F\xB5",
       "stra\xDF"
       "e \xE4\xFF\xB5"},
      {kEnglishUS, "\x8A\x9A\x8C\x9C", "\x8A\x8A\x8C\x8C", "\x9A\x9A\x9C\x9C"},
      // Turkish: dotted capital I and dotless i are not Windows-1252, so i and I stay.
      {kTurkish, "Ii", "Ii", "Ii"},
      {kEnglishUS, "Ii", "II", "ii"},
  };
  for (const Case& c : cases) {
    std::string upper = c.text;
    UpperCaseLocale(c.locale, upper);
    EXPECT_EQ(upper, c.upper) << std::hex << c.locale;
    // Lower-casing is tested on a character buffer changed in place, so the terminator must be
    // added by hand: both the call and the string comparison rely on it to find the end.
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    LowerCaseLocale(c.locale, buffer.data());
    EXPECT_STREQ(buffer.data(), c.lower.c_str()) << std::hex << c.locale;
  }
  EXPECT_EQ(UpperCaseCharLocale(kGermanLocale, '\xE4'), '\xC4');
  EXPECT_EQ(LowerCaseCharLocale(0, '\x9F'), '\xFF');
}

TEST(LocalesTest, SameLocaleStringLists) {
  const std::vector<std::string> upper = {"ABC", "\xC4RGER"};
  const std::vector<std::string> lower = {"abc", "\xE4rger"};
  const std::vector<std::string> shorter = {"abc"};
  const std::vector<std::string> other = {"abc", "anfang"};
  for (LocaleID locale : {LocaleID{0}, kGermanLocale}) {
    // Lists are the same when they have equal length and their texts match pairwise ignoring case.
    // A null list equals only another null list, and the third case differs in its second text
    // alone.
    EXPECT_TRUE(SameLocaleStringLists(locale, &upper, &lower)) << locale;
    EXPECT_FALSE(SameLocaleStringLists(locale, &upper, &shorter)) << locale;
    EXPECT_FALSE(SameLocaleStringLists(locale, &lower, &other)) << locale;
    EXPECT_FALSE(SameLocaleStringLists(locale, &upper, nullptr)) << locale;
    EXPECT_FALSE(SameLocaleStringLists(locale, nullptr, &upper)) << locale;
    EXPECT_TRUE(SameLocaleStringLists(locale, nullptr, nullptr)) << locale;
  }
}

TEST(LocalesTest, NamesAndLocaleNames) {
  EXPECT_EQ(CompareNamesNoCase("Company.DAT", "company.dat"), 0);
  // The second letters decide, "u" after "o"; the capital "C" plays no part.
  EXPECT_EQ(CompareNamesNoCase("Customer", "company"), 1);
  EXPECT_EQ(CompareNamesNoCase("\xC4rger", "\xE4RGER"), 0);
  EXPECT_EQ(CompareLocaleNames("German (German Phone Book)", "German (Standard)"), -1);
  EXPECT_EQ(CompareLocaleNames("English (United States)", "Dutch (Standard)"), 1);
}

// The first use of a locale from several threads at once builds its collators
// and tables once; every thread sees the same results.
TEST(LocalesTest, FirstUseFromManyThreads) {
  // No other test in this file names this locale, so its first comparison here is made by the
  // competing threads.
  constexpr LocaleID kItalian = 0x0410;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable goes on changing while the
    // threads run.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (CompareTextLocale(kItalian, "citt\xE0", "CITTA", true) != 0) ++failures[t];
        if (CompareLocaleChars(kItalian, 'a', 'B') != -1) ++failures[t];
        if (UpperCaseCharLocale(kItalian, '\xE0') != '\xC0') ++failures[t];
      }
    });
  }
  // The counters may be read only after every thread has been joined; joining is also what makes
  // their writes visible here.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
}  // namespace kt7
