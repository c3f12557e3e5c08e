// The full-text index's word splitter and default parameters.
//
// Relies on: nothing below it; the caller passes the token filter.
// Must never: read outside the given text (it is counted, not terminated),
// or let a word grow past 60 characters.
#include "engine/support/text_index_words.h"

#include <algorithm>

namespace kt7 {

// Cuts a text into words for the full-text index and collects them in a list. The splitter gathers
// characters in a fixed buffer, and a finished word that passes the caller's filter goes through
// Add, which appends it or finds its sorted place. In a sorted list an equal word leads back to
// its existing entry, so counts build up there and the first position survives. An insertion
// shifts later entries, so an index from Add holds only until the next call.
size_t TTextIndexWordList::Add(std::string_view word, uint32_t value) {
  if (!compare_) {
    words_.push_back(TTextIndexWord{std::string(word), value});
    return words_.size() - 1;
  }
  auto it = std::lower_bound(words_.begin(), words_.end(), word,
                             [this](const TTextIndexWord& entry, std::string_view w) {
                               return compare_(entry.word, w) < 0;
                             });
  if (it != words_.end() && compare_(it->word, word) == 0) return it - words_.begin();
  it = words_.insert(it, TTextIndexWord{std::string(word), value});
  return it - words_.begin();
}

const std::vector<std::string>& DefaultTextIndexStopWords() {
  static const std::vector<std::string> kStopWords = {
      "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
      "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return kStopWords;
}

const CharSet& DefaultTextIndexSpaceSet() {
  static const CharSet kSpace = [] {
    CharSet set;
    for (int c = 1; c <= 32; ++c) set.set(c);
    for (char c : std::string_view("*+,-./:;<=>\\`")) set.set(static_cast<uint8_t>(c));
    return set;
  }();
  return kSpace;
}

const CharSet& DefaultTextIndexIncludeSet() {
  static const CharSet kInclude = [] {
    CharSet set;
    for (int c = 'A'; c <= 'Z'; ++c) set.set(c);
    for (int c = 'a'; c <= 'z'; ++c) set.set(c);
    set.set('_');
    for (int c = 128; c <= 254; ++c) set.set(c);
    for (int c = '0'; c <= '9'; ++c) set.set(c);
    return set;
  }();
  return kInclude;
}

// The space set is tested before the include set, so a character in both ends the word. With the
// default sets "don't go" gives "dont" at 0 and "go" at 6, the apostrophe being in neither set.
void SplitTextIndexWords(std::string_view text, bool wildcard, bool count,
                         const CharSet& include_set, const CharSet& space_set,
                         TTextIndexWordList& words,
                         const std::function<bool(std::string_view word)>& include) {
  words.Clear();
  char word[kMaxTextIndexWordLength];
  size_t length = 0;
  size_t start = 0;  // meaningful while length > 0

  auto finish_word = [&] {
    if (length == 0) return;
    const std::string_view w(word, length);
    // Reset before the filter runs, so a rejected word leaves nothing behind; w still views the
    // buffer.
    length = 0;
    if (include && !include(w)) return;
    if (count) {
      // A new entry starts at 0 and becomes 1 below; a repeated word in a sorted list raises its
      // old entry.
      TTextIndexWord& entry = words[words.Add(w, 0)];
      if (entry.value < kMaxTextIndexWordCount) ++entry.value;
    } else {
      words.Add(w, static_cast<uint32_t>(start));
    }
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto code = static_cast<uint8_t>(c);
    const bool is_wildcard = wildcard && c == '*';
    if (space_set[code] && !is_wildcard) {
      finish_word();
    } else if (include_set[code] || is_wildcard) {
      if (length == 0) start = i;
      // Characters past the limit are dropped until a space-set character ends the word.
      if (length < kMaxTextIndexWordLength) word[length++] = c;
    }
  }
  finish_word();
}

}  // namespace kt7
