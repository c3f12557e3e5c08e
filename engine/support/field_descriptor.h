// The engine's field descriptor: the 768-byte record that defines one column.
// The same image serves data files, index-key building, cursor and query-result
// field lists, record-transfer requests and table streams, so the struct below
// IS the image: byte-packed, little-endian, trivially copyable, read and written
// with a plain copy of 768 bytes. In-memory copies of cursors also use a few
// bytes that files leave zero (marked "memory only").
//
// Byte layout (all integers little-endian; counted texts are a length byte and
// the characters, zero-padded):
//
//   offset width  member              content
//   0      2      FieldNumber         int16: 1..F; -1 RecordID, -2 RecordHash
//   2      61     Name                counted, up to 60 characters
//   63     101    Description         counted, up to 100 characters
//   164    1      DataType            engine data type (EngineFieldType)
//   165    1      SubType             subtype (EngineFieldSubType)
//   166    2      Size                uint16 declared size (string, bytes, varbytes; else 0)
//   168    1      Scale               declared scale (BCD only; else 0)
//   169    2      DataSize            uint16 physical size after the null-flag byte
//   171    1      DataScale           physical scale (copy of Scale)
//   172    2      Offset              uint16 offset of the field's null-flag byte in the record
//   174    1      Required            1 = a value is required
//   175    1      CharCase            0 unchanged, 1 lower, 2 upper (string values)
//   176    101    MinValue            counted canonical text, up to 100 characters
//   277    101    MaxValue            counted canonical text, up to 100 characters
//   378    101    DefaultValue        counted canonical text, or CURRENT_DATE, CURRENT_TIME,
//                                     CURRENT_TIMESTAMP, CURRENT_GUID
//   479    1      Compression         BLOB compression level 0..9 (0 = uncompressed)
//   480    1      Computed            1 = computed field, no room in the stored record
//   481    4      ExpressionHandle    memory only: handle of a computed field's compiled expression
//   485    1      Hidden              1 = hidden column of a SQL result table
//   486    101    QualifiedName       memory only: counted "table.field"
//   587    2      SourceFieldNumber   memory only: int16 source field number
//   589    2      Position            memory only: uint16 position found by the last lookup
//   591    101    DatabaseName        memory only: counted database name
//   692    76     (zero)
//
// Data types (physical size = bytes after the null-flag byte in a record):
//
//   code subtype         type               physical size  stored value
//   1    0/31/32/50      string/char/wide/  n+1, 2n+1 for  zero-terminated characters
//                        GUID               32, 39 for 50  (16-bit characters for 32)
//   2    0               date               4              int32 day number, 0001-01-01 = 1
//   3    0/22/26         BLOB/memo/graphic  8              uint32 first block, uint32 BLOB id
//   4    0               boolean            2              int16 0 / 1
//   5    0               smallint           2              int16
//   6    0/29            integer/autoinc    4              int32
//   7    0/21            float/money        8              float64
//   8    0               BCD                34             TBcd (precision 32)
//   9    0               bytes              n              raw bytes
//   10   0               time               4              int32 ms since midnight
//   11   0               timestamp          8              float64 day number x 86,400,000 + ms
//   12   0               word               2              uint16
//   15   0               varbytes           n              raw bytes
//   18   0               largeint           8              int64
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/support/locales.h"

namespace kt7 {

// Engine data type codes (descriptor byte 164).
enum EngineFieldType : uint8_t {
  kFieldString = 1,
  kFieldDate = 2,
  kFieldBlob = 3,
  kFieldBoolean = 4,
  kFieldSmallInt = 5,
  kFieldInteger = 6,
  kFieldFloat = 7,
  kFieldBcd = 8,
  kFieldBytes = 9,
  kFieldTime = 10,
  kFieldTimestamp = 11,
  kFieldWord = 12,
  kFieldVarBytes = 15,
  kFieldLargeInt = 18,
};

// Engine subtypes (descriptor byte 165) that change size, encoding or meaning.
enum EngineFieldSubType : uint8_t {
  kSubTypeMoney = 21,      // float
  kSubTypeMemo = 22,       // BLOB
  kSubTypeGraphic = 26,    // BLOB
  kSubTypeAutoInc = 29,    // integer
  kSubTypeFixedChar = 31,  // string
  kSubTypeWideChar = 32,   // string of 16-bit characters
  kSubTypeGuid = 50,       // string holding a GUID text
  kSubTypeRecordHash = 100,
};

// An integer stored little-endian at any byte offset of an image.
template <typename T>
struct TLittleEndian {
  static_assert(std::is_integral_v<T>);
  uint8_t Bytes[sizeof(T)] = {};

  // On a little-endian host one load or store: the compiler does not merge
  // the byte loops, and every header, record and index read goes through here.
  constexpr operator T() const {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
      T v;
      std::memcpy(&v, Bytes, sizeof(T));
      return v;
    }
    std::make_unsigned_t<T> v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<decltype(v)>((v << 8) | Bytes[i]);
    return static_cast<T>(v);
  }
  constexpr TLittleEndian& operator=(T value) {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
      std::memcpy(Bytes, &value, sizeof(T));
      return *this;
    }
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
      Bytes[i] = static_cast<uint8_t>(v);
      v = static_cast<decltype(v)>(v >> 8);
    }
    return *this;
  }
};

// A fixed-width counted text: a length byte and up to N characters, the unused
// rest zero. Reading clamps a length byte above N (a damaged image) to N.
template <size_t N>
struct TCountedText {
  uint8_t Length = 0;
  char Chars[N] = {};

  std::string_view View() const { return {Chars, Length <= N ? Length : N}; }
  // Stores the first N characters of text and zeroes the rest.
  void Assign(std::string_view text) {
    const size_t n = text.size() < N ? text.size() : N;
    for (size_t i = 0; i < N; ++i) Chars[i] = i < n ? text[i] : '\0';
    Length = static_cast<uint8_t>(n);
  }
};

// One column definition, exactly as its 768-byte image (layout above).
// A value-initialised descriptor (TFieldDescriptor{}) is all zero, as a new
// descriptor must be.
struct TFieldDescriptor {
  TLittleEndian<int16_t> FieldNumber;
  TCountedText<60> Name;
  TCountedText<100> Description;
  uint8_t DataType = 0;  // EngineFieldType
  uint8_t SubType = 0;   // EngineFieldSubType or 0
  TLittleEndian<uint16_t> Size;
  uint8_t Scale = 0;
  TLittleEndian<uint16_t> DataSize;
  uint8_t DataScale = 0;
  TLittleEndian<uint16_t> Offset;
  uint8_t Required = 0;
  uint8_t CharCase = 0;
  TCountedText<100> MinValue;
  TCountedText<100> MaxValue;
  TCountedText<100> DefaultValue;
  uint8_t Compression = 0;
  uint8_t Computed = 0;
  TLittleEndian<uint32_t> ExpressionHandle;  // memory only; a 4-byte slot cannot hold a pointer
  uint8_t Hidden = 0;
  TCountedText<100> QualifiedName;           // memory only
  TLittleEndian<int16_t> SourceFieldNumber;  // memory only
  TLittleEndian<uint16_t> Position;          // memory only
  TCountedText<100> DatabaseName;            // memory only
  uint8_t Unused[76] = {};
};

inline constexpr size_t kFieldDescriptorSize = 768;

static_assert(sizeof(TFieldDescriptor) == kFieldDescriptorSize);
static_assert(alignof(TFieldDescriptor) == 1);
static_assert(std::is_trivially_copyable_v<TFieldDescriptor>);
static_assert(std::is_standard_layout_v<TFieldDescriptor>);
static_assert(offsetof(TFieldDescriptor, Name) == 2);
static_assert(offsetof(TFieldDescriptor, Description) == 63);
static_assert(offsetof(TFieldDescriptor, DataType) == 164);
static_assert(offsetof(TFieldDescriptor, SubType) == 165);
static_assert(offsetof(TFieldDescriptor, Size) == 166);
static_assert(offsetof(TFieldDescriptor, Scale) == 168);
static_assert(offsetof(TFieldDescriptor, DataSize) == 169);
static_assert(offsetof(TFieldDescriptor, DataScale) == 171);
static_assert(offsetof(TFieldDescriptor, Offset) == 172);
static_assert(offsetof(TFieldDescriptor, Required) == 174);
static_assert(offsetof(TFieldDescriptor, CharCase) == 175);
static_assert(offsetof(TFieldDescriptor, MinValue) == 176);
static_assert(offsetof(TFieldDescriptor, MaxValue) == 277);
static_assert(offsetof(TFieldDescriptor, DefaultValue) == 378);
static_assert(offsetof(TFieldDescriptor, Compression) == 479);
static_assert(offsetof(TFieldDescriptor, Computed) == 480);
static_assert(offsetof(TFieldDescriptor, ExpressionHandle) == 481);
static_assert(offsetof(TFieldDescriptor, Hidden) == 485);
static_assert(offsetof(TFieldDescriptor, QualifiedName) == 486);
static_assert(offsetof(TFieldDescriptor, SourceFieldNumber) == 587);
static_assert(offsetof(TFieldDescriptor, Position) == 589);
static_assert(offsetof(TFieldDescriptor, DatabaseName) == 591);
static_assert(offsetof(TFieldDescriptor, Unused) == 692);

// --- Operations --------------------------------------------------------------

// Sets DataSize from type, subtype and declared size: string Size + 1 (2 x Size
// + 1 for wide strings); date, integer, time 4; BLOB, float, timestamp,
// largeint 8; boolean, smallint, word 2; BCD 34; any other type Size.
void SetFieldDataSize(TFieldDescriptor& desc);

// DataScale := Scale.
void CopyFieldDecimals(TFieldDescriptor& desc);

// Size of the field's value as passed around and as a key segment: 8 for BCD
// (carried as a currency value), else DataSize.
int GetFieldValueSize(const TFieldDescriptor& desc);

// Largest value size a type allows: string 513 (256 wide, 39 GUID); BLOB,
// bytes, varbytes 513; date, integer, time 4; boolean, smallint, word 2;
// float, timestamp, largeint 8; BCD 34; any other type 0.
int GetFieldTypeMaxSize(uint8_t type, uint8_t subtype);

// Writes the field's value as an order-preserving key segment of exactly
// GetFieldValueSize(desc) bytes at key. `value` points at the stored value (a
// record's bytes after the null flag); nullptr stands for NULL and writes zero
// bytes. Strings are copied up to their terminator and zero-padded, upper-cased
// under the locale first when case_insensitive is set (a wide string by
// Unicode simple case mapping, with the locale's Turkish dotted I).
// The presence byte in front of the segment is the caller's.
void EncodeFieldKey(const TFieldDescriptor& desc, const void* value, uint8_t* key, LocaleID locale,
                    bool case_insensitive);

// A wide string value (WIDECHAR(n): 2n + 1 bytes) holds 16-bit little-endian
// characters up to a zero character. The engine's own text is CP1252, so the
// value is converted at every place that hands it out as text or takes text.
//
// The CP1252 text of the value's characters within size bytes; false when one
// has no CP1252 form (it shows as "?").
bool WideValueToText(const uint8_t* value, size_t size, std::string& text);
// Stores text as the value of size bytes: the characters that fit before the
// terminator, the rest zero.
void TextToWideValue(std::string_view text, uint8_t* value, size_t size);

// Whether text is an acceptable default, minimum or maximum for a field of the
// given type (keywords ignore letter case):
//   any type                  the empty text
//   string, bytes, varbytes   any text
//   BLOB                      only the empty text
//   date                      CURRENT_DATE or a canonical date
//   time                      CURRENT_TIME or a canonical time
//   timestamp                 CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME, or a canonical
//                             date-time, date or time
//   boolean                   canonical TRUE or FALSE
//   smallint/integer/word/    an integer within the type's range
//   largeint
//   float                     a canonical float
//   BCD                       a canonical currency value
//   other types               any text
bool IsValidFieldValueText(std::string_view text, uint8_t type);

}  // namespace kt7
