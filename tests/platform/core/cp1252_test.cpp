/*
 * Checks the Windows-1252 support: the upper and lower case tables, casing in place, comparison
 * without case, and conversion to and from UTF-8 and UTF-16. The case tables are held first
 * against chosen pairs and then, byte by byte, against ICU. A conversion returns false at the
 * first character it cannot represent, and the tests fix both the offset it reports and the text
 * it has converted by then.
 */
#include "platform/core/cp1252.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace kt7 {
namespace {

TEST(Cp1252Test, CaseTablePairs) {
  struct Case {
    uint8_t lower, upper;
  };
  // The distance between partners varies: 0x20 for 0xE4 and 0xC4, 0x10 for 0x9A and 0x8A, 0x60 for
  // 0xFF and 0x9F. One fixed offset would not do.
  const Case pairs[] = {{'a', 'A'},   {'z', 'Z'},   {0xE4, 0xC4}, {0xE0, 0xC0}, {0xFE, 0xDE},
                        {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
  for (const Case& c : pairs) {
    EXPECT_EQ(kCp1252UpperTable[c.lower], c.upper) << int{c.lower};
    EXPECT_EQ(kCp1252LowerTable[c.upper], c.lower) << int{c.upper};
  }
  // Without a single-byte partner, or not letters: unchanged both ways.
  for (int c : {0xDF /* ß */, 0xB5 /* µ */, 0x83 /* ƒ */, 0xF7 /* ÷ */, 0xD7 /* × */, 0xAA /* ª */,
                0xBA /* º */, int{'_'}, int{'1'}}) {
    EXPECT_EQ(kCp1252UpperTable[c], c) << c;
    EXPECT_EQ(kCp1252LowerTable[c], c) << c;
  }
}

// The fixed tables agree with Unicode's simple case mapping wherever the
// counterpart is a Windows-1252 character, and keep the byte elsewhere.
TEST(Cp1252Test, CaseTablesAgreeWithUnicode) {
  for (int b = 0; b < 256; ++b) {
    const char32_t u = Cp1252ToUnicode(static_cast<char>(b));
    // Both start as the byte itself and must stay so when the mapped character has no Windows-1252
    // byte. For example, 0xB5 (µ) upper-cases to U+039C, which has none, so 0xB5 is expected.
    char upper = static_cast<char>(b), lower = static_cast<char>(b);
    UnicodeToCp1252(static_cast<char32_t>(u_toupper(static_cast<UChar32>(u))), &upper);
    UnicodeToCp1252(static_cast<char32_t>(u_tolower(static_cast<UChar32>(u))), &lower);
    EXPECT_EQ(kCp1252UpperTable[b], static_cast<uint8_t>(upper)) << b;
    EXPECT_EQ(kCp1252LowerTable[b], static_cast<uint8_t>(lower)) << b;
  }
}

TEST(Cp1252Test, InPlaceCasingAndNoCaseCompare) {
  // The literals are split because a \x escape takes in every hex digit after it: "\xDFe" would be
  // read as the single number 0xDFE.
  std::string s =
      "Stra\xDF"
      "e \xE4\xF6\xFC \xFF";  // Straße äöü ÿ
  Cp1252UpperCase(s);
  EXPECT_EQ(s,
            "STRA\xDF"
            "E \xC4\xD6\xDC \x9F");
  char buffer[] = "\xC4RGER";
  Cp1252LowerCase(buffer);
  EXPECT_STREQ(buffer, "\xE4rger");

  EXPECT_EQ(CompareCp1252NoCase("abc", "ABC"), 0);
  EXPECT_EQ(CompareCp1252NoCase("abc", "ABD"), -1);
  EXPECT_EQ(CompareCp1252NoCase("abcd", "ABC"), 1);
  EXPECT_EQ(CompareCp1252NoCase("\xE4", "\xC4"), 0);
  // Upper-cased bytes: "_" (0x5F) sorts after "A" (0x41) even against "a".
  EXPECT_EQ(CompareCp1252NoCase("_", "a"), 1);
  EXPECT_TRUE(SameCp1252NoCase("Company.DAT", "company.dat"));
  EXPECT_FALSE(SameCp1252NoCase("company", "company.dat"));
}

TEST(Cp1252Test, UnicodeTable) {
  EXPECT_EQ(Cp1252ToUnicode('\x80'), u'\u20AC');
  EXPECT_EQ(Cp1252ToUnicode('\x8A'), u'\u0160');
  EXPECT_EQ(Cp1252ToUnicode('\x99'), u'\u2122');
  EXPECT_EQ(Cp1252ToUnicode('\x9F'), u'\u0178');
  EXPECT_EQ(Cp1252ToUnicode('\xE4'), u'\u00E4');
  // Undefined bytes stand for the C1 controls of the same value.
  for (uint8_t b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(Cp1252ToUnicode(static_cast<char>(b)), char16_t{b});
  }
}

TEST(Cp1252Test, Representable) {
  struct Case {
    char32_t code_point;
    bool representable;
  };
  // 0x81 counts as representable because the undefined byte 0x81 stands for it. 0x85 and 0x9F do
  // not: those bytes already mean U+2026 and U+0178, so no byte is left for the controls.
  const Case cases[] = {{U'A', true},      {U'\u00E4', true},  {U'\u20AC', true},
                        {U'\u0178', true}, {0x81, true},       {0x85, false},
                        {0x9F, false},     {U'\u0100', false}, {U'\u0131', false},
                        {0xD800, false},   {0x1F600, false},   {0x110000, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsCp1252Representable(c.code_point), c.representable)
        << std::hex << static_cast<uint32_t>(c.code_point);
  }
}

TEST(Cp1252Test, EveryByteRoundTrips) {
  std::string all;
  // Includes byte 0, so a conversion that stopped at a NUL would lose the rest.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string back;
  ASSERT_TRUE(Utf8ToCp1252(Cp1252ToUtf8(all), back));
  EXPECT_EQ(back, all);
  // back still holds the result of the UTF-8 conversion, so the output has to be replaced and not
  // appended to.
  ASSERT_TRUE(Utf16ToCp1252(Cp1252ToUtf16(all), back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(Cp1252ToUtf8("\x80"
                         "a\xE4"),
            "\xE2\x82\xAC"
            "a\xC3\xA4");
}

TEST(Cp1252Test, RefusedInputReportsOffset) {
  struct Case {
    std::string utf8;
    size_t bad_offset;
    std::string converted_before;
  };
  // Offsets count input bytes and point at the start of the bad sequence: in "ok" followed by a
  // four-byte character that is 2, not 5.
  const Case cases[] = {
      {"ab\xC3", 2, "ab"},              // truncated sequence
      {"a\xC0\xAF", 1, "a"},            // overlong "/"
      {"\xED\xA0\x80", 0, ""},          // encoded surrogate
      {"x\xC4\x80y", 1, "x"},           // U+0100: no Windows-1252 byte
      {"ok\xF0\x9F\x98\x80", 2, "ok"},  // beyond the BMP
      {"\x80", 0, ""},                  // stray continuation byte
      {"\xF4\x90\x80\x80", 0, ""},      // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    std::string out;
    size_t offset = 99;
    EXPECT_FALSE(Utf8ToCp1252(c.utf8, out, &offset)) << c.utf8;
    EXPECT_EQ(offset, c.bad_offset) << c.utf8;
    EXPECT_EQ(out, c.converted_before) << c.utf8;
  }

  std::string out;
  size_t offset = 99;
  EXPECT_FALSE(Utf16ToCp1252(u"ab\U0001F600", out, &offset));
  // Counted in UTF-16 units: the surrogate pair starts right after "ab".
  EXPECT_EQ(offset, 2u);
  EXPECT_FALSE(Utf16ToCp1252(u"\u0131", out));
  ASSERT_TRUE(Utf16ToCp1252(u"\u20AC\u00E4", out));
  EXPECT_EQ(out, "\x80\xE4");
}

}  // namespace
}  // namespace kt7
