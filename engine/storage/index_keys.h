// Index keys: the layout of the active index that a cursor holds, building a
// key from a record buffer, comparing and padding keys, and the checks of
// index definitions (key sizes, the default page size).
//
// Contract with the cursor (TDataCursor):
//   - The cursor owns one TIndexLayout (inside its TIndexNavState, index_btree.h)
//     and changes it only through SelectIndex / LoadIndexLayout. The layout
//     points at the table's field descriptors: the cursor reloads it
//     (LoadIndexLayout) whenever those descriptors or the index descriptors
//     change (restructure, index added or deleted).
//   - SelectIndex(layout, 255, ...) clears the layout; the cursor then sets its
//     filtered flag itself (physical order navigates by the visible bitmap).
//   - Every record operation builds its keys with BuildKeyFromRecord; every
//     search compares with CompareKeys; both allocate nothing.
//
// Key layout (K = key size):
//
//   part                          width            content
//   per key field: presence       1                1 value present, 0 NULL
//   per key field: value          value size       order-preserving encoding (EncodeFieldKey);
//                                 (8 for BCD)      a NULL value is all zero bytes
//   record ID (not unique only)   4                the record's ID as a 32-bit integer key
//
// The full-text index (slot 31) has 68-byte keys: 3 bytes, 61 bytes of word
// text compared by the table's locale, 4 bytes.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/storage/index_file_format.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/locales.h"

namespace kt7 {

// The active index number of physical record order.
inline constexpr int kPhysicalOrder = 255;
// Key buffers hold the largest key of any index.
inline constexpr int kKeyBufferSize = kMaxKeySize;
// The index name used in messages about slot 0.
inline constexpr std::string_view kPrimaryIndexName = "Primary";

// How a key field's value goes from the record into the key, chosen once when
// the layout is loaded so that building a key needs no look at the descriptor.
// Each kind writes exactly the field's value size.
enum class TKeyEncoding : uint8_t {
  kGeneral,    // EncodeFieldKey (wide text, BCD, any size an encoder does not fill)
  kInteger,    // 4 bytes: integer, date, time
  kWord,       // 2 bytes: word, boolean
  kSmallInt,   // 2 bytes
  kLargeInt,   // 8 bytes
  kFloat,      // 8 bytes: float, timestamp
  kText,       // single-byte text up to its terminator, zero-padded
  kUpperText,  // the same, upper-cased through the layout's case table
  kBytes,      // the stored bytes as they are
};

// One key field of the active index, with what key building and comparison
// need of its descriptor precomputed.
struct TKeyField {
  const TFieldDescriptor* desc = nullptr;  // the table's descriptor (not owned)
  int16_t number = 0;                      // field number; -1 RecordID, -2 RecordHash
  uint16_t record_offset = 0;              // null-flag byte in the record; the value for -1, -2
  uint16_t key_offset = 0;                 // presence byte in the key
  uint16_t value_size = 0;                 // key bytes after the presence byte
  bool descending = false;
  bool collated = false;  // a string compared by the table's locale
  bool built_in = false;  // RecordID or RecordHash: always present, no null flag
  TKeyEncoding encoding = TKeyEncoding::kGeneral;
};

// The active index as a cursor holds it. A default-constructed layout is
// physical order (no key fields, key size 0).
struct TIndexLayout {
  int number = kPhysicalOrder;  // 0..30, 31 full-text, 255 physical order
  std::string name;             // empty for the primary index
  int key_size = 0;             // K
  int fields_size = 0;          // bytes before the record ID (K, or K - 4 when not unique)
  int field_count = 0;
  std::array<TKeyField, kMaxIndexKeyFields> fields{};
  bool descending = false;  // the descriptor's index-wide flag
  bool case_insensitive = false;
  bool unique = false;
  bool text_index = false;
  uint8_t compression = 0;
  LocaleID locale = 0;  // the table's
  // No descending field, no collated text, not full-text: keys compare with
  // one memcmp.
  bool plain = true;
  uint8_t locale_first_char = 0;    // pads collated text low
  uint8_t locale_last_char = 0xFF;  // pads collated text high
  // The locale's upper-case map of single-byte characters, for kUpperText
  // fields (process lifetime; null when the layout has none).
  const uint8_t* upper_case = nullptr;
  // Some field writes fewer bytes than its value size: the key is zeroed
  // before it is built.
  bool zero_first = false;

  bool IsPhysicalOrder() const { return number == kPhysicalOrder; }
  // "Primary" for slot 0, else the name.
  std::string_view DisplayName() const;
};

// Loads index `number` (0..secondary count, 31 or 255) into the layout. fields
// are the table's field descriptors (matched by field number; -1 and -2 are the
// built-in RecordID and RecordHash). Raises 10022 for any other number and 8961
// when the descriptor names a field the table lacks or its key size disagrees
// with its fields.
void LoadIndexLayout(TIndexLayout& layout, int number, const TIndexFileImage& index_file,
                     std::span<const TFieldDescriptor> fields, LocaleID locale,
                     std::string_view table_name);

// Makes `number` the active index without repositioning: nothing (false) when
// it is already active, else LoadIndexLayout and true.
bool SelectIndex(TIndexLayout& layout, int number, const TIndexFileImage& index_file,
                 std::span<const TFieldDescriptor> fields, LocaleID locale,
                 std::string_view table_name);

// The active index's key of a record buffer (a record image of the table):
// all K bytes at key, each field by its layout encoding, as EncodeFieldKey
// would write it. Requires: a layout other than physical order; key has room
// for K bytes.
void BuildKeyFromRecord(const TIndexLayout& layout, const uint8_t* record, uint8_t* key);

// Compares at most n bytes of two keys of the active index: -1, 0 or 1. Per
// field the presence byte and the value, descending fields inverted, collated
// text by the locale (case-sensitive); bytes beyond the fields (the record
// ID) ascending. A missing a compares as 1.
int CompareKeysSlow(const TIndexLayout& layout, const uint8_t* a, const uint8_t* b, int n);
inline int CompareKeys(const TIndexLayout& layout, const uint8_t* a, const uint8_t* b, int n) {
  if (layout.plain && a != nullptr) {
    const int r = std::memcmp(a, b, static_cast<size_t>(n));
    return (r > 0) - (r < 0);
  }
  return CompareKeysSlow(layout, a, b, n);
}

// A search key prepared once for the many comparisons of a binary search
// over stored keys of one index. In a plain layout the first eight key bytes
// (fewer for a shorter key) are held as one big-endian word, so most
// comparisons are one load, swap and subtraction; the rest of the key is
// compared with memcmp only when those bytes tie. Other layouts compare with
// CompareKeys. The key must outlive the probe.
class TKeyProbe {
 public:
  TKeyProbe(const TIndexLayout& layout, const uint8_t* key)
      : layout_(layout), key_(key), size_(layout.key_size) {
    if (!layout.plain || size_ <= 0) return;
    const int head = size_ < 8 ? size_ : 8;
    uint8_t bytes[8] = {};
    std::memcpy(bytes, key, static_cast<size_t>(head));
    head_ = LoadHead(bytes);
    mask_ = head == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head));
    fast_ = true;
  }

  // CompareKeys(layout, stored, key, K): -1, 0 or 1. Requires: at least
  // max(K, 8) bytes readable at stored (a page entry is K + 10 bytes).
  int CompareStored(const uint8_t* stored) const {
    if (!fast_) return CompareKeys(layout_, stored, key_, size_);
    const uint64_t head = LoadHead(stored) & mask_;
    if (head != head_) return head < head_ ? -1 : 1;
    if (size_ <= 8) return 0;
    const int r = std::memcmp(stored + 8, key_ + 8, static_cast<size_t>(size_ - 8));
    return (r > 0) - (r < 0);
  }

 private:
  static uint64_t LoadHead(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }

  const TIndexLayout& layout_;
  const uint8_t* key_;
  int size_;
  uint64_t head_ = 0;  // the key's first bytes, big-endian, left-aligned
  uint64_t mask_ = 0;  // the bits of head_ that are key bytes
  bool fast_ = false;
};

// The key bytes of the first `whole_fields` key fields plus, when
// partial_length > 0, the presence byte and the first partial_length bytes of
// the next field (cut to its size). The result is at most K.
int KeyPrefixLength(const TIndexLayout& layout, int whole_fields, int partial_length);

// Fills key bytes from..K-1 with the lowest (high false) or highest possible
// bytes: per field its presence byte and value bytes (ascending low 0x00, high
// 0xFF, descending the reverse; collated text the locale's first or last
// character), the record ID 0x00 low and 0xFF high, so that a padded start or
// end takes in every key that shares the prefix.
void PadKey(const TIndexLayout& layout, uint8_t* key, int from, bool high);

// --- Index definitions ---------------------------------------------------------

// The key size of a definition: its fields' bytes (IndexKeyFieldsSize) plus 4
// when not unique; -1 when a field number is unknown or a BLOB, or the list
// has a gap.
int ComputeIndexKeySize(const TIndexDescriptor& desc, std::span<const TFieldDescriptor> fields);

// Raises 10026 (naming "Primary" for slot 0) unless the key fields take
// 1..4106 bytes and at most a third of the usable page (page size - 13).
void CheckIndexKeySize(const TIndexDescriptor& desc, int slot,
                       std::span<const TFieldDescriptor> fields, uint32_t page_size,
                       std::string_view table_name);

// Makes slot 0 of a table definition the unnamed unique primary index, and
// the default RecordID primary index when it has no key fields.
void NormalizePrimaryIndex(TIndexDescriptor& primary);

// The index definitions of a new table, checked before anything is created:
// more than 30 secondary indexes 9487; per index 0..secondary_count its name
// (secondary: trimmed, cut to 60, a valid first character: 10022; unique among
// the secondary indexes ignoring case: 10027), its fields (-1, -2 or a field of
// the table, no gap: 10023; no BLOB: 12292) and its key size (10026); then the
// field count and key size are stored. Slot 31 becomes "Sys Text" (key size
// 68, full compression, full-text), its fields string or memo fields (12292;
// unknown 10023). page_size is the table's (rounded) index page size.
void CheckIndexDefinitions(std::span<TIndexDescriptor, kIndexSlotCount> indexes,
                           int secondary_count, std::span<const TFieldDescriptor> fields,
                           uint32_t page_size, std::string_view table_name);

// The index page size of a table definition given none: from the largest key
// of indexes 0..secondary_count (the primary index normalised on the way):
// up to 256 bytes 4,096, up to 512 bytes 8,192, else 16,384.
uint32_t DefaultIndexPageSize(std::span<const TFieldDescriptor> fields,
                              std::span<TIndexDescriptor> indexes, int secondary_count);

// Whether index definition `actual` serves a search on the key fields of
// `wanted`: the same field count unless prefix_allowed; when strict, the same
// descending flags; when a wanted field is a string, the same
// case-insensitivity; the wanted field numbers are actual's leading ones.
bool MatchIndexDefinition(const TIndexDescriptor& wanted, const TIndexDescriptor& actual,
                          std::span<const TFieldDescriptor> fields, bool strict,
                          bool prefix_allowed);

// The first index, primary first, over slots 0..secondary count, whose
// definition leads with the given fields (MatchIndexDefinition, prefix
// allowed); -1 when none.
int FindIndexForFields(const TIndexFileImage& index_file, std::span<const int16_t> field_numbers,
                       std::span<const TFieldDescriptor> fields, bool strict,
                       bool case_insensitive);

// Raises 9729 "Duplicate key found in the index ..." for the layout's index.
[[noreturn]] void RaiseDuplicateKey(const TIndexLayout& layout, std::string_view table_name);

}  // namespace kt7
