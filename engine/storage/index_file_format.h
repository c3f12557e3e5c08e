// The index file of a table: its 512-byte header with the root and data page
// of each index slot, the fixed area of 32 index descriptors, and the raw
// pages that hold the full-text parameters. The B-tree pages themselves are
// index_page.h's. Slot 0 is the primary index, slots 1..30 the secondary
// indexes, slot 31 the full-text index "Sys Text".
//
// File layout (P = index page size, from the data file header):
//
//   offset                   size     content
//   0                        512      header (below)
//   512                      24,576   descriptors of slots 0..31, 768 bytes each
//   25,088 + (n - 1) x P     P        page n, n = 1 .. next page number - 1
//
// Header (TIndexFileHeader):
//
//   offset width    member          content
//   0      4        ChangeCounter   int32, + 1 on every header write; 0 after emptying
//   4      4        Reserved        zero
//   8      1        Version         6
//   9      16       SignatureDigest MD5 of the engine signature
//   25     4        FreePageHead    uint32 first page of the free page chain; 0 = empty
//   29     4        NextPageNumber  int32 pages in the file + 1; 1 in a new file
//   33     1        IndexCount      secondary indexes, 0..30
//   34     32 x 4   RootPages       uint32 root page per slot; 0 = index empty
//   162    32 x 4   DataPages       uint32 first raw data page per slot (slot 31 only)
//   290    1        HeaderChanged   in-memory changed flag, written as it stands
//   291    221      Unused          zero
//
// Index descriptor (TIndexDescriptor, 768 bytes):
//
//   offset width    member           content
//   0      61       Name             counted, up to 60; empty for the primary index
//   61     2        KeySize          uint16 K
//   63     63       Reserved         zero
//   126    1        Descending       1 = descending
//   127    1        CaseInsensitive  1 = case-insensitive
//   128    1        Unique           1 = unique (always for the primary index)
//   129    1        Compression      0 none, 1 duplicate bytes, 2 trailing bytes, 3 full
//   130    1        FieldCount       key fields 1..128 (0 in an empty full-text index)
//   131    128      FieldDescending  per key field: 1 = sorts descending
//   259    128 x 2  FieldNumbers     int16 per key field: field number, -1 RecordID,
//                                    -2 RecordHash; 0 after the last
//   515    1        TextIndex        1 = full-text index
//   516    1        Rebuild          zero on disk (memory: rebuild during a restructure)
//   517    1        Remove           zero on disk (memory: remove during a repair)
//   518    250      Unused           zero
//
// Full-text parameters: a chain of raw pages (type 4) linked through their
// next-page field, starting at the DATA page of slot 31 (header offset 286;
// never the slot's root page, which is the index's own B-tree). The pages'
// data areas (P - 13 bytes each) hold one stream:
//
//   int32 n, then n x (int32 length, the word's characters),
//   int32 32, the 32-byte space set, int32 32, the 32-byte include set
//
// (a set has bit c mod 8 of byte c div 8 set for each member c). An int32 or a
// value never straddles two pages: one that does not fit in what remains of
// a page starts at offset 0 of the next page of the chain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/md5.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

inline constexpr int kIndexSlotCount = 32;
inline constexpr int kPrimaryIndexSlot = 0;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kTextIndexSlot = 31;
inline constexpr size_t kIndexDescriptorSize = 768;
inline constexpr size_t kIndexDescriptorAreaSize = kIndexSlotCount * kIndexDescriptorSize;
inline constexpr int64_t kIndexDataOffset = kTableHeaderSize + kIndexDescriptorAreaSize;  // 25,088
inline constexpr int kMaxIndexKeyFields = 128;
// The field part of a key; non-unique keys add the 4-byte record ID.
inline constexpr int kMaxKeyFieldsSize = 4106;
inline constexpr int kKeyRecordIDSize = 4;
inline constexpr int kMaxKeySize = kMaxKeyFieldsSize + kKeyRecordIDSize;
inline constexpr int kIndexPageHeaderSize = 13;
inline constexpr int kTextIndexKeySize = 68;
inline constexpr std::string_view kTextIndexName = "Sys Text";
// Key compression codes (descriptor byte 129).
inline constexpr uint8_t kCompressNone = 0;
inline constexpr uint8_t kCompressDuplicates = 1;
inline constexpr uint8_t kCompressTrailing = 2;
inline constexpr uint8_t kCompressFull = 3;

// The 512-byte index file header image (layout above).
struct TIndexFileHeader {
  TLittleEndian<int32_t> ChangeCounter;
  uint8_t Reserved[4] = {};
  uint8_t Version = 0;
  uint8_t SignatureDigest[16] = {};
  TLittleEndian<uint32_t> FreePageHead;
  TLittleEndian<int32_t> NextPageNumber;
  uint8_t IndexCount = 0;
  TLittleEndian<uint32_t> RootPages[kIndexSlotCount];
  TLittleEndian<uint32_t> DataPages[kIndexSlotCount];
  uint8_t HeaderChanged = 0;
  uint8_t Unused[221] = {};
};

static_assert(sizeof(TIndexFileHeader) == kTableHeaderSize);
static_assert(alignof(TIndexFileHeader) == 1);
static_assert(std::is_trivially_copyable_v<TIndexFileHeader>);
static_assert(offsetof(TIndexFileHeader, FreePageHead) == 25);
static_assert(offsetof(TIndexFileHeader, NextPageNumber) == 29);
static_assert(offsetof(TIndexFileHeader, IndexCount) == 33);
static_assert(offsetof(TIndexFileHeader, RootPages) == 34);
static_assert(offsetof(TIndexFileHeader, DataPages) == 162);
static_assert(offsetof(TIndexFileHeader, HeaderChanged) == 290);

// One index definition, exactly as its 768-byte image (layout above).
struct TIndexDescriptor {
  TCountedText<60> Name;
  TLittleEndian<uint16_t> KeySize;
  uint8_t Reserved[63] = {};
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t Unique = 0;
  uint8_t Compression = 0;
  uint8_t FieldCount = 0;
  uint8_t FieldDescending[kMaxIndexKeyFields] = {};
  TLittleEndian<int16_t> FieldNumbers[kMaxIndexKeyFields];
  uint8_t TextIndex = 0;
  uint8_t Rebuild = 0;  // memory only
  uint8_t Remove = 0;   // memory only
  uint8_t Unused[250] = {};
};

static_assert(sizeof(TIndexDescriptor) == kIndexDescriptorSize);
static_assert(alignof(TIndexDescriptor) == 1);
static_assert(std::is_trivially_copyable_v<TIndexDescriptor>);
static_assert(offsetof(TIndexDescriptor, KeySize) == 61);
static_assert(offsetof(TIndexDescriptor, Descending) == 126);
static_assert(offsetof(TIndexDescriptor, Compression) == 129);
static_assert(offsetof(TIndexDescriptor, FieldCount) == 130);
static_assert(offsetof(TIndexDescriptor, FieldDescending) == 131);
static_assert(offsetof(TIndexDescriptor, FieldNumbers) == 259);
static_assert(offsetof(TIndexDescriptor, TextIndex) == 515);
static_assert(offsetof(TIndexDescriptor, Rebuild) == 516);
static_assert(offsetof(TIndexDescriptor, Remove) == 517);

// The unnamed unique primary index on RecordID (K = 5) that every table has
// until it gets one of its own.
TIndexDescriptor MakeDefaultPrimaryIndex();
// "Sys Text" without key fields: K = 68, full compression, not unique.
TIndexDescriptor MakeEmptyTextIndex();
// The size of a key's field part: per key field its value size + 1 (5 for
// RecordID, 17 for RecordHash), walking the numbers up to the first 0 or the
// descriptor's field count. -1 when a number names no field of fields (matched
// by stored number) or a BLOB field, or the list has a gap.
int IndexKeyFieldsSize(const TIndexDescriptor& desc, std::span<const TFieldDescriptor> fields);
// Where page n (1-based) starts.
constexpr int64_t IndexPageOffset(uint32_t page, uint32_t page_size) {
  return kIndexDataOffset + (static_cast<int64_t>(page) - 1) * page_size;
}

// The header and the 32 descriptor slots of one index file as held in memory.
// The index file object moves them through its file; this class decodes,
// checks and edits them. Thread: one at a time.
class TIndexFileImage {
 public:
  TIndexFileImage();

  TIndexFileHeader& Header() { return header_; }
  const TIndexFileHeader& Header() const { return header_; }

  // --- Whole-file steps
  void Reset();
  // A new file: zeroed header and descriptors, version 6, the engine's
  // digest, next page 1, changed.
  void InitNewFile(const TMD5Digest& engine_digest);
  // After the file was cut at 25,088: version 6, counters and every root and
  // data page 0, changed; the descriptors stay.
  void EmptyFile();

  // --- Header I/O (images deciphered)
  // Checks identity, the secondary count (8961 above 30), the next page
  // number against the largest file any engine writes with pages of
  // page_size, and the free head and every root and data page as page
  // pointers; clears the changed flag. The image held before stays on failure.
  void DecodeHeader(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                    uint32_t page_size, std::string_view table_name);
  bool HeaderChanged(std::span<const uint8_t> image, const TMD5Digest& engine_digest,
                     uint32_t page_size, std::string_view table_name);
  // False unless forced or changed; else counts the change. Write the image
  // as it stands, then call HeaderWritten.
  bool PrepareHeaderWrite(bool force);
  void HeaderWritten() { header_.HeaderChanged = 0; }
  void TouchHeader();

  // --- Descriptors
  // Takes slots 0..secondary count and 31 from the 24,576-byte area; every
  // other slot is zeroed. Raises 8961 for a short area or a slot whose field
  // count, key size or compression is outside its bounds.
  void DecodeDescriptors(std::span<const uint8_t> area, std::string_view table_name);
  // A zeroed area holding slots 0..secondary count and 31; clears the flag.
  void EncodeDescriptors(std::span<uint8_t> area);
  bool DescriptorsChanged() const { return descriptors_changed_; }

  // --- Header fields; setters mark the header changed only on a new value.
  int GetIndexCount() const { return header_.IndexCount; }
  void SetIndexCount(int count);
  uint32_t GetRootPage(int slot) const { return header_.RootPages[slot]; }
  void SetRootPage(int slot, uint32_t page);
  uint32_t GetDataPage(int slot) const { return header_.DataPages[slot]; }
  void SetDataPage(int slot, uint32_t page);
  // The chain head, or the next page number when the chain is empty.
  uint32_t GetFreePageHead() const;
  void SetFreePageHead(uint32_t page);
  // Pages in the file.
  int32_t PageCount() const { return header_.NextPageNumber - 1; }
  // 0, or 1..page count.
  bool IsValidPagePointer(uint32_t page) const {
    return page == 0 || static_cast<int64_t>(page) < static_cast<int64_t>(header_.NextPageNumber);
  }

  // --- Index definitions
  const TIndexDescriptor& GetIndexDesc(int slot) const { return descriptors_[slot]; }
  // Slot 0's first key field is RecordID.
  bool IsDefaultPrimaryIndex() const;
  bool IndexNameExists(std::string_view name) const;
  // Replaces slot n: name, key size, bytes 126-130, key fields, descending
  // flags and the full-text flag; root page 0; header and descriptors changed.
  void SetIndexDesc(int slot, const TIndexDescriptor& desc);
  // Takes only the name, key field numbers and descending flags.
  void UpdateIndexDesc(int slot, const TIndexDescriptor& desc);
  // Raises 9993 (a primary index exists), 9487 (over 128 key fields), 12292
  // (a BLOB key field; fields are the table's).
  void AddPrimaryIndex(const TIndexDescriptor& desc, std::span<const TFieldDescriptor> fields,
                       std::string_view table_name);
  // Raises 9487 (30 already, or over 128 key fields), 10010 (no name), 10022
  // (invalid first character), 10027 (name taken), 12292 (a BLOB key field).
  void AddSecondaryIndex(const TIndexDescriptor& desc, std::span<const TFieldDescriptor> fields,
                         std::string_view table_name);
  // With shift (secondary slot 1..count): later slots move down one place
  // with their pages, the count drops. Without: the index is emptied (root 0)
  // and slot 0 becomes the default primary index. The pages are the caller's.
  void DeleteIndex(int slot, bool shift);

  // The consistency check of a local open (not after the file was replaced).
  // fields are the table's; page_size is P. Raises 8961.
  void CheckHeader(std::span<const TFieldDescriptor> fields, uint32_t page_size,
                   std::string_view table_name) const;

 private:
  TIndexFileHeader header_{};
  std::array<TIndexDescriptor, kIndexSlotCount> descriptors_{};
  bool descriptors_changed_ = false;
};

// --- Full-text parameters --------------------------------------------------------

struct TTextIndexParams {
  std::vector<std::string> stop_words;
  CharSet space;
  CharSet include;
};

// The stream of the parameters cut into page data areas of page_data_size
// (P - 13) bytes each, in chain order; unused bytes are zero. Words longer than
// a page are cut to it.
std::vector<std::vector<uint8_t>> EncodeTextIndexParams(const TTextIndexParams& params,
                                                        uint32_t page_data_size);

// One raw page as the chain reader sees it.
struct TRawPage {
  uint8_t type = 0;                    // page type byte; raw pages are 4
  uint32_t next_page = 0;              // next page of the chain; 0 at its end
  std::span<const uint8_t> data = {};  // the page's data area
};
using TRawPageSource = std::function<TRawPage(uint32_t page)>;

// Reads the parameters from the chain starting at first_page (the data page of
// slot 31; 0 means none: the caller uses the defaults). page_count bounds the
// page numbers and the chain's length. Raises 8965 for a page out of range, a
// page that is not raw or repeats, a negative count, a length beyond its bound
// or a stream that ends early.
void DecodeTextIndexParams(uint32_t first_page, int32_t page_count, uint32_t page_data_size,
                           const TRawPageSource& source, TTextIndexParams& params,
                           std::string_view table_name);

}  // namespace kt7
