// TBufferedFile: an engine file read and written in fixed-size units (records,
// index pages or BLOB blocks) through a cache of TBuffer objects, one cache
// per file of a shared open table, used by all cursors of that table in the
// process. The data, index and BLOB files derive from it and supply the
// per-file constants and header operations; their buffers derive from TBuffer.
//
// Unit n (the first is 1) lies at GetDataOffset() + (n - 1) x GetUnitSize().
// A cached buffer is found by its unit number in constant time; a miss reads
// a run of units with one system call (read-ahead), and dirty units are
// written in runs of consecutive numbers, one system call per run (of at
// most 128 KB), in ascending order; a commit's run also takes in short gaps
// whose units the image store holds as the file does.
//
// Invariants: every cached buffer is in the unit index and the recency chain;
// unit numbers are unique; a pinned buffer is never recycled or freed; a
// dirty buffer is never recycled or dropped without being written, except by
// FreeAllBuffers (close and rollback).
//
// Threads: a table's caches are used by one thread at a time and take no lock
// of their own; every seek-then-transfer runs under the engine file's Acquire.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/engine_file.h"

namespace kt7 {

class TDataCursor;
class TBufferedFile;

// Read directions of GetBuffer: 0 or 1 forward, 2 backward.
inline constexpr int kReadForward = 1;
inline constexpr int kReadBackward = 2;

// Memory for the cache's large arrays (the unit index of a cache grown by a
// long transaction, the images of a large image store): from 1 MB up in
// whole huge pages where the system gives them, one page fault per 2 MB
// instead of one per 4 KB. Such an array is new memory every time it
// grows, and faulting it in page by page cost a long transaction's commit
// more than encoding its units.
void* AllocateLargeArray(size_t bytes);
void FreeLargeArray(void* block, size_t bytes) noexcept;

// Frees what AllocateLargeArray gave, for a unique_ptr.
struct TLargeArrayFree {
  size_t bytes = 0;
  void operator()(void* block) const noexcept { FreeLargeArray(block, bytes); }
};

template <class T>
struct TLargeArrayAllocator {
  using value_type = T;
  TLargeArrayAllocator() = default;
  template <class U>
  TLargeArrayAllocator(const TLargeArrayAllocator<U>& /*other*/) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateLargeArray(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { FreeLargeArray(block, n * sizeof(T)); }
  friend bool operator==(const TLargeArrayAllocator&, const TLargeArrayAllocator&) { return true; }
};

// Unit images exactly as the file held them when this process last read or
// wrote them: for a table larger than its cache a miss takes its unit from
// here instead of the disk, and for any file a commit's write takes the units
// of a short gap between dirty ones from here. Its owner consults it only where it would
// read the disk, after the same change check, and empties it wherever the
// cache is dropped (another writer seen, a rollback, the file cut or
// closed), so it changes neither what a read returns nor when locks are
// taken. Direct-mapped: unit n lives in slot (n - 1) mod slots, so a store
// as large as the file never evicts, and a smaller one lets a unit give way
// to the next one of its slot. Memory grows on demand with the units put, up
// to a bound per store and a bound for the whole process (a company opens
// dozens of tables, most of them small).
// Threads: one at a time per store; the process bound is atomic.
class TUnitImageStore {
 public:
  TUnitImageStore() = default;
  ~TUnitImageStore() { Release(); }
  TUnitImageStore(const TUnitImageStore&) = delete;
  TUnitImageStore& operator=(const TUnitImageStore&) = delete;

  // The image of the unit, or null.
  const uint8_t* Find(uint32_t unit) const {
    if (slots_ == 0 || unit == 0) return nullptr;
    const size_t slot = SlotOf(unit);
    const Tag& tag = tags_[slot];
    if (tag.unit != unit || tag.generation != generation_) return nullptr;
    return images_.get() + slot * unit_size_;
  }
  // Keeps a copy of the unit's image (unit_size bytes); the store first
  // grows toward `unit_count` units where the bounds allow.
  void Put(uint32_t unit, const uint8_t* image, uint32_t unit_size, int64_t unit_count);
  void Erase(uint32_t unit);
  // Room for the images of units first .. first + count - 1 in consecutive
  // slots, where a write of the run may take them straight from the store:
  // the first unit's slot, after the store grew as Put would for the run;
  // null when the store cannot lay the run out so (too small, or the run
  // wraps around its end). The tags stay as they were: a caller that writes
  // an image there first takes its slot (TakeForWrite) and keeps it once
  // the image is the file's.
  uint8_t* RunRoom(uint32_t first, uint32_t count, uint32_t unit_size, int64_t unit_count);
  // For an image about to be written into the unit's slot (laid out by
  // RunRoom), whichever unit the slot held: the slot holds no image the file
  // has until Keep, and counts as all non-zero and as no numbered packing
  // until Written says otherwise, so an image left half written is never
  // taken for what it was. Returns what was known of its bytes: where their
  // zero tail starts, and the number its buffer gave the packing they are
  // when they were this unit's image (0: none known), so that a buffer
  // finding its own last packing there writes only what changed.
  struct TSlotBytes {
    uint32_t zero_from;
    uint64_t packing;
  };
  TSlotBytes TakeForWrite(uint32_t unit) {
    if (slots_ == 0 || unit == 0) return {unit_size_, 0};
    const size_t slot = SlotOf(unit);
    const bool held = tags_[slot].unit == unit && tags_[slot].generation == generation_;
    tags_[slot] = Tag{0, 0};
    const TSlotBytes was{std::exchange(zero_from_[slot], unit_size_),
                         std::exchange(packings_[slot], 0)};
    return {was.zero_from, held ? was.packing : 0};
  }
  // The number of the packing the unit's image in the store is (0: none
  // known, or the store does not hold the unit): a buffer loaded from those
  // bytes may take them for its own last packing.
  uint64_t PackingOf(uint32_t unit) const {
    if (slots_ == 0 || unit == 0) return 0;
    const size_t slot = SlotOf(unit);
    const Tag& tag = tags_[slot];
    if (tag.unit != unit || tag.generation != generation_) return 0;
    return packings_[slot];
  }
  // Where the zero tail of the unit's image in the store starts (the unit
  // size: none known, or the store does not hold the unit).
  uint32_t ZeroFromOf(uint32_t unit) const {
    if (slots_ == 0 || unit == 0) return unit_size_;
    const size_t slot = SlotOf(unit);
    const Tag& tag = tags_[slot];
    if (tag.unit != unit || tag.generation != generation_) return unit_size_;
    return zero_from_[slot];
  }
  // The slot's bytes from `zero_from` on are zero (an offset past the image:
  // none known to be), and they are the packing numbered `packing` (0: none).
  void Written(uint32_t unit, uint32_t zero_from, uint64_t packing) {
    if (slots_ == 0 || unit == 0) return;
    const size_t slot = SlotOf(unit);
    zero_from_[slot] = std::min(zero_from, unit_size_);
    packings_[slot] = packing;
  }
  // The unit's slot (laid out by RunRoom) holds its image.
  void Keep(uint32_t unit) {
    if (slots_ != 0 && unit != 0) tags_[SlotOf(unit)] = Tag{unit, generation_};
  }
  // Forgets every image at once; the memory stays for the next ones.
  void Invalidate();
  // Forgets every image and gives the memory back.
  void Release();
  size_t Slots() const { return slots_; }
  uint32_t UnitSize() const { return unit_size_; }
  size_t Bytes() const { return slots_ * (sizeof(Tag) + unit_size_); }

  // A 20,000-row table of 400-byte records fits one store.
  static constexpr size_t kDefaultBound = size_t{8} << 20;
  static constexpr size_t kDefaultProcessBound = size_t{64} << 20;
  // The bounds (bytes per store, bytes of all stores of the process); a
  // store that would pass either stays as it is.
  static void SetBounds(size_t per_store, size_t per_process);
  static size_t ProcessBytes();

 private:
  struct Tag {
    uint32_t unit;
    uint32_t generation;  // valid only while equal to the store's
  };
  // Grows to `slots`, keeping the valid images; false when
  // the process bound or the memory refuses.
  bool Grow(size_t slots);
  // Takes images of `unit_size` bytes (dropping those of another size) and
  // grows toward `wanted` units where the bounds allow.
  void Fit(uint32_t unit_size, int64_t wanted);
  // The slot count Fit would give the store (its own when no growth).
  size_t SlotsFor(uint32_t unit_size, int64_t wanted) const;
  bool WouldGrow(uint32_t unit_size, int64_t wanted) const;
  // (unit - 1) mod slots without a division on every lookup: a store's
  // slot count need not be a power of two (its bound caps it), and the
  // remainder comes from a multiplication by the precomputed reciprocal,
  // exact for every 32-bit unit and slot count.
  static uint64_t ReciprocalOf(size_t count) {
    return count <= UINT32_MAX ? UINT64_MAX / count + 1 : 0;
  }
  static size_t SlotIn(uint32_t unit, size_t count, uint64_t reciprocal) {
    if (count > UINT32_MAX) return (unit - 1) % count;
    const uint64_t fraction = reciprocal * (unit - 1);
    return static_cast<size_t>((static_cast<unsigned __int128>(fraction) * count) >> 64);
  }
  size_t SlotOf(uint32_t unit) const { return SlotIn(unit, slots_, reciprocal_); }

  std::unique_ptr<Tag[]> tags_;
  std::unique_ptr<uint8_t[], TLargeArrayFree> images_;
  // Per slot, whatever it holds (valid image or not): its bytes from here
  // on are zero. Not counted in Bytes(): a few bytes against a unit's image.
  std::unique_ptr<uint32_t[]> zero_from_;
  // Per slot: the number of the packing its bytes are, 0 when not one
  // written in place (every other image put there resets it).
  std::unique_ptr<uint64_t[]> packings_;
  size_t slots_ = 0;
  uint64_t reciprocal_ = 0;  // ReciprocalOf(slots_)
  uint32_t unit_size_ = 0;
  uint32_t generation_ = 1;
};

// Where SaveImageOver may have written an image: its first `head` bytes and
// [from, to); every other byte is as the image held it. The default is the
// whole image.
struct TImageChange {
  uint32_t head = 0;
  uint32_t from = 0;
  uint32_t to = UINT32_MAX;
};

// One cached unit. The base class holds GetBufferSize() bytes of data and
// loads and saves unit images of the same size; the record, page and block
// buffers override Assign, Clear, LoadImage and SaveImage (decryption, key
// expansion). A buffer may also stand alone, outside any cache.
class TBuffer {
 public:
  // Data sized to the owner's GetDataRoomSize(), zeroed (unless the cache
  // makes it and clears it next).
  explicit TBuffer(TBufferedFile& owner);
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;

  // `new (file) TRecord(file, ...)` allocates the buffer and room for its
  // data (the file's GetBufferSize()) in one block, so the cache pays for
  // one allocation per unit, not two. A plain `new` allocates the object
  // alone; either is freed by a plain `delete`, except the buffers the cache
  // makes beyond its limit, which come from the file's slabs and are freed
  // by the cache.
  static void* operator new(size_t size, TBufferedFile& owner);
  static void operator delete(void* block, TBufferedFile& owner) noexcept;
  static void* operator new(size_t size) { return ::operator new(size); }
  static void operator delete(void* block) noexcept { ::operator delete(block); }

  TBuffer& operator=(const TBuffer&) = delete;

  // ---- Virtual operations.
  // The dirty flag, the unit number and the data up to the smaller size.
  virtual void Assign(const TBuffer& other);
  // Copies Size() bytes in and sets dirty.
  virtual void WriteData(const void* bytes);
  virtual void ReadData(void* bytes) const;
  // Zeroes the data and clears dirty; `kind` is for the index page.
  virtual void Clear(uint8_t kind);
  // From one unit image (GetUnitSize() bytes); clears dirty.
  virtual void LoadImage(const uint8_t* image);
  // LoadImage from an image that is the packing numbered `packing` (0:
  // none known), byte for byte: a buffer that numbers its packings may keep
  // the image as its last one, so that its next SaveImageOver over the same
  // bytes writes only what changed.
  virtual void LoadPackedImage(const uint8_t* image, uint64_t packing);
  // Into one unit image (GetUnitSize() bytes); clears dirty.
  virtual void SaveImage(uint8_t* image);
  // How many leading bytes of the image SaveImage writes whatever they held
  // (0: not known), so that only the rest needs clearing before it.
  virtual uint32_t SavedImageBytes() const { return 0; }
  // SaveImage into an image whose bytes from `zero_from` on are zero
  // already, so that a unit that leaves a zero tail clears only what the
  // image's earlier contents did not. Returns the offset from which the
  // image's bytes are zero now (UINT32_MAX: none known to be). `packing`
  // names the packing the image holds (0: unknown); a buffer that numbers
  // its packings and finds its last one there writes only the bytes that
  // differ from it. On return it names the packing written (0: none).
  virtual uint32_t SaveImageOver(uint8_t* image, uint32_t zero_from, uint64_t& packing);
  // Where the last SaveImageOver wrote the image.
  virtual TImageChange LastImageChange() const { return {}; }
  // Byte-wise equality of the data.
  virtual bool SameAs(const TBuffer& other) const;
  virtual bool SameData(const void* bytes) const;

  void SetNumber(uint32_t number) { number_ = number; }
  // Reallocates (zeroed) when the size changes.
  void SetSize(uint32_t size);
  void Pin() { ++pin_count_; }
  // Never below 0.
  void Unpin() {
    if (pin_count_ > 0) --pin_count_;
  }

  uint32_t Number() const { return number_; }
  uint32_t Size() const { return size_; }
  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  uint16_t PinCount() const { return pin_count_; }
  bool Pinned() const { return pin_count_ > 0; }
  TBufferedFile& Owner() const { return *owner_; }

 protected:
  TBufferedFile* owner_;
  bool dirty_ = false;
  uint16_t pin_count_ = 0;
  uint32_t number_ = 0;      // unit number, the first unit is 1
  uint8_t* data_ = nullptr;  // the inline room or heap_data_
  std::unique_ptr<uint8_t[]> heap_data_;
  uint8_t* inline_data_ = nullptr;  // the room allocated with the buffer
  uint32_t inline_size_ = 0;
  uint32_t allocated_ = 0;
  uint32_t size_ = 0;

 private:
  friend class TBufferedFile;
  TBuffer* next_ = nullptr;  // toward the least recently used
  TBuffer* prev_ = nullptr;  // toward the most recently used
  bool orphan_ = false;      // dropped from the cache while pinned
  bool pooled_ = false;      // in a block of the owner's slabs
  // Its place + 1 in the owner's list of buffers handed out since the
  // cache was last found clean; 0 while not listed.
  uint32_t touched_ = 0;
};

// What a buffered file asks of the table that owns it. TDataTable implements
// it; a file without one behaves as a file of an exclusive table outside any
// transaction that takes no locks.
class TBufferedFileOwner {
 public:
  virtual ~TBufferedFileOwner() = default;
  virtual bool InTransaction() const = 0;
  // Whether the table has written to its files since it was opened.
  virtual bool HasWritten() const = 0;
  virtual void MarkWritten() = 0;
  // The session's settings.
  virtual bool StrictChangeDetection() const = 0;
  virtual bool ForceBufferFlush() const = 0;
  // Before the disk is read for a miss, with strict change detection off: the
  // cursor takes the table read lock and looks for changes. True when the
  // table changed (its caches were dropped), so the caller starts again.
  virtual bool CheckForChangesOnMiss(TDataCursor* cursor) = 0;
  // Whether the files' units reach the disk only through the table's
  // journaled write-out: a full cache then keeps its dirty units (it grows,
  // or spills them) instead of writing one in place to make room, also
  // outside a transaction. False: a file whose writes no journal protects.
  virtual bool WritesOnlyAtWriteOut() const { return false; }
};

class TBufferedFile : public TEngineFile {
  friend class TBuffer;

 public:
  explicit TBufferedFile(TBufferedFileOwner* table, std::string_view file_name = {},
                         bool in_memory = false, TFileRegistry* registry = nullptr);
  // Frees every buffer without writing, then closes.
  ~TBufferedFile() override;

  // ---- Engine file operations.
  // Opens only when not open.
  void Open() override;
  // When open: frees all buffers without writing and closes. The table
  // writes what must be written before it closes its files.
  void Close() override;
  // Creates the file empty; the cache starts empty.
  void CreateFile() override;

  // ---- Per-file operations, supplied by the data, index and BLOB files.
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  // Raises the file's buffers-corrupt error (8962, 8965 or 8963).
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  virtual uint32_t GetUnitSize() = 0;
  virtual uint32_t GetBufferSize() = 0;
  // The data room each buffer gets (TBuffer::Size()); the buffer size
  // unless the file's buffers keep their contents elsewhere (index pages
  // hold their expanded entries), when it may be 0.
  virtual uint32_t GetDataRoomSize() { return GetBufferSize(); }
  virtual int64_t GetDataOffset() = 0;
  virtual int64_t GetUnitCount() = 0;
  virtual uint32_t GetChangeCounter() = 0;
  virtual int32_t GetMaxBufferCount() = 0;
  virtual int32_t GetReadAheadCount() = 0;
  virtual int32_t GetListGrowth() = 0;
  // How many units the cursor will read next in the direction.
  virtual int32_t ReadAhead(TDataCursor* cursor, int direction) = 0;
  // Raises 9479 when one more unit would not fit.
  virtual void CheckCanGrow() = 0;
  virtual void IncrementUnitCount() = 0;
  // Cache limit := GetMaxBufferCount(), then the read-ahead count :=
  // GetReadAheadCount(); run after the header is read at open.
  virtual void ResetCache();
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool force) = 0;
  virtual void TouchHeader() = 0;
  // The common first step: the file ends after its header (at the data
  // offset), flushed when the session forces buffer flushes, and the table is
  // marked as having written. The files override it and reset their headers.
  virtual void EmptyFile();
  virtual void CheckHeader() = 0;
  virtual bool RepairHeader(TDataCursor* cursor, bool verify) = 0;
  virtual bool HeaderChanged() = 0;

  // ---- The cache.
  // The unit, pinned (release it with ReleaseBuffer). Unit count + 1 makes a
  // new unit at the end without reading the disk. False, with no buffer, when
  // the table changed before a disk read: the caller starts its step again.
  // Unit 0 or a number beyond count + 1 raises the buffers-corrupt error.
  // A unit of the file that the cache holds is the common case and stays
  // inline: found, made most recent and pinned, with none of the checks a
  // miss needs.
  bool GetBuffer(TDataCursor* cursor, uint8_t kind, uint32_t unit_number, bool read_ahead,
                 int direction, TBuffer*& buffer) {
    if (TBuffer* hit = PinCached(unit_number)) {
      buffer = hit;
      return true;
    }
    return GetUncachedBuffer(cursor, kind, unit_number, read_ahead, direction, buffer);
  }
  // GetBuffer's cache hit alone: the unit pinned when it lies within the
  // file (1 .. unit count) and the cache holds it, else null and nothing
  // changed. Inlined where the pages of an index are pinned level by level:
  // the call itself cost a fifth of a hit.
  [[gnu::always_inline]] TBuffer* PinCached(uint32_t unit_number) {
    TBuffer* found = head_;
    if (found != nullptr && found->number_ == unit_number) {
      // A unit past the end cached from before is stale: GetBuffer drops it.
      if (unit_number > GetUnitCount()) return nullptr;
    } else {
      found = IndexFind(unit_number);
      if (found == nullptr || unit_number > GetUnitCount()) return nullptr;
      // Not the head: the head holds another unit.
      MoveUpToHead(found);
    }
    flush_prepared_ = false;
    maybe_dirty_ = true;
    Touch(found);
    found->Pin();
    return found;
  }
  // GetBuffer past its cache hit: a new unit at the end, a spilled unit or
  // a miss. Requires: PinCached(unit_number) just returned null, with no
  // call into this file between (the unit is not looked up again).
  bool GetUncachedBuffer(TDataCursor* cursor, uint8_t kind, uint32_t unit_number, bool read_ahead,
                         int direction, TBuffer*& buffer);
  // Up to `wanted` new units at the end (unit count + 1 on) at once, each
  // cleared, pinned and counted as GetBuffer makes one, into out[0..n);
  // returns n. Only while the cache holds none of those numbers from before
  // and spills nothing, and up to a unit that cannot be had or would need a
  // write to make room: fewer (0) otherwise, and the caller takes the next
  // one through GetBuffer (buffered_file_new_units.cpp).
  size_t TakeNewUnits(uint8_t kind, TBuffer** out, size_t wanted);
  // Unpins (nothing for null).
  void ReleaseBuffer(TBuffer* buffer) {
    if (buffer == nullptr) return;
    flush_prepared_ = false;
    buffer->Unpin();
    if (buffer->orphan_ && !buffer->Pinned()) DestroyOrphan(buffer);
  }

  // ---- Forward scans around the cache (a filter testing every record):
  // units the cache does not hold are read in long runs into a scan area of
  // their own and never enter the cache, so a scan neither pays for cache
  // upkeep nor pushes out what the cache holds. The area is dropped with the
  // cache (a change seen, a rollback) and on every write of the file.
  // Copies the unit into `into` (a standalone buffer of this file) from the
  // cache, whose copy is the newest, else from the scan area; false when
  // neither holds it.
  bool CopyScanned(uint32_t unit, TBuffer& into);
  // The unit's bytes where they lie, without copying: the cache's unit, or
  // the scan area's image when `raw_images_as_held` (images on disk are the
  // bytes a buffer holds: no cipher). Null when neither applies (a miss, a
  // spilled unit, an image that must be deciphered): CopyScanned then.
  // Valid only until the next call into this file.
  const uint8_t* ScannedInPlace(uint32_t unit, bool raw_images_as_held);
  // Reads up to `count` units from `unit` on into the scan area with one
  // call (units past the end of the file are left out), after the owner
  // looked for changes as on a miss. False when the table changed (its
  // caches were dropped): the caller starts its step again.
  bool FillScanArea(TDataCursor* cursor, uint32_t unit, int64_t count);
  // Puts a unit the scan area holds into the cache as well (a newer copy the
  // cache holds stays): for the few records a step goes on to show.
  void KeepScanned(uint32_t unit);
  // Whether the image store holds the unit: a read of it needs no system
  // call.
  bool StoreHoldsUnit(uint32_t unit) { return StoreHolds(unit, 1); }
  // Units a scan area holds at most.
  int64_t ScanAreaUnits();
  void EndScan();
  // Brings units a step will want next into the cache without pinning them:
  // `units` ascending, each run of consecutive uncached ones in one read.
  // Units past the unit count are left out and a short read ends the fetch
  // (it only saves later misses). The caller holds the lock that a miss of
  // the same step took.
  void FetchUnits(uint8_t kind, std::span<const uint32_t> units);
  // Writes every dirty unpinned buffer outside the read window, in runs of
  // consecutive units; whether anything was written. A dirty pinned buffer
  // raises the buffers-corrupt error unless the call is made to free a
  // buffer. A failed write raises 9218 and leaves the buffers of that run and
  // of later runs dirty.
  // A short gap between two dirty units goes into the same write when the
  // image store holds every unit of it: those bytes are the file's own, so
  // the file ends as it would with a write per run, in fewer calls.
  bool WriteDirtyBuffers(bool to_free_buffer);
  // Where DirtyImagesInto makes each image.
  class TImageSink {
   public:
    // Asked once, at the first dirty unit: units from there on are skipped.
    virtual int64_t OldEnd() = 0;
    // Room for the image of the unit at `offset` (`size` bytes, whatever
    // they hold), filled before Made is called; null: the unit is skipped.
    virtual uint8_t* Room(int64_t offset, uint32_t size) = 0;
    // The image is made in the room Room gave. Outside `change` it holds
    // byte for byte what the image store held of the unit as it was made
    // (the store's image is then the file's bytes): a unit packed over the
    // store's copy of its last packing. Else `change` is the whole image.
    virtual void Made(int64_t offset, const uint8_t* image, uint32_t size,
                      const TImageChange& change) = 0;

   protected:
    ~TImageSink() = default;
  };
  // Makes the image of each unit the next write-out will write (every dirty
  // cached unit, every spilled one) as the file will hold it, straight into
  // the room the sink gives. Changes nothing in the cache. The sink's OldEnd
  // is asked once, at the first such unit: units from there on are skipped,
  // as a unit past the file's old end has no old bytes to keep. Returns
  // whether any unit is to be written.
  bool DirtyImagesInto(TImageSink& sink);
  // From the image store: its images are the file's bytes. A unit a write
  // is being made of has left the store (TakeForWrite) until it is written.
  bool KnownFileBytes(int64_t offset, uint8_t* out, int64_t count) override;
  // The same bytes in place: the store's image of the unit holding `offset`
  // from there on, with `length` set to the bytes left of that unit; null
  // where KnownFileBytes would fail. Valid until the store changes.
  const uint8_t* KnownUnitBytes(int64_t offset, int64_t& length);
  // The longest gap (bytes) a write covers as WriteDirtyBuffers says; 0
  // covers none. The process's setting.
  static void SetCoveredGapBytes(size_t bytes);
  static size_t CoveredGapBytes();
  // Whether a buffer may have been dirtied or pinned since a walk of the
  // cache (ReserveUnits or a flush it prepared) last found none: every
  // hand-out of a buffer sets it. ReserveUnits and WriteDirtyBuffers skip
  // the walk of a cache without it, unless the process's setting says
  // otherwise (tests compare the two).
  bool MaybeDirty() const { return maybe_dirty_; }
  // Whether a cached buffer is dirty or a unit spilled: a walk of the
  // buffers handed out since the cache was last found clean (a file only
  // read walks the few it read). Pinned clean buffers do not count: their
  // holders dirty them only within a later operation.
  bool HasDirtyUnits() const {
    if (spilled_ > 0) return true;
    if (!maybe_dirty_) return false;
    for (const TBuffer* buffer : touched_)
      if (buffer->Dirty()) return true;
    return false;
  }
  static void SetUntouchedWalksSkipped(bool skipped);
  // Frees every buffer without writing. A pinned buffer leaves the cache at
  // once and is freed when its last pin is released.
  void FreeAllBuffers();
  // Frees least recently used clean unpinned buffers until the count is
  // within GetMaxBufferCount(); the limit becomes the larger of the two.
  void TrimCache();
  // Data offset + unit count x unit size.
  int64_t GetFileSize();
  // Takes room on the disk for every dirty unit, so that a full
  // disk fails a flush before it writes a byte rather than in the middle.
  // The next WriteDirtyBuffers takes its dirty buffers from this call's
  // walk when no other cache operation came between.
  // Returns the size the file had (to cut it back to when another file of
  // the table finds no room), or -1 when it needed none; raises 9218 when
  // the disk has no room, the file then as it was.
  int64_t ReserveUnits();
  // Cuts the file back to a size ReserveUnits returned.
  void CutBack(int64_t size);
  // Whether a reservation found no room since the last call.
  bool TakeRoomRefused() { return std::exchange(room_refused_, false); }

  // The cache's scratch areas, also lent to the files for header and
  // descriptor transfers; at least `size` bytes, valid until the next
  // cache operation (which may reuse or return it).
  uint8_t* ReadArea(size_t size);
  uint8_t* WriteArea(size_t size);

  size_t BufferCount() const { return count_; }
  // Bytes of free slabs the process keeps for the next long transaction.
  static size_t KeptSlabBytes();

  // ---- Long transactions. Once a transaction's cache of this file holds
  // more than the limit, its changed units move to a scratch file of this
  // process (in the table's folder, without a name: no other process sees
  // it and a kill leaves nothing) instead of the cache growing; a miss reads
  // them back from there, the commit's write takes them from there, and a
  // rollback drops them with the cache. Per file; the process's setting.
  static void SetTransactionMemoryLimit(int64_t bytes);
  static int64_t TransactionMemoryLimit();
  // Units this file keeps in its scratch file now.
  size_t SpilledUnits() const { return spilled_; }
  // Units every file of the process moved to scratch files so far.
  static int64_t SpilledUnitTotal();
  int32_t CacheLimit() const { return capacity_; }
  int32_t ReadAheadLimit() const { return read_ahead_count_; }
  // The cached buffer of the unit, or null; the recency chain is untouched.
  TBuffer* FindCachedBuffer(uint32_t unit_number) const;
  TBufferedFileOwner* Table() const { return table_; }
  const TUnitImageStore& ImageStore() const { return store_; }

  // max(min(size setting div (buffer size + per-buffer cost), count
  // setting), 1); the count setting alone when the buffer size is 0.
  static int32_t MaxBufferCountFor(int32_t size_setting, int32_t count_setting,
                                   uint32_t buffer_size, size_t per_buffer_cost);

 protected:
  // Whether one more unit keeps the file size within `max_file_size`.
  bool GrowthWithinFileSize(int64_t max_file_size);

 private:
  struct Slot {
    uint32_t unit;  // 0: empty
    TBuffer* buffer;
  };

  TBufferedFileOwner& table() const;
  // Room on the disk is taken up to here (0: not known).
  int64_t reserved_end_ = 0;
  bool room_refused_ = false;
  // ReserveUnits for a flush whose last dirty unit is known.
  int64_t ReserveThrough(uint32_t last);
  // Reads `bytes` at `start` into the read area and keeps the span as the
  // read window (no dirty unit in it is written meanwhile, as its image
  // would overwrite the newer contents) until the guard ends; the bytes read.
  struct ReadWindowGuard {
    TBufferedFile* file;
    ~ReadWindowGuard();
  };
  int32_t ReadWindow(int64_t start, int64_t bytes, uint8_t*& area);
  // Frees an orphan whose last pin was released.
  void DestroyOrphan(TBuffer* buffer);
  TBuffer* ReadUnits(TDataCursor* cursor, uint8_t kind, uint32_t unit_number, int64_t count,
                     int direction);
  // When the store holds every unit of the run from `first` (at file
  // offset `start`), copies their images into the read area and keeps the
  // span as the read window, as ReadWindow does; false otherwise.
  bool TakeFromStore(uint32_t first, int64_t count, int64_t start, uint8_t*& area);
  // Whether the store holds every unit of the run; copies their images.
  bool StoreHolds(uint32_t first, int64_t count);
  void CopyFromStore(uint32_t first, int64_t count, uint8_t* area) const;
  // Unit `unit` from its image just read, unless a dirty or pinned copy
  // holds newer contents.
  // `packing` numbers the packing the image is (0: none known).
  TBuffer* PlaceUnit(uint8_t kind, uint32_t unit, const uint8_t* image, uint64_t packing = 0);
  // Keeps an image just read from or written to the disk in the store.
  void StoreImage(uint32_t unit, const uint8_t* image, uint32_t unit_size, int64_t unit_count);
  // The unit's image in the scan area, null when the area lacks it.
  const uint8_t* ScannedImage(uint32_t unit);
  TBuffer* GetFreeBuffer(uint8_t kind, uint32_t unit_number);
  TBuffer* FindVictim();
  TBuffer* NewCachedBuffer(uint8_t kind, uint32_t unit_number);
  // WriteDirtyBuffers without bringing a grown cache back.
  bool WriteDirtyUnits(bool to_free_buffer);
  // Puts flush_list_ in unit order.
  void SortFlushList();
  // Writes flush_list_[first..last] with one call, the units between them
  // (a gap GapHeld allowed) from the image store.
  void WriteRun(size_t first, size_t last, uint32_t unit_size, int64_t data_offset);
  // Whether units first .. first + count - 1 may go in a write as the image
  // store holds them: every one there and none cached dirty.
  bool GapHeld(uint32_t first, uint32_t count) const;
  uint32_t CheckedUnitSize();

  // Recency chain.
  void LinkAtHead(TBuffer* buffer) {
    buffer->prev_ = nullptr;
    buffer->next_ = head_;
    if (head_ != nullptr) head_->prev_ = buffer;
    head_ = buffer;
    if (tail_ == nullptr) tail_ = buffer;
  }
  void Unlink(TBuffer* buffer) {
    if (buffer->prev_ != nullptr) {
      buffer->prev_->next_ = buffer->next_;
    } else {
      head_ = buffer->next_;
    }
    if (buffer->next_ != nullptr) {
      buffer->next_->prev_ = buffer->prev_;
    } else {
      tail_ = buffer->prev_;
    }
    buffer->next_ = nullptr;
    buffer->prev_ = nullptr;
  }
  void MoveToHead(TBuffer* buffer) {
    if (head_ == buffer) return;
    Unlink(buffer);
    LinkAtHead(buffer);
  }
  // MoveToHead for a chained buffer that is not the head, so has one before
  // it: the same order in fewer steps.
  void MoveUpToHead(TBuffer* buffer) {
    TBuffer* before = buffer->prev_;
    TBuffer* after = buffer->next_;
    before->next_ = after;
    if (after != nullptr) {
      after->prev_ = before;
    } else {
      tail_ = before;
    }
    buffer->prev_ = nullptr;
    buffer->next_ = head_;
    head_->prev_ = buffer;
    head_ = buffer;
  }
  // Unit index: open addressing with linear probing, at most half full;
  // unit 0 marks an empty slot (no unit has number 0). Removal shifts the
  // following entries back, so lookups never meet tombstones.
  //
  // Fibonacci hashing of groups of four consecutive units, spread over the
  // whole table, with a group's units in adjacent slots: runs of units do
  // not cluster, and a transaction appending unit after unit finds and
  // places four in one memory line instead of missing the processor's
  // caches on each.
  static size_t HomeSlot(uint32_t unit, int shift) {
    const uint32_t group = (unit >> 2) * 2654435769u;
    return (static_cast<size_t>(group >> (shift + 2)) << 2) | (unit & 3u);
  }
  // Null for unit 0 (an empty slot's buffer).
  TBuffer* IndexFind(uint32_t unit) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = HomeSlot(unit, index_shift_);; i = (i + 1) & mask) {
      if (slots_[i].unit == unit) return slots_[i].buffer;
      if (slots_[i].unit == 0) return nullptr;
    }
  }
  void IndexInsert(TBuffer* buffer);
  // Puts `slot` in the first empty slot from its unit's home on; the unit
  // is not in the index and an empty slot is left.
  void IndexPlace(Slot slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = HomeSlot(slot.unit, index_shift_);
    while (slots_[i].unit != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  bool IndexErase(uint32_t unit);
  void IndexGrow();
  // Rebuilds the unit index with `slots` slots (a power of two, more than
  // twice the cached buffers).
  void IndexResize(size_t slots);
  // The index made anew with `slots` slots (a power of two) from the
  // recency chain, which holds every cached buffer; the stale slots of
  // buffers freed without IndexErase go with it.
  void IndexRebuild(size_t slots);
  void FreeBuffer(TBuffer* buffer);
  // Destroys a buffer of this cache, giving its block back where it came from.
  void DestroyBuffer(TBuffer* buffer);
  // A buffer that left the cache unpinned: kept as a spare while the spares
  // and the cached buffers stay within `limit` (a heap block only: slab
  // blocks go back so that their slabs can), else destroyed.
  void RetireBuffer(TBuffer* buffer, size_t limit);
  // Destroys every spare.
  void DropSpares();

  // The scratch file's slot of a unit, -1 when the unit is not spilled.
  int64_t SpillSlot(uint32_t unit) const;
  // Whether dirty units stay cached (or spilled) until the write-out: in a
  // transaction, or for a table that writes only through its journal.
  bool KeepsDirtyUnits() const { return table().InTransaction() || table().WritesOnlyAtWriteOut(); }
  // Moves every dirty unpinned buffer's image to the scratch file; they stay
  // cached, clean. When the scratch file cannot be made or written (a full
  // disk), what was not written stays dirty and the cache grows instead
  // until the transaction ends: the operation under way does not fail for it.
  void SpillDirtyBuffers();
  bool ShouldSpill();
  // The spilled image of the unit into the buffer (clean).
  void LoadSpilled(TBuffer* buffer, int64_t slot);
  // Writes the spilled units the cache does not hold dirty to the file.
  void WriteSpilledUnits(uint32_t unit_size, int64_t data_offset);
  // Forgets every spilled unit and closes the scratch file.
  void DropSpill();

  // Slabs for the buffers a transaction makes beyond the cache limit: a long
  // transaction keeps every unit it writes until it ends, and taking their
  // blocks from large slabs spares a heap allocation, and in slabs backed by
  // huge pages (where the system gives those) a page fault, per unit. A slab
  // leaves the file when its last block is freed, so the memory goes as the
  // cache drops the units: into a small process-wide store of free slabs that
  // the next long transaction of any file takes from, the rest to the system.
  struct Slab;
  // A block of `bytes` (after room for the slab's address), or null when the
  // slabs hold blocks of another size.
  uint8_t* PoolAllocate(size_t bytes);
  void PoolRelease(void* block);
  void LinkRoom(Slab* slab);
  void UnlinkRoom(Slab* slab);

  TBufferedFileOwner* table_;
  // The block TBuffer's operator new just allocated, until the buffer's
  // constructor takes the data room behind the object.
  uint8_t* new_block_ = nullptr;
  size_t new_block_object_ = 0;  // bytes of the block before the data room
  uint32_t new_block_data_ = 0;
  bool new_block_pooled_ = false;
  // The buffer being made is cleared by the cache next: its constructor
  // need not zero the data room.
  bool new_block_cleared_next_ = false;
  bool pool_next_ = false;  // the next buffer made comes from the slabs
  Slab* room_ = nullptr;    // the slabs with a free block
  size_t pool_block_ = 0;   // the block size of the slabs held (0: none)
  size_t pool_slabs_ = 0;
  std::vector<uint8_t> read_area_;
  int64_t read_window_start_ = 0;
  int64_t read_window_length_ = 0;  // non-zero only while units are read
  std::vector<uint8_t> write_area_;
  TBuffer* head_ = nullptr;  // most recently used
  TBuffer* tail_ = nullptr;  // least recently used
  using SlotArray = std::vector<Slot, TLargeArrayAllocator<Slot>>;
  SlotArray slots_;       // the unit index; size a power of two
  int index_shift_ = 32;  // 32 - log2(slots_.size())
  size_t count_ = 0;      // cached buffers
  int32_t capacity_ = 1;  // the cache limit
  std::vector<TBuffer*> flush_list_;
  std::vector<TBuffer*> flush_scratch_;  // SortFlushList's room, kept between flushes
  // flush_list_ holds what ReserveUnits found for the next flush.
  mutable bool flush_prepared_ = false;
  // False only while no cached buffer is dirty or pinned: set wherever a
  // buffer is handed out (its holder may dirty it, records, pages and
  // blocks set their flag directly), cleared only by a walk of the cache
  // that found none dirty and none pinned or a flush that wrote what such a
  // walk listed. A commit skips the walks of a file it did not touch.
  mutable bool maybe_dirty_ = true;
  // The cached buffers handed out since maybe_dirty_ was last cleared, each
  // once (TBuffer::touched_ holds its place): a buffer is dirtied or pinned
  // only by a holder it was handed to, so a commit's walk visits these
  // instead of the whole cache, and a file only read visits the few units
  // it read. A buffer leaving the cache leaves the list, so the list is never
  // longer than the cache and its room, kept as large as the cache, never
  // grows while a buffer is handed out.
  mutable std::vector<TBuffer*> touched_;
  void Touch(TBuffer* buffer) const noexcept {
    if (buffer->touched_ != 0) return;
    touched_.push_back(buffer);
    buffer->touched_ = static_cast<uint32_t>(touched_.size());
  }
  void Untouch(TBuffer* buffer) noexcept {
    if (buffer->touched_ == 0) return;
    TBuffer* moved = touched_.back();
    touched_[buffer->touched_ - 1] = moved;
    moved->touched_ = buffer->touched_;
    touched_.pop_back();
    buffer->touched_ = 0;
  }
  // No cached buffer is dirty or pinned: the walks may skip the cache.
  void MarkClean() noexcept {
    maybe_dirty_ = false;
    for (TBuffer* buffer : touched_) buffer->touched_ = 0;
    touched_.clear();
  }
  std::vector<TBuffer*> orphans_;
  // Buffers of a dropped cache (unpinned, heap blocks, no more than the
  // cache limit), made up again for the next units instead of allocated and
  // constructed anew: a result table emptied before each execution, or a
  // cache dropped for another writer's change, refills from here. A
  // buffer's make-up (its cipher, where its page parameters come from) is
  // fixed while the file stays open, so spares go whenever it opens, closes
  // or is created anew.
  std::vector<TBuffer*> spares_;
  // No cached buffer has a higher unit number: a unit appended past it
  // cannot meet a stale copy of itself, and the index is not probed for one.
  uint32_t highest_unit_ = 0;
  // GetMaxBufferCount() as of the last ResetCache or TrimCache; decides only
  // where new buffers' memory comes from and how many spares are kept.
  int32_t limit_ = 1;
  int32_t read_ahead_count_ = 1;
  // Images of the file's units as it holds them; used only while the file
  // lies on disk.
  TUnitImageStore store_;
  std::vector<uint8_t> scan_area_;
  uint32_t scan_first_ = 0;
  int64_t scan_units_ = 0;      // 0: the area holds nothing
  bool scan_in_store_ = false;  // the run is read from the store, not the area
  // Spilled units: per group of kSpillGroup units, slot + 1 of each (0: not
  // spilled), so that a long run of appended units costs 4 bytes a unit.
  static constexpr uint32_t kSpillGroup = 64;
  std::unordered_map<uint32_t, std::unique_ptr<uint32_t[]>> spill_groups_;
  size_t spilled_ = 0;
  uint32_t spill_slots_ = 0;      // slots the scratch file holds
  uint32_t spill_last_unit_ = 0;  // the highest unit spilled
  int spill_handle_ = -1;         // the scratch file, -1 while none
  bool spill_refused_ = false;    // no scratch file this transaction
  // The cache grew past its limit outside a transaction to keep a write's
  // dirty units for the write-out, which brings it back (TrimCache).
  bool grown_for_write_out_ = false;
  std::vector<uint8_t> spill_image_;
};

}  // namespace kt7
