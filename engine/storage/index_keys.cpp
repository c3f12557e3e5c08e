// Index keys: the active index's layout, key building, comparison and padding,
// and the checks of index definitions. Relies on the field descriptors'
// order-preserving encoders (EncodeFieldKey) and the locales' collation.
// Building and comparing keys run for every record operation and every step
// of a search: they must never allocate, and never read or write beyond the
// key size or the record's field bytes.
#include "engine/storage/index_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "engine/storage/data_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/key_encoders.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// A full-text key is compared in three parts: bytes 0..2 raw, bytes 3..63 as collated text, and
// the rest raw. With K = 68 the last part is 68 - 3 - 61 = 4 bytes.
constexpr int kTextLeadBytes = 3;
constexpr int kTextWordBytes = 61;

// A field of the table by its number; the built-in fields for -1 and -2.
const TFieldDescriptor* FindTableField(std::span<const TFieldDescriptor> fields, int number) {
  if (number == -1) return &TDataFileImage::RecordIDDesc();
  if (number == -2) return &TDataFileImage::RecordHashDesc();
  // A field usually sits at its number minus one, which saves the scan, but numbers may have gaps
  // or another order, so the stored number is checked and the loop below finds the others.
  if (number >= 1 && static_cast<size_t>(number) <= fields.size() &&
      fields[number - 1].FieldNumber == number) {
    return &fields[number - 1];
  }
  for (const TFieldDescriptor& f : fields) {
    if (f.FieldNumber == number) return &f;
  }
  return nullptr;
}

// Reduces a result to -1, 0 or 1, so that negating it for a descending field cannot overflow,
// whatever magnitude memcmp returns.
int Sign(int r) {
  return (r > 0) - (r < 0);
}

// A length of zero or less compares equal, so callers may pass what is left of a key without
// checking it; cast to size_t, a negative length would become a huge one.
int CompareByteRun(const uint8_t* a, const uint8_t* b, int n, bool descending) {
  if (n <= 0) return 0;
  const int r = Sign(std::memcmp(a, b, static_cast<size_t>(n)));
  return descending ? -r : r;
}

int CompareText(LocaleID locale, const uint8_t* a, const uint8_t* b, int n) {
  if (n <= 0) return 0;
  return CompareTextLocale(locale, reinterpret_cast<const char*>(a),
                           reinterpret_cast<const char*>(b), false, static_cast<size_t>(n));
}

// The primary index has an empty stored name and the full-text slot a fixed one, so errors name
// both by constant; the descriptor's own name is used for the secondary slots.
std::string IndexNameOf(const TIndexDescriptor& desc, int slot) {
  if (slot == kPrimaryIndexSlot) return std::string(kPrimaryIndexName);
  if (slot == kTextIndexSlot) return std::string(kTextIndexName);
  return std::string(desc.Name.View());
}

[[noreturn]] void RaiseIndexError(uint16_t code, const TIndexDescriptor& desc, int slot,
                                  std::string_view table_name, std::string field = {}) {
  RaiseError(code, ErrorContext{.table_name = std::string(table_name),
                                .field_name = std::move(field),
                                .index_name = IndexNameOf(desc, slot)});
}

bool IsMemoField(const TFieldDescriptor& f) {
  return f.DataType == kFieldBlob && f.SubType == kSubTypeMemo;
}

// The encoding of a key field whose value takes value_size key bytes: the
// kind EncodeFieldKey takes for its type, where that kind fills the value
// size exactly; otherwise the general encoder.
TKeyEncoding KeyEncodingOf(const TFieldDescriptor& f, int value_size, bool case_insensitive) {
  // The fixed encoders write a set number of bytes. A value size of another width falls back to
  // the general encoder, and LoadIndexLayout then asks for the key to be zeroed first.
  const auto sized = [value_size](TKeyEncoding kind, int width) {
    return value_size == width ? kind : TKeyEncoding::kGeneral;
  };
  switch (f.DataType) {
    case kFieldString:
      if (f.SubType == kSubTypeWideChar) return TKeyEncoding::kGeneral;
      return case_insensitive ? TKeyEncoding::kUpperText : TKeyEncoding::kText;
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      return sized(TKeyEncoding::kInteger, kIntegerKeySize);
    case kFieldBoolean:
    case kFieldWord:
      return sized(TKeyEncoding::kWord, kWordKeySize);
    case kFieldSmallInt:
      return sized(TKeyEncoding::kSmallInt, kSmallIntKeySize);
    case kFieldFloat:
    case kFieldTimestamp:
      return sized(TKeyEncoding::kFloat, kFloatKeySize);
    case kFieldLargeInt:
      return sized(TKeyEncoding::kLargeInt, kLargeIntKeySize);
    case kFieldBcd:
      return TKeyEncoding::kGeneral;
    default:
      return TKeyEncoding::kBytes;
  }
}

// Whether the general encoder writes exactly value_size bytes for the field.
bool GeneralFillsValue(const TFieldDescriptor& f, int value_size) {
  // These widths must agree with those in KeyEncodingOf. For the fixed-width types the general
  // encoder is chosen just when the width differs, so false here means that some key bytes may be
  // left unwritten.
  switch (f.DataType) {
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      return value_size == kIntegerKeySize;
    case kFieldBoolean:
    case kFieldWord:
      return value_size == kWordKeySize;
    case kFieldSmallInt:
      return value_size == kSmallIntKeySize;
    case kFieldFloat:
    case kFieldTimestamp:
      return value_size == kFloatKeySize;
    case kFieldLargeInt:
      return value_size == kLargeIntKeySize;
    default:
      return true;  // text, BCD (8 bytes, its value size) and bytes fill their size
  }
}

// The upper-case map of a locale's single-byte characters, made once per
// locale and kept for the life of the process, so that layouts can point at
// it. Its entry 256 is 1 when the map is plain on ASCII: 'a' to 'z' to their
// capitals, every other byte below 0x80 kept.
const uint8_t* UpperCaseTable(LocaleID locale) {
  // Map nodes do not move when other locales are added, so a returned pointer stays valid. The
  // table is filled under the lock and not changed afterwards, so key building can read it without
  // locking.
  static std::mutex mutex;
  static std::map<LocaleID, std::array<uint8_t, 257>> tables;
  const std::lock_guard guard(mutex);
  const auto [at, added] = tables.try_emplace(locale);
  if (added) {
    std::array<uint8_t, 257>& map = at->second;
    bool plain = true;
    for (int c = 0; c < 256; ++c) {
      map[static_cast<size_t>(c)] =
          static_cast<uint8_t>(UpperCaseCharLocale(locale, static_cast<char>(c)));
      // The plain ASCII result for c: 'a' (97) gives 65, '5' stays '5'. One differing byte below
      // 0x80 clears the flag, and EncodeTextSegment then maps that locale's text byte by byte.
      const int ascii = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
      if (c < 0x80 && map[static_cast<size_t>(c)] != ascii) plain = false;
    }
    map[256] = plain ? 1 : 0;
  }
  return at->second.data();
}

// Little-endian stored values, as the record holds them.
template <typename T>
T LoadStored(const uint8_t* p) {
  // Copied rather than read through a cast pointer, since a value may start at an odd offset in
  // the record.
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native != std::endian::little) {
    using U = std::make_unsigned_t<T>;
    // Reverses the bytes on a big-endian machine by taking the lowest byte first: 0x01020304
    // becomes 0x04030201.
    U u = static_cast<U>(v);
    U r = 0;
    for (size_t i = 0; i < sizeof(T); ++i) r = static_cast<U>((r << 8) | ((u >> (8 * i)) & 0xFF));
    v = static_cast<T>(r);
  }
  return v;
}

constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

// Eight ASCII characters, none of them the terminator, upper-cased at once:
// false (nothing written) when a byte is zero or above 0x7F. Bytes below
// 0x80 plus at most 0x1F never carry into the next byte, so each byte's top
// bit says whether it reached 'a' (+0x1F) or went past 'z' (+0x05).
inline bool UpperAsciiWord(const uint8_t* src, uint8_t* out) {
  uint64_t v;
  std::memcpy(&v, src, sizeof v);
  // The first term catches bytes above 0x7F. The second catches a zero byte: 0x00 - 1 gives 0xFF,
  // and with the inverted 0xFF the top bit remains. A borrow can mark a neighbour as well, but
  // only when a zero byte is present anyway.
  if (((v & kHighBits) | ((v - kEachByte) & ~v & kHighBits)) != 0) return false;
  // 'a' is 0x61: + 0x1F gives 0x80 and + 0x05 gives 0x66, so its top bit survives. '`' (0x60)
  // reaches just 0x7F in the first sum, and '{' (0x7B) reaches 0x80 in the second, so both stay
  // unmarked.
  const uint64_t lower = (v + 0x1F * kEachByte) & ~(v + 0x05 * kEachByte) & kHighBits;
  v -= lower >> 2;  // 0x20 off each small letter
  std::memcpy(out, &v, sizeof v);
  return true;
}

// Single-byte text of size key bytes: the characters before the terminator
// (the segment's last byte is always one, so a damaged value is cut rather
// than read past), mapped through upper when given, then zeros. ascii: the
// map is plain on ASCII (UpperCaseTable), which then goes eight characters
// at a time.
void EncodeTextSegment(const uint8_t* __restrict src, uint8_t* __restrict out, int size,
                       const uint8_t* __restrict upper, bool ascii) {
  if (size <= 0) return;
  // With a size of 11 at most 10 characters are taken, and the final memset always covers byte 10.
  const auto room = static_cast<size_t>(size - 1);
  size_t n = 0;
  if (upper == nullptr) {
    const void* end = std::memchr(src, 0, room);
    n = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - src) : room;
    std::memcpy(out, src, n);
  } else {
    // Whole words are taken only while eight bytes fit in the room: with 20 bytes of room, two
    // words bring n to 16 and the byte loop does the last 4. A word holding the terminator or a
    // byte above 0x7F also hands over to the byte loop, which then runs to the end.
    if (ascii) {
      while (n + 8 <= room && UpperAsciiWord(src + n, out + n)) n += 8;
    }
    for (; n < room && src[n] != 0; ++n) out[n] = upper[src[n]];
  }
  // Bytes behind the terminator in the record may be left from an older value. Zeroing them here
  // keeps equal texts equal in the key.
  std::memset(out + n, 0, static_cast<size_t>(size) - n);
}

}  // namespace

std::string_view TIndexLayout::DisplayName() const {
  if (number == kPrimaryIndexSlot) return kPrimaryIndexName;
  return name;
}

// --- Layout --------------------------------------------------------------------------

void LoadIndexLayout(TIndexLayout& layout, int number, const TIndexFileImage& index_file,
                     std::span<const TFieldDescriptor> fields, LocaleID locale,
                     std::string_view table_name) {
  // The physical order has no key, so the layout is reset and given nothing but the locale.
  if (number == kPhysicalOrder) {
    layout = TIndexLayout{};
    layout.locale = locale;
    return;
  }
  // With 3 secondary indexes, slots 0..3 and 31 pass and 4..30 raise. Unused slots hold zeroed
  // descriptors, which describe no key.
  if (number < 0 || (number > index_file.GetIndexCount() && number != kTextIndexSlot)) {
    RaiseError(MOVARI_INVALIDINDEXNAME, ErrorContext{.table_name = std::string(table_name),
                                                     .index_name = std::to_string(number)});
  }
  const TIndexDescriptor& desc = index_file.GetIndexDesc(number);
  // The layout is built in a local and moved out at the end, so an error on the way leaves the
  // caller's active layout as it was.
  TIndexLayout l;
  l.number = number;
  l.name = std::string(desc.Name.View());
  l.key_size = desc.KeySize;
  l.descending = desc.Descending != 0;
  l.case_insensitive = desc.CaseInsensitive != 0;
  l.unique = desc.Unique != 0;
  l.text_index = desc.TextIndex != 0;
  l.compression = desc.Compression;
  l.locale = locale;
  // The ends of the locale's character order, which PadKey uses as the lowest and highest fill for
  // collated text.
  l.locale_first_char = LocaleCharOrder(locale)[0];
  l.locale_last_char = LocaleCharOrder(locale)[255];

  const auto corrupt = [&]() { RaiseTableError(MOVARI_HEADERCORRUPT, std::string(table_name)); };
  if (l.text_index) {
    // Word keys: the key fields say which texts are indexed, not the key.
    if (l.key_size != kTextIndexKeySize) corrupt();
    // A full-text key has no separate record ID part as far as the layout goes, so the field part
    // is the whole key. Building, comparing and padding test text_index before they look at the
    // fields.
    l.fields_size = l.key_size;
    l.plain = false;
    layout = std::move(l);
    return;
  }
  // The count is a byte that could hold up to 255, while the descriptor's arrays have 128 entries.
  const int count = std::min<int>(desc.FieldCount, kMaxIndexKeyFields);
  // Each key field takes one presence byte and then its value. For RecordID and RecordHash the key
  // offsets are 0 and 5 and the total is 5 + 17 = 22, so K is 22 when unique and 26 when not.
  int offset = 0;
  bool plain = true;
  for (int i = 0; i < count; ++i) {
    const int fn = desc.FieldNumbers[i];
    // Number 0 ends the list, so a zero within the stated field count means a damaged descriptor.
    const TFieldDescriptor* f = fn == 0 ? nullptr : FindTableField(fields, fn);
    if (f == nullptr || f->DataType == kFieldBlob) corrupt();
    TKeyField& k = l.fields[i];
    // Points into the caller's fields, or at a built-in descriptor. The field array must stay in
    // place for as long as this layout is used.
    k.desc = f;
    k.number = static_cast<int16_t>(fn);
    k.built_in = fn < 0;
    k.record_offset = f->Offset;
    k.key_offset = static_cast<uint16_t>(offset);
    k.value_size = static_cast<uint16_t>(GetFieldValueSize(*f));
    k.descending = desc.FieldDescending[i] != 0;
    // Without a locale, text sorts by its bytes. Wide-character strings are not collated here
    // either and compare as encoded bytes.
    k.collated = locale != 0 && f->DataType == kFieldString && f->SubType != kSubTypeWideChar;
    // Plain means that one ascending byte comparison of the whole key gives the index order. A
    // descending or collated field breaks that, and CompareKeysSlow has to go field by field.
    if (k.descending || k.collated) plain = false;
    k.encoding = KeyEncodingOf(*f, k.value_size, l.case_insensitive);
    // The table is looked up once per layout, so building a key neither takes the lock nor
    // allocates.
    if (k.encoding == TKeyEncoding::kUpperText && l.upper_case == nullptr)
      l.upper_case = UpperCaseTable(locale);
    // Bytes the general encoder leaves untouched would keep whatever the key buffer held, and
    // equal values could then give different keys. This flag makes BuildKeyFromRecord clear the
    // key first.
    if (k.encoding == TKeyEncoding::kGeneral && !GeneralFillsValue(*f, k.value_size))
      l.zero_first = true;
    offset += k.value_size + 1;
    // Checked after every field, so the offset stays within 4106 and the 16-bit key offset of the
    // next field cannot wrap.
    if (offset > kMaxKeyFieldsSize) corrupt();
  }
  l.field_count = count;
  l.fields_size = offset;
  // Every key buffer and page entry is sized by K: it must be what the fields give.
  if (count == 0 || l.key_size != offset + (l.unique ? 0 : kKeyRecordIDSize)) corrupt();
  l.plain = plain;
  layout = std::move(l);
}

bool SelectIndex(TIndexLayout& layout, int number, const TIndexFileImage& index_file,
                 std::span<const TFieldDescriptor> fields, LocaleID locale,
                 std::string_view table_name) {
  // A layout already on this number is kept without looking at the definition. After a change of
  // the definition, locale or fields under the same number, LoadIndexLayout must be called
  // directly.
  if (layout.number == number) return false;
  LoadIndexLayout(layout, number, index_file, fields, locale, table_name);
  return true;
}

// --- Keys ----------------------------------------------------------------------------

void BuildKeyFromRecord(const TIndexLayout& layout, const uint8_t* record, uint8_t* key) {
  // A record gives no word key here, so for the full-text index the result is just a zeroed key.
  if (layout.text_index || layout.zero_first) {
    std::memset(key, 0, static_cast<size_t>(layout.key_size));
    if (layout.text_index) return;
  }
  for (int i = 0; i < layout.field_count; ++i) {
    const TKeyField& f = layout.fields[i];
    uint8_t* out = key + f.key_offset;
    // Built-in fields have no null flag: their value starts at the offset.
    const bool present = f.built_in || record[f.record_offset] != 0;
    // The presence byte leads the field, so NULLs sort before all values in an ascending field and
    // after them in a descending one.
    out[0] = present ? 1 : 0;
    ++out;
    if (!present) {
      // A NULL is zero bytes, whatever the record holds behind its null flag,
      // so that two NULLs are one key value in a unique index.
      std::memset(out, 0, f.value_size);
      continue;
    }
    const uint8_t* value = record + f.record_offset + (f.built_in ? 0 : 1);
    switch (f.encoding) {
      case TKeyEncoding::kInteger:
        EncodeIntegerKey(LoadStored<int32_t>(value), out);
        break;
      case TKeyEncoding::kWord:
        EncodeWordKey(LoadStored<uint16_t>(value), out);
        break;
      case TKeyEncoding::kSmallInt:
        EncodeSmallIntKey(LoadStored<int16_t>(value), out);
        break;
      case TKeyEncoding::kLargeInt:
        EncodeLargeIntKey(LoadStored<int64_t>(value), out);
        break;
      case TKeyEncoding::kFloat:
        // The stored bits are loaded as an integer, because LoadStored swaps bytes through an
        // unsigned type of the same width, and then reinterpreted as a double.
        EncodeFloatKey(std::bit_cast<double>(LoadStored<uint64_t>(value)), out);
        break;
      case TKeyEncoding::kText:
        EncodeTextSegment(value, out, f.value_size, nullptr, false);
        break;
      case TKeyEncoding::kUpperText:
        EncodeTextSegment(value, out, f.value_size, layout.upper_case, layout.upper_case[256] != 0);
        break;
      case TKeyEncoding::kBytes:
        std::memcpy(out, value, f.value_size);
        break;
      case TKeyEncoding::kGeneral:
        EncodeFieldKey(*f.desc, value, out, layout.locale, layout.case_insensitive);
        break;
    }
  }
  // The record ID makes keys with equal fields distinct and orders them by ID. A unique index
  // leaves it out, so that equal fields collide as equal keys.
  if (!layout.unique) {
    EncodeIntegerKey(static_cast<int32_t>(GetRecordID(record)), key + layout.fields_size);
  }
}

int CompareKeysSlow(const TIndexLayout& layout, const uint8_t* a, const uint8_t* b, int n) {
  // A missing first key counts as greater than the other, and neither key is read.
  if (a == nullptr) return 1;
  if (layout.text_index) {
    int r = CompareByteRun(a, b, std::min(n, kTextLeadBytes), false);
    if (r != 0 || n <= kTextLeadBytes) return r;
    r = CompareText(layout.locale, a + kTextLeadBytes, b + kTextLeadBytes,
                    std::min(n - kTextLeadBytes, kTextWordBytes));
    if (r != 0 || n <= kTextLeadBytes + kTextWordBytes) return r;
    return CompareByteRun(a + kTextLeadBytes + kTextWordBytes, b + kTextLeadBytes + kTextWordBytes,
                          n - kTextLeadBytes - kTextWordBytes, false);
  }
  int p = 0;
  // n may end anywhere in the key, so a search prefix compares equal to every key that starts with
  // it. Each length below is cut to the bytes left before n.
  for (int i = 0; i < layout.field_count; ++i) {
    if (p >= n) return 0;
    const TKeyField& f = layout.fields[i];
    if (f.collated) {
      // The presence byte is no text, so it is compared as a byte before collation. If n ends
      // right after it, the text length is 0, p moves past n and the next round returns equal.
      int r = CompareByteRun(a + p, b + p, 1, f.descending);
      if (r != 0) return r;
      r = CompareText(layout.locale, a + p + 1, b + p + 1, std::min<int>(f.value_size, n - p - 1));
      if (r != 0) return f.descending ? -r : r;
      p += f.value_size + 1;
    } else {
      const int len = std::min<int>(f.value_size + 1, n - p);
      const int r = CompareByteRun(a + p, b + p, len, f.descending);
      if (r != 0) return r;
      p += len;
    }
  }
  // What remains is the record ID, which ascends even when the fields descend.
  return p < n ? CompareByteRun(a + p, b + p, n - p, false) : 0;
}

// Gives the bytes covered by a search on some whole fields and part of the next. With value sizes
// 4 and 21, one whole field and 3 characters give 5 + (3 + 1) = 9, the added 1 being the presence
// byte. The partial length is ignored when no field is left for it.
int KeyPrefixLength(const TIndexLayout& layout, int whole_fields, int partial_length) {
  whole_fields = std::clamp(whole_fields, 0, layout.field_count);
  int length = 0;
  for (int i = 0; i < whole_fields; ++i) length += layout.fields[i].value_size + 1;
  if (partial_length > 0 && whole_fields < layout.field_count) {
    length += std::min<int>(partial_length, layout.fields[whole_fields].value_size) + 1;
  }
  return std::min(length, layout.key_size);
}

// Fills the key from a given byte to its end with the lowest or highest values, turning a prefix
// into a lower or upper search bound. Bytes before that point are kept.
void PadKey(const TIndexLayout& layout, uint8_t* key, int from, bool high) {
  from = std::max(from, 0);
  if (from >= layout.key_size) return;
  if (layout.text_index) {
    std::memset(key + from, high ? 0xFF : 0x00, static_cast<size_t>(layout.key_size - from));
    return;
  }
  for (int i = 0; i < layout.field_count; ++i) {
    const TKeyField& f = layout.fields[i];
    const int end = f.key_offset + 1 + f.value_size;
    // Fields wholly inside the prefix are left alone. With value sizes 4 and 21 and a start of 9,
    // the first field ends at 5 and is skipped; the second keeps its presence byte at 5 and is
    // filled from 9 to 26.
    if (end <= from) continue;
    // Which end of the field's order the pad stands for.
    const bool top = high != f.descending;
    // 0xFF lies above the presence byte 1 of a real value, and 0x00 equals that of a NULL, so the
    // bound takes in both. A presence byte that belongs to the prefix is not overwritten.
    if (f.key_offset >= from) key[f.key_offset] = top ? 0xFF : 0x00;
    const int start = std::max<int>(from, f.key_offset + 1);
    uint8_t fill = top ? 0xFF : 0x00;
    // Collated text is compared in the locale's order, where byte 0xFF need not come last, so the
    // fill is the locale's own first or last character.
    if (f.collated) fill = top ? layout.locale_last_char : layout.locale_first_char;
    std::memset(key + start, fill, static_cast<size_t>(end - start));
  }
  // The record ID: every ID of the prefix lies between the two pads.
  const int tail = std::max(from, layout.fields_size);
  // A unique key ends with its fields and has no tail. The ID ascends whatever the fields do, so
  // the fill follows high directly.
  if (tail < layout.key_size) {
    std::memset(key + tail, high ? 0xFF : 0x00, static_cast<size_t>(layout.key_size - tail));
  }
}

// --- Index definitions -------------------------------------------------------------------

int ComputeIndexKeySize(const TIndexDescriptor& desc, std::span<const TFieldDescriptor> fields) {
  const int size = IndexKeyFieldsSize(desc, fields);
  if (size < 0) return -1;
  return size + (desc.Unique != 0 ? 0 : kKeyRecordIDSize);
}

void CheckIndexKeySize(const TIndexDescriptor& desc, int slot,
                       std::span<const TFieldDescriptor> fields, uint32_t page_size,
                       std::string_view table_name) {
  const int size = IndexKeyFieldsSize(desc, fields);
  // The field part may take at most a third of a page's data area: (4096 - 13) / 3 = 1361 bytes on
  // a 4096-byte page. At 16384 the third is 5457, and the fixed limit of 4106 applies instead. A
  // size of -1, for an unusable field list, fails the lower bound.
  const int third = (static_cast<int>(page_size) - kIndexPageHeaderSize) / 3;
  if (size < 1 || size > kMaxKeyFieldsSize || size > third) {
    RaiseIndexError(MOVARI_INVALIDKEY, desc, slot, table_name);
  }
}

void NormalizePrimaryIndex(TIndexDescriptor& primary) {
  // No first key field means no primary index was defined, so the RecordID one takes its place. A
  // defined one loses its name and is made unique, as slot 0 requires.
  if (primary.FieldNumbers[0] == 0) {
    primary = MakeDefaultPrimaryIndex();
    return;
  }
  primary.Name.Assign("");
  primary.Unique = 1;
}

void CheckIndexDefinitions(std::span<TIndexDescriptor, kIndexSlotCount> indexes,
                           int secondary_count, std::span<const TFieldDescriptor> fields,
                           uint32_t page_size, std::string_view table_name) {
  if (secondary_count < 0 || secondary_count > kMaxSecondaryIndexes) {
    RaiseTableError(MOVARI_INDEXLIMIT, std::string(table_name));
  }
  NormalizePrimaryIndex(indexes[kPrimaryIndexSlot]);
  std::vector<std::string> names;
  for (int slot = 0; slot <= secondary_count; ++slot) {
    TIndexDescriptor& d = indexes[slot];
    if (slot > 0) {
      const std::string name = Trim(d.Name.View());
      d.Name.Assign(name);
      // The checks read the name back from the descriptor, so they judge what is actually stored.
      const std::string_view kept = d.Name.View();
      if (kept.empty() || !IsIdentifierStartChar(kept[0])) {
        RaiseError(MOVARI_INVALIDINDEXNAME, ErrorContext{.table_name = std::string(table_name),
                                                         .index_name = std::string(kept)});
      }
      // Names are compared in upper case, so "ByName" and "BYNAME" clash. The primary index has no
      // name and takes no part.
      std::string key = Cp1252UpperCopy(kept);
      if (std::find(names.begin(), names.end(), key) != names.end()) {
        RaiseError(MOVARI_INDEXEXISTS, ErrorContext{.table_name = std::string(table_name),
                                                    .index_name = std::string(kept)});
      }
      names.push_back(std::move(key));
    }
    int count = 0;
    bool ended = false;
    for (int i = 0; i < kMaxIndexKeyFields; ++i) {
      const int fn = d.FieldNumbers[i];
      if (fn == 0) {
        ended = true;
        continue;
      }
      // A number after the first 0 is refused even if the field exists: 3, 0, 5 raises for field
      // 5.
      const TFieldDescriptor* f = ended ? nullptr : FindTableField(fields, fn);
      if (f == nullptr)
        RaiseIndexError(MOVARI_INVALIDIDXDESC, d, slot, table_name, std::to_string(fn));
      if (f->DataType == kFieldBlob) {
        RaiseIndexError(MOVARI_SEARCHCOLREQD, d, slot, table_name, std::string(f->Name.View()));
      }
      ++count;
    }
    // The count comes from the list, whatever the caller had set. It must be stored before the
    // size check, since the key size is worked out over the descriptor's field count.
    d.FieldCount = static_cast<uint8_t>(count);
    CheckIndexKeySize(d, slot, fields, page_size, table_name);
    // The check above has bounded the field part to 1..4106, so the result is not -1 and fits 16
    // bits even with the record ID added.
    d.KeySize = static_cast<uint16_t>(ComputeIndexKeySize(d, fields));
    d.TextIndex = 0;
  }

  TIndexDescriptor& text = indexes[kTextIndexSlot];
  int count = 0;
  for (int i = 0; i < kMaxIndexKeyFields && text.FieldNumbers[i] != 0; ++i) {
    const int fn = text.FieldNumbers[i];
    // Full-text fields must be real table fields holding strings or memos; the built-in numbers -1
    // and -2 are refused. The list ends at its first 0, and an empty list is accepted with a count
    // of 0.
    const TFieldDescriptor* f = fn > 0 ? FindTableField(fields, fn) : nullptr;
    if (f == nullptr) {
      RaiseIndexError(MOVARI_INVALIDIDXDESC, text, kTextIndexSlot, table_name, std::to_string(fn));
    }
    if (f->DataType != kFieldString && !IsMemoField(*f)) {
      RaiseIndexError(MOVARI_SEARCHCOLREQD, text, kTextIndexSlot, table_name,
                      std::string(f->Name.View()));
    }
    ++count;
  }
  text.Name.Assign(kTextIndexName);
  text.KeySize = kTextIndexKeySize;
  text.Compression = kCompressFull;
  text.TextIndex = 1;
  text.Unique = 0;
  text.FieldCount = static_cast<uint8_t>(count);
}

uint32_t DefaultIndexPageSize(std::span<const TFieldDescriptor> fields,
                              std::span<TIndexDescriptor> indexes, int secondary_count) {
  int largest = 0;
  // An empty span makes this -1, so the loop does not run and the smallest page size results.
  const int last = std::min<int>(secondary_count, static_cast<int>(indexes.size()) - 1);
  if (!indexes.empty()) NormalizePrimaryIndex(indexes[kPrimaryIndexSlot]);
  for (int slot = 0; slot <= last; ++slot) {
    // A definition without a usable field list gives -1, which cannot raise the maximum; reporting
    // it is left to CheckIndexDefinitions.
    largest = std::max(largest, ComputeIndexKeySize(indexes[slot], fields));
  }
  // K includes the record ID here: a non-unique index with a field part of 252 bytes gives 256 and
  // 4096-byte pages, one of 253 gives 257 and 8192.
  if (largest <= 256) return 4096;
  if (largest <= 512) return 8192;
  return 16384;
}

bool MatchIndexDefinition(const TIndexDescriptor& wanted, const TIndexDescriptor& actual,
                          std::span<const TFieldDescriptor> fields, bool strict,
                          bool prefix_allowed) {
  const int count = std::min<int>(wanted.FieldCount, kMaxIndexKeyFields);
  if (!prefix_allowed && count != actual.FieldCount) return false;
  // With prefixes allowed, the wanted fields may be fewer than the index's but not more. An empty
  // list matches nothing.
  if (count > actual.FieldCount || count == 0) return false;
  if (strict && wanted.Descending != actual.Descending) return false;
  for (int i = 0; i < count; ++i) {
    // Case sensitivity matters only when a wanted field is a string; for numbers alone, an index
    // with the other setting still matches.
    const TFieldDescriptor* f = FindTableField(fields, wanted.FieldNumbers[i]);
    if (f != nullptr && f->DataType == kFieldString &&
        wanted.CaseInsensitive != actual.CaseInsensitive) {
      return false;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (wanted.FieldNumbers[i] != actual.FieldNumbers[i]) return false;
    if (strict && wanted.FieldDescending[i] != actual.FieldDescending[i]) return false;
  }
  return true;
}

int FindIndexForFields(const TIndexFileImage& index_file, std::span<const int16_t> field_numbers,
                       std::span<const TFieldDescriptor> fields, bool strict,
                       bool case_insensitive) {
  // The descending flags stay zero, so a strict search accepts ascending indexes with ascending
  // wanted fields only.
  TIndexDescriptor wanted{};
  const size_t count = std::min<size_t>(field_numbers.size(), kMaxIndexKeyFields);
  for (size_t i = 0; i < count; ++i) wanted.FieldNumbers[i] = field_numbers[i];
  wanted.FieldCount = static_cast<uint8_t>(count);
  wanted.CaseInsensitive = case_insensitive ? 1 : 0;
  // Slots are tried in ascending order, so the primary index wins over a secondary one and a lower
  // slot over a higher. A leading part is enough: fields {2} match an index on {2, 5}.
  for (int slot = 0; slot <= index_file.GetIndexCount(); ++slot) {
    const TIndexDescriptor& actual = index_file.GetIndexDesc(slot);
    if (actual.KeySize == 0 || actual.TextIndex != 0) continue;
    if (MatchIndexDefinition(wanted, actual, fields, strict, true)) return slot;
  }
  return -1;
}

void RaiseDuplicateKey(const TIndexLayout& layout, std::string_view table_name) {
  // DisplayName supplies the primary index's constant name, since its stored name is empty.
  RaiseError(MOVARI_KEYVIOL, ErrorContext{.table_name = std::string(table_name),
                                          .index_name = std::string(layout.DisplayName())});
}

}  // namespace kt7
