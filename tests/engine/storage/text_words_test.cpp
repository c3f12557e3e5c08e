// Full-text words of a text: TEXTSEARCH and TEXTOCCURS with prefixes, stop
// words, case and counting limits, and the 68-byte word key.
#include "engine/support/text_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/storage/index_file_format.h"
#include "engine/support/key_encoders.h"

namespace kt7 {
namespace {

// Runs the word functions on texts in memory, without a table. The counting and searching tests
// share the rules made here, which point to the default stop words: TextOccursText adds up
// matches, while TextSearchText only tells whether each search word has one. BuildTextKey needs no
// rules and is checked byte by byte.
TTextWordRules Rules() {
  TTextWordRules rules;
  rules.stop_words = &DefaultTextIndexStopWords();
  return rules;
}

TEST(TextWordsTest, TextOccursCountsEveryOccurrenceOfEachDistinctSearchWord) {
  struct Case {
    const char* text;
    const char* search;
    int32_t count;
  };
  const TTextWordRules rules = Rules();
  // The counts of the distinct search words are added up: abc occurs twice and abd once, so "abc
  // abd" gives 3, as does the prefix ab*.
  for (const Case c : {
           Case{"abc abd abc", "ab*", 3},
           Case{"abc abd abc", "abc", 2},
           Case{"abc abd abc", "abc abc ABC", 2},  // repeated search words count once
           Case{"abc abd abc", "abc abd", 3},
           Case{"abc abd abc", "x*", 0},
           Case{"the cat and the hat", "the cat", 1},  // stop words count nothing
           Case{"Red red RED", "red", 3},
           Case{"", "red", 0},
       }) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search);
    EXPECT_EQ(TextOccursText(rules, c.text, c.search), c.count);
  }
  std::string many;
  for (int i = 0; i < 70000; ++i) many += "go ";
  // Counting stops at 65535, the largest 16-bit unsigned value, though the word occurs 70000
  // times.
  EXPECT_EQ(TextOccursText(rules, many, "go"), 65535);
}

TEST(TextWordsTest, TextSearchNeedsEverySearchWord) {
  struct Case {
    const char* text;
    const char* search;
    bool found;
  };
  const TTextWordRules rules = Rules();
  // A search left without words matches, since no word is missing.
  for (const Case c : {
           Case{"red green", "RED", true},
           Case{"red green", "red blue", false},
           Case{"red green", "gre* red", true},
           Case{"red green", "bl*", false},
           Case{"red green", "", true},
           Case{"red green", "the and of", true},  // stop words alone
           Case{"red green", "the blue", false},
           Case{"", "red", false},
       }) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search);
    EXPECT_EQ(TextSearchText(rules, c.text, c.search), c.found);
  }
}

TEST(TextWordsTest, TheTextFilterReplacesTheTextSearched) {
  TTextWordRules rules = Rules();
  rules.filter = [](std::string_view, std::string& storage) -> std::string_view {
    storage = "replaced words";
    return storage;
  };
  EXPECT_TRUE(TextSearchText(rules, "original", "replaced"));
  // Only the text goes through the filter; were the search word replaced too, this would match.
  EXPECT_FALSE(TextSearchText(rules, "original", "original"));
}

TEST(TextWordsTest, WordKeyLayout) {
  uint8_t key[kTextIndexKeySize];
  // Filled with a value other than 0, so zeros found below were written by BuildTextKey.
  std::memset(key, 0xAA, sizeof key);
  BuildTextKey(0x0102, "green", 5, 0, key);
  EXPECT_EQ(key[0], 1);
  // The number is stored high byte first, and the word follows it in capitals.
  EXPECT_EQ(key[1], 0x01);
  EXPECT_EQ(key[2], 0x02);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 3)), "GREEN");
  for (int i = 3 + 5; i < kTextKeyRecordIDOffset; ++i) EXPECT_EQ(key[i], 0) << i;
  uint8_t id[4];
  EncodeIntegerKey(5, id);
  EXPECT_EQ(std::memcmp(key + kTextKeyRecordIDOffset, id, 4), 0);

  // A 60-character word still leaves its terminator inside the word bytes.
  BuildTextKey(1, std::string(60, 'w'), 1, 0, key);
  // The last letter stands right before the terminator, and that right before the record ID.
  EXPECT_EQ(key[kTextKeyRecordIDOffset - 1], 0);
  EXPECT_EQ(key[kTextKeyRecordIDOffset - 2], 'W');
}

}  // namespace
}  // namespace kt7
