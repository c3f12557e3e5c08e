// The buffer cache of a table file. Every read of a record, index page or BLOB
// block goes through GetBuffer (a filter's whole-table scan excepted, which
// reads around the cache: CopyScanned), so the hit path is a few comparisons
// of the recency chain's head and one probe of the unit index, and no path
// allocates once the cache has reached its size: recycled buffers keep their
// memory and the read and write areas are kept between transfers. Relies on
// TEngineFile for the seek-and-transfer pairs (under Acquire) and their
// errors, and on the owning table for transactions, session settings and
// change detection.
//
// What must never happen here: a dirty buffer recycled or freed unwritten
// (FreeAllBuffers excepted), a pinned buffer recycled or freed while someone
// holds it, a unit number cached twice, or a length read from a header sizing
// a transfer unchecked.
#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "engine/support/error_codes.h"
#include "engine/support/os_layer.h"

namespace kt7 {

namespace {

// A file without an owning table: exclusive, outside any transaction, never
// asks for changes.
class TNoTable final : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return false; }
  void MarkWritten() override {}
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor* /*cursor*/) override { return false; }
};

TNoTable& NoTable() {
  static TNoTable table;
  return table;
}

// Scratch areas up to this size stay allocated between transfers; a larger
// one (a long read-ahead or flush run) is returned after use.
constexpr size_t kKeptAreaSize = size_t{1} << 20;
// One write of a commit's run of dirty units: the area is faulted in once
// per file, and a small table's first commit pays for no more of it than
// this (a fault costs more than the write calls a larger piece would save).
constexpr size_t kWriteRunSize = size_t{128} << 10;
// One read of a scan around the cache.
constexpr size_t kScanAreaSize = size_t{256} << 10;
// No unit of any table file comes near this; a larger size is a damaged
// header and must not size a transfer.
constexpr uint32_t kMaxUnitSize = uint32_t{1} << 24;
constexpr size_t kMinIndexSlots = 16;
// Up to this many cached buffers the unit index is kept at most a quarter
// full, beyond it half: a cache of ordinary size recycles a buffer on every
// miss, and each recycling erases one unit and inserts another, whose cost
// grows with the clusters of a fuller table (groups of four units fill whole
// blocks of slots); the large caches of long transactions rarely erase.
constexpr size_t kSparseIndexBuffers = size_t{1} << 14;
constexpr size_t IndexSlotsPerBuffer(size_t buffers) {
  return buffers < kSparseIndexBuffers ? 4 : 2;
}
// Room on the disk is taken in steps of this many bytes past the file's end.
constexpr int64_t kReserveStep = int64_t{64} << 10;
// Buffers a victim search looks at before the cache grows instead.
constexpr size_t kVictimSearchDepth = 64;

constexpr size_t AlignUp(size_t bytes) {
  constexpr size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

// Every slab is one huge page where the system gives those: one page fault
// for 2 MB of buffers. Smaller slabs first would save little memory (only a
// transaction far past its cache takes slabs, and the kept ones serve the
// next) and cost a page fault per 4 KB they hold, which on a virtual machine
// costs more than the whole huge page.
constexpr size_t kLargestSlabBytes = size_t{2} << 20;
// Large arrays from this size up take whole huge pages.
constexpr size_t kHugeArrayBytes = size_t{1} << 20;
// Blocks larger than this share of a slab are taken from the heap.
constexpr size_t kSlabBlocksAtLeast = 16;
// Buffers a transaction makes beyond the cache limit (or a quarter of the
// limit, if more) before it takes them from slabs.
constexpr int64_t kSlabMargin = 256;
// Before each block of a slab: the slab's address.
constexpr size_t kBlockHeader = AlignUp(sizeof(void*));

// A transaction's cache of one file spills beyond this; what a cached unit
// costs besides its data (the buffer object, its index slots, the heap).
constexpr int64_t kDefaultTransactionMemory = int64_t{8} << 20;
constexpr int64_t kPerBufferCost = 160;
std::atomic<int64_t> g_transaction_memory{kDefaultTransactionMemory};
// A commit's scattered index pages often lie one to four pages apart
// (indexes that grow together take turns at the end of the file): copying a
// page the store holds costs less than the system call a separate write
// would.
constexpr size_t kDefaultCoveredGapBytes = size_t{16} << 10;
std::atomic<size_t> g_covered_gap_bytes{kDefaultCoveredGapBytes};
std::atomic<bool> g_untouched_walks_skipped{true};
std::atomic<int64_t> g_spilled_total{0};

// Whole 2 MB pages, null when there is no memory. The huge pages are only
// asked for: without them the block is faulted in page by page.
void* AllocateHuge(size_t bytes) {
  const size_t rounded = (bytes + kLargestSlabBytes - 1) / kLargestSlabBytes * kLargestSlabBytes;
  void* block = std::aligned_alloc(kLargestSlabBytes, rounded);
  if (block != nullptr) AdviseHugePages(block, rounded);
  return block;
}

int ShiftFor(size_t slots) {
  int bits = 0;
  while ((size_t{1} << bits) < slots) ++bits;
  return 32 - bits;
}

}  // namespace

void* AllocateLargeArray(size_t bytes) {
  if (bytes < kHugeArrayBytes) return ::operator new(bytes);
  void* block = AllocateHuge(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreeLargeArray(void* block, size_t bytes) noexcept {
  if (bytes < kHugeArrayBytes) {
    ::operator delete(block);
  } else {
    std::free(block);
  }
}

// ---- TUnitImageStore -----------------------------------------------------------

namespace {

std::atomic<size_t> g_store_bound{TUnitImageStore::kDefaultBound};
std::atomic<size_t> g_store_process_bound{TUnitImageStore::kDefaultProcessBound};
std::atomic<size_t> g_store_bytes{0};
// The smallest store made; a store doubles from here up to the file's
// units, so a small file's store costs about what the file holds.
constexpr size_t kFirstStoreSlots = 8;

}  // namespace

void TUnitImageStore::SetBounds(size_t per_store, size_t per_process) {
  g_store_bound = per_store;
  g_store_process_bound = per_process;
}

size_t TUnitImageStore::ProcessBytes() {
  return g_store_bytes;
}

void TUnitImageStore::Put(uint32_t unit, const uint8_t* image, uint32_t unit_size,
                          int64_t unit_count) {
  if (unit == 0 || unit_size == 0 || unit_size > kMaxUnitSize) return;
  Fit(unit_size, std::max<int64_t>(unit_count, unit));
  if (slots_ == 0) return;
  const size_t slot = SlotOf(unit);
  tags_[slot] = Tag{unit, generation_};
  zero_from_[slot] = unit_size_;
  packings_[slot] = 0;
  std::memcpy(images_.get() + slot * unit_size_, image, unit_size_);
}

size_t TUnitImageStore::SlotsFor(uint32_t unit_size, int64_t wanted) const {
  if (static_cast<int64_t>(slots_) >= wanted) return slots_;
  const size_t per_slot = sizeof(Tag) + unit_size;
  const size_t most = g_store_bound / per_slot;
  // Doubling, so that a growing file regrows the store a few times only.
  size_t slots = std::max(slots_, kFirstStoreSlots);
  while (static_cast<int64_t>(slots) < wanted) slots *= 2;
  return std::min(slots, most);
}

bool TUnitImageStore::WouldGrow(uint32_t unit_size, int64_t wanted) const {
  return SlotsFor(unit_size, wanted) > slots_;
}

void TUnitImageStore::Fit(uint32_t unit_size, int64_t wanted) {
  if (unit_size != unit_size_) {
    Release();
    unit_size_ = unit_size;
  }
  const size_t slots = SlotsFor(unit_size, wanted);
  if (slots > slots_) Grow(slots);
}

uint8_t* TUnitImageStore::RunRoom(uint32_t first, uint32_t count, uint32_t unit_size,
                                  int64_t unit_count) {
  if (first == 0 || count == 0 || unit_size == 0 || unit_size > kMaxUnitSize) return nullptr;
  const uint32_t last = first + (count - 1);
  if (last < first) return nullptr;
  // Regrowing (or a new unit size) lays the images out anew, and where two
  // units meet in one new slot one of them goes: a gap unit of this run may
  // be the one. Such a run takes the write area; the store regrows after it.
  if (unit_size != unit_size_ || WouldGrow(unit_size, std::max<int64_t>(unit_count, last)))
    return nullptr;
  if (slots_ < count) return nullptr;
  const size_t slot = SlotOf(first);
  if (slot + count > slots_) return nullptr;
  return images_.get() + slot * unit_size_;
}

bool TUnitImageStore::Grow(size_t slots) {
  const size_t bytes = slots * (sizeof(Tag) + unit_size_);
  const size_t added = bytes - Bytes();
  if (g_store_bytes.fetch_add(added) + added > g_store_process_bound) {
    g_store_bytes -= added;
    return false;
  }
  // The images are not cleared: a slot is read only once its tag says so,
  // and untouched pages cost no memory.
  std::unique_ptr<Tag[]> tags(new (std::nothrow) Tag[slots]());
  std::unique_ptr<uint8_t[], TLargeArrayFree> images;
  try {
    const size_t image_bytes = slots * unit_size_;
    images = std::unique_ptr<uint8_t[], TLargeArrayFree>(
        static_cast<uint8_t*>(AllocateLargeArray(image_bytes)), TLargeArrayFree{image_bytes});
  } catch (const std::bad_alloc&) {
  }
  std::unique_ptr<uint32_t[]> zero_from(new (std::nothrow) uint32_t[slots]);
  std::unique_ptr<uint64_t[]> packings(new (std::nothrow) uint64_t[slots]());
  if (tags == nullptr || images == nullptr || zero_from == nullptr || packings == nullptr) {
    g_store_bytes -= added;
    return false;
  }
  std::fill(zero_from.get(), zero_from.get() + slots, unit_size_);
  const uint64_t reciprocal = ReciprocalOf(slots);
  for (size_t old = 0; old < slots_; ++old) {
    const Tag& tag = tags_[old];
    if (tag.unit == 0 || tag.generation != generation_) continue;
    const size_t slot = SlotIn(tag.unit, slots, reciprocal);
    tags[slot] = Tag{tag.unit, 1};
    zero_from[slot] = zero_from_[old];
    packings[slot] = packings_[old];
    std::memcpy(images.get() + slot * unit_size_, images_.get() + old * unit_size_, unit_size_);
  }
  tags_ = std::move(tags);
  images_ = std::move(images);
  zero_from_ = std::move(zero_from);
  packings_ = std::move(packings);
  slots_ = slots;
  reciprocal_ = reciprocal;
  generation_ = 1;
  return true;
}

void TUnitImageStore::Erase(uint32_t unit) {
  if (slots_ == 0 || unit == 0) return;
  Tag& tag = tags_[SlotOf(unit)];
  if (tag.unit == unit) tag = Tag{0, 0};
}

void TUnitImageStore::Invalidate() {
  if (slots_ == 0) return;
  if (++generation_ != 0) return;
  // After 2^32 invalidations, tags of the first generation would match again.
  std::fill(tags_.get(), tags_.get() + slots_, Tag{0, 0});
  generation_ = 1;
}

void TUnitImageStore::Release() {
  g_store_bytes -= Bytes();
  tags_.reset();
  images_.reset();
  zero_from_.reset();
  packings_.reset();
  slots_ = 0;
  reciprocal_ = 0;
  generation_ = 1;
}

// ---- TBuffer -----------------------------------------------------------------

void* TBuffer::operator new(size_t size, TBufferedFile& owner) {
  // The data room starts aligned as the allocator aligns the block.
  const size_t object = AlignUp(size);
  const uint32_t data = owner.GetDataRoomSize();
  uint8_t* block = owner.pool_next_ ? owner.PoolAllocate(object + data) : nullptr;
  owner.pool_next_ = false;
  owner.new_block_pooled_ = block != nullptr;
  if (block == nullptr) block = static_cast<uint8_t*>(::operator new(object + data));
  owner.new_block_ = block;
  owner.new_block_object_ = object;
  owner.new_block_data_ = data;
  return block;
}

void TBuffer::operator delete(void* block, TBufferedFile& owner) noexcept {
  owner.new_block_ = nullptr;
  if (owner.new_block_pooled_) {
    owner.PoolRelease(block);
  } else {
    ::operator delete(block);
  }
}

TBuffer::TBuffer(TBufferedFile& owner) : owner_(&owner) {
  uint8_t* self = reinterpret_cast<uint8_t*>(this);
  if (owner.new_block_ != nullptr && self >= owner.new_block_ &&
      self < owner.new_block_ + owner.new_block_object_) {
    inline_data_ = owner.new_block_ + owner.new_block_object_;
    inline_size_ = owner.new_block_data_;
    pooled_ = owner.new_block_pooled_;
  }
  owner.new_block_ = nullptr;
  const uint32_t size = owner.GetDataRoomSize();
  if (owner.new_block_cleared_next_ && inline_data_ != nullptr && size <= inline_size_) {
    // The cache clears it next (Clear), which zeroes the data room.
    data_ = size > 0 ? inline_data_ : nullptr;
    allocated_ = size;
    size_ = size;
    return;
  }
  SetSize(size);
}

void TBuffer::SetSize(uint32_t size) {
  if (size == size_ && (data_ != nullptr || size == 0)) return;
  heap_data_.reset();
  if (size == 0) {
    data_ = nullptr;
  } else if (size <= inline_size_) {
    data_ = inline_data_;
    std::memset(data_, 0, size);
  } else {
    heap_data_.reset(new uint8_t[size]());
    data_ = heap_data_.get();
  }
  allocated_ = size;
  size_ = size;
}

void TBuffer::Assign(const TBuffer& other) {
  dirty_ = other.dirty_;
  number_ = other.number_;
  const uint32_t n = std::min(size_, other.size_);
  if (n > 0) std::memcpy(data_, other.data_, n);
}

void TBuffer::WriteData(const void* bytes) {
  if (size_ > 0) std::memcpy(data_, bytes, size_);
  dirty_ = true;
}

void TBuffer::ReadData(void* bytes) const {
  if (size_ > 0) std::memcpy(bytes, data_, size_);
}

void TBuffer::Clear(uint8_t /*kind*/) {
  if (size_ > 0) std::memset(data_, 0, size_);
  dirty_ = false;
}

void TBuffer::LoadImage(const uint8_t* image) {
  if (size_ > 0) std::memcpy(data_, image, size_);
  dirty_ = false;
}

void TBuffer::LoadPackedImage(const uint8_t* image, uint64_t /*packing*/) {
  LoadImage(image);
}

void TBuffer::SaveImage(uint8_t* image) {
  if (size_ > 0) std::memcpy(image, data_, size_);
  dirty_ = false;
}

uint32_t TBuffer::SaveImageOver(uint8_t* image, uint32_t /*zero_from*/, uint64_t& packing) {
  SaveImage(image);
  packing = 0;
  return UINT32_MAX;
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

bool TBuffer::SameData(const void* bytes) const {
  return size_ == 0 || std::memcmp(data_, bytes, size_) == 0;
}

// ---- TBufferedFile: life and engine-file operations ---------------------------

TBufferedFile::TBufferedFile(TBufferedFileOwner* table, std::string_view file_name, bool in_memory,
                             TFileRegistry* registry)
    : TEngineFile(file_name, in_memory, registry), table_(table) {}

TBufferedFile::~TBufferedFile() {
  FreeAllBuffers();
  DropSpares();
  // Whoever still pins a dropped buffer outlived the file; it is freed here.
  for (TBuffer* orphan : orphans_) DestroyBuffer(orphan);
  orphans_.clear();
}

TBufferedFileOwner& TBufferedFile::table() const {
  return table_ != nullptr ? *table_ : NoTable();
}

void TBufferedFile::Open() {
  if (IsOpen()) return;
  DropSpares();
  TEngineFile::Open();
}

void TBufferedFile::Close() {
  if (!IsOpen()) return;
  FreeAllBuffers();
  DropSpares();
  store_.Release();
  reserved_end_ = 0;
  TEngineFile::Close();
}

void TBufferedFile::CreateFile() {
  // Units cached from an earlier file of this name are no units of the new one.
  FreeAllBuffers();
  DropSpares();
  TEngineFile::CreateFile();
}

void TBufferedFile::ResetCache() {
  capacity_ = std::max(GetMaxBufferCount(), 1);
  limit_ = capacity_;
  read_ahead_count_ = std::max(GetReadAheadCount(), 1);
}

void TBufferedFile::EmptyFile() {
  flush_prepared_ = false;
  reserved_end_ = 0;
  store_.Invalidate();
  {
    FileAcquireGuard guard(*this);
    Seek(0, GetDataOffset());
    Write(nullptr, 0);
  }
  if (table().ForceBufferFlush()) Flush();
  table().MarkWritten();
}

int64_t TBufferedFile::GetFileSize() {
  return GetDataOffset() + GetUnitCount() * static_cast<int64_t>(GetUnitSize());
}

// The known end saves the system calls on every flush that does not grow
// the file past it; it is forgotten whenever the file may have been cut
// (another process's change drops the caches, emptying cuts).
//
// The walk that finds the last dirty unit also lists the dirty buffers for
// the flush that follows, so that a commit walks each cache once. The list
// is kept only while no buffer is pinned (a holder could dirty its buffer
// unseen) and every other cache operation drops it.
int64_t TBufferedFile::ReserveUnits() {
  flush_prepared_ = false;
  flush_list_.clear();
  if (!maybe_dirty_ && spilled_ == 0 && g_untouched_walks_skipped.load(std::memory_order_relaxed)) {
    // Nothing dirty or pinned since the last walk or flush: the walk would
    // find nothing to write and take no room.
    flush_prepared_ = true;
    return -1;
  }
  // Up to the last unit a flush will write: a header's count alone (a
  // damaged one, before repair measures the file) never grows the file.
  uint32_t last = 0;
  bool pinned = false;
  const auto visit = [&](TBuffer* buffer) {
    pinned = pinned || buffer->Pinned();
    if (!buffer->dirty_) return;
    flush_list_.push_back(buffer);
    if (buffer->number_ > last) last = buffer->number_;
  };
  if (g_untouched_walks_skipped.load(std::memory_order_relaxed)) {
    // Only what was handed out since the cache was last found clean.
    for (TBuffer* buffer : touched_) visit(buffer);
  } else {
    // Through the unit index, which holds every cached buffer, rather than
    // the recency chain: its loads do not wait for each other, so a cache
    // that has left the processor's caches is walked several times faster.
    for (const Slot& slot : slots_) {
      if (slot.buffer != nullptr) visit(slot.buffer);
    }
  }
  if (spilled_ > 0) last = std::max(last, spill_last_unit_);
  int64_t was = -1;
  try {
    was = ReserveThrough(last);
  } catch (...) {
    flush_list_.clear();
    throw;
  }
  if (pinned) {
    flush_list_.clear();
  } else {
    // Appended units are listed in rising order already (a long append
    // lists thousands of them): a sort would only compare them again.
    const auto by_number = [](const TBuffer* a, const TBuffer* b) {
      return a->number_ < b->number_;
    };
    if (!std::is_sorted(flush_list_.begin(), flush_list_.end(), by_number))
      std::sort(flush_list_.begin(), flush_list_.end(), by_number);
    flush_prepared_ = true;
    if (flush_list_.empty() && spilled_ == 0) MarkClean();
  }
  return was;
}

int64_t TBufferedFile::ReserveThrough(uint32_t last) {
  if (last == 0 || FileObject() == nullptr) return -1;
  const int64_t end = GetDataOffset() + static_cast<int64_t>(last) * GetUnitSize();
  if (end <= reserved_end_) return -1;
  // Room is taken a step ahead (the size stays), so that a file growing by
  // a unit or two per commit asks the system once per step, not per commit;
  // where the step finds no room, exactly what the flush needs.
  const int64_t ahead = (end + kReserveStep - 1) / kReserveStep * kReserveStep;
  int64_t was = -1;
  int64_t reserved = ahead;
  {
    FileAcquireGuard guard(*this);
    if (!FileObject()->Reserve(ahead, was)) {
      reserved = end;
      if (!FileObject()->Reserve(end, was)) {
        room_refused_ = true;
        RaiseFileError(MOVARI_WRITEERR);
      }
    }
  }
  reserved_end_ = reserved;
  return was >= 0 && was < end ? was : -1;
}

void TBufferedFile::CutBack(int64_t size) {
  flush_prepared_ = false;
  if (size < 0) return;
  reserved_end_ = 0;
  store_.Invalidate();
  FileAcquireGuard guard(*this);
  Seek(0, size);
  Write(nullptr, 0);
}

bool TBufferedFile::GrowthWithinFileSize(int64_t max_file_size) {
  return GetDataOffset() + (GetUnitCount() + 1) * static_cast<int64_t>(GetUnitSize()) <=
         max_file_size;
}

int32_t TBufferedFile::MaxBufferCountFor(int32_t size_setting, int32_t count_setting,
                                         uint32_t buffer_size, size_t per_buffer_cost) {
  if (buffer_size == 0) return std::max(count_setting, 1);
  const int64_t by_size =
      std::max<int64_t>(size_setting, 0) /
      (static_cast<int64_t>(buffer_size) + static_cast<int64_t>(per_buffer_cost));
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(by_size, count_setting), 1));
}

uint8_t* TBufferedFile::ReadArea(size_t size) {
  if (read_area_.size() < size) read_area_.resize(size);
  return read_area_.data();
}

uint8_t* TBufferedFile::WriteArea(size_t size) {
  if (write_area_.size() < size) write_area_.resize(size);
  return write_area_.data();
}

uint32_t TBufferedFile::CheckedUnitSize() {
  const uint32_t unit_size = GetUnitSize();
  if (unit_size == 0 || unit_size > kMaxUnitSize) RaiseBuffersCorrupt();
  return unit_size;
}

// ---- Unit index (the lookup is inline in the header) -----------------------------

TBuffer* TBufferedFile::FindCachedBuffer(uint32_t unit_number) const {
  // The caller may change the buffer.
  flush_prepared_ = false;
  maybe_dirty_ = true;
  TBuffer* found = unit_number == 0 ? nullptr : IndexFind(unit_number);
  if (found != nullptr) Touch(found);
  return found;
}

void TBufferedFile::IndexGrow() {
  // A cache past its limit is a transaction keeping every unit it writes:
  // it grows on, so the index grows in larger steps and rebuilds less often
  // (TrimCache brings it back after the transaction).
  const bool past_limit = static_cast<int64_t>(count_) > std::max(GetMaxBufferCount(), 1);
  IndexResize(std::max(kMinIndexSlots, slots_.size() * (past_limit ? 4 : 2)));
}

void TBufferedFile::IndexResize(size_t slots) {
  SlotArray old = std::move(slots_);
  slots_.assign(slots, Slot{0, nullptr});
  index_shift_ = ShiftFor(slots_.size());
  for (const Slot& slot : old)
    if (slot.unit != 0) IndexPlace(slot);
}

void TBufferedFile::IndexRebuild(size_t slots) {
  slots = std::max(slots, kMinIndexSlots);
  if (slots == slots_.size()) {
    std::fill(slots_.begin(), slots_.end(), Slot{0, nullptr});
  } else {
    SlotArray fresh;
    fresh.assign(slots, Slot{0, nullptr});
    slots_.swap(fresh);
  }
  index_shift_ = ShiftFor(slots_.size());
  for (TBuffer* buffer = head_; buffer != nullptr; buffer = buffer->next_)
    IndexPlace(Slot{buffer->number_, buffer});
}

void TBufferedFile::IndexInsert(TBuffer* buffer) {
  if ((count_ + 1) * IndexSlotsPerBuffer(count_ + 1) > slots_.size()) IndexGrow();
  // Room for every cached buffer in the list of those handed out.
  if (touched_.capacity() <= count_) touched_.reserve(std::max<size_t>(16, 2 * (count_ + 1)));
  IndexPlace(Slot{buffer->number_, buffer});
  highest_unit_ = std::max(highest_unit_, buffer->number_);
  ++count_;
}

bool TBufferedFile::IndexErase(uint32_t unit) {
  if (slots_.empty() || unit == 0) return false;
  const size_t mask = slots_.size() - 1;
  const int shift = index_shift_;
  size_t i = HomeSlot(unit, shift);
  while (slots_[i].unit != unit) {
    if (slots_[i].unit == 0) return false;
    i = (i + 1) & mask;
  }
  for (size_t j = (i + 1) & mask; slots_[j].unit != 0; j = (j + 1) & mask) {
    const size_t home = HomeSlot(slots_[j].unit, shift);
    // The entry at j may move back to the hole at i unless its home lies
    // cyclically in (i, j].
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{0, nullptr};
  --count_;
  return true;
}

// ---- Getting and releasing units --------------------------------------------------

TBuffer* TBufferedFile::NewCachedBuffer(uint8_t kind, uint32_t unit_number) {
  TBuffer* buffer = nullptr;
  if (!spares_.empty()) {
    // Made up as a recycled victim is: sized, cleared, numbered.
    buffer = spares_.back();
    spares_.pop_back();
    try {
      buffer->SetSize(GetDataRoomSize());
    } catch (...) {
      DestroyBuffer(buffer);
      throw;
    }
  } else {
    // A short transaction a little past the limit takes its few extra
    // buffers from the heap; slabs pay off for the long ones.
    const int64_t limit = limit_;
    pool_next_ = static_cast<int64_t>(count_) >= limit + std::max<int64_t>(limit / 4, kSlabMargin);
    new_block_cleared_next_ = true;
    try {
      buffer = CreateBuffer().release();
    } catch (...) {
      pool_next_ = false;
      new_block_cleared_next_ = false;
      throw;
    }
    pool_next_ = false;
    new_block_cleared_next_ = false;
  }
  try {
    buffer->Clear(kind);
    buffer->SetNumber(unit_number);
    IndexInsert(buffer);
  } catch (...) {
    DestroyBuffer(buffer);
    throw;
  }
  LinkAtHead(buffer);
  return buffer;
}

void TBufferedFile::DestroyBuffer(TBuffer* buffer) {
  if (!buffer->pooled_) {
    delete buffer;
    return;
  }
  buffer->~TBuffer();
  PoolRelease(buffer);
}

void TBufferedFile::RetireBuffer(TBuffer* buffer, size_t limit) {
  if (buffer->pooled_ || buffer->Pinned() || buffer->orphan_ || spares_.size() + count_ >= limit) {
    DestroyBuffer(buffer);
    return;
  }
  try {
    spares_.push_back(buffer);
  } catch (...) {
    DestroyBuffer(buffer);
  }
}

void TBufferedFile::DropSpares() {
  for (TBuffer* spare : spares_) DestroyBuffer(spare);
  spares_.clear();
  spares_.shrink_to_fit();
}

// ---- Slabs ----------------------------------------------------------------------
// A slab begins with its Slab record; each block begins with the address of
// its slab (a free block with the next free block instead).

namespace {

// Slabs whose last block went, kept for the next transaction that outgrows a
// cache: a posting run makes one short transaction per voucher, and each one
// would otherwise get a slab from the system (and fault it in) and hand it
// back again. Shared by every file of the process, so bounded in all; the
// sessions' threads give and take under the lock. A kept slab is bare
// memory: the file that takes it lays out its own blocks.
class TKeptSlabs {
 public:
  static constexpr size_t kMostKept = 4;  // at most 8 MB in all

  // The largest kept slab of at least `at_least` bytes and its size, or null.
  void* Take(size_t at_least, size_t& size) {
    std::lock_guard<std::mutex> lock(mutex_);
    Kept* best = nullptr;
    for (Kept& kept : kept_) {
      if (kept.memory != nullptr && kept.size >= at_least &&
          (best == nullptr || kept.size > best->size)) {
        best = &kept;
      }
    }
    if (best == nullptr) return nullptr;
    void* memory = best->memory;
    size = best->size;
    *best = Kept{};
    return memory;
  }

  // Keeps the slab; when the room is full, the smallest of those kept and
  // this one goes back to the system.
  void Give(void* memory, size_t size) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Kept* smallest = &kept_[0];
      for (Kept& kept : kept_) {
        if (kept.memory == nullptr) {
          smallest = &kept;
          break;
        }
        if (kept.size < smallest->size) smallest = &kept;
      }
      if (smallest->memory == nullptr || smallest->size < size) {
        std::swap(smallest->memory, memory);
        std::swap(smallest->size, size);
      }
    }
    std::free(memory);
  }

  size_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = 0;
    for (const Kept& kept : kept_) bytes += kept.memory != nullptr ? kept.size : 0;
    return bytes;
  }

 private:
  struct Kept {
    void* memory = nullptr;
    size_t size = 0;
  };
  std::mutex mutex_;
  Kept kept_[kMostKept];
};

TKeptSlabs& KeptSlabs() {
  // Never destroyed: a file closed while the process exits still gives back.
  static TKeptSlabs* const kept = new TKeptSlabs;
  return *kept;
}

}  // namespace

size_t TBufferedFile::KeptSlabBytes() {
  return KeptSlabs().Bytes();
}

struct TBufferedFile::Slab {
  Slab* prev = nullptr;  // among the slabs with room
  Slab* next = nullptr;
  uint8_t* free = nullptr;  // blocks given back
  uint8_t* unused;          // from here to the end never handed out
  uint8_t* end;
  size_t live = 0;
  bool room = false;  // in the list of slabs with room
};

void TBufferedFile::LinkRoom(Slab* slab) {
  slab->prev = nullptr;
  slab->next = room_;
  if (room_ != nullptr) room_->prev = slab;
  room_ = slab;
  slab->room = true;
}

void TBufferedFile::UnlinkRoom(Slab* slab) {
  if (!slab->room) return;
  if (slab->prev != nullptr) {
    slab->prev->next = slab->next;
  } else {
    room_ = slab->next;
  }
  if (slab->next != nullptr) slab->next->prev = slab->prev;
  slab->room = false;
}

uint8_t* TBufferedFile::PoolAllocate(size_t bytes) {
  constexpr size_t kSlabHeader = AlignUp(sizeof(Slab));
  const size_t need = kBlockHeader + AlignUp(bytes);
  if (pool_slabs_ > 0 && need != pool_block_) return nullptr;
  if (need > kLargestSlabBytes / kSlabBlocksAtLeast) return nullptr;
  Slab* slab = room_;
  if (slab == nullptr) {
    size_t size = kLargestSlabBytes;
    size_t kept = 0;
    void* memory = KeptSlabs().Take(kSlabHeader + kSlabBlocksAtLeast * need, kept);
    if (memory != nullptr) {
      size = kept;
    } else {
      memory = AllocateHuge(size);
      if (memory == nullptr) return nullptr;
    }
    slab = new (memory) Slab;
    slab->unused = static_cast<uint8_t*>(memory) + kSlabHeader;
    slab->end = static_cast<uint8_t*>(memory) + size;
    LinkRoom(slab);
    ++pool_slabs_;
    pool_block_ = need;
  }
  uint8_t* at = slab->free;
  if (at != nullptr) {
    std::memcpy(&slab->free, at, sizeof(uint8_t*));
  } else {
    at = slab->unused;
    slab->unused += need;
  }
  if (slab->free == nullptr && slab->end - slab->unused < static_cast<ptrdiff_t>(need)) {
    UnlinkRoom(slab);
  }
  ++slab->live;
  std::memcpy(at, &slab, sizeof(Slab*));
  return at + kBlockHeader;
}

void TBufferedFile::PoolRelease(void* block) {
  uint8_t* at = static_cast<uint8_t*>(block) - kBlockHeader;
  Slab* slab = nullptr;
  std::memcpy(&slab, at, sizeof(Slab*));
  if (--slab->live == 0) {
    UnlinkRoom(slab);
    const size_t size = static_cast<size_t>(slab->end - reinterpret_cast<uint8_t*>(slab));
    slab->~Slab();
    KeptSlabs().Give(slab, size);
    if (--pool_slabs_ == 0) pool_block_ = 0;
    return;
  }
  std::memcpy(at, &slab->free, sizeof(uint8_t*));
  slab->free = at;
  if (!slab->room) LinkRoom(slab);
}

// The least recently used clean unpinned buffer among the last few of the
// recency chain. Buffers passed on the way (dirty ones waiting for the end of
// a transaction, pinned ones) move to the head, so that the next search meets
// others. The search is bounded: a transaction writing n units would
// otherwise walk its dirty units on every miss, and a walk of the chain is a
// cache miss per buffer.
TBuffer* TBufferedFile::FindVictim() {
  for (size_t left = std::min(count_, kVictimSearchDepth); left > 0 && tail_ != nullptr; --left) {
    TBuffer* buffer = tail_;
    if (!buffer->dirty_ && !buffer->Pinned()) return buffer;
    MoveToHead(buffer);
  }
  return nullptr;
}

// A dirty unit is written here to make room only where no journal protects
// the file: a unit written in place outside the journaled write-out would be
// left there by a kill with nothing to undo it, so a table that writes
// through its journal keeps every dirty unit until then, as a transaction
// does, whether one write dirties more units than the cache holds or an
// exclusive cursor keeps many writes.
TBuffer* TBufferedFile::GetFreeBuffer(uint8_t kind, uint32_t unit_number) {
  if (static_cast<int64_t>(count_) < capacity_) return NewCachedBuffer(kind, unit_number);
  TBuffer* victim = FindVictim();
  if (victim == nullptr && !KeepsDirtyUnits()) {
    WriteDirtyBuffers(true);
    victim = FindVictim();
  }
  if (victim == nullptr && ShouldSpill()) {
    SpillDirtyBuffers();
    victim = FindVictim();
  }
  if (victim == nullptr) {
    // Keeping its dirty units (or with every buffer pinned) the cache grows
    // beyond its limit; TrimCache brings it back later. The growth is a
    // share of the cache, so that a long transaction searches for a victim
    // a logarithmic number of times, not once per few units.
    capacity_ += std::max({GetListGrowth(), capacity_ / 8, 1});
    limit_ = std::max(GetMaxBufferCount(), 1);
    if (!table().InTransaction() && table().WritesOnlyAtWriteOut()) grown_for_write_out_ = true;
    return NewCachedBuffer(kind, unit_number);
  }
  if (!IndexErase(victim->number_)) RaiseBuffersCorrupt();
  MoveToHead(victim);
  victim->SetSize(GetDataRoomSize());
  victim->Clear(kind);
  victim->SetNumber(unit_number);
  IndexInsert(victim);
  return victim;
}

void TBufferedFile::FreeBuffer(TBuffer* buffer) {
  Untouch(buffer);
  IndexErase(buffer->number_);
  Unlink(buffer);
  DestroyBuffer(buffer);
}

bool TBufferedFile::GetUncachedBuffer(TDataCursor* cursor, uint8_t kind, uint32_t unit_number,
                                      bool read_ahead, int direction, TBuffer*& buffer) {
  flush_prepared_ = false;
  maybe_dirty_ = true;
  buffer = nullptr;
  int64_t unit_count = GetUnitCount();
  if (unit_number == 0 || unit_count < 0 || unit_number > unit_count + 1) RaiseBuffersCorrupt();

  if (unit_number == unit_count + 1) {
    CheckCanGrow();
    // A unit past the end cached from before is stale; it must not appear
    // twice. Only a unit within the cached numbers can be.
    if (TBuffer* stale = unit_number <= highest_unit_ ? IndexFind(unit_number) : nullptr) {
      if (stale->Pinned()) RaiseBuffersCorrupt();
      FreeBuffer(stale);
    }
    if (spilled_ > 0 && SpillSlot(unit_number) >= 0) {
      spill_groups_[unit_number / kSpillGroup][unit_number % kSpillGroup] = 0;
      --spilled_;
    }
    TBuffer* fresh = GetFreeBuffer(kind, unit_number);
    Touch(fresh);
    fresh->Pin();
    IncrementUnitCount();
    buffer = fresh;
    return true;
  }

  // The caller's PinCached found no unit within the file cached: not
  // looked up again.
  // A unit of this transaction that waits in the scratch file: newer than
  // the disk, and no other process's change can touch it.
  if (const int64_t slot = SpillSlot(unit_number); slot >= 0) {
    TBuffer* spilled = GetFreeBuffer(kind, unit_number);
    LoadSpilled(spilled, slot);
    Touch(spilled);
    spilled->Pin();
    buffer = spilled;
    return true;
  }

  if (!table().StrictChangeDetection() && table().CheckForChangesOnMiss(cursor)) return false;
  unit_count = GetUnitCount();
  if (unit_number > unit_count) RaiseBuffersCorrupt();

  int64_t count = 1;
  if (read_ahead && direction != 0) {
    const int64_t wanted = std::clamp<int64_t>(ReadAhead(cursor, direction), 1, read_ahead_count_);
    int64_t bound = unit_count - unit_number + 1;
    // A backward run ends at the requested unit and must not start before
    // unit 1 (that would read the header as units).
    if (direction == kReadBackward) bound = std::min<int64_t>(bound, unit_number);
    count = std::max<int64_t>(1, std::min(wanted, bound));
  }
  const int64_t unit_size = CheckedUnitSize();
  count = std::min<int64_t>(count, std::max<int64_t>(INT32_MAX / unit_size, 1));

  TBuffer* read = ReadUnits(cursor, kind, unit_number, count, direction);
  if (read == nullptr || read->number_ != unit_number) RaiseBuffersCorrupt();
  Touch(read);
  read->Pin();
  buffer = read;
  return true;
}

// The window is cleared and an oversized area returned on every path.
TBufferedFile::ReadWindowGuard::~ReadWindowGuard() {
  file->read_window_start_ = 0;
  file->read_window_length_ = 0;
  if (file->read_area_.size() > kKeptAreaSize) std::vector<uint8_t>().swap(file->read_area_);
}

int32_t TBufferedFile::ReadWindow(int64_t start, int64_t bytes, uint8_t*& area) {
  area = ReadArea(static_cast<size_t>(bytes));
  read_window_start_ = start;
  read_window_length_ = bytes;
  FileAcquireGuard guard(*this);
  Seek(0, start);
  return Read(area, static_cast<int32_t>(bytes), true);
}

TBuffer* TBufferedFile::ReadUnits(TDataCursor* /*cursor*/, uint8_t kind, uint32_t unit_number,
                                  int64_t count, int direction) {
  const int64_t unit_size = CheckedUnitSize();
  const int64_t data_offset = GetDataOffset();
  const int64_t bytes = unit_size * count;
  const uint32_t first =
      direction == kReadBackward ? unit_number - static_cast<uint32_t>(count - 1) : unit_number;
  const int64_t start = data_offset + static_cast<int64_t>(first - 1) * unit_size;

  // The file may end before the cached units while their writes wait for the
  // end of a transaction or of exclusive use.
  const bool allow_short = (Exclusive || table().InTransaction()) && table().HasWritten();
  const ReadWindowGuard window{this};
  // Whether GetFreeBuffer finds its buffer without writing: room below the
  // limit, or a clean unpinned buffer among those FindVictim looks at (the
  // same ones, as it moves each passed buffer from the tail to the head).
  const auto free_buffer_writes_nothing = [this] {
    if (static_cast<int64_t>(count_) < capacity_) return true;
    const TBuffer* buffer = tail_;
    for (size_t left = std::min(count_, kVictimSearchDepth); left > 0 && buffer != nullptr;
         --left) {
      if (!buffer->dirty_ && !buffer->Pinned()) return true;
      buffer = buffer->prev_;
    }
    return false;
  };
  // A single unit the store holds is loaded straight from its slot, with no
  // copy in between, when taking a buffer for it cannot write (a clean
  // victim in reach, or room below the limit): nothing then puts into the
  // store, so the slot keeps the image until it is loaded.
  if (count == 1 && StoreHolds(first, 1) && IndexFind(first) == nullptr && SpillSlot(first) < 0 &&
      free_buffer_writes_nothing()) {
    read_window_start_ = start;
    read_window_length_ = bytes;
    TBuffer* buffer = GetFreeBuffer(kind, first);
    if (const uint8_t* image = store_.Find(first)) {
      buffer->LoadPackedImage(image, store_.PackingOf(first));
      return buffer;
    }
    // Not reached while the above holds; the general path below then reads
    // the unit into the buffer just taken.
  }
  uint8_t* area = nullptr;
  // The packing a single unit's copy is, taken with the copy: placing may
  // write other units into the store.
  const uint64_t packing = count == 1 ? store_.PackingOf(first) : 0;
  // A run the store holds whole needs no read; the miss that led here made
  // the same change check either way.
  const bool stored = TakeFromStore(first, count, start, area);
  const int32_t got = stored ? static_cast<int32_t>(bytes) : ReadWindow(start, bytes, area);
  const int64_t units_read = got / unit_size;
  // Only the unit asked for must be there: units read ahead past the end of
  // the file may still live in the cache alone.
  const int64_t needed = direction == kReadBackward ? count : 1;
  if (units_read < needed && !allow_short) RaiseFileError(MOVARI_READERR);

  TBuffer* result = nullptr;
  const int64_t unit_count = GetUnitCount();
  auto place = [&](int64_t i) {
    const uint32_t unit = first + static_cast<uint32_t>(i);
    if (!stored)
      StoreImage(unit, area + i * unit_size, static_cast<uint32_t>(unit_size), unit_count);
    TBuffer* buffer = PlaceUnit(kind, unit, area + i * unit_size, stored ? packing : 0);
    if (unit == unit_number) result = buffer;
  };
  // The requested unit is placed last, so it ends at the head of the chain.
  if (direction == kReadBackward) {
    for (int64_t i = 0; i < units_read; ++i) place(i);
  } else {
    for (int64_t i = units_read - 1; i >= 0; --i) place(i);
  }
  return result;
}

bool TBufferedFile::StoreHolds(uint32_t first, int64_t count) {
  if (store_.Slots() == 0 || store_.UnitSize() != GetUnitSize()) return false;
  for (int64_t i = 0; i < count; ++i)
    if (store_.Find(first + static_cast<uint32_t>(i)) == nullptr) return false;
  return true;
}

void TBufferedFile::CopyFromStore(uint32_t first, int64_t count, uint8_t* area) const {
  const size_t unit_size = store_.UnitSize();
  for (int64_t i = 0; i < count; ++i)
    std::memcpy(area + i * unit_size, store_.Find(first + static_cast<uint32_t>(i)), unit_size);
}

bool TBufferedFile::TakeFromStore(uint32_t first, int64_t count, int64_t start, uint8_t*& area) {
  if (!StoreHolds(first, count)) return false;
  // Copied out as a read would: placing the units may write others (a full
  // cache outside a transaction), and what is written enters the store.
  const size_t unit_size = GetUnitSize();
  area = ReadArea(unit_size * static_cast<size_t>(count));
  CopyFromStore(first, count, area);
  read_window_start_ = start;
  read_window_length_ = static_cast<int64_t>(unit_size) * count;
  return true;
}

// Also for a file the cache holds whole: its misses are few, but a commit
// covers the short gaps between its dirty units only from images kept here
// (a cached unit is no copy of the file's bytes: an index page is decoded
// when read and need not encode to the same bytes).
void TBufferedFile::StoreImage(uint32_t unit, const uint8_t* image, uint32_t unit_size,
                               int64_t unit_count) {
  if (InMemory) return;
  store_.Put(unit, image, unit_size, unit_count);
}

TBuffer* TBufferedFile::PlaceUnit(uint8_t kind, uint32_t unit, const uint8_t* image,
                                  uint64_t packing) {
  TBuffer* buffer = IndexFind(unit);
  // A spilled unit's disk image is older than the scratch file's.
  const int64_t slot = SpillSlot(unit);
  if (buffer == nullptr) {
    buffer = GetFreeBuffer(kind, unit);
    if (slot >= 0) {
      LoadSpilled(buffer, slot);
    } else {
      buffer->LoadPackedImage(image, packing);
    }
  } else if (!buffer->dirty_ && !buffer->Pinned() && slot < 0) {
    // A dirty or pinned unit keeps its newer contents.
    buffer->LoadPackedImage(image, packing);
  }
  return buffer;
}

void TBufferedFile::FetchUnits(uint8_t kind, std::span<const uint32_t> units) {
  flush_prepared_ = false;
  const int64_t unit_count = GetUnitCount();
  const int64_t unit_size = CheckedUnitSize();
  const int64_t data_offset = GetDataOffset();
  const size_t max_run = static_cast<size_t>(std::max<int64_t>(INT32_MAX / unit_size, 1));
  auto wanted = [&](uint32_t unit) {
    return unit != 0 && unit <= unit_count && IndexFind(unit) == nullptr;
  };
  for (size_t i = 0; i < units.size();) {
    const uint32_t first = units[i];
    if (!wanted(first)) {
      ++i;
      continue;
    }
    if (store_.Find(first) != nullptr) {
      // Placed as a miss places it: from its slot where nothing is written
      // meanwhile.
      ReadUnits(nullptr, kind, first, 1, 0);
      ++i;
      continue;
    }
    const int64_t start = data_offset + static_cast<int64_t>(first - 1) * unit_size;
    size_t count = 1;
    while (i + count < units.size() && count < max_run &&
           units[i + count] == first + static_cast<uint32_t>(count) && wanted(units[i + count]) &&
           store_.Find(units[i + count]) == nullptr) {
      ++count;
    }
    i += count;
    uint8_t* area = nullptr;
    const ReadWindowGuard window{this};
    const int64_t units_read =
        ReadWindow(start, static_cast<int64_t>(count) * unit_size, area) / unit_size;
    for (int64_t k = 0; k < units_read; ++k) {
      const uint32_t unit = first + static_cast<uint32_t>(k);
      StoreImage(unit, area + k * unit_size, static_cast<uint32_t>(unit_size), unit_count);
      PlaceUnit(kind, unit, area + k * unit_size);
    }
    if (units_read < static_cast<int64_t>(count)) break;
  }
}

// ---- Scans around the cache -------------------------------------------------------------

const uint8_t* TBufferedFile::ScannedImage(uint32_t unit) {
  if (scan_units_ == 0 || unit < scan_first_ || unit - scan_first_ >= scan_units_) return nullptr;
  // A run the store held is read from the store itself; a slot that went to
  // another unit since (or a store emptied by a change seen) is a miss, and
  // the caller fills again after the change check.
  if (scan_in_store_) return store_.Find(unit);
  return scan_area_.data() + (unit - scan_first_) * static_cast<size_t>(GetUnitSize());
}

bool TBufferedFile::CopyScanned(uint32_t unit, TBuffer& into) {
  if (const TBuffer* cached = FindCachedBuffer(unit)) {
    std::memcpy(into.Data(), cached->Data(), std::min(into.Size(), cached->Size()));
  } else if (const int64_t slot = SpillSlot(unit); slot >= 0) {
    LoadSpilled(&into, slot);
  } else if (const uint8_t* image = ScannedImage(unit)) {
    into.LoadImage(image);
  } else {
    return false;
  }
  into.SetNumber(unit);
  return true;
}

const uint8_t* TBufferedFile::ScannedInPlace(uint32_t unit, bool raw_images_as_held) {
  if (const TBuffer* cached = FindCachedBuffer(unit)) {
    return cached->Size() >= GetBufferSize() ? cached->Data() : nullptr;
  }
  if (!raw_images_as_held || SpillSlot(unit) >= 0) return nullptr;
  return ScannedImage(unit);
}

void TBufferedFile::KeepScanned(uint32_t unit) {
  flush_prepared_ = false;
  const uint8_t* image = ScannedImage(unit);
  if (image == nullptr || FindCachedBuffer(unit) != nullptr) return;
  if (scan_in_store_) {
    // Placing the unit may write others, and what is written enters the
    // store, which may reuse or move the slot under the image.
    const size_t unit_size = store_.UnitSize();
    if (scan_area_.size() < unit_size) scan_area_.resize(unit_size);
    std::memcpy(scan_area_.data(), image, unit_size);
    image = scan_area_.data();
  }
  PlaceUnit(0, unit, image);
}

int64_t TBufferedFile::ScanAreaUnits() {
  return std::max<int64_t>(static_cast<int64_t>(kScanAreaSize) / CheckedUnitSize(), 1);
}

bool TBufferedFile::FillScanArea(TDataCursor* cursor, uint32_t unit, int64_t count) {
  scan_units_ = 0;
  if (!table().StrictChangeDetection() && table().CheckForChangesOnMiss(cursor)) return false;
  const int64_t unit_count = GetUnitCount();
  if (unit == 0 || unit > unit_count) return true;
  const int64_t unit_size = CheckedUnitSize();
  count = std::clamp<int64_t>(count, 1, std::min(unit_count - unit + 1, ScanAreaUnits()));
  const int64_t bytes = count * unit_size;
  scan_first_ = unit;
  // A run the store holds whole is not copied: the scan reads the images
  // where they are.
  scan_in_store_ = StoreHolds(unit, count);
  if (scan_in_store_) {
    scan_units_ = count;
    return true;
  }
  if (scan_area_.size() < static_cast<size_t>(bytes)) scan_area_.resize(static_cast<size_t>(bytes));
  int32_t got = 0;
  {
    FileAcquireGuard guard(*this);
    Seek(0, GetDataOffset() + static_cast<int64_t>(unit - 1) * unit_size);
    got = Read(scan_area_.data(), static_cast<int32_t>(bytes), true);
  }
  scan_units_ = got / unit_size;
  return true;
}

void TBufferedFile::EndScan() {
  scan_units_ = 0;
  std::vector<uint8_t>().swap(scan_area_);
}

void TBufferedFile::DestroyOrphan(TBuffer* buffer) {
  orphans_.erase(std::find(orphans_.begin(), orphans_.end(), buffer));
  DestroyBuffer(buffer);
}

// ---- Writing and dropping ------------------------------------------------------------

void TBufferedFile::SetCoveredGapBytes(size_t bytes) {
  g_covered_gap_bytes = bytes;
}

size_t TBufferedFile::CoveredGapBytes() {
  return g_covered_gap_bytes;
}

void TBufferedFile::SetUntouchedWalksSkipped(bool skipped) {
  g_untouched_walks_skipped = skipped;
}

bool TBufferedFile::GapHeld(uint32_t first, uint32_t count) const {
  for (uint32_t unit = first; unit < first + count; ++unit) {
    if (store_.Find(unit) == nullptr) return false;
    const TBuffer* cached = IndexFind(unit);
    if (cached != nullptr && cached->dirty_) return false;
  }
  return true;
}

//   area offset                  holds
//   (n - first unit) x unit size  unit n: a listed buffer's image, or the
//                                 store's image of a unit in a gap
//
// The area is the store's own slots where the store lays the run out in
// order: each listed unit is encoded straight into its slot and the gap
// units are there already, so the write copies nothing. Else the write
// area, the images copied in and kept in the store after the write.
void TBufferedFile::WriteRun(size_t first, size_t last, uint32_t unit_size, int64_t data_offset) {
  scan_units_ = 0;
  const uint32_t first_unit = flush_list_[first]->number_;
  const size_t span = flush_list_[last]->number_ - first_unit + 1;
  const int64_t unit_count = GetUnitCount();
  uint8_t* area =
      InMemory ? nullptr
               : store_.RunRoom(first_unit, static_cast<uint32_t>(span), unit_size, unit_count);
  const bool in_store = area != nullptr;
  if (!in_store) area = WriteArea(span * unit_size);
  try {
    for (size_t i = first, k = 0; k < span; ++k) {
      uint8_t* image = area + k * unit_size;
      if (flush_list_[i]->number_ == first_unit + k) {
        const uint32_t unit = first_unit + static_cast<uint32_t>(k);
        if (in_store) {
          const TUnitImageStore::TSlotBytes was = store_.TakeForWrite(unit);
          uint64_t packing = was.packing;
          const uint32_t zero_from = flush_list_[i++]->SaveImageOver(image, was.zero_from, packing);
          store_.Written(unit, zero_from, packing);
        } else {
          flush_list_[i++]->SaveImage(image);
        }
      } else if (!in_store) {
        std::memcpy(image, store_.Find(first_unit + static_cast<uint32_t>(k)), unit_size);
      }
    }
    FileAcquireGuard guard(*this);
    Seek(0, data_offset + static_cast<int64_t>(first_unit - 1) * unit_size);
    Write(area, static_cast<int32_t>(span * unit_size));
  } catch (...) {
    // Not on disk (or not encoded): the run stays dirty, to be written by a
    // later flush, and the store keeps none of its new images.
    for (size_t i = first; i <= last; ++i) flush_list_[i]->dirty_ = true;
    throw;
  }
  table().MarkWritten();
  for (size_t i = first; i <= last; ++i) {
    const uint32_t unit = flush_list_[i]->number_;
    if (in_store) {
      store_.Keep(unit);
    } else {
      StoreImage(unit, area + static_cast<size_t>(unit - first_unit) * unit_size, unit_size,
                 unit_count);
    }
  }
}

// The list is taken from the recency chain, where a run of units appended
// (or read and changed) in order lies in order, apart from the few buffers
// used again since or moved by a victim search. Those alone are sorted and
// merged in; the run is not sorted again.
void TBufferedFile::SortFlushList() {
  const auto by_unit = [](const TBuffer* a, const TBuffer* b) { return a->number_ < b->number_; };
  flush_scratch_.clear();
  size_t kept = 0;
  uint32_t last = 0;
  for (TBuffer* buffer : flush_list_) {
    if (buffer->number_ > last) {
      last = buffer->number_;
      flush_list_[kept++] = buffer;
    } else {
      flush_scratch_.push_back(buffer);
    }
  }
  if (flush_scratch_.empty()) return;
  flush_list_.resize(kept);
  std::sort(flush_scratch_.begin(), flush_scratch_.end(), by_unit);
  const size_t out_of_order = flush_scratch_.size();
  flush_scratch_.resize(kept + out_of_order);
  // The sorted ones move to the back, then both merge from the front: the
  // merged end never passes the next unmerged one of the back.
  std::move_backward(flush_scratch_.begin(), flush_scratch_.begin() + out_of_order,
                     flush_scratch_.end());
  size_t from_run = 0;
  size_t from_back = kept;
  size_t out = 0;
  while (from_run < kept && from_back < flush_scratch_.size()) {
    flush_scratch_[out++] = by_unit(flush_list_[from_run], flush_scratch_[from_back])
                                ? flush_list_[from_run++]
                                : flush_scratch_[from_back++];
  }
  while (from_run < kept) flush_scratch_[out++] = flush_list_[from_run++];
  flush_list_.swap(flush_scratch_);
  flush_scratch_.clear();
}

bool TBufferedFile::DirtyImagesInto(TImageSink& sink) {
  if (count_ == 0 && spilled_ == 0) return false;
  const int64_t data_offset = GetDataOffset();
  const uint32_t unit_size = CheckedUnitSize();
  const auto offset_of = [&](uint32_t unit) {
    return data_offset + static_cast<int64_t>(unit - 1) * unit_size;
  };
  bool any = false;
  int64_t end = 0;
  // Asked at the first dirty unit only, as the journal begins there.
  const auto wanted = [&](int64_t offset) {
    if (!std::exchange(any, true)) end = sink.OldEnd();
    return offset < end;
  };
  const auto make = [&](TBuffer* buffer) {
    // A unit appended has no old bytes to keep: encoding it would be wasted.
    const int64_t offset = offset_of(buffer->number_);
    if (!wanted(offset)) return;
    uint8_t* image = sink.Room(offset, unit_size);
    if (image == nullptr) return;
    const uint32_t saved = std::min(buffer->SavedImageBytes(), unit_size);
    const uint8_t* held =
        InMemory || store_.UnitSize() != unit_size ? nullptr : store_.Find(buffer->number_);
    uint64_t packing =
        held != nullptr && saved == unit_size ? store_.PackingOf(buffer->number_) : 0;
    TImageChange change;
    if (packing != 0) {
      // The store holds the buffer's packing as the file has it: packed over
      // a copy of it, a page writes only what changed since and clears no tail.
      std::memcpy(image, held, unit_size);
      buffer->SaveImageOver(image, store_.ZeroFromOf(buffer->number_), packing);
      change = buffer->LastImageChange();
    } else {
      // The room holds anything: what the unit does not write is cleared.
      std::fill(image + saved, image + unit_size, uint8_t{0});
      buffer->SaveImageOver(image, saved, packing);
    }
    buffer->dirty_ = true;
    sink.Made(offset, image, unit_size, change);
  };
  if (flush_prepared_ && read_window_length_ == 0) {
    // The list ReserveUnits made holds every dirty buffer, and nothing has
    // touched the cache since: no walk of the whole chain.
    for (TBuffer* buffer : flush_list_)
      if (buffer->dirty_ && buffer->number_ != 0) make(buffer);
  } else {
    // A cache untouched since its last write-out holds nothing dirty.
    for (TBuffer* buffer = maybe_dirty_ ? head_ : nullptr; buffer != nullptr;
         buffer = buffer->next_) {
      if (buffer->dirty_ && buffer->number_ != 0) make(buffer);
    }
  }
  for (const auto& [key, group] : spill_groups_) {
    for (uint32_t i = 0; i < kSpillGroup; ++i) {
      if (group[i] == 0) continue;
      const uint32_t unit = key * kSpillGroup + i;
      // A unit changed again since it was spilled goes from the cache.
      if (const TBuffer* cached = IndexFind(unit); cached != nullptr && cached->dirty_) continue;
      if (!wanted(offset_of(unit))) continue;
      uint8_t* image = sink.Room(offset_of(unit), unit_size);
      if (image == nullptr) continue;
      if (ReadFileBytesAt(spill_handle_, image, static_cast<int32_t>(unit_size),
                          static_cast<int64_t>(group[i] - 1) * unit_size) !=
          static_cast<int32_t>(unit_size))
        RaiseFileError(MOVARI_READERR);
      sink.Made(offset_of(unit), image, unit_size, TImageChange{});
    }
  }
  return any;
}

bool TBufferedFile::KnownFileBytes(int64_t offset, uint8_t* out, int64_t count) {
  if (InMemory || count <= 0 || store_.Slots() == 0) return false;
  const uint32_t unit_size = GetUnitSize();
  const int64_t data_offset = GetDataOffset();
  if (unit_size == 0 || store_.UnitSize() != unit_size || offset < data_offset) return false;
  const int64_t end = offset + count;
  for (int64_t at = offset; at < end;) {
    const int64_t index = (at - data_offset) / unit_size;
    if (index >= int64_t{UINT32_MAX}) return false;
    const uint8_t* image = store_.Find(static_cast<uint32_t>(index + 1));
    if (image == nullptr) return false;
    const int64_t unit_start = data_offset + index * unit_size;
    const int64_t n = std::min<int64_t>(end, unit_start + unit_size) - at;
    std::memcpy(out + (at - offset), image + (at - unit_start), static_cast<size_t>(n));
    at += n;
  }
  return true;
}

const uint8_t* TBufferedFile::KnownUnitBytes(int64_t offset, int64_t& length) {
  length = 0;
  if (InMemory || store_.Slots() == 0) return nullptr;
  const uint32_t unit_size = store_.UnitSize();
  const int64_t data_offset = GetDataOffset();
  if (unit_size == 0 || GetUnitSize() != unit_size || offset < data_offset) return nullptr;
  const int64_t index = (offset - data_offset) / unit_size;
  if (index >= int64_t{UINT32_MAX}) return nullptr;
  const uint8_t* image = store_.Find(static_cast<uint32_t>(index + 1));
  if (image == nullptr) return nullptr;
  const int64_t within = offset - data_offset - index * unit_size;
  length = unit_size - within;
  return image + within;
}

bool TBufferedFile::WriteDirtyBuffers(bool to_free_buffer) {
  const bool written = WriteDirtyUnits(to_free_buffer);
  // A cache grown to keep a write's units outside a transaction comes back
  // to its limit once they are written, as a transaction's does at its end.
  if (grown_for_write_out_ && !to_free_buffer && !table().InTransaction()) TrimCache();
  return written;
}

bool TBufferedFile::WriteDirtyUnits(bool to_free_buffer) {
  // The list ReserveUnits made, when nothing touched the cache since: every
  // dirty buffer, none pinned, in unit order.
  const bool prepared = std::exchange(flush_prepared_, false) && read_window_length_ == 0;
  if (prepared) {
    std::erase_if(flush_list_, [&](const TBuffer* buffer) {
      if (!buffer->dirty_) return true;
      if (buffer->Pinned() && !to_free_buffer) RaiseBuffersCorrupt();
      return buffer->Pinned();
    });
  } else {
    flush_list_.clear();
  }
  if (!table().InTransaction()) spill_refused_ = false;
  // Units read for a placement in progress must not be overwritten under it.
  const bool with_spill = spilled_ > 0 && read_window_length_ == 0;
  const bool untouched = !maybe_dirty_ && g_untouched_walks_skipped.load(std::memory_order_relaxed);
  if ((count_ == 0 || untouched) && !with_spill) {
    flush_list_.clear();
    return false;
  }
  const uint32_t unit_size = CheckedUnitSize();
  const int64_t data_offset = GetDataOffset();
  // From the least recently used on: units appended or read in order come
  // in unit order, which SortFlushList then keeps as it is.
  for (TBuffer* buffer = prepared ? nullptr : tail_; buffer != nullptr; buffer = buffer->prev_) {
    if (!buffer->dirty_) continue;
    if (buffer->Pinned()) {
      if (to_free_buffer) continue;
      RaiseBuffersCorrupt();
    }
    if (read_window_length_ > 0) {
      const int64_t offset = data_offset + static_cast<int64_t>(buffer->number_ - 1) * unit_size;
      if (offset >= read_window_start_ && offset - read_window_start_ < read_window_length_) {
        continue;
      }
    }
    flush_list_.push_back(buffer);
  }
  if (flush_list_.empty() && !with_spill) {
    // What ReserveUnits listed, with no pin since, is every dirty buffer.
    if (prepared && spilled_ == 0) MarkClean();
    return false;
  }
  if (!prepared) SortFlushList();
  uint32_t last = flush_list_.empty() ? 0 : flush_list_.back()->number_;
  if (with_spill) last = std::max(last, spill_last_unit_);
  ReserveThrough(last);
  if (with_spill) WriteSpilledUnits(unit_size, data_offset);

  // One write per run of consecutive units, each within the kept write
  // area: a long run (a commit of many appends) reuses the area instead of
  // faulting in fresh memory for one large transfer. Gaps are covered only
  // where every dirty unit is listed and nothing else writes the file in
  // this flush (a spill's units, a read in progress). A write-ahead
  // capture covers them too: its journal keeps only the bytes that differ
  // from the file's, which a gap's do not, and one run costs it one read of
  // the old bytes and one write in place instead of one of each a unit.
  const size_t max_run = std::max<size_t>(kWriteRunSize / unit_size, 1);
  const size_t max_gap = (to_free_buffer || spilled_ > 0 || read_window_length_ > 0 || InMemory ||
                          store_.UnitSize() != unit_size)
                             ? 0
                             : g_covered_gap_bytes / unit_size;
  for (size_t first = 0; first < flush_list_.size();) {
    size_t last = first;
    while (last + 1 < flush_list_.size()) {
      const uint32_t end = flush_list_[last]->number_;
      const uint32_t next = flush_list_[last + 1]->number_;
      if (next - flush_list_[first]->number_ + 1 > max_run) break;
      const uint32_t gap = next - end - 1;
      if (gap > 0 && (gap > max_gap || !GapHeld(end + 1, gap))) break;
      ++last;
    }
    WriteRun(first, last, unit_size, data_offset);
    first = last + 1;
  }
  flush_list_.clear();
  if (write_area_.size() > kKeptAreaSize) std::vector<uint8_t>().swap(write_area_);
  if (with_spill) DropSpill();
  if (prepared && spilled_ == 0) MarkClean();
  return true;
}

// ---- Spilling a long transaction ---------------------------------------------------------

void TBufferedFile::SetTransactionMemoryLimit(int64_t bytes) {
  g_transaction_memory = bytes < 0 ? kDefaultTransactionMemory : bytes;
}

int64_t TBufferedFile::TransactionMemoryLimit() {
  return g_transaction_memory;
}

int64_t TBufferedFile::SpilledUnitTotal() {
  return g_spilled_total;
}

bool TBufferedFile::ShouldSpill() {
  if (InMemory || spill_refused_ || !IsOpen() || !KeepsDirtyUnits()) return false;
  const int64_t per_buffer = static_cast<int64_t>(GetBufferSize()) + kPerBufferCost;
  return static_cast<int64_t>(count_) * per_buffer >= g_transaction_memory;
}

int64_t TBufferedFile::SpillSlot(uint32_t unit) const {
  if (spilled_ == 0) return -1;
  const auto group = spill_groups_.find(unit / kSpillGroup);
  if (group == spill_groups_.end()) return -1;
  const uint32_t slot = group->second[unit % kSpillGroup];
  return slot == 0 ? -1 : static_cast<int64_t>(slot) - 1;
}

void TBufferedFile::LoadSpilled(TBuffer* buffer, int64_t slot) {
  const uint32_t unit_size = CheckedUnitSize();
  try {
    spill_image_.resize(unit_size);
    if (ReadFileBytesAt(spill_handle_, spill_image_.data(), static_cast<int32_t>(unit_size),
                        slot * unit_size) != static_cast<int32_t>(unit_size)) {
      RaiseFileError(MOVARI_READERR);
    }
    buffer->LoadImage(spill_image_.data());
  } catch (...) {
    // A cached buffer must not keep a unit's number without its contents.
    if (FindCachedBuffer(buffer->number_) == buffer && !buffer->Pinned()) FreeBuffer(buffer);
    throw;
  }
}

void TBufferedFile::SpillDirtyBuffers() {
  flush_prepared_ = false;
  flush_list_.clear();
  for (TBuffer* buffer = head_; buffer != nullptr; buffer = buffer->next_) {
    if (buffer->dirty_ && !buffer->Pinned()) flush_list_.push_back(buffer);
  }
  if (flush_list_.empty()) return;
  const uint32_t unit_size = CheckedUnitSize();
  if (spill_handle_ < 0) {
    const size_t cut = FileName.find_last_of("\\/");
    spill_handle_ =
        CreateUnnamedScratchFile(cut == std::string::npos ? "" : FileName.substr(0, cut + 1));
    if (spill_handle_ < 0) {
      // No room for a scratch file here: the cache grows as it would
      // without one, and the commit meets whatever the disk says.
      flush_list_.clear();
      spill_refused_ = true;
      return;
    }
  }
  std::sort(flush_list_.begin(), flush_list_.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->number_ < b->number_; });
  // A unit spilled before keeps its slot; new ones follow in unit order, so
  // appended units lie in runs that one call writes and one reads back.
  std::vector<uint32_t> slots(flush_list_.size());
  uint32_t next_slot = spill_slots_;
  for (size_t i = 0; i < flush_list_.size(); ++i) {
    const int64_t slot = SpillSlot(flush_list_[i]->number_);
    slots[i] = slot >= 0 ? static_cast<uint32_t>(slot) : next_slot++;
  }
  const size_t max_run = std::max<size_t>(kKeptAreaSize / unit_size, 1);
  for (size_t first = 0; first < flush_list_.size();) {
    size_t last = first;
    while (last + 1 < flush_list_.size() && last - first + 1 < max_run &&
           slots[last + 1] == slots[last] + 1) {
      ++last;
    }
    const size_t units = last - first + 1;
    const auto bytes = static_cast<int32_t>(units * unit_size);
    uint8_t* area = WriteArea(units * unit_size);
    for (size_t i = 0; i < units; ++i) flush_list_[first + i]->SaveImage(area + i * unit_size);
    if (WriteFileBytesAt(spill_handle_, area, bytes,
                         static_cast<int64_t>(slots[first]) * unit_size) != bytes) {
      for (size_t i = 0; i < units; ++i) flush_list_[first + i]->dirty_ = true;
      flush_list_.clear();
      spill_refused_ = true;
      return;
    }
    for (size_t i = first; i <= last; ++i) {
      const uint32_t unit = flush_list_[i]->number_;
      std::unique_ptr<uint32_t[]>& group = spill_groups_[unit / kSpillGroup];
      if (group == nullptr) group = std::make_unique<uint32_t[]>(kSpillGroup);
      if (group[unit % kSpillGroup] == 0) ++spilled_;
      group[unit % kSpillGroup] = slots[i] + 1;
      spill_slots_ = std::max(spill_slots_, slots[i] + 1);
      spill_last_unit_ = std::max(spill_last_unit_, unit);
    }
    g_spilled_total += static_cast<int64_t>(units);
    first = last + 1;
  }
  flush_list_.clear();
  if (write_area_.size() > kKeptAreaSize) std::vector<uint8_t>().swap(write_area_);
}

void TBufferedFile::WriteSpilledUnits(uint32_t unit_size, int64_t data_offset) {
  scan_units_ = 0;
  std::vector<uint32_t> groups;
  groups.reserve(spill_groups_.size());
  for (const auto& entry : spill_groups_) groups.push_back(entry.first);
  std::sort(groups.begin(), groups.end());
  // Runs of consecutive units in consecutive slots: one read and one write each.
  const uint32_t max_run = static_cast<uint32_t>(std::max<size_t>(kKeptAreaSize / unit_size, 1));
  uint32_t run_unit = 0;
  uint32_t run_slot = 0;
  uint32_t run_units = 0;
  const auto write_run = [&] {
    if (run_units == 0) return;
    const auto bytes = static_cast<int32_t>(run_units * unit_size);
    uint8_t* area = WriteArea(static_cast<size_t>(bytes));
    if (ReadFileBytesAt(spill_handle_, area, bytes, static_cast<int64_t>(run_slot) * unit_size) !=
        bytes) {
      RaiseFileError(MOVARI_READERR);
    }
    {
      FileAcquireGuard guard(*this);
      Seek(0, data_offset + static_cast<int64_t>(run_unit - 1) * unit_size);
      Write(area, bytes);
    }
    table().MarkWritten();
    const int64_t unit_count = GetUnitCount();
    for (uint32_t k = 0; k < run_units; ++k)
      StoreImage(run_unit + k, area + k * unit_size, unit_size, unit_count);
    run_units = 0;
  };
  for (const uint32_t key : groups) {
    const uint32_t* group = spill_groups_[key].get();
    for (uint32_t i = 0; i < kSpillGroup; ++i) {
      if (group[i] == 0) continue;
      const uint32_t unit = key * kSpillGroup + i;
      const uint32_t slot = group[i] - 1;
      // A unit changed again since it was spilled goes from the cache.
      if (const TBuffer* cached = IndexFind(unit); cached != nullptr && cached->dirty_) continue;
      if (run_units > 0 && run_units < max_run && unit == run_unit + run_units &&
          slot == run_slot + run_units) {
        ++run_units;
        continue;
      }
      write_run();
      run_unit = unit;
      run_slot = slot;
      run_units = 1;
    }
  }
  write_run();
}

void TBufferedFile::DropSpill() {
  // Most caches never spill: a result table emptied for each run of its
  // statement has nothing here to drop.
  if (spill_handle_ < 0 && spilled_ == 0 && spill_slots_ == 0 && spill_groups_.empty() &&
      spill_image_.capacity() == 0 && spill_last_unit_ == 0 && !spill_refused_) {
    return;
  }
  spill_groups_.clear();
  spilled_ = 0;
  spill_slots_ = 0;
  spill_last_unit_ = 0;
  spill_refused_ = false;
  if (spill_handle_ >= 0) CloseFileHandle(std::exchange(spill_handle_, -1));
  std::vector<uint8_t>().swap(spill_image_);
}

void TBufferedFile::FreeAllBuffers() {
  flush_prepared_ = false;
  DropSpill();
  store_.Invalidate();
  scan_units_ = 0;
  reserved_end_ = 0;
  TBuffer* first = head_;
  head_ = nullptr;
  tail_ = nullptr;
  // All zero bytes is the empty slot (unit 0, no buffer): one clear of the
  // whole index, without a store per field of each slot.
  static_assert(std::is_trivially_copyable_v<Slot>);
  if (!slots_.empty()) std::memset(slots_.data(), 0, slots_.size() * sizeof(Slot));
  count_ = 0;
  highest_unit_ = 0;
  for (TBuffer* buffer : touched_) buffer->touched_ = 0;
  touched_.clear();
  // Within the limit the buffers stay as spares, for the units the cache
  // takes in next.
  const size_t limit = static_cast<size_t>(std::max(limit_, 1));
  for (TBuffer* buffer = first; buffer != nullptr;) {
    TBuffer* next = buffer->next_;
    buffer->next_ = nullptr;
    buffer->prev_ = nullptr;
    if (buffer->Pinned()) {
      // Its holder still uses it: it leaves the cache now and is freed when
      // released.
      buffer->orphan_ = true;
      orphans_.push_back(buffer);
    } else {
      RetireBuffer(buffer, limit);
    }
    buffer = next;
  }
  flush_list_.clear();
  std::erase_if(orphans_, [this](TBuffer* orphan) {
    if (orphan->Pinned()) return false;
    DestroyBuffer(orphan);
    return true;
  });
}

void TBufferedFile::TrimCache() {
  flush_prepared_ = false;
  grown_for_write_out_ = false;
  const int32_t limit = std::max(GetMaxBufferCount(), 1);
  // After a long transaction most of the cache goes: erasing each unit from
  // the index shifts its cluster, a probe of a table that has left the
  // processor's caches, so the index is made anew from those that stay.
  const bool most_go = static_cast<int64_t>(count_) > 2 * static_cast<int64_t>(limit);
  for (TBuffer* buffer = tail_; buffer != nullptr && static_cast<int64_t>(count_) > limit;) {
    TBuffer* more_recent = buffer->prev_;
    if (!buffer->dirty_ && !buffer->Pinned()) {
      if (most_go) {
        Untouch(buffer);
        Unlink(buffer);
        DestroyBuffer(buffer);
        --count_;
      } else {
        FreeBuffer(buffer);
      }
    }
    buffer = more_recent;
  }
  capacity_ = std::max(static_cast<int32_t>(count_), limit);
  limit_ = limit;
  // A transaction may have grown the unit index far beyond the cache it
  // comes back to; kept, every probe would miss the processor's caches and
  // every drop of the cache would clear it all.
  size_t wanted = kMinIndexSlots;
  const size_t room = static_cast<size_t>(capacity_) + 1;
  while (wanted < IndexSlotsPerBuffer(room) * room) wanted *= 2;
  if (most_go) {
    IndexRebuild(slots_.size() > 4 * wanted ? wanted : slots_.size());
  } else if (slots_.size() > 4 * wanted) {
    IndexResize(wanted);
  }
}

}  // namespace kt7
