// Splitting texts into full-text index words, and the engine's default
// text-index parameters (stop words, space and include character sets).
// TDataEngine::SplitTextIndexWords runs this splitter with the host's token
// filter; the full-text index drops stop words afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/text_helpers.h"

namespace kt7 {

// A word never keeps more than this many characters.
inline constexpr size_t kMaxTextIndexWordLength = 60;
// A word's count stops here.
inline constexpr uint32_t kMaxTextIndexWordCount = 65535;

// One word found in a text: the 0-based position of its first character in
// the text (position mode), or how often it occurred (count mode).
struct TTextIndexWord {
  std::string word;
  uint32_t value = 0;
};

// The words of a text. A list made without a comparison keeps the words in
// text order, each occurrence its own entry. A list made with one keeps them
// sorted by it, and a word that compares equal to an entry reuses that entry.
class TTextIndexWordList {
 public:
  using Compare = std::function<int(std::string_view, std::string_view)>;

  TTextIndexWordList() = default;
  explicit TTextIndexWordList(Compare compare) : compare_(std::move(compare)) {}

  // The index of the entry that now holds the word. A new entry gets `value`;
  // an existing one keeps its own.
  size_t Add(std::string_view word, uint32_t value);
  void Clear() { words_.clear(); }

  size_t size() const { return words_.size(); }
  bool empty() const { return words_.empty(); }
  const TTextIndexWord& operator[](size_t index) const { return words_[index]; }
  TTextIndexWord& operator[](size_t index) { return words_[index]; }
  std::vector<TTextIndexWord>::const_iterator begin() const { return words_.begin(); }
  std::vector<TTextIndexWord>::const_iterator end() const { return words_.end(); }

 private:
  Compare compare_;  // empty: text order, duplicates kept
  std::vector<TTextIndexWord> words_;
};

// The engine's 22 default stop words, upper case.
const std::vector<std::string>& DefaultTextIndexStopWords();
// Characters 1 to 32 and * + , - . / : ; < = > \ and the grave accent.
const CharSet& DefaultTextIndexSpaceSet();
// A-Z, a-z, _, 0-9 and the characters 128 to 254.
const CharSet& DefaultTextIndexIncludeSet();

// Fills `words` (cleared first) with the words of `text`. A character in the
// space set ends the current word, except "*" when `wildcard` is on; a
// character in the include set, or "*" with `wildcard` on, is added to it (up
// to 60 characters); any other character is skipped without ending it. Each
// ended non-empty word that `include` accepts (an empty `include` accepts
// all) is added: with `count` on, its entry's count goes up by one (at most
// 65,535); else it carries its start position.
void SplitTextIndexWords(std::string_view text, bool wildcard, bool count,
                         const CharSet& include_set, const CharSet& space_set,
                         TTextIndexWordList& words,
                         const std::function<bool(std::string_view word)>& include = {});

}  // namespace kt7
