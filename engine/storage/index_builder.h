// Building an index from its keys in one go instead of inserting them one by
// one: the keys are sorted in memory (in runs written to a scratch file once
// they outgrow a memory limit, merged again on the way out), and the tree is
// then filled bottom-up, leaves left to right, each level above from the
// first keys of the one below (TIndexBTree::BuildFromSorted). Each page is
// written once; no page is read back. The pages are the ones an insert makes
// (same page images, same free-chain allocation), so the result is an
// ordinary index that the B-tree code walks and the structure check accepts.
//
// Use (table write-locked or held exclusively; the index empty):
//
//   TSortedKeyRuns keys(layout);            // or with a memory limit
//   for (each record n) { BuildKeyFromRecord(layout, image, key); keys.Add(key, n); }
//   keys.Finish();
//   BuildIndexFromKeys(tree, layout, keys, table_name);   // 9729 on a unique duplicate
//
// Entries come out in exactly the order the B-tree keeps them: CompareKeys
// over the key size (descending fields, collated and case-insensitive text as
// the layout says), equal keys by ascending record number. The same sorter
// serves any ordered key stream (a result set's order), read with Next.
//
// Scratch file: created O_CREAT|O_EXCL|O_NOFOLLOW mode 0600 in the given
// folder (the system's temporary folder by default) and unlinked at once, so
// nothing is left behind whatever happens to the process. Run entries are
// stored as the key's K bytes followed by the record number (int32, little
// endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/support/os_layer.h"

namespace kt7 {

class TIndexBTree;

// Sorted (key, record) entries of one index layout. Not thread-safe; copying
// makes no sense (it owns a scratch file).
class TSortedKeyRuns {
 public:
  // The memory a sorter holds entries in before it writes a run.
  static constexpr size_t kDefaultMemoryLimit = size_t{64} << 20;

  // The sorter keeps its own copy of the layout. memory_limit: bytes of entries kept in
  // memory before a sorted run goes to the scratch file (at least one entry).
  // scratch_folder: a folder path; empty is the system's temporary folder.
  explicit TSortedKeyRuns(const TIndexLayout& layout, size_t memory_limit = kDefaultMemoryLimit,
                          std::string scratch_folder = {});
  ~TSortedKeyRuns();
  TSortedKeyRuns(const TSortedKeyRuns&) = delete;
  TSortedKeyRuns& operator=(const TSortedKeyRuns&) = delete;

  // Adds an entry: the layout's K key bytes and the record number. Requires:
  // Finish not called yet. A failed run write raises 9218.
  void Add(const uint8_t* key, int32_t record) {
    std::memcpy(KeyRoom(), key, static_cast<size_t>(layout_.key_size));
    CommitKey(record);
  }
  // The same in two steps, so that a caller builds the key where it stays:
  // KeyRoom gives room for the next entry's K key bytes (writing a run first
  // when memory is full: 9218 on a failure), CommitKey takes what was built
  // there as an entry with its record number. A room not committed is the
  // next call's room again. Requires: Finish not called yet; nothing else
  // called on the sorter between the two.
  uint8_t* KeyRoom() {
    const size_t end = used_ + EntrySize();
    if (end > room_ || (used_ != 0 && end > memory_limit_)) MakeRoom();
    return entries_.get() + used_;
  }
  void CommitKey(int32_t record) {
    const size_t size = EntrySize();
    uint8_t* entry = entries_.get() + used_;
    WriteLE<int32_t>(entry + layout_.key_size, record);
    // Keys that come in order (a result written in its own order) need no
    // sort: one comparison per entry instead of a sort's many. The same
    // comparison tells whether two keys are equal, so that a unique index
    // built from keys that came in order needs no second look.
    if (in_order_ && used_ != 0) {
      const int c = CompareKeys(layout_, entry, entry - size, layout_.key_size);
      if (c == 0) {
        equal_keys_ = true;
        const int k = layout_.key_size;
        if (ReadLE<int32_t>(entry + k) < ReadLE<int32_t>(entry - size + k)) in_order_ = false;
      } else if (c < 0) {
        in_order_ = false;
      }
    }
    used_ += size;
    ++count_;
  }
  // Ends the adding and prepares the ordered reading.
  void Finish();
  // The next entry in order; false after the last. key stays valid until the
  // next call. Requires: Finish called. A failed run read raises 9217.
  bool Next(const uint8_t*& key, int32_t& record) {
    if (!runs_.empty()) return NextMerged(key, record);
    if (next_in_memory_ >= HeldCount()) return false;
    const uint8_t* entry = entries_.get() + HeldAt(next_in_memory_++) * EntrySize();
    key = entry;
    record = ReadLE<int32_t>(entry + layout_.key_size);
    return true;
  }

  // For a caller that stored a row per entry in the order Next gave them:
  // entry i of that order takes record records[i], and the reading starts
  // over, so that the same sorted keys build the index of the stored rows.
  // False, with nothing changed, when the entries went to runs, the count
  // differs or the records do not rise (equal keys would come out of order).
  // Requires: Finish called.
  bool RestartWithRecords(std::span<const int32_t> records);

  int64_t Count() const { return count_; }
  // Whether every entry is held in memory, came in order, and no two keys
  // are equal. Requires: Finish called.
  bool InOrderWithDistinctKeys() const { return runs_.empty() && in_order_ && !equal_keys_; }
  // Runs written to the scratch file so far (0: everything sorted in memory).
  int RunCount() const { return static_cast<int>(runs_.size()); }
  const TIndexLayout& Layout() const { return layout_; }

  // For tests: when non-zero, replaces every sorter's memory limit, so that
  // small inputs take several runs.
  static void SetMemoryLimitForTest(size_t bytes);

 private:
  struct Run {
    int64_t offset;  // in the scratch file
    int64_t count;   // entries
  };
  class RunReader;

  size_t EntrySize() const { return static_cast<size_t>(layout_.key_size) + 4; }
  // Entries held in memory, and the position of the i-th in order (entries
  // that came in order are their own order: order_ is not filled for them).
  size_t HeldCount() const { return used_ / EntrySize(); }
  size_t HeldAt(size_t i) const { return in_order_ ? i : order_[i]; }
  // Whether entry a sorts before entry b (both K + 4 bytes).
  bool Less(const uint8_t* a, const uint8_t* b) const;
  // Writes a run when memory is full, and grows the room for one more entry.
  void MakeRoom();
  void SortMemory();
  void WriteRun();
  void OpenScratch();
  // Next once runs went to the scratch file: the heap merge.
  bool NextMerged(const uint8_t*& key, int32_t& record);

  const TIndexLayout layout_;
  size_t memory_limit_;
  std::string scratch_folder_;
  std::unique_ptr<uint8_t[]> entries_;  // entries held in memory, EntrySize() each
  size_t used_ = 0;                     // bytes of entries_ they take
  size_t room_ = 0;                     // bytes of entries_
  std::vector<uint32_t> order_;  // sorted positions of the entries in memory, unless in_order_
  size_t next_in_memory_ = 0;    // reading without runs: the next of order_
  bool in_order_ = true;         // the entries in memory came in sorted order
  bool equal_keys_ = false;      // while in_order_: two neighbours' keys compared equal
  int64_t count_ = 0;
  bool finished_ = false;
  FileHandle scratch_ = kNoFileHandle;  // opened with the first run
  int64_t scratch_end_ = 0;
  std::vector<Run> runs_;
  std::vector<std::unique_ptr<RunReader>> readers_;
  std::vector<size_t> heap_;  // readers_ positions, a min-heap on their current entry
  bool merge_started_ = false;
  std::vector<uint8_t> current_;  // the entry Next gave last, while merging
};

// Fills the empty index of `layout` from the sorter's entries (Finish
// called). Two equal keys in a unique index raise 9729 (RaiseDuplicateKey
// naming table_name). On any failure the pages written so far stay in the
// index file: the caller builds into a file it throws away or restores, as
// the rebuilds do. Raises 9479 when pages cannot be had, 8965 when the
// index is not empty.
void BuildIndexFromKeys(TIndexBTree& tree, const TIndexLayout& layout, TSortedKeyRuns& keys,
                        std::string_view table_name);

}  // namespace kt7
