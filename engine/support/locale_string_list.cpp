// The locale-ordered string list: items kept sorted under a locale, ignoring
// case, and searched by whole text, by a trailing-"*" prefix item, or by the
// first n characters.
//
// Relies on CompareTextLocale (locales.h) for every comparison, so the list
// orders exactly as the engine's keys and SQL do under the same locale.
#include "engine/support/locale_string_list.h"

#include <algorithm>

namespace kt7 {

// Binary search from low to the end. compare(item) gives the item's order
// against the searched text. On equality the search stops at once (duplicates
// are ignored), so the index is the match.
template <typename Compare>
bool TLocaleStringList::Search(size_t low, Compare compare, size_t& index) const {
  // Signed bounds: high may fall below low (to -1) when the text sorts first.
  ptrdiff_t lo = static_cast<ptrdiff_t>(low);
  ptrdiff_t hi = static_cast<ptrdiff_t>(items_.size()) - 1;
  bool found = false;
  while (lo <= hi) {
    const ptrdiff_t mid = lo + (hi - lo) / 2;
    const int c = compare(items_[static_cast<size_t>(mid)]);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  index = static_cast<size_t>(lo);
  return found;
}

bool TLocaleStringList::Find(std::string_view text, size_t& index) const {
  return Search(
      0,
      [&](const std::string& item) {
        return CompareTextLocale(locale_id_, std::string_view(item), text, true);
      },
      index);
}

bool TLocaleStringList::FindWildcard(std::string_view text, size_t& index) const {
  return Search(
      0,
      [&](const std::string& item) {
        std::string_view it(item);
        if (!it.empty() && it.back() == '*') {
          // Compare the prefix before the "*" with as much of the text; a lone
          // "*" has an empty prefix and equals every text.
          it.remove_suffix(1);
          if (it.empty()) return 0;
          return CompareTextLocale(locale_id_, it, text, true, it.size());
        }
        return CompareTextLocale(locale_id_, it, text, true);
      },
      index);
}

bool TLocaleStringList::FindPartial(std::string_view text, size_t& index, size_t n) const {
  return Search(
      std::min(index, items_.size()),
      [&](const std::string& item) {
        return CompareTextLocale(locale_id_, std::string_view(item), text, true, n);
      },
      index);
}

size_t TLocaleStringList::Add(std::string_view text) {
  size_t index;
  if (!Find(text, index)) items_.emplace(items_.begin() + static_cast<ptrdiff_t>(index), text);
  return index;
}

void TLocaleStringList::Delete(size_t index) {
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

int TLocaleStringList::IndexOf(std::string_view text) const {
  size_t index;
  return Find(text, index) ? static_cast<int>(index) : -1;
}

void TLocaleStringList::Sort() {
  std::stable_sort(
      items_.begin(), items_.end(), [this](const std::string& a, const std::string& b) {
        return CompareTextLocale(locale_id_, std::string_view(a), std::string_view(b), true) < 0;
      });
}

}  // namespace kt7
