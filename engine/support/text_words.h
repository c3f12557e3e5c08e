// Full-text words of one text: the word keys of a table's "Sys Text" index,
// and the TEXTSEARCH / TEXTOCCURS tests of a text against search words.
//
// A word key (68 bytes, the key size of "Sys Text"):
//
//   offset width content
//   0      1     1
//   1      2     the field's number, big-endian unsigned
//   3      61    the word, upper-cased by the table's locale, zero-padded
//   64     4     the record's ID, big-endian with the sign bit flipped
//
// Word lists compare by the table's locale ignoring case. A stop word never
// becomes a key and is ignored as a search word. Nothing here touches a table:
// the cursor (data_cursor_blobs.cpp) supplies its parameters and keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"
#include "engine/support/text_index_words.h"

namespace kt7 {

inline constexpr int kTextKeyBytes = 68;
inline constexpr int kTextKeyWordOffset = 3;
inline constexpr int kTextKeyWordBytes = 61;
inline constexpr int kTextKeyRecordIDOffset = 64;

// How a table splits and filters its texts.
struct TTextWordRules {
  LocaleID locale = 0;
  const std::vector<std::string>* stop_words = nullptr;  // null: none
  const CharSet* space = nullptr;                        // null: the engine's default
  const CharSet* include = nullptr;                      // null: the engine's default
  // Splits a text into `words` (cleared first); empty: the plain splitter.
  std::function<void(std::string_view text, bool wildcard, bool count, TTextIndexWordList& words)>
      split;
  // The text to index or search in place of `text` (may live in storage);
  // empty: the text itself.
  std::function<std::string_view(std::string_view text, std::string& storage)> filter;
};

// The comparison of word lists: by the locale, ignoring case.
TTextIndexWordList::Compare TextWordCompare(LocaleID locale);

// An empty list sorted by TextWordCompare.
TTextIndexWordList MakeTextWordList(LocaleID locale);

// Splits text into words (sorted, duplicates merged) by the rules: with count
// each word carries its occurrences (at most 65,535), else its first position.
// The rules' text filter is applied first unless raw.
void SplitTextWords(const TTextWordRules& rules, std::string_view text, bool wildcard, bool count,
                    bool raw, TTextIndexWordList& words);

bool IsStopWord(const TTextWordRules& rules, std::string_view word);

// Whether a sorted list (TextWordCompare of the same locale) holds the word.
bool ContainsTextWord(const TTextIndexWordList& words, std::string_view word, LocaleID locale);

// Writes the 68-byte word key.
void BuildTextKey(uint16_t field_number, std::string_view word, uint32_t record_id, LocaleID locale,
                  uint8_t* key);

// TEXTSEARCH: every search word occurs in text (a word ending in "*": some
// word of text begins with the rest). Stop words among the search words are
// ignored; an empty search gives true.
bool TextSearchText(const TTextWordRules& rules, std::string_view text, std::string_view search);

// TEXTOCCURS: the occurrences in text of each distinct search word (all
// words beginning with the rest for one ending in "*"), summed.
int32_t TextOccursText(const TTextWordRules& rules, std::string_view text, std::string_view search);

}  // namespace kt7
