// Sorting an index's keys for a bottom-up build: entries in memory up to a
// limit, sorted runs in an unlinked scratch file beyond it, a heap merge of
// the runs on the way out. It relies on index_keys.h for the B-tree's key
// order and on the OS layer for the scratch file; the tree itself is filled
// by TIndexBTree::BuildFromSorted. What must never happen here: an order that
// differs from CompareKeys (a tree the walks cannot search), or a scratch
// file left behind.
#include "engine/storage/index_builder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "engine/storage/index_btree.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"

namespace kt7 {
namespace {

std::atomic<size_t> g_memory_limit_for_test{0};
std::atomic<uint32_t> g_scratch_counter{0};

// Bytes a run reader holds of its run; the write staging area is the same.
constexpr size_t kRunChunkBytes = size_t{256} << 10;

// The first room a sorter takes for its entries; one that outgrows it takes
// room for its whole memory limit at once.
constexpr size_t kFirstEntriesRoom = size_t{256} << 10;

}  // namespace

// One run of the scratch file, read a chunk at a time.
class TSortedKeyRuns::RunReader {
 public:
  RunReader(FileHandle file, const Run& run, size_t entry_size)
      : file_(file), next_offset_(run.offset), left_(run.count), entry_size_(entry_size) {}

  // Whether an entry is current (Current() valid).
  bool Advance() {
    if (at_ + entry_size_ < held_) {
      at_ += entry_size_;
      return true;
    }
    if (left_ == 0) return false;
    const int64_t take =
        std::min<int64_t>(left_, std::max<int64_t>(1, kRunChunkBytes / entry_size_));
    const size_t bytes = static_cast<size_t>(take) * entry_size_;
    buffer_.resize(bytes);
    size_t got = 0;
    while (got < bytes) {
      const int32_t n =
          ReadFileBytesAt(file_, buffer_.data() + got, static_cast<int32_t>(bytes - got),
                          next_offset_ + static_cast<int64_t>(got));
      if (n <= 0) RaiseError(MOVARI_READERR);
      got += static_cast<size_t>(n);
    }
    next_offset_ += static_cast<int64_t>(bytes);
    left_ -= take;
    held_ = bytes;
    at_ = 0;
    return true;
  }
  const uint8_t* Current() const { return buffer_.data() + at_; }

 private:
  FileHandle file_;
  int64_t next_offset_;
  int64_t left_;  // entries not yet read into the buffer
  size_t entry_size_;
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;
  size_t at_ = 0;
};

TSortedKeyRuns::TSortedKeyRuns(const TIndexLayout& layout, size_t memory_limit,
                               std::string scratch_folder)
    : layout_(layout), memory_limit_(memory_limit), scratch_folder_(std::move(scratch_folder)) {
  const size_t test_limit = g_memory_limit_for_test.load();
  if (test_limit != 0) memory_limit_ = test_limit;
  memory_limit_ = std::max(memory_limit_, EntrySize());
}

TSortedKeyRuns::~TSortedKeyRuns() {
  if (scratch_ != kNoFileHandle) CloseFileHandle(scratch_);
}

void TSortedKeyRuns::SetMemoryLimitForTest(size_t bytes) {
  g_memory_limit_for_test = bytes;
}

bool TSortedKeyRuns::Less(const uint8_t* a, const uint8_t* b) const {
  const int k = layout_.key_size;
  const int c = CompareKeys(layout_, a, b, k);
  if (c != 0) return c < 0;
  return ReadLE<int32_t>(a + k) < ReadLE<int32_t>(b + k);
}

void TSortedKeyRuns::MakeRoom() {
  const size_t size = EntrySize();
  if (used_ != 0 && used_ + size > memory_limit_) WriteRun();
  const size_t at = used_;
  if (at + size <= room_) return;
  // Growing by doubling copied every entry again at each step and took
  // fresh pages each time; the system gives the pages of the large room
  // only as they are first written (the room is not cleared).
  const size_t room =
      std::max(at + size, room_ < kFirstEntriesRoom ? kFirstEntriesRoom : memory_limit_);
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(room);
  if (at != 0) std::memcpy(bigger.get(), entries_.get(), at);
  entries_ = std::move(bigger);
  room_ = room;
}

namespace {

// How many of the key's first bytes (at most 16) order the entries as
// bytes once XORed with `invert`; 0 when the first field is collated.
size_t LeadBytes(const TIndexLayout& layout, std::array<uint8_t, 16>& invert) {
  const int k = layout.key_size;
  const int most = static_cast<int>(invert.size());
  if (layout.plain) return static_cast<size_t>(std::clamp(k, 0, most));
  if (layout.text_index) return 0;
  // Field by field as CompareKeysSlow walks them: a field that is not
  // collated compares its presence byte and value as one run of bytes,
  // inverted when descending; the bytes after the fields ascend.
  int p = 0;
  for (int i = 0; i < layout.field_count && p < k && p < most; ++i) {
    const TKeyField& f = layout.fields[i];
    if (f.collated) return static_cast<size_t>(p);
    const int end = p + std::min<int>(f.value_size + 1, k - p);
    for (int b = p; b < end && b < most; ++b)
      invert[static_cast<size_t>(b)] = f.descending ? 0xFF : 0;
    p = end;
  }
  return static_cast<size_t>(std::min(k, most));
}

}  // namespace

void TSortedKeyRuns::SortMemory() {
  const size_t size = EntrySize();
  const size_t n = used_ / size;
  if (in_order_) {
    order_.clear();
    return;
  }
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), uint32_t{0});
  const uint8_t* base = entries_.get();
  // The key's leading bytes up to its first collated field compare as bytes
  // once a descending field's bytes are inverted (as CompareKeys compares
  // them). The first sixteen of them, so turned, sort as two numbers held
  // beside the position: most comparisons then touch neither the entries
  // nor CompareKeys. Equal leads fall back to the whole entry.
  std::array<uint8_t, 16> invert{};
  const size_t lead = LeadBytes(layout_, invert);
  if (lead == 0) {
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      return Less(base + static_cast<size_t>(a) * size, base + static_cast<size_t>(b) * size);
    });
    return;
  }
  struct Lead {
    uint64_t high;
    uint64_t low;
    uint32_t at;
  };
  std::vector<Lead> leads(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t high = 0;
    uint64_t low = 0;
    const uint8_t* entry = base + i * size;
    for (size_t k = 0; k < 8; ++k) high = (high << 8) | (k < lead ? entry[k] ^ invert[k] : 0);
    for (size_t k = 8; k < 16; ++k) low = (low << 8) | (k < lead ? entry[k] ^ invert[k] : 0);
    leads[i] = Lead{high, low, static_cast<uint32_t>(i)};
  }
  std::sort(leads.begin(), leads.end(), [&](const Lead& a, const Lead& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return Less(base + static_cast<size_t>(a.at) * size, base + static_cast<size_t>(b.at) * size);
  });
  for (size_t i = 0; i < n; ++i) order_[i] = leads[i].at;
}

void TSortedKeyRuns::OpenScratch() {
  std::string folder = scratch_folder_;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "/kt7sort-" + std::to_string(getpid()) + "-" +
                             std::to_string(g_scratch_counter.fetch_add(1)) + ".tmp";
    const FileHandle file = CreateNewScratchFile(path, true);
    if (file == kNoFileHandle) {
      if (errno == EEXIST) continue;
      break;
    }
    // Unlinked at once: the runs live only as long as the handle.
    ::unlink(path.c_str());
    scratch_ = file;
    return;
  }
  RaiseError(MOVARI_WRITEERR);
}

void TSortedKeyRuns::WriteRun() {
  if (used_ == 0) return;
  if (scratch_ == kNoFileHandle) OpenScratch();
  SortMemory();
  const size_t size = EntrySize();
  std::vector<uint8_t> staging;
  staging.reserve(std::max(kRunChunkBytes, size));
  const int64_t start = scratch_end_;
  auto flush = [&] {
    size_t put = 0;
    while (put < staging.size()) {
      const int32_t n = WriteFileBytesAt(scratch_, staging.data() + put,
                                         static_cast<int32_t>(staging.size() - put), scratch_end_);
      if (n <= 0) RaiseError(MOVARI_WRITEERR);
      put += static_cast<size_t>(n);
      scratch_end_ += n;
    }
    staging.clear();
  };
  const size_t held = HeldCount();
  for (size_t i = 0; i < held; ++i) {
    if (staging.size() + size > staging.capacity()) flush();
    const uint8_t* entry = entries_.get() + HeldAt(i) * size;
    staging.insert(staging.end(), entry, entry + size);
  }
  flush();
  runs_.push_back(Run{start, static_cast<int64_t>(held)});
  used_ = 0;
  order_.clear();
  in_order_ = true;
  equal_keys_ = false;
}

void TSortedKeyRuns::Finish() {
  if (finished_) return;
  finished_ = true;
  if (runs_.empty()) {
    SortMemory();
    next_in_memory_ = 0;
    return;
  }
  WriteRun();
  entries_.reset();
  room_ = 0;
  used_ = 0;
  std::vector<uint32_t>().swap(order_);
  const size_t size = EntrySize();
  for (const Run& run : runs_) {
    auto reader = std::make_unique<RunReader>(scratch_, run, size);
    if (reader->Advance()) {
      heap_.push_back(readers_.size());
      readers_.push_back(std::move(reader));
    }
  }
  std::make_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) {
    return Less(readers_[b]->Current(), readers_[a]->Current());
  });
  current_.resize(size);
}

bool TSortedKeyRuns::NextMerged(const uint8_t*& key, int32_t& record) {
  const size_t size = EntrySize();
  if (heap_.empty()) return false;
  const auto after = [this](size_t a, size_t b) {
    return Less(readers_[b]->Current(), readers_[a]->Current());
  };
  std::pop_heap(heap_.begin(), heap_.end(), after);
  RunReader& reader = *readers_[heap_.back()];
  std::memcpy(current_.data(), reader.Current(), size);
  if (reader.Advance()) {
    std::push_heap(heap_.begin(), heap_.end(), after);
  } else {
    heap_.pop_back();
  }
  key = current_.data();
  record = ReadLE<int32_t>(current_.data() + layout_.key_size);
  return true;
}

bool TSortedKeyRuns::RestartWithRecords(std::span<const int32_t> records) {
  if (!finished_ || !runs_.empty() || records.size() != HeldCount()) return false;
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i] <= records[i - 1]) return false;
  const size_t size = EntrySize();
  for (size_t i = 0; i < records.size(); ++i) {
    WriteLE<int32_t>(entries_.get() + HeldAt(i) * size + layout_.key_size, records[i]);
  }
  next_in_memory_ = 0;
  return true;
}

void BuildIndexFromKeys(TIndexBTree& tree, const TIndexLayout& layout, TSortedKeyRuns& keys,
                        std::string_view table_name) {
  keys.Finish();
  const size_t k = static_cast<size_t>(layout.key_size);
  // Entries sorted in memory stay where Next finds them: the previous key is
  // compared where it lies. A merge reuses its key buffer, so it is copied.
  const bool in_place = keys.RunCount() == 0;
  std::vector<uint8_t> copy(in_place ? 0 : k);
  const uint8_t* previous = nullptr;
  // Keys that came in order were compared with their neighbours then.
  const bool check = layout.unique && !keys.InOrderWithDistinctKeys();
  tree.BuildFromSorted(layout, [&](const uint8_t*& key, int32_t& record) {
    if (!keys.Next(key, record)) return false;
    if (check) {
      if (previous != nullptr && CompareKeys(layout, previous, key, layout.key_size) == 0)
        RaiseDuplicateKey(layout, table_name);
      if (in_place) {
        previous = key;
      } else {
        std::memcpy(copy.data(), key, k);
        previous = copy.data();
      }
    }
    return true;
  });
}

}  // namespace kt7
