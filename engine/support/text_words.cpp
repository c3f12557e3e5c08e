// Full-text words of one text: word keys and the text search functions.
//
// Relies on: the engine's word splitter and its default parameters, the
// locales' comparison and casing.
// Must never: write more than the key size, or count a stop word.
#include "engine/support/text_words.h"

#include <algorithm>
#include <cstring>

#include "engine/support/key_encoders.h"

namespace kt7 {

// Splits texts into sorted word lists, builds index keys from words and tests a text against
// search words. Both search functions split the search text and the searched text into two lists,
// then look up each search word: by prefix when it ends in "*", otherwise as a whole word unless
// it is a stop word. Sorting, lookup and stop-word tests share one comparison, by locale and
// ignoring case, so a list must be searched with the locale it was built with.
TTextIndexWordList::Compare TextWordCompare(LocaleID locale) {
  return [locale](std::string_view a, std::string_view b) {
    return CompareTextLocale(locale, a, b, true);
  };
}

TTextIndexWordList MakeTextWordList(LocaleID locale) {
  return TTextIndexWordList(TextWordCompare(locale));
}

void SplitTextWords(const TTextWordRules& rules, std::string_view text, bool wildcard, bool count,
                    bool raw, TTextIndexWordList& words) {
  // Declared outside the branch because the filter may return a view into it, which must last
  // until the split is done.
  std::string storage;
  if (!raw && rules.filter) text = rules.filter(text, storage);
  if (rules.split) {
    rules.split(text, wildcard, count, words);
    return;
  }
  SplitTextIndexWords(text, wildcard, count,
                      rules.include != nullptr ? *rules.include : DefaultTextIndexIncludeSet(),
                      rules.space != nullptr ? *rules.space : DefaultTextIndexSpaceSet(), words);
}

bool IsStopWord(const TTextWordRules& rules, std::string_view word) {
  if (rules.stop_words == nullptr) return false;
  for (const std::string& stop : *rules.stop_words) {
    if (CompareTextLocale(rules.locale, stop, word, true) == 0) return true;
  }
  return false;
}

bool ContainsTextWord(const TTextIndexWordList& words, std::string_view word, LocaleID locale) {
  // The binary search relies on the list's order; a list kept in text order could miss a word it
  // holds.
  auto it = std::lower_bound(words.begin(), words.end(), word,
                             [locale](const TTextIndexWord& entry, std::string_view w) {
                               return CompareTextLocale(locale, entry.word, w, true) < 0;
                             });
  return it != words.end() && CompareTextLocale(locale, it->word, word, true) == 0;
}

void BuildTextKey(uint16_t field_number, std::string_view word, uint32_t record_id, LocaleID locale,
                  uint8_t* key) {
  // Zeroing first supplies both the padding and the terminator that the in-place upper-casing
  // needs. For "cat" the letters fill bytes 3 to 5 and bytes 6 to 63 stay 0.
  std::memset(key, 0, kTextKeyBytes);
  key[0] = 1;
  EncodeWordKey(field_number, key + 1);
  // The word and its terminator fit the 61 bytes; upper-casing keeps the length.
  char* text = reinterpret_cast<char*>(key + kTextKeyWordOffset);
  // A longer word is cut to 60 bytes, so words that differ only after that share the same word
  // part.
  const size_t n = std::min<size_t>(word.size(), kTextKeyWordBytes - 1);
  std::memcpy(text, word.data(), n);
  UpperCaseLocale(locale, text);
  EncodeIntegerKey(static_cast<int32_t>(record_id), key + kTextKeyRecordIDOffset);
}

namespace {

// A lone "*" also qualifies: its prefix is empty, so any word of the text matches it.
bool IsPrefixWord(std::string_view word) {
  return !word.empty() && word.back() == '*';
}

bool BeginsWith(LocaleID locale, std::string_view word, std::string_view prefix) {
  if (word.size() < prefix.size()) return false;
  return CompareTextLocale(locale, word.substr(0, prefix.size()), prefix, true) == 0;
}

// The text's words and the search words, split by the rules.
void SplitBoth(const TTextWordRules& rules, std::string_view text, std::string_view search,
               bool count, TTextIndexWordList& text_words, TTextIndexWordList& search_words) {
  // The search words skip the filter and keep "*" as a character, which the default space set
  // would otherwise treat as a separator.
  SplitTextWords(rules, search, true, false, true, search_words);
  SplitTextWords(rules, text, false, count, false, text_words);
}

}  // namespace

bool TextSearchText(const TTextWordRules& rules, std::string_view text, std::string_view search) {
  TTextIndexWordList sought = MakeTextWordList(rules.locale);
  TTextIndexWordList words = MakeTextWordList(rules.locale);
  SplitBoth(rules, text, search, false, words, sought);
  for (const TTextIndexWord& s : sought) {
    const std::string_view w = s.word;
    // Tested before the stop words, so "the*" is still sought when "THE" is a stop word.
    if (IsPrefixWord(w)) {
      const std::string_view prefix = w.substr(0, w.size() - 1);
      const bool any = std::any_of(words.begin(), words.end(), [&](const TTextIndexWord& e) {
        return BeginsWith(rules.locale, e.word, prefix);
      });
      if (!any) return false;
      continue;
    }
    if (IsStopWord(rules, w)) continue;
    if (!ContainsTextWord(words, w, rules.locale)) return false;
  }
  return true;
}

// Search words are summed independently, so one occurrence can count twice: in "cat cats cat",
// "cat*" gives 2 + 1 = 3, and searching "cat cat*" gives 2 + 3 = 5.
int32_t TextOccursText(const TTextWordRules& rules, std::string_view text,
                       std::string_view search) {
  TTextIndexWordList sought = MakeTextWordList(rules.locale);
  TTextIndexWordList words = MakeTextWordList(rules.locale);
  SplitBoth(rules, text, search, true, words, sought);
  int64_t total = 0;
  for (const TTextIndexWord& s : sought) {
    const std::string_view w = s.word;
    if (IsPrefixWord(w)) {
      const std::string_view prefix = w.substr(0, w.size() - 1);
      for (const TTextIndexWord& e : words) {
        if (BeginsWith(rules.locale, e.word, prefix)) total += e.value;
      }
      continue;
    }
    if (IsStopWord(rules, w)) continue;
    for (const TTextIndexWord& e : words) {
      if (CompareTextLocale(rules.locale, e.word, w, true) == 0) {
        total += e.value;
        // Equal words were merged into one entry, so no second match can follow.
        break;
      }
    }
  }
  // The sum is kept in 64 bits and capped here, so a huge total cannot turn negative.
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace kt7
