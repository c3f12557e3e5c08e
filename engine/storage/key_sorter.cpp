// Sorting the keys of a bulk fill: runs sorted in memory as they fill, then a
// merge of the runs. Relies only on the key comparison of index_keys.h.
#include "engine/storage/key_sorter.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace kt7 {

namespace {

// Entries of 20 bytes give 4,194,304 / 20 = 209,715 to a run; above 4,096 bytes an entry the floor
// of 1,024 entries decides, and a run grows past 4 MB.
constexpr size_t kRunBytes = size_t{4} << 20;
constexpr size_t kMinRunEntries = 1024;
// Shared by the whole process and read when a sorter is constructed, so a change leaves existing
// sorters with the limit they have.
size_t run_limit_for_test = 0;

// Copied out bytewise because the number follows the key directly and may be unaligned.
int32_t RecordOf(const uint8_t* entry, size_t key_size) {
  int32_t record = 0;
  std::memcpy(&record, entry + key_size, sizeof(record));
  return record;
}

}  // namespace

size_t TKeySorter::RunLimit(size_t entry_size) {
  if (run_limit_for_test != 0) return run_limit_for_test;
  return std::max(kMinRunEntries, kRunBytes / std::max<size_t>(entry_size, 1));
}

void TKeySorter::SetRunLimitForTest(size_t entries) {
  run_limit_for_test = entries;
}

TKeySorter::TKeySorter(const TIndexLayout& layout)
    : layout_(layout),
      key_size_(static_cast<size_t>(std::max(layout.key_size, 0))),
      entry_size_(key_size_ + sizeof(int32_t)),
      run_limit_(RunLimit(entry_size_)) {}

// The record number breaks ties so that equal keys come out in the same order however the entries
// were split into runs.
int TKeySorter::Compare(const uint8_t* a, const uint8_t* b) const {
  const int c = CompareKeys(layout_, a, b, static_cast<int>(key_size_));
  if (c != 0) return c;
  const int32_t ra = RecordOf(a, key_size_);
  const int32_t rb = RecordOf(b, key_size_);
  return (ra > rb) - (ra < rb);
}

// A full run is sorted by the next Add, not by the one that filled it; the last run therefore
// stays open until Drain.
void TKeySorter::Add(const uint8_t* key, int32_t record) {
  if (open_.count >= run_limit_) SortOpenRun();
  const size_t at = open_.bytes.size();
  open_.bytes.resize(at + entry_size_);
  std::memcpy(open_.bytes.data() + at, key, key_size_);
  std::memcpy(open_.bytes.data() + at + key_size_, &record, sizeof(record));
  ++open_.count;
  ++count_;
}

void TKeySorter::SortOpenRun() {
  // Drain pushes entry 0 of each run unchecked, so an empty run must not get into runs_.
  if (open_.count == 0) return;
  // Keys that compare with one memcmp sort by their first eight bytes read
  // as a big-endian number, and by the whole entry only where those tie.
  struct Item {
    uint64_t head;
    uint32_t at;
  };
  const uint8_t* base = open_.bytes.data();
  // For a layout that is not plain, every head stays 0 and Compare alone decides the order.
  const size_t head_bytes = layout_.plain ? std::min<size_t>(key_size_, 8) : 0;
  std::vector<Item> order(open_.count);
  for (size_t i = 0; i < order.size(); ++i) {
    uint64_t head = 0;
    for (size_t b = 0; b < head_bytes; ++b) head = head << 8 | base[i * entry_size_ + b];
    // Key bytes 01 02 03 become 0x0102030000000000. The guard avoids a shift by 64 bits, which is
    // undefined.
    if (head_bytes != 0) head <<= 8 * (8 - head_bytes);
    order[i] = {head, static_cast<uint32_t>(i)};
  }
  std::sort(order.begin(), order.end(), [&](const Item& a, const Item& b) {
    if (a.head != b.head) return a.head < b.head;
    return Compare(base + a.at * entry_size_, base + b.at * entry_size_) < 0;
  });
  Run sorted;
  sorted.bytes.resize(open_.bytes.size());
  sorted.count = open_.count;
  // Only the small items were moved while sorting; each entry is copied once, here.
  for (size_t i = 0; i < order.size(); ++i) {
    std::memcpy(sorted.bytes.data() + i * entry_size_, base + order[i].at * entry_size_,
                entry_size_);
  }
  runs_.push_back(std::move(sorted));
  open_ = Run{};
}

// The key pointer given to visit points into a run's bytes and is valid only until the closing
// Clear.
void TKeySorter::Drain(const std::function<void(const uint8_t* key, int32_t record)>& visit) {
  SortOpenRun();
  if (runs_.size() == 1) {
    const Run& run = runs_.front();
    for (size_t i = 0; i < run.count; ++i) {
      const uint8_t* entry = run.bytes.data() + i * entry_size_;
      visit(entry, RecordOf(entry, key_size_));
    }
  } else if (runs_.size() > 1) {
    // The next entry of each run; the smallest on top.
    struct Head {
      size_t run;
      size_t next;
    };
    auto entry_of = [&](const Head& h) { return runs_[h.run].bytes.data() + h.next * entry_size_; };
    // The queue keeps its largest element on top, so the comparison is reversed to bring up the
    // smallest entry.
    auto later = [&](const Head& a, const Head& b) {
      return Compare(entry_of(a), entry_of(b)) > 0;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (size_t r = 0; r < runs_.size(); ++r) heads.push({r, 0});
    while (!heads.empty()) {
      Head h = heads.top();
      heads.pop();
      const uint8_t* entry = entry_of(h);
      visit(entry, RecordOf(entry, key_size_));
      if (++h.next < runs_[h.run].count) heads.push(h);
    }
  }
  Clear();
}

void TKeySorter::Clear() {
  runs_.clear();
  open_ = Run{};
  count_ = 0;
}

}  // namespace kt7
