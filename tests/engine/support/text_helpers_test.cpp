/*
 * Checks free functions for text handling, most of them through tables of inputs and expected
 * results walked by one loop. The functions come in two styles: some take and return std::string,
 * others edit a character array in place or fill a buffer the caller provides. The remaining tests
 * cover file and database names, character classes, the display texts of plans and column types,
 * and two pattern matchers. Positions are 1-based throughout, with 0 meaning not found.
 */
#include "engine/support/text_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace kt7 {
namespace {

TEST(TextHelpersTest, CompareBytes) {
  struct Case {
    const char* a;
    const char* b;
    size_t length;
    bool descending;
    int expected;
  };
  // Descending order flips the result for differing bytes but not for null, which sorts last in
  // both directions. Only the given length counts: "abc" and "abd" are equal over 2 bytes, and
  // everything is equal over 0.
  const Case cases[] = {
      {"abc", "abd", 3, false, -1}, {"abc", "abd", 3, true, 1},
      {"abc", "abd", 2, false, 0},  {"\xE4", "z", 1, false, 1},  // unsigned bytes
      {"a", "b", 0, false, 0},      {nullptr, "b", 1, false, 1},
      {nullptr, "b", 1, true, 1},   {"a", nullptr, 1, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBytes(c.a, c.b, c.length, c.descending), c.expected)
        << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
}

TEST(TextHelpersTest, Tokens) {
  // The token and its separator are cut from the caller's string, so repeated calls walk through a
  // list. Without a separator the whole text is the token and the string is left empty.
  std::string text = "alpha;beta;gamma";
  EXPECT_EQ(ExtractFirstToken(text, ";"), "alpha");
  EXPECT_EQ(text, "beta;gamma");
  text = "single";
  EXPECT_EQ(ExtractFirstToken(text, ";"), "single");
  EXPECT_EQ(text, "");
  text = "a, b";
  EXPECT_EQ(ExtractFirstToken(text, ", "), "a");
  EXPECT_EQ(text, "b");

  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> parts;
  };
  // A separator closes a part, so "a;" yields one part, while ";a" and "a;;b" keep their empty
  // first and middle parts. Empty text yields no parts at all, and an empty separator leaves the
  // text whole.
  const Case cases[] = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {"", ";", {}},
      {"a;", ";", {"a"}},
      {";a", ";", {"", "a"}},
      {"a;;b", ";", {"a", "", "b"}},
      {"a--b", "--", {"a", "b"}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    // The leftover entry proves that the split replaces the list's content, even for the empty
    // text that adds nothing.
    std::vector<std::string> list = {"stale"};
    SplitTextToList(c.text, c.separator, list);
    EXPECT_EQ(list, c.parts) << c.text;
  }
}

TEST(TextHelpersTest, CharSetRoundTrip) {
  CharSet set;
  for (int c : {0, int{'z'}, int{'A'}, 0xFF, 0x80}) set.set(c);
  EXPECT_EQ(CharSetToText(set), "Az\x80\xFF");  // code 0 never appears
  // The text form cannot carry code 0, so it has to leave the set first; otherwise the set rebuilt
  // from the text would lack it and the comparison would fail.
  set.reset(0);
  EXPECT_EQ(TextToCharSet(CharSetToText(set)), set);
}

TEST(TextHelpersTest, ShortTexts) {
  EXPECT_EQ(PadLeftWithChar("42", 5, '0'), "00042");
  EXPECT_EQ(PadLeftWithChar("123456", 5, '0'), "123456");
  EXPECT_EQ(RepeatText("=-", 3), "=-=-=-");
  EXPECT_EQ(RepeatText("=", 0), "");
  EXPECT_EQ(RepeatText("=", -2), "");
  EXPECT_EQ(RepeatText("-", 80).size(), 80u);

  struct Case {
    std::string actual, expected;
  };
  // Counts are clamped to the text: a count past its end takes what is there, and a negative or
  // zero count takes nothing. MidText starts at 1, so start 2 with count 3 gives "bcd". Start 0
  // acts like 1 without shortening the count, and start 4 in a text of 3 characters gives an empty
  // result.
  const Case cases[] = {
      {LeftChars("abcdef", 2), "ab"},   {LeftChars("abc", 10), "abc"},
      {LeftChars("abc", -1), ""},       {RightText("abcdef", 2), "ef"},
      {RightText("abc", 10), "abc"},    {RightText("", 3), ""},
      {RightText("abc", 0), ""},        {MidText("abcdef", 2, 3), "bcd"},
      {MidText("abcdef", 5, 10), "ef"}, {MidText("abcdef", 0, 2), "ab"},
      {MidText("abc", 4, 1), ""},       {MidText("abc", 1, 0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

  // "cd" begins at characters 3 and 5 of "abcdcd", so the first and last search differ. An empty
  // search text counts as not found.
  EXPECT_EQ(PosText("cd", "abcdcd"), 3);
  EXPECT_EQ(LastPosText("cd", "abcdcd"), 5);
  EXPECT_EQ(PosText("x", "abc"), 0);
  EXPECT_EQ(PosText("", "abc"), 0);
  EXPECT_EQ(LastPosText("abcd", "abc"), 0);

  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  // The second argument selects which quote is collapsed, and 0 selects both kinds. Pairs are
  // taken once from left to right, so four apostrophes become two, not one.
  EXPECT_EQ(CollapseDoubledQuotes("it''s \"\"x\"\"", '\''), "it's \"\"x\"\"");
  EXPECT_EQ(CollapseDoubledQuotes("it''s \"\"x\"\"", '"'), "it''s \"x\"");
  EXPECT_EQ(CollapseDoubledQuotes("it''s \"\"x\"\" ''''", 0), "it's \"x\" ''");
}

TEST(TextHelpersTest, NullTerminatedTexts) {
  // These functions write into the text itself, so the inputs must be arrays; a string literal may
  // not be modified.
  char text[] = "xxabcxx";
  TrimCharPChar(text, 'x');
  EXPECT_STREQ(text, "abc");
  char trailing[] = "  a  ";
  TrimTrailingCharPChar(trailing, ' ');
  EXPECT_STREQ(trailing, "  a");
  // Works on what the previous call left, "  a", so the order of the two trims matters to the
  // expected texts.
  TrimLeadingCharPChar(trailing, ' ');
  EXPECT_STREQ(trailing, "a");
  char only[] = "xxx";
  TrimCharPChar(only, 'x');
  EXPECT_STREQ(only, "");

  // No size is passed along with the buffer, so the caller must make it large enough for the
  // result and its terminator.
  char dest[32];
  EXPECT_STREQ(LeftPChar(dest, "abcdef", 3), "abc");
  EXPECT_STREQ(LeftPChar(dest, "ab", 5), "ab");
  EXPECT_STREQ(RightPChar(dest, "abcdef", 2), "ef");
  EXPECT_STREQ(RightPChar(dest, "ab", 5), "ab");  // never before the text
  EXPECT_STREQ(RightPChar(dest, "ab", -1), "");
  EXPECT_STREQ(RepeatPChar(dest, "ab", 3), "ababab");
  EXPECT_STREQ(RepeatPChar(dest, "ab", 0), "ab");  // at least once

  EXPECT_EQ(PosPChar("cd", "abcd"), 3);
  EXPECT_EQ(PosPChar("x", "abcd"), 0);
  EXPECT_EQ(PosPChar("", "abcd"), 0);

  struct Case {
    const char* text;
    const char* sub;
    int count;
  };
  // Matches do not overlap: after a hit the search goes on behind it, so "aaaa" holds "aa" twice
  // and "aaa" only once. An empty search text counts 0.
  const Case counts[] = {
      {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"abcabc", "bc", 2}, {"abc", "", 0}, {"", "a", 0}};
  for (const Case& c : counts) EXPECT_EQ(CountOccurrencesPChar(c.text, c.sub), c.count) << c.text;
}

TEST(TextHelpersTest, ReplaceAll) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* expected;
  };
  // Inserted text is not searched again, which is why "-" can grow into "--" without end. An empty
  // search text leaves the input as it is.
  const Case cases[] = {
      {"aaaa", "aa", "b", "bb"}, {"a-b-c", "-", "--", "a--b--c"},
      {"abc", "x", "y", "abc"},  {"abc", "b", "", "ac"},
      {"abc", "", "y", "abc"},   {"abab", "ab", "ab", "abab"},
      {"", "a", "b", ""},        {"xyz", "xyz", "0123456789", "0123456789"},
  };
  for (const Case& c : cases) {
    // The measured length excludes the terminator. For "a-b-c" with "-" replaced by "--" it is 5 +
    // 2 = 7, so the buffer needs 8 bytes. Measuring and replacing must agree, or the second call
    // would write past the buffer.
    const size_t length = ReplacedLengthPChar(c.text, c.search, c.replacement);
    EXPECT_EQ(length, std::strlen(c.expected)) << c.text;
    // The filler is not zero, so a result without its own terminator would not pass by luck.
    std::vector<char> dest(length + 1, '#');
    EXPECT_STREQ(ReplaceAllPChar(dest.data(), c.text, c.search, c.replacement), c.expected)
        << c.text;
  }
}

TEST(TextHelpersTest, Extensions) {
  struct Case {
    std::string actual, expected;
  };
  // With one argument the last extension goes, whatever it is; with a second argument only that
  // extension goes, compared without regard to case. ReplaceOrAppendFileExtension also trims outer
  // spaces and appends when the old extension is not there, so "table.bak" becomes
  // "table.bak.idx". A drive colon ends the folder part just as a backslash does, which turns
  // "c:Customer.dat" into "Customer".
  const Case cases[] = {
      // The "." of a folder is no extension.
      {RemoveFileExtension("c:\\data.old\\table"), "c:\\data.old\\table"},
      {RemoveFileExtension("c:\\data\\table.dat"), "c:\\data\\table"},
      {RemoveFileExtension("archive.tar.gz"), "archive.tar"},
      {RemoveFileExtension("table"), "table"},
      {RemoveFileExtension("table.DAT", ".dat"), "table"},
      {RemoveFileExtension("table.idx", ".dat"), "table.idx"},
      {RemoveFileExtension("c:\\data.dat\\table", ".dat"), "c:\\data.dat\\table"},
      {ReplaceOrAppendFileExtension("  table.DAT ", ".dat", ".idx"), "table.idx"},
      {ReplaceOrAppendFileExtension("table.bak", ".dat", ".idx"), "table.bak.idx"},
      {ReplaceOrAppendFileExtension("c:\\x.dat\\table", ".dat", ".idx"), "c:\\x.dat\\table.idx"},
      {ExtractFileNameWithoutExtension("c:\\data\\Customer.dat", ".dat"), "Customer"},
      {ExtractFileNameWithoutExtension("c:Customer.dat", ".dat"), "Customer"},
      {ExtractFileNameWithoutExtension("Customer.idx", ".dat"), "Customer.idx"},
      {NormalizePathDelimiters("c:/data/sub\\x"), "c:\\data\\sub\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TextHelpersTest, Backslashes) {
  struct Case {
    std::string actual, expected;
  };
  // The singular forms take off one backslash and the plural forms the whole run. Spaces are
  // trimmed before the backslash is looked at, so " c:\data " gains one directly after "data".
  // Blank text stays empty instead of turning into a lone backslash, which would name a root
  // folder.
  const Case cases[] = {
      {AddTrailingBackslash(" c:\\data "), "c:\\data\\"},
      {AddTrailingBackslash("c:\\data\\"), "c:\\data\\"},
      {AddTrailingBackslash("  "), ""},
      {RemoveTrailingBackslash("c:\\data\\\\ "), "c:\\data\\"},
      {RemoveLeadingBackslash(" \\\\server"), "\\server"},
      {RemoveTrailingBackslashes("c:\\data\\\\"), "c:\\data"},
      {RemoveLeadingBackslashes("\\\\server\\share"), "server\\share"},
      {TrimBackslashes(" \\\\memory\\ "), "memory"},
      {TrimBackslashes("\\\\\\"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TextHelpersTest, DatabaseNames) {
  struct Case {
    const char* name;
    bool path;
    bool memory;
  };
  // A colon or backslash makes a name a path; a dot does not. The memory name is compared whole
  // and without regard to case, after outer spaces and backslashes are dropped, so "\memory\" is
  // both a path and a memory name while "Memory2" is neither.
  const Case cases[] = {
      {"Sales", false, false},    {"c:Sales", true, false},
      {".\\Sales", true, false},  {"\\\\server\\share", true, false},
      {"Sales.db", false, false}, {"\\memory\\", true, true},
      {"Memory", false, true},    {"MEMORY", false, true},
      {" memory ", false, true},  {"Memory2", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPathName(c.name), c.path) << c.name;
    EXPECT_EQ(IsMemoryDatabaseName(c.name), c.memory) << c.name;
  }
}

TEST(TextHelpersTest, CharacterClasses) {
  // Bytes from 0x80 up are negative where char is signed, so the classification has to look at
  // them as unsigned values. 0xFE still counts as a letter, 0xFF does not.
  for (char c : {'A', 'z', '_', '\x80', '\xE4', '\xFE'}) EXPECT_TRUE(IsIdentifierStartChar(c)) << c;
  for (char c : {'1', '$', ' ', '\xFF', '\x7F', '\0'}) EXPECT_FALSE(IsIdentifierStartChar(c)) << c;
  EXPECT_TRUE(IsIdentifierChar('7'));
  EXPECT_FALSE(IsIdentifierChar('!'));
  for (char c : {'!', '$', '@'}) EXPECT_TRUE(IsExtraIdentifierChar(c));
  EXPECT_FALSE(IsExtraIdentifierChar('#'));
  for (char c : {'*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '\\', '`'}) {
    EXPECT_TRUE(IsOperatorChar(c)) << c;
  }
  for (char c : {')', '0', '?', '_', '\''}) EXPECT_FALSE(IsOperatorChar(c)) << c;
}

TEST(TextHelpersTest, PlanTexts) {
  // Numbers outside the known values yield empty text instead of an error, here 3, -1 and 0.
  EXPECT_EQ(OptimizationLevelText(1), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(3), "");
  EXPECT_EQ(JoinTypeText(2), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinTypeText(-1), "");
  EXPECT_EQ(SetOperationText(4), "INTERSECT ALL");
  EXPECT_EQ(SetOperationText(0), "");

  struct Case {
    int type, subtype, size, scale;
    const char* text;
  };
  // The subtype is looked at first and the plain type is the fallback, so type 1 gives CHAR,
  // WIDECHAR or GUID for its special subtypes and VARCHAR for 0. Character sizes include a
  // terminator that the text leaves out: 11 becomes CHAR(10) and 31 becomes VARCHAR(30). Byte
  // sizes are shown unchanged, as in BYTES(16).
  const Case cases[] = {
      {1, 31, 11, 0, "CHAR(10)"},    {1, 32, 21, 0, "WIDECHAR(20)"}, {1, 50, 39, 0, "GUID"},
      {1, 0, 31, 0, "VARCHAR(30)"},  {2, 0, 0, 0, "DATE"},           {3, 22, 0, 0, "MEMO"},
      {3, 26, 0, 0, "GRAPHIC"},      {3, 0, 0, 0, "BLOB"},           {6, 29, 4, 0, "AUTOINC"},
      {6, 0, 4, 0, "INTEGER"},       {7, 21, 8, 0, "MONEY"},         {7, 0, 8, 0, "FLOAT"},
      {8, 0, 34, 2, "DECIMAL(0,2)"}, {9, 0, 16, 0, "BYTES(16)"},     {15, 0, 8, 0, "VARBYTES(8)"},
      {18, 0, 8, 0, "LARGEINT"},     {12, 0, 2, 0, "WORD"},          {13, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SQLTypeNameText(c.type, c.subtype, c.size, c.scale), c.text) << c.type;
  }
}

TEST(TextHelpersTest, Like) {
  struct Case {
    const char* text;
    const char* pattern;
    char escape;
    bool matches;
  };
  // Escape 0 means that there is no escape character. An escaped "%" or "_" matches only itself,
  // so "50\%" accepts "50%" but not "500". For "abcbd" and "%b%d" the second run has to stretch
  // over "cb" to reach the final "d"; in "abcbe" no "d" follows, so the match fails.
  const Case cases[] = {
      {"abc", "a%", 0, true},
      {"abc", "%c", 0, true},
      {"abc", "a_c", 0, true},
      {"abc", "%", 0, true},
      {"abc", "abc", 0, true},
      {"abc", "ab", 0, false},
      {"", "%", 0, true},
      {"", "", 0, true},
      {"", "_", 0, false},
      {"abc", "ABC", 0, false},  // case-sensitive
      {"50%", "50\\%", '\\', true},
      {"50%", "5%", '\\', true},
      {"500", "50\\%", '\\', false},
      {"a_c", "a\\_c", '\\', true},
      {"abc", "a\\_c", '\\', false},
      {"abc\\", "abc\\", '\\', false},  // a trailing escape stands for nothing
      {"aXbXc", "a%b%c", 0, true},
      {"abcbd", "%b%d", 0, true},
      {"abcbe", "%b%d", 0, false},
      {"ab", "ab%%", 0, true},
      {"", "%%", 0, true},
      {"ab", "%b%%", 0, true},
      {"ab", "a%%b", 0, true},
      {"abc", "_%_", 0, true},
      {"a", "_%_", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLikeLocale(0, c.text, c.pattern, c.escape), c.matches)
        << c.text << " LIKE " << c.pattern;
  }
}

TEST(TextHelpersTest, LikeUnderLocale) {
  // Characters compare under the language, accents ignored, case kept.
  EXPECT_TRUE(MatchLikeLocale(kGermanLocale, "M\xFCller", "Muller", 0));
  // The underscore must take exactly the one byte 0xFC, even under a collation that may sort this
  // letter like two.
  EXPECT_TRUE(MatchLikeLocale(kGermanPhoneBookLocale, "M\xFCller", "M_ller", 0));
  // Locale 0 compares the plain codes, so 0xFC and "u" differ.
  EXPECT_FALSE(MatchLikeLocale(0, "M\xFCller", "Muller", 0));
  EXPECT_FALSE(MatchLikeLocale(kGermanLocale, "m\xFCller", "Muller", 0));
  // A character the collation ignores never matches the pattern's end.
  EXPECT_FALSE(MatchLikeLocale(kGermanLocale, "a\x01", "a", 0));
  // The pattern has run out after its lone escape, and the ignorable character left in the text
  // must not be taken as equal to that end.
  EXPECT_FALSE(MatchLikeLocale(kGermanLocale, "a\x01", "a\\", '\\'));
}

TEST(TextHelpersTest, Wildcard) {
  struct Case {
    const char* text;
    const char* pattern;
    bool sql_style;
    bool case_sensitive;
    const char* escape;
    bool matches;
  };
  // The style decides which signs are wild: "%" and "_" in SQL style, "*" otherwise, and the signs
  // of the other style are literal. The escape is a string here, and an empty one turns escaping
  // off. Ignoring case extends to accented letters, so 0xE4 matches 0xC4. A text must be used up
  // completely: "192.168.*.8" fails on an address ending in 7, and an empty pattern fails on
  // "abc".
  const Case cases[] = {
      {"", "*", false, true, "", true},
      {"", "a*", false, true, "", false},
      {"abc", "a_c", true, true, "", true},
      {"abc", "a_c", false, true, "", false},
      {"a_c", "a_c", false, true, "", true},
      {"abc", "a%", true, true, "", true},
      {"abc", "a*", true, true, "", false},  // "*" is literal in SQL style
      {"Invoices", "INV*", false, false, "", true},
      {"Invoices", "INV*", false, true, "", false},
      {"\xE4rger", "\xC4*", false, false, "", true},
      {"192.168.0.7", "192.168.*", false, true, "", true},
      {"192.168.0.7", "192.168.*.8", false, true, "", false},
      {"a*c", "a\\*c", false, true, "\\", true},
      {"abc", "a\\*c", false, true, "\\", false},
      {"abcbd", "*b*d", false, true, "", true},
      {"a", "a**", false, true, "", true},
      {"", "**", false, true, "", true},
      {"abc", "", false, true, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcardPattern(c.text, c.pattern, c.sql_style, c.case_sensitive, c.escape),
              c.matches)
        << c.text << " ~ " << c.pattern;
  }
}

// Patterns with many runs must not backtrack exponentially.
TEST(TextHelpersTest, MatchersStayFastOnHostilePatterns) {
  // The text holds no "b", so neither pattern can match. A matcher that tried every way to share
  // the letters among the runs would have to go through all of them before it could say so.
  const std::string text(255, 'a');
  // The steady clock is immune to changes of the system time, and the limit below covers both
  // calls together.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchWildcardPattern(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b", false, true, ""));
  EXPECT_FALSE(MatchLikeLocale(0, text.c_str(), "%a%a%a%a%a%a%a%a%a%a%a%a%b", 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kt7
