// Key searches of a cursor: find, seek a prefix, locate through an index and
// key ranges, on top of the B-tree walks (index_btree.h) and the key layout
// (index_keys.h). Loading records, filters and index switching are the
// cursor's, reached through TKeySearchHost. Nothing here allocates: keys are
// built in the state's key buffers. A search never reports a deleted record
// (status 1) as found.
#include "engine/storage/key_search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/storage/data_file_format.h"

namespace kt7 {
namespace {

// Key bytes of the first field_count key fields (all for 0 or more than
// there are). Full-text keys: all but the trailing 4 bytes, which play the
// record ID's part.
int LeadingLength(const TIndexLayout& l, int field_count) {
  if (l.text_index) return l.key_size - kKeyRecordIDSize;
  const int covered = field_count <= 0 || field_count > l.field_count ? l.field_count : field_count;
  return KeyPrefixLength(l, covered, 0);
}

bool SearchesLeadingFields(const TIndexLayout& l, int field_count) {
  return (field_count > 0 && field_count < l.field_count) || !l.unique;
}

bool IsLiveRecord(const uint8_t* record) {
  return record != nullptr && !IsDeletedRecord(record);
}

// Positions on key: on its leading part (padded low behind it) or on the
// whole key. prefix receives the length compared (0: the whole key).
bool SearchKey(TIndexBTree& tree, TIndexNavState& nav, uint8_t* key, int partial_length,
               bool nearest, int field_count, int& prefix) {
  const TIndexLayout& l = nav.layout;
  if (!SearchesLeadingFields(l, field_count) && partial_length <= 0) {
    prefix = 0;
    return tree.Seek(nav, key, nearest);
  }
  if (partial_length > 0 && !l.text_index) {
    const int covered =
        field_count <= 0 || field_count > l.field_count ? l.field_count : field_count;
    prefix = KeyPrefixLength(l, covered - 1, partial_length);
  } else {
    prefix = LeadingLength(l, field_count);
  }
  PadKey(l, key, prefix, false);
  tree.Seek(nav, key, true);
  return GetRecordCount(nav) > 0 && nav.position.HasEntry() &&
         CompareKeys(l, nav.current_key.data(), key, prefix) == 0;
}

// Whether the loaded record carries the searched key over prefix bytes.
bool ConfirmRecordKey(TIndexNavState& nav, const uint8_t* record, const uint8_t* key, int prefix) {
  const TIndexLayout& l = nav.layout;
  if (l.text_index) return true;
  BuildKeyFromRecord(l, record, nav.record_key.data());
  return CompareKeys(l, nav.record_key.data(), key, prefix > 0 ? prefix : l.key_size) == 0;
}

bool FindKeyLoaded(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host, bool key_given,
                   const uint8_t* value, int partial_length, bool nearest, int field_count,
                   const uint8_t*& record) {
  record = nullptr;
  const TIndexLayout& l = nav.layout;
  if (value == nullptr || l.IsPhysicalOrder()) return false;
  uint8_t* key = nav.search_key.data();
  if (key_given) {
    std::memmove(key, value, static_cast<size_t>(l.key_size));
  } else {
    BuildKeyFromRecord(l, value, key);
  }
  int prefix = 0;
  bool found = SearchKey(tree, nav, key, partial_length, nearest, field_count, prefix);
  record = host.LoadAndSettle();
  if (!IsLiveRecord(record)) return false;
  if (found && !nearest) found = ConfirmRecordKey(nav, record, key, prefix);
  return found;
}

void MakeBound(const TIndexLayout& l, uint8_t* bound, bool keys_given, const uint8_t* value,
               int field_count, bool high) {
  if (value == nullptr) {
    // An open end: the lowest or highest key there can be.
    PadKey(l, bound, 0, high);
    return;
  }
  if (keys_given) {
    std::memmove(bound, value, static_cast<size_t>(l.key_size));
  } else {
    BuildKeyFromRecord(l, value, bound);
  }
  if (SearchesLeadingFields(l, field_count)) PadKey(l, bound, LeadingLength(l, field_count), high);
}

}  // namespace

bool FindKey(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host, bool key_given,
             const uint8_t* value, uint8_t* record_out, int partial_length, bool nearest,
             int field_count) {
  const uint8_t* record = nullptr;
  const bool found = FindKeyLoaded(tree, nav, host, key_given, value, partial_length, nearest,
                                   field_count, record);
  if (record_out != nullptr && record != nullptr) {
    std::memcpy(record_out, record, host.RecordSize());
  }
  return found;
}

bool FindRecordByKey(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host,
                     const uint8_t* record, uint8_t* record_out) {
  const uint8_t* current = nullptr;
  const bool found = FindKeyLoaded(tree, nav, host, false, record, 0, false, 0, current);
  if (found && record_out != nullptr) std::memcpy(record_out, current, host.RecordSize());
  return found;
}

bool SeekKeyPrefix(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host,
                   const uint8_t* record, int field_count) {
  const TIndexLayout& l = nav.layout;
  if (record == nullptr || l.IsPhysicalOrder()) return false;
  uint8_t* key = nav.search_key.data();
  BuildKeyFromRecord(l, record, key);
  bool found;
  if (SearchesLeadingFields(l, field_count)) {
    const int prefix = LeadingLength(l, field_count);
    PadKey(l, key, prefix, false);
    tree.Seek(nav, key, true);
    found = GetRecordCount(nav) > 0 && nav.position.HasEntry() &&
            CompareKeys(l, nav.current_key.data(), key, prefix) == 0;
  } else {
    found = tree.Seek(nav, key, true);
  }
  return IsLiveRecord(host.LoadAndSettle()) && found;
}

void SetRange(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host, bool keys_given,
              const uint8_t* start, int start_field_count, const uint8_t* end,
              int end_field_count) {
  const TIndexLayout& l = nav.layout;
  MakeBound(l, nav.range.start.data(), keys_given, start, start_field_count, false);
  MakeBound(l, nav.range.end.data(), keys_given, end, end_field_count, true);
  nav.range.active = true;
  tree.RefreshRangeCounters(nav, host.TableRecordCount());
  host.RangeChanged();
}

// Bounds are read only while a range is on, and setting one writes all K
// bytes of both, so only those K bytes are wiped, not the whole buffers (a
// range stays on one index: switching indexes drops it).
void ResetRange(TIndexNavState& nav, TKeySearchHost& host) {
  TIndexRange& range = nav.range;
  if (range.active) {
    const auto k = static_cast<size_t>(std::clamp(nav.layout.key_size, 0, kKeyBufferSize));
    std::memset(range.start.data(), 0, k);
    std::memset(range.end.data(), 0, k);
  }
  range.active = false;
  range.first_ordinal = 1;
  range.last_ordinal = host.TableRecordCount();
  host.RangeChanged();
}

TLocateResult LocateByIndex(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host,
                            const TIndexFileImage& index_file,
                            std::span<const TFieldDescriptor> fields,
                            std::span<const int16_t> field_numbers, const uint8_t* values,
                            uint8_t* record_out, int partial_length, bool case_insensitive) {
  if (values == nullptr || field_numbers.empty()) return TLocateResult::kNotFound;
  const int active = nav.layout.number;
  const int index = FindIndexForFields(index_file, field_numbers, fields, false, case_insensitive);
  if (index < 0 || (nav.range.active && index != active)) return TLocateResult::kNoIndex;

  // Where the cursor stands in its own index, to return to when the other
  // index finds nothing.
  const bool other = index != active;
  const TIndexPosition saved = nav.position;
  const int saved_key_size = nav.layout.key_size;
  std::array<uint8_t, kKeyBufferSize> saved_key;
  if (other) {
    std::memcpy(saved_key.data(), nav.current_key.data(), static_cast<size_t>(saved_key_size));
    host.SelectIndex(index);
    // No range is active here: the other index is seen whole.
    nav.position = TIndexPosition{};
    ClearRange(nav, host.TableRecordCount());
  }

  uint8_t* key = nav.search_key.data();
  BuildKeyFromRecord(nav.layout, values, key);
  int prefix = 0;
  bool found = SearchKey(tree, nav, key, partial_length, false,
                         static_cast<int>(field_numbers.size()), prefix);
  const uint8_t* record = host.LoadAndSettle();
  if (!IsLiveRecord(record)) {
    found = false;
  } else if (found) {
    found = ConfirmRecordKey(nav, record, key, prefix);
  }

  if (other) {
    host.SelectIndex(active);
    nav.position = TIndexPosition{};
    ClearRange(nav, host.TableRecordCount());
    if (found) {
      BuildKeyFromRecord(nav.layout, record, nav.search_key.data());
      found = tree.Seek(nav, nav.search_key.data(), false);
      record = host.LoadAndSettle();
      found = found && IsLiveRecord(record);
    }
    if (!found) {
      nav.position = saved;
      std::memcpy(nav.current_key.data(), saved_key.data(), static_cast<size_t>(saved_key_size));
      record = host.LoadAndSettle();
    }
  }
  if (found && record_out != nullptr) std::memcpy(record_out, record, host.RecordSize());
  return found ? TLocateResult::kFound : TLocateResult::kNotFound;
}

void ListLeadingValueRecords(TIndexBTree& tree, TIndexNavState& scratch, const uint8_t* value,
                             std::vector<int32_t>& records) {
  records.clear();
  const TIndexLayout& l = scratch.layout;
  if (l.text_index || l.field_count < 1 || l.key_size <= 0) return;
  // The value's key, padded low to start the range and high to end it.
  const TKeyField& f = l.fields[0];
  uint8_t* low = scratch.range.start.data();
  uint8_t* high = scratch.range.end.data();
  std::memset(low, 0, static_cast<size_t>(l.key_size));
  low[f.key_offset] = 1;
  EncodeFieldKey(*f.desc, value, low + f.key_offset + 1, l.locale, l.case_insensitive);
  std::memcpy(high, low, static_cast<size_t>(l.key_size));
  const int from = f.key_offset + 1 + f.value_size;
  PadKey(l, low, from, false);
  PadKey(l, high, from, true);
  scratch.range.active = true;
  scratch.visible = nullptr;
  tree.ScanRangeIntoList(scratch, records);
  std::sort(records.begin(), records.end());
}

}  // namespace kt7
