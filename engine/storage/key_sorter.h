// TKeySorter: the keys of one index gathered for a bulk fill and handed back
// in key order, so that the index is built by inserts at its right-most leaf
// instead of inserts all over the tree.
//
// Entries are (key, record number). They are kept in runs of at most
// RunLimit() entries; each run is sorted when it is full and the runs are
// merged when the keys are drained. Keys compare as the index compares them
// (CompareKeys over the key size), ties by record number.
//
// The layout must outlive the sorter and stay as it was (the cursor's layout
// of the slot, unchanged while its table is open). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/index_keys.h"

namespace kt7 {

class TKeySorter {
 public:
  explicit TKeySorter(const TIndexLayout& layout);
  TKeySorter(const TKeySorter&) = delete;
  TKeySorter& operator=(const TKeySorter&) = delete;

  // The run size: a run holds about 4 MB of entries, at least 1,024; a test
  // sets it small to make many runs (0 restores the default).
  static size_t RunLimit(size_t entry_size);
  static void SetRunLimitForTest(size_t entries);

  void Add(const uint8_t* key, int32_t record);
  size_t Size() const { return count_; }
  // Calls visit for every entry in key order, then empties the sorter.
  void Drain(const std::function<void(const uint8_t* key, int32_t record)>& visit);
  void Clear();

 private:
  struct Run {
    std::vector<uint8_t> bytes;  // entries in key order, entry_size_ apart
    size_t count = 0;
  };
  void SortOpenRun();
  int Compare(const uint8_t* a, const uint8_t* b) const;

  const TIndexLayout& layout_;
  size_t key_size_;
  size_t entry_size_;  // key, then the record number (4 bytes)
  size_t run_limit_;
  std::vector<Run> runs_;  // sorted runs
  Run open_;               // entries as added
  size_t count_ = 0;
};

}  // namespace kt7
