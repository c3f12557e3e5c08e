// A sorted list of texts ordered and searched under a locale, ignoring case.
// Duplicates (texts that compare equal) are ignored on Add. The list is a
// value owned by its user; it is not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/locales.h"

namespace kt7 {

class TLocaleStringList {
 public:
  TLocaleStringList() = default;

  // The locale of every comparison. Setting it does not re-sort.
  LocaleID GetLocaleID() const { return locale_id_; }
  void SetLocaleID(LocaleID id) { locale_id_ = id; }

  size_t Count() const { return items_.size(); }
  const std::string& operator[](size_t index) const { return items_[index]; }
  const std::vector<std::string>& Items() const { return items_; }

  // Inserts text in order and returns its index; a text equal to an item is
  // not added and the item's index is returned.
  size_t Add(std::string_view text);
  void Delete(size_t index);
  void Clear() { items_.clear(); }
  // Index of the item equal to text, or -1.
  int IndexOf(std::string_view text) const;

  // Re-sorts the items under the current locale (after SetLocaleID); equal
  // items keep their order.
  void Sort();

  // Binary search, case ignored. True when found; index receives the position
  // of the match or the insertion point.
  bool Find(std::string_view text, size_t& index) const;
  // As Find, but an item ending in "*" equals every text that begins with the
  // item's characters before the "*".
  bool FindWildcard(std::string_view text, size_t& index) const;
  // As Find, comparing the first n characters only and searching from the
  // index passed in (the lower bound).
  bool FindPartial(std::string_view text, size_t& index, size_t n) const;

 private:
  template <typename Compare>
  bool Search(size_t low, Compare compare, size_t& index) const;

  std::vector<std::string> items_;
  LocaleID locale_id_ = 0;
};

}  // namespace kt7
