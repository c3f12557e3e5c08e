/*
 * Checks how text is split into index words and how the words are collected in a list. The include
 * set says which characters belong to a word and the space set which ones end it; a character in
 * neither is dropped without ending the word. The list stores a number with each entry, either the
 * word's 0-based start or its number of occurrences, depending on the mode. A list built with a
 * comparer is sorted and merges equal words, while a plain one keeps text order and repeats.
 */
#include "engine/support/text_index_words.h"

#include <gtest/gtest.h>

#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

// Flattens a list into one line in list order, so that a single comparison covers words, numbers
// and order.
std::string Words(const TTextIndexWordList& words) {
  std::string out;
  for (const TTextIndexWord& w : words) {
    if (!out.empty()) out += ' ';
    out += w.word + "@" + std::to_string(w.value);
  }
  return out;
}

// Uses position mode and a list without a comparer, so repeated words stay apart and appear in
// text order.
std::string Split(std::string_view text, bool wildcard = false) {
  TTextIndexWordList words;
  SplitTextIndexWords(text, wildcard, false, DefaultTextIndexIncludeSet(),
                      DefaultTextIndexSpaceSet(), words);
  return Words(words);
}

TEST(TextIndexWordsTest, SplitsWithTheDefaultSets) {
  struct Case {
    std::string_view text;
    bool wildcard;
    std::string expected;  // word@start position, in text order
  };
  const std::string letters80(80, 'k');
  // Positions count every character of the text, dropped ones included: in "Smith-Jones, a.b" the
  // comma and blank take 11 and 12, so "a" starts at 13. A start is where the first kept character
  // stands, hence 1 for "(555)1234!". The asterisk separates words unless wildcards are on, when
  // it becomes part of them. Words are cut at 60 characters.
  const Case kCases[] = {
      {"Smith-Jones, a.b", false, "Smith@0 Jones@6 a@13 b@15"},
      {"abc*", true, "abc*@0"},
      {"abc*", false, "abc@0"},
      {"a*b *c", true, "a*b@0 *c@4"},
      {"a*b", false, "a@0 b@2"},
      {"O'Brien's", false, "OBriens@0"},  // the apostrophe is in neither set
      {letters80, false, std::string(60, 'k') + "@0"},
      {"", false, ""},
      {"  \t\r\n ", false, ""},
      {"  hello   world  ", false, "hello@2 world@10"},
      {"R2-D2 <x=y>", false, "R2@0 D2@3 x@7 y@9"},
      {"(555)1234!", false, "5551234@1"},  // brackets and "!" are skipped, not spaces
      {"Caf\xE9 cr\xE8me", false, "Caf\xE9@0 cr\xE8me@5"},
      {"x\xFFy", false, "xy@0"},  // 255 is in neither set
      {"snake_case/path\\file`tick", false, "snake_case@0 path@11 file@16 tick@21"},
      {std::string_view("a\0b", 3), false, "ab@0"},  // the text is counted, not terminated
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text, c.wildcard), c.expected);
  }
}

TEST(TextIndexWordsTest, LongWordKeepsItsStartAndNextWordFollows) {
  const std::string text = std::string(70, 'q') + " end";
  // The 10 letters beyond the limit are passed over rather than forming a second word. Position 71
  // is the 70 letters plus the blank.
  EXPECT_EQ(Split(text), std::string(60, 'q') + "@0 end@71");
}

TEST(TextIndexWordsTest, CountModeCountsPerEntryOfASortedList) {
  // The comparer ignores case, so "the", "The" and "THE" meet in one entry that keeps the first
  // spelling.
  TTextIndexWordList words(CompareCp1252NoCase);
  SplitTextIndexWords("the cat and The dog THE", false, true, DefaultTextIndexIncludeSet(),
                      DefaultTextIndexSpaceSet(), words);
  EXPECT_EQ(Words(words), "and@1 cat@1 dog@1 the@3");

  // A list in text order keeps every occurrence as its own entry.
  TTextIndexWordList plain;
  SplitTextIndexWords("b a b", false, true, DefaultTextIndexIncludeSet(),
                      DefaultTextIndexSpaceSet(), plain);
  EXPECT_EQ(Words(plain), "b@1 a@1 b@1");
}

TEST(TextIndexWordsTest, CountStopsAt65535) {
  std::string text;
  // 70000 occurrences exceed what 16 bits can hold. The count has to stay at 65535; wrapping
  // around would leave 70000 - 65536 = 4464.
  for (int i = 0; i < 70000; ++i) text += "ab ";
  TTextIndexWordList words(CompareCp1252NoCase);
  SplitTextIndexWords(text, false, true, DefaultTextIndexIncludeSet(), DefaultTextIndexSpaceSet(),
                      words);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].value, 65535u);
}

TEST(TextIndexWordsTest, PositionModeKeepsTheFirstOccurrenceInASortedList) {
  TTextIndexWordList words(CompareCp1252NoCase);
  SplitTextIndexWords("beta alpha Beta", false, false, DefaultTextIndexIncludeSet(),
                      DefaultTextIndexSpaceSet(), words);
  // "Beta" at 11 equals the entry already stored, so neither the position 0 nor the lower-case
  // spelling changes.
  EXPECT_EQ(Words(words), "alpha@5 beta@0");
}

TEST(TextIndexWordsTest, ListIsClearedAndFilterRefusesWords) {
  TTextIndexWordList words;
  words.Add("stale", 9);
  // A word is left out when the filter returns false. The refused word still takes up its place in
  // the text, so the second "keep" stays at 10.
  SplitTextIndexWords("keep drop keep", false, false, DefaultTextIndexIncludeSet(),
                      DefaultTextIndexSpaceSet(), words,
                      [](std::string_view w) { return w != "drop"; });
  EXPECT_EQ(Words(words), "keep@0 keep@10");
}

TEST(TextIndexWordsTest, CustomSetsReplaceTheDefaults) {
  CharSet include, space;
  // The cast keeps a character from turning into a negative bit number where char is signed.
  for (char c : std::string_view("abc")) include.set(static_cast<uint8_t>(c));
  space.set('|');
  TTextIndexWordList words;
  SplitTextIndexWords("ab|c d|xa", false, false, include, space, words);
  // The blank is no separator with these sets, so the word "c" runs on until the bar at 6. The
  // last word starts at 8, on its first included letter, not at the dropped "x" at 7.
  EXPECT_EQ(Words(words), "ab@0 c@3 a@8");  // " d" is skipped, "x" too
}

TEST(TextIndexWordsTest, DefaultParameters) {
  const std::vector<std::string> kStopWords = {
      "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
      "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  // Comparing the vectors also fixes the order of the stop words and their upper case.
  EXPECT_EQ(DefaultTextIndexStopWords(), kStopWords);

  const CharSet& space = DefaultTextIndexSpaceSet();
  const CharSet& include = DefaultTextIndexIncludeSet();
  // The sum stands for the codes 1 to 32 and the 13 signs probed below; code 0 is not among them.
  EXPECT_EQ(space.count(), 32u + 13u);
  // Upper and lower case letters, the underscore, the 127 codes from 128 to 254, and the digits.
  // Together with the probes at the borders, the count catches a range that is off by one.
  EXPECT_EQ(include.count(), 26u + 26u + 1u + 127u + 10u);
  for (int c : std::initializer_list<int>{1, 9, 32, '*', '+', ',', '-', '.', '/', ':', ';', '<',
                                          '=', '>', '\\', '`'})
    EXPECT_TRUE(space[c]) << c;
  for (int c : std::initializer_list<int>{0, 33, '\'', '!', '(', '_', 'a', 127, 128})
    EXPECT_FALSE(space[c]) << c;
  for (int c : std::initializer_list<int>{'A', 'Z', 'a', 'z', '_', '0', '9', 128, 254})
    EXPECT_TRUE(include[c]) << c;
  for (int c : std::initializer_list<int>{0, ' ', '*', '\'', '@', '[', '{', 127, 255})
    EXPECT_FALSE(include[c]) << c;
}

}  // namespace
}  // namespace kt7
