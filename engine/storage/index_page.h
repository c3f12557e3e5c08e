// One B-tree page of an index file in its two forms: the packed page image of
// P bytes on disk and the expanded form the B-tree code works on, with
// fixed-width entries addressed by position (1-based). Loading expands the
// entries and undoes the index's key compression; saving packs them again.
//
// Page image (P bytes, deciphered):
//
//   offset width  content
//   0      1      page type: 0 root with children, 1 interior, 2 leaf, 3 root
//                 that is a leaf, 4 raw data page
//   1      2      uint16 number of entries
//   3      4      uint32 previous page on the same level (0 none)
//   7      4      uint32 next page on the same level (0 none); also the link
//                 of the free page chain and of raw page chains
//   11     2      uint16 packed size of the entries of a compressed leaf; 0 else
//   13     P - 13 packed entries (below); raw pages: P - 13 data bytes
//
// Packed entries, from offset 13 in entry order (K = key size):
//
//   page                      compression  stored entry                          size
//   interior (0, 1)           any          key, child page, subtree count        K + 8
//   interior, full-text       any          key, child page                       K + 4
//   leaf (2, 3)               0 none       key, record number                    K + 4
//   leaf                      1 duplicates L, key bytes L..K-1, record number    K - L + 5
//   leaf                      2 trailing   T, K - T key bytes, record number     K - T + 5
//   leaf                      3 full       L, T, K - L - T key bytes, rec. no.   K - L - T + 6
//
// L = leading bytes equal to the previous entry's key (0 for a page's first
// entry, whose stored L is ignored), at most 254 and K. T = zero bytes left
// out: in a unique key its last T bytes; in a non-unique key, which ends with
// the 4-byte record ID, the T bytes before those 4 (the stored part is then
// the bytes up to K - T - 5 followed by the last 4), at most 254 and K - L
// (K - L - 4 for non-unique keys). Under full compression a non-unique key
// with K - L below 5 is treated as unique and has T = 0.
//
// Expanded entry (memory, K + 10 bytes):
//
//   offset width  content
//   0      K      key
//   K      4      int32 leaf: record number; interior: child page
//   K + 4  4      int32 interior: records below this entry (subtree count)
//   K + 8  1      L (compressed leaves)
//   K + 9  1      T (compressed leaves)
//
// This is on the engine's hot path: entries are edited in place, and the
// expanded storage is reserved once per page object for the most entries a
// page of its index can hold, so no key operation allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/uninit_allocator.h"

namespace kt7 {

enum TIndexPageType : uint8_t {
  kPageRootInterior = 0,
  kPageInterior = 1,
  kPageLeaf = 2,
  kPageRootLeaf = 3,
  kPageRaw = 4,
};

// The 13-byte page header image.
struct TIndexPageHeader {
  uint8_t PageType = 0;
  TLittleEndian<uint16_t> EntryCount;
  TLittleEndian<uint32_t> PrevPage;
  TLittleEndian<uint32_t> NextPage;
  TLittleEndian<uint16_t> PackedSize;
};
static_assert(sizeof(TIndexPageHeader) == kIndexPageHeaderSize);
static_assert(offsetof(TIndexPageHeader, EntryCount) == 1);
static_assert(offsetof(TIndexPageHeader, PrevPage) == 3);
static_assert(offsetof(TIndexPageHeader, NextPage) == 7);
static_assert(offsetof(TIndexPageHeader, PackedSize) == 11);

// The index parameters a page takes from its index descriptor.
struct TIndexPageParams {
  int key_size = 0;
  bool unique = false;
  bool text_index = false;
  uint8_t compression = kCompressNone;

  static TIndexPageParams FromDescriptor(const TIndexDescriptor& desc);
};

// A page's expanded entries or raw data: bytes whose growth leaves the new
// ones as they are (what TUninitAllocator gives a vector), with the size
// changed inline while it stays within the room reserved. An insert or a
// delete changes the size of a page's entries each time, and the page
// reserves room for the most entries it can hold once.
class TPageBytes {
 public:
  TPageBytes() = default;
  TPageBytes(const TPageBytes&) = delete;
  TPageBytes& operator=(const TPageBytes&) = delete;

  uint8_t* data() noexcept { return bytes_.get(); }
  const uint8_t* data() const noexcept { return bytes_.get(); }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  void reserve(size_t bytes) {
    if (bytes > capacity_) Reallocate(bytes);
  }
  // New bytes are left as they are.
  void resize(size_t bytes) {
    if (bytes > capacity_) Reallocate(std::max(bytes, capacity_ * 2));
    size_ = bytes;
  }
  // New bytes are `fill`.
  void resize(size_t bytes, uint8_t fill) {
    const size_t old = size_;
    resize(bytes);
    if (bytes > old) std::memset(bytes_.get() + old, fill, bytes - old);
  }
  void assign(size_t bytes, uint8_t fill) {
    resize(bytes);
    if (bytes > 0) std::memset(bytes_.get(), fill, bytes);
  }

 private:
  // Room for `bytes`, keeping the first size() bytes.
  void Reallocate(size_t bytes);

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One index page in expanded form. Owns its entries; the buffer cache's page
// object holds one and moves its images. Setters mark the page changed only
// on a different value. Thread: one at a time.
class TIndexPage {
 public:
  // page_size is the table's P (1,024..16,384).
  explicit TIndexPage(uint32_t page_size);

  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // --- Buffer operations
  // An empty page of the index with these parameters (zero header).
  void Clear(const TIndexPageParams& params);
  // An empty raw page (all parameters 0).
  void ClearRaw();
  // Copies header, entries and parameters of another page of the same size.
  void Assign(const TIndexPage& other);
  // Expands a deciphered P-byte image, using the parameters the page was
  // cleared with. Raises 8965 when the image is shorter than P, its type is
  // unknown, or its entries, counts or lengths do not fit their bounds; the
  // page is then left empty. The packed size is recomputed from the entries.
  void LoadImage(std::span<const uint8_t> image, std::string_view table_name) {
    LoadImage(image, table_name, 0);
  }
  // The same, where the image is byte for byte the packing numbered
  // `packing` (0: none known), which this process's packer wrote: the page
  // keeps it as its last packing, so that packing it over the same bytes
  // writes only what changed since.
  void LoadImage(std::span<const uint8_t> image, std::string_view table_name, uint64_t packing);
  // Packs the page into a P-byte image (bytes after the entries zero),
  // deriving every L and T from the keys. Raises 8965 when the entries do not
  // fit: an overfull page must be split before it is written.
  void SaveImage(std::span<uint8_t> image, std::string_view table_name);
  // SaveImage into an image whose bytes from `zero_from` on are zero
  // already (a slot that last held a shorter image): only the bytes between
  // the entries' end and `zero_from` are cleared. Returns the offset from
  // which the image's bytes are zero now.
  size_t SaveImageOver(std::span<uint8_t> image, std::string_view table_name, size_t zero_from) {
    uint64_t packing = 0;
    return SaveImageOver(image, table_name, zero_from, packing);
  }
  // The same, where `packing` names the packing the image holds byte for
  // byte (0: unknown). When that is this page's last packing, only the
  // bytes from the first entry changed since are written, and of those
  // after it only what moved. On return `packing` names this packing:
  // unique in the process; 0 for a raw page, whose data is not kept.
  size_t SaveImageOver(std::span<uint8_t> image, std::string_view table_name, size_t zero_from,
                       uint64_t& packing);
  // Where the last SaveImageOver wrote past the header: [first, second),
  // empty when nowhere; the header itself is always written.
  std::pair<size_t, size_t> LastWrittenBody() const { return last_body_; }
  bool Changed() const { return *changed_; }
  void SetChanged(bool changed) { *changed_ = changed; }
  // Keeps the changed flag in `flag` (a cache buffer's dirty flag) instead of
  // the page's own; nullptr returns to the own flag.
  void BindChangedFlag(bool* flag) { changed_ = flag != nullptr ? flag : &own_changed_; }

  const TIndexPageParams& Params() const { return params_; }
  uint32_t PageSize() const { return page_size_; }
  int KeySize() const { return params_.key_size; }

  // --- Header
  uint8_t GetPageType() const { return header_.PageType; }
  void SetPageType(uint8_t type);
  int GetEntryCount() const { return header_.EntryCount; }
  // Also sizes the expanded entries to count x (K + 10) (new ones zero);
  // a raw page keeps its data.
  void SetEntryCount(int count);
  uint32_t GetPrevPage() const { return header_.PrevPage; }
  void SetPrevPage(uint32_t page);
  uint32_t GetNextPage() const { return header_.NextPage; }
  void SetNextPage(uint32_t page);
  int GetPackedSize() const { return packed_size_; }
  bool IsLeaf() const { return header_.PageType == kPageLeaf || header_.PageType == kPageRootLeaf; }
  bool IsInterior() const {
    return header_.PageType == kPageRootInterior || header_.PageType == kPageInterior;
  }
  bool IsRaw() const { return header_.PageType == kPageRaw; }
  bool IsCompressedLeaf() const { return IsLeaf() && params_.compression != kCompressNone; }

  // --- Entries (a is 1-based)
  // The key of entry a. Requires: 1 <= a <= entry count. Read-only: a key
  // changes through SetEntryKey, which tells the packed copy.
  const uint8_t* GetEntryKey(int a) const { return Entry(a); }
  void SetEntryKey(const uint8_t* key, int a);
  // Bytes from one expanded entry's key to the next one's (K + 10).
  size_t EntryStride() const { return static_cast<size_t>(EntrySize()); }
  // Record number (leaf) or child page (interior); 0 on an empty page or for
  // an a outside the entries.
  int32_t GetEntryPointer(int a) const;
  void SetEntryPointer(int a, int32_t value);
  // Inserts a key after the first `position` entries (clamped to 0..count);
  // position then names the new entry. Its pointer and counts start at 0.
  // Nothing on a raw page.
  void InsertEntry(const uint8_t* key, int& position);
  // Appends copies of entries first..last of src, a page of the same index,
  // with their pointers and counts, in one move. A compressed leaf's leads,
  // trails and packed size are then the caller's to derive
  // (RecalcPackedSize). Nothing when the range holds no entry of src or the
  // page is raw.
  void AppendEntriesFrom(const TIndexPage& src, int first, int last);
  // Appends key as the last entry with its pointer and, on an interior page
  // of an index other than the full-text one, its subtree count; a
  // compressed leaf takes the entry's L and T and its packed size. The page
  // then holds what InsertEntry, SetEntryPointer, SetSubtreeCount and
  // UpdatePackedSize give it, derived once. With only_if_fits, an entry
  // that would leave the page overfull (see OverfullAfterInsert) is not
  // appended and false returned. False on a raw or full page.
  bool AppendEntry(const uint8_t* key, int32_t pointer, int32_t subtree_count, bool only_if_fits);
  // Removes entry a; a becomes the new count when it exceeds it.
  void DeleteEntry(int& a);

  // --- Record counts
  // 1 on a leaf, 0 on an empty page, else the entry's subtree count.
  int32_t GetSubtreeCount(int a) const;
  // Interior pages of indexes other than the full-text one, with entries.
  void SetSubtreeCount(int a, int32_t count);
  void IncSubtreeCount(int a) { StepSubtreeCount(a, 1); }
  void DecSubtreeCount(int a) { StepSubtreeCount(a, -1); }
  // Leaf: the entry count; interior: the sum of the subtree counts (kept
  // between calls while the page does not change otherwise).
  int64_t GetRecordTotal() const;
  // Leaf: a - 1; interior: the subtree counts of entries 1..a - 1, summed
  // from whichever end of the page is nearer.
  int64_t GetRecordsBefore(int a) const;

  // --- Compression
  int GetLeadCount(int a) const;
  void SetLeadCount(int a, int count);
  int GetTrailCount(int a) const;
  void SetTrailCount(int a, int count);
  // Keeps the packed size of a compressed leaf: after inserting entry a, or
  // before deleting it (inserting false). Nothing on other pages.
  void UpdatePackedSize(int a, bool inserting);
  void RecalcPackedSize();

  // --- Space
  // Entries that fit a page that packs them at full width.
  int GetCapacity() const {
    if (IsRaw()) return 0;
    const int area = static_cast<int>(page_size_) - kIndexPageHeaderSize;
    const int k = params_.key_size;
    if (IsInterior()) return area / (k + (params_.text_index ? 4 : 8));
    return area / (k + 4);
  }
  bool IsOverfull() const;
  // Whether inserting key after the first `position` entries (as InsertEntry
  // and UpdatePackedSize would) leaves the page overfull; key and position
  // matter only on a compressed leaf. The page is not changed.
  bool OverfullAfterInsert(const uint8_t* key, int position) const;
  // Raw pages: data sized to P - 13.
  void ResizeToPageSize();
  std::span<uint8_t> RawData() { return {data_.data(), data_.size()}; }
  std::span<const uint8_t> RawData() const { return {data_.data(), data_.size()}; }

 private:
  int EntrySize() const { return params_.key_size + 10; }
  uint8_t* Entry(int a) { return data_.data() + static_cast<size_t>(a - 1) * EntrySize(); }
  const uint8_t* Entry(int a) const {
    return data_.data() + static_cast<size_t>(a - 1) * EntrySize();
  }
  // Raw pages hold data, not entries, whatever their entry count says.
  int EntriesHeld() const { return IsRaw() ? 0 : GetEntryCount(); }
  bool ValidEntry(int a) const { return a >= 1 && a <= EntriesHeld(); }
  // Whether the key's last 4 bytes are a record ID kept apart from T, given L.
  bool HasRecordIDTail(int lead) const { return !params_.unique && params_.key_size - lead >= 5; }
  int ComputeLead(int a, int previous) const;
  int ComputeTrail(int a, int lead) const;
  int PackedEntrySize(int a) const;
  // The same for a key given by its bytes (previous null: a page's first).
  int LeadOf(const uint8_t* previous, const uint8_t* key) const;
  int TrailOf(const uint8_t* key, int lead) const;
  int PackedSizeOf(int lead, int trail) const;
  // The smallest packed entry of this index, for reserving entry storage.
  int MinPackedEntrySize() const;
  void ReserveEntries();
  void MarkChanged() { *changed_ = true; }
  // Entry a (as numbered after the edit) changed, or the entry before it
  // did: the entries before it and those after its successor (whose lead is
  // taken against it) still pack as they did.
  void Touch(int a) {
    kept_ = std::min(kept_, std::max(a - 1, 0));
    tail_ = std::min(tail_, std::max(EntriesHeld() - a - 1, 0));
  }
  // Entries from a on may all differ; those before it still pack so.
  void TouchFrom(int a) {
    kept_ = std::min(kept_, std::max(a - 1, 0));
    tail_ = 0;
  }
  // Takes the `bytes` packed at src, which are the packing numbered
  // `packing` of the entries just loaded, as the last packing.
  void KeepPacking(const uint8_t* src, size_t bytes, uint64_t packing);
  void ForgetPacking() {
    kept_ = tail_ = 0;
    packing_ = 0;
  }
  // Derives L and T of entries first..last and returns their packed size
  // (compressed leaves).
  int DeriveCounts(int first, int last);
  // Every insert and delete steps one count on each page of its path.
  void StepSubtreeCount(int a, int32_t step) {
    if (params_.text_index || IsLeaf() || !ValidEntry(a)) return;
    uint8_t* p = Entry(a) + params_.key_size + 4;
    // The stored count is whatever the file held: step it without overflow.
    const int32_t old = ReadLE<int32_t>(p);
    const auto count =
        static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(step));
    WriteLE<int32_t>(p, count);
    if (total_ >= 0) total_ += static_cast<int64_t>(count) - old;
    Touch(a);
    MarkChanged();
  }
  // The subtree counts of entries first..last (1-based, inclusive).
  int64_t SumCounts(int first, int last) const;
  void ForgetTotal() { total_ = -1; }

  uint32_t page_size_;
  TIndexPageHeader header_{};
  TIndexPageParams params_{};
  // Expanded entries, or the raw data area. Grows without zeroing.
  TPageBytes data_;
  int packed_size_ = 0;  // compressed leaves only
  // The sum of the subtree counts of an interior page; -1 when not known.
  // Every descent needs the counts before its entry, and the insertions
  // below a page change one count at a time, which keeps it up to date.
  mutable int64_t total_ = -1;
  bool own_changed_ = false;
  bool* changed_ = &own_changed_;
  // What the last packing wrote after the header (deciphered), of
  // packed_count_ entries. Its first kept_ entries and its last tail_ ones
  // are byte for byte what packing the page now gives its first kept_ and
  // last tail_ entries: a compressed entry depends only on itself and the
  // entry before it. Posting commits a page after changing one or two of its
  // hundreds of entries, so only those between are packed again, and the
  // last ones moved to their new place. Every edit lowers both marks to
  // exclude what it changed; clearing, assigning, a new page type, a new
  // entry count (but for what stays before the edit) and loading reset them,
  // except loading an image that is a numbered packing: a page dropped from
  // the cache and loaded again from the store's copy of its last write
  // takes that copy as its last packing.
  std::vector<uint8_t, TUninitAllocator<uint8_t>> packed_;
  // Compressed leaves: where each entry starts in packed_ (entry a at
  // a - 1), then where the last one ends.
  std::vector<uint16_t, TUninitAllocator<uint16_t>> offsets_;
  int kept_ = 0;
  int tail_ = 0;
  int packed_count_ = 0;
  // The number of the last packing, which packed_ holds while it is not 0.
  uint64_t packing_ = 0;
  std::pair<size_t, size_t> last_body_{0, 0};  // LastWrittenBody
};

// --- TPage: one cached index page ----------------------------------------------

// The index parameters of a page kind: an index slot 0..31; the raw kinds
// (kRawPageKind, kRawPageKindAlt) take none.
using TIndexParamsLookup = std::function<TIndexPageParams(uint8_t kind)>;
inline constexpr uint8_t kRawPageKind = 255;     // -1 as a byte
inline constexpr uint8_t kRawPageKindAlt = 128;  // -128 as a byte

// An index page in the index file's cache. The page's changed flag is the
// buffer's dirty flag. Images are deciphered before expanding and enciphered
// after packing in an encrypted table (cipher non-null). The base's data area
// is not used: the expanded entries live in Page(), and the index file makes
// its pages without one.
class TPage : public TBuffer {
 public:
  TPage(TBufferedFile& owner, TIndexParamsLookup params, TTableCipher* cipher);

  void Assign(const TBuffer& other) override;
  void Clear(uint8_t kind) override;
  // Raise 8965 naming the table (the owner's file name) as TIndexPage does.
  void LoadImage(const uint8_t* image) override;
  // Keeps the packing unless the table is ciphered (its images are no
  // packing to build on).
  void LoadPackedImage(const uint8_t* image, uint64_t packing) override;
  void SaveImage(uint8_t* image) override;
  // The whole page: the bytes past its entries are cleared by the packing.
  uint32_t SavedImageBytes() const override { return page_.PageSize(); }
  uint32_t SaveImageOver(uint8_t* image, uint32_t zero_from, uint64_t& packing) override;
  TImageChange LastImageChange() const override { return last_change_; }

  TIndexPage& Page() { return page_; }
  const TIndexPage& Page() const { return page_; }

 private:
  TIndexPage page_;
  TIndexParamsLookup params_;
  TTableCipher* cipher_;
  TImageChange last_change_;      // where the last SaveImageOver wrote
  std::vector<uint8_t> scratch_;  // the deciphered image of an encrypted table
};

// --- Free page chain (last-in first-out) -------------------------------------------

// A freed page: no entries, the current head (0 when the chain is empty) as
// its next page; it becomes the head.
void FreeIndexPage(TIndexFileImage& file, TIndexPage& page, uint32_t page_number);
// The page an allocation takes: the free head or the next page number.
uint32_t IndexPageToAllocate(const TIndexFileImage& file);
// Takes the fetched page off the chain (its next page becomes the head), then
// clears it for its index. Raises 8965 when the link leaves the file or
// points back at the page itself.
void TakeAllocatedIndexPage(TIndexFileImage& file, TIndexPage& page, uint32_t page_number,
                            const TIndexPageParams& params, std::string_view table_name);

}  // namespace kt7
