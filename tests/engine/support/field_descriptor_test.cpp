// Field descriptor: the 768-byte image, sizes by type, key segments of field
// values (bytewise order = value order for every type, NULL first) and the
// validity of default, minimum and maximum texts.
#include "engine/support/field_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/support/number_helpers.h"
#include "engine/support/text_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/cp1252.h"
#include "platform/core/currency.h"

namespace kt7 {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a descriptor the way the tests below need it, with the derived sizes filled in. The
// declared members come first because the two calls at the end compute from them: a string of size
// 20 gets DataSize 21, and Scale is copied to DataScale.
TFieldDescriptor MakeField(uint8_t type, uint8_t subtype = 0, uint16_t size = 0,
                           uint8_t scale = 0) {
  // Zeroes the members that are not set here, so unused ones cannot differ from run to run.
  TFieldDescriptor d{};
  d.DataType = type;
  d.SubType = subtype;
  d.Size = size;
  d.Scale = scale;
  SetFieldDataSize(d);
  CopyFieldDecimals(d);
  return d;
}

// --- Image ---------------------------------------------------------------

TEST(FieldDescriptorTest, ImageMatchesFileLayout) {
  // Multi-byte members get values whose bytes differ, so a swapped byte order or a shifted offset
  // shows up. The offsets checked below are those of the stored image; moving, resizing or
  // inserting a member breaks them.
  TFieldDescriptor d{};
  // As a 16-bit two's complement number, -2 is 0xFFFE, stored low byte first as FE FF.
  d.FieldNumber = -2;
  d.Name.Assign("CustomerID");
  d.Description.Assign("Customer");
  d.DataType = kFieldString;
  d.SubType = kSubTypeGuid;
  d.Size = 0x0126;
  d.Scale = 4;
  d.DataSize = 0x0A0B;
  d.DataScale = 4;
  d.Offset = 0x1234;
  d.Required = 1;
  d.CharCase = 2;
  d.MinValue.Assign("A");
  d.MaxValue.Assign("ZZ");
  d.DefaultValue.Assign("CURRENT_GUID");
  d.Compression = 9;
  d.Computed = 1;
  d.ExpressionHandle = 0x01020304;
  d.Hidden = 1;
  d.QualifiedName.Assign("Cust.CustomerID");
  d.SourceFieldNumber = -1;
  d.Position = 0xBEEF;
  d.DatabaseName.Assign("Books");

  uint8_t image[kFieldDescriptorSize];
  // A plain copy of the object is its file image, which works only while the descriptor stays
  // trivially copyable and has no padding that shifts a member.
  std::memcpy(image, &d, sizeof image);
  // A text is stored as one length byte followed by its characters, so reading starts at offset +
  // 1 and takes image[offset] characters.
  auto text_at = [&](size_t offset) {
    return std::string(reinterpret_cast<const char*>(image + offset + 1), image[offset]);
  };
  EXPECT_EQ(image[0], 0xFE);
  EXPECT_EQ(image[1], 0xFF);
  EXPECT_EQ(text_at(2), "CustomerID");
  // The name takes 61 bytes, one for the length and 60 for characters: 2 + 61 = 63. The longer
  // texts take 101 bytes each, which is why the description ends at 63 + 101 = 164, where the type
  // byte follows.
  EXPECT_EQ(text_at(63), "Customer");
  EXPECT_EQ(image[164], kFieldString);
  EXPECT_EQ(image[165], kSubTypeGuid);
  // The size 0x0126 does not fit in one byte, so both halves are checked: 0x26 at 166 and 0x01 at
  // 167. The single-byte scale then leaves DataSize on the odd offset 169, which rules out natural
  // alignment.
  EXPECT_EQ(image[166], 0x26);
  EXPECT_EQ(image[167], 0x01);
  EXPECT_EQ(image[168], 4);
  EXPECT_EQ(image[169], 0x0B);
  EXPECT_EQ(image[170], 0x0A);
  EXPECT_EQ(image[171], 4);
  EXPECT_EQ(image[172], 0x34);
  EXPECT_EQ(image[173], 0x12);
  EXPECT_EQ(image[174], 1);
  EXPECT_EQ(image[175], 2);
  EXPECT_EQ(text_at(176), "A");
  EXPECT_EQ(text_at(277), "ZZ");
  EXPECT_EQ(text_at(378), "CURRENT_GUID");
  EXPECT_EQ(image[479], 9);
  EXPECT_EQ(image[480], 1);
  // Lowest and highest byte of the 32-bit handle 0x01020304. It starts at the odd offset 481 and
  // ends at 484, directly before the Hidden byte.
  EXPECT_EQ(image[481], 0x04);
  EXPECT_EQ(image[484], 0x01);
  EXPECT_EQ(image[485], 1);
  EXPECT_EQ(text_at(486), "Cust.CustomerID");
  EXPECT_EQ(image[587], 0xFF);
  EXPECT_EQ(image[588], 0xFF);
  EXPECT_EQ(image[589], 0xEF);
  EXPECT_EQ(image[590], 0xBE);
  EXPECT_EQ(text_at(591), "Books");
  // The last text ends at 591 + 101 = 692; the 76 bytes from there to the end of the 768 must be
  // zero.
  EXPECT_TRUE(std::all_of(image + 692, image + 768, [](uint8_t b) { return b == 0; }));

  // And back: a raw image read into a descriptor gives the same members.
  TFieldDescriptor back;
  // The target is not initialised, but the copy covers the whole object, so no member keeps an
  // undefined value.
  std::memcpy(&back, image, sizeof image);
  EXPECT_EQ(back.FieldNumber, -2);
  EXPECT_EQ(back.Name.View(), "CustomerID");
  EXPECT_EQ(back.Offset, 0x1234);
  EXPECT_EQ(back.SourceFieldNumber, -1);
  EXPECT_EQ(back.ExpressionHandle, 0x01020304u);
  EXPECT_EQ(back.DefaultValue.View(), "CURRENT_GUID");
}

// The limit comes from the text's own capacity, 60 characters for the name and 100 for the default
// value. Longer input is cut without an error.
TEST(FieldDescriptorTest, CountedTextsAreCutAndBounded) {
  TFieldDescriptor d{};
  d.Name.Assign(std::string(70, 'n'));
  EXPECT_EQ(d.Name.View(), std::string(60, 'n'));
  d.DefaultValue.Assign(std::string(150, 'x'));
  EXPECT_EQ(d.DefaultValue.View().size(), 100u);

  // A shorter text zeroes what a longer one left behind, so images compare.
  d.Name.Assign("ab");
  EXPECT_EQ(d.Name.View(), "ab");
  // Checks the bytes behind the two characters still in use, where the 60 letters of the earlier
  // name stood.
  EXPECT_TRUE(std::all_of(d.Name.Chars + 2, d.Name.Chars + 60, [](char c) { return c == 0; }));

  // A damaged length byte never reads past the text's own bytes.
  uint8_t image[kFieldDescriptorSize] = {};
  // Offset 2 is the length byte of the name. It claims 200 characters where only 60 fit, so View()
  // has to limit the length itself.
  image[2] = 200;
  std::memcpy(&d, image, sizeof image);
  EXPECT_EQ(d.Name.View().size(), 60u);
}

// --- Sizes ---------------------------------------------------------------

TEST(FieldDescriptorTest, PhysicalAndValueSizesByType) {
  // For each type, data_size is what the field takes in a record, value_size is what
  // GetFieldValueSize gives and its key segment takes, and max_size is the limit for the type
  // whatever size was declared.
  struct Case {
    const char* name;
    uint8_t type, subtype;
    uint16_t size;
    int data_size, value_size, max_size;
  };
  // Strings need one byte more than their length, so 20 gives 21. Wide strings take two bytes a
  // character plus one: 2 x 20 + 1 = 41, and 2 x 256 + 1 = 513, although their max_size is listed
  // as 256. Byte types have no extra byte. BCD is the one row where record and value size differ,
  // 34 against 8, because its key is built from a currency amount. The unlisted type 17 keeps its
  // declared size but has a maximum of 0.
  const Case cases[] = {
      {"varchar(20)", kFieldString, 0, 20, 21, 21, 513},
      {"varchar(512)", kFieldString, 0, 512, 513, 513, 513},
      {"char(10)", kFieldString, kSubTypeFixedChar, 10, 11, 11, 513},
      {"widechar(20)", kFieldString, kSubTypeWideChar, 20, 41, 41, 256},
      {"widechar(256)", kFieldString, kSubTypeWideChar, 256, 513, 513, 256},
      {"guid", kFieldString, kSubTypeGuid, 38, 39, 39, 39},
      {"date", kFieldDate, 0, 0, 4, 4, 4},
      {"blob", kFieldBlob, 0, 0, 8, 8, 513},
      {"memo", kFieldBlob, kSubTypeMemo, 0, 8, 8, 513},
      {"boolean", kFieldBoolean, 0, 0, 2, 2, 2},
      {"smallint", kFieldSmallInt, 0, 0, 2, 2, 2},
      {"integer", kFieldInteger, 0, 0, 4, 4, 4},
      {"autoinc", kFieldInteger, kSubTypeAutoInc, 0, 4, 4, 4},
      {"float", kFieldFloat, 0, 0, 8, 8, 8},
      {"money", kFieldFloat, kSubTypeMoney, 0, 8, 8, 8},
      {"bcd", kFieldBcd, 0, 0, 34, 8, 34},
      {"bytes(16)", kFieldBytes, 0, 16, 16, 16, 513},
      {"time", kFieldTime, 0, 0, 4, 4, 4},
      {"timestamp", kFieldTimestamp, 0, 0, 8, 8, 8},
      {"word", kFieldWord, 0, 0, 2, 2, 2},
      {"varbytes(100)", kFieldVarBytes, 0, 100, 100, 100, 513},
      {"largeint", kFieldLargeInt, 0, 0, 8, 8, 8},
      {"record hash", kFieldBytes, kSubTypeRecordHash, 16, 16, 16, 513},
      {"type 17 keeps its declared size", 17, 0, 7, 7, 7, 0},
      {"type 0", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TFieldDescriptor d = MakeField(c.type, c.subtype, c.size);
    EXPECT_EQ(static_cast<int>(d.DataSize), c.data_size) << c.name;
    EXPECT_EQ(GetFieldValueSize(d), c.value_size) << c.name;
    EXPECT_EQ(GetFieldTypeMaxSize(c.type, c.subtype), c.max_size) << c.name;
  }
}

// The expression language sizes a custom function's result by its own copy of
// the type table; every type and subtype byte gives what a field would hold.
TEST(FieldDescriptorTest, ExpressionMaxSizesAgreeWithFieldMaxSizes) {
  // The loop variables are int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int type = 0; type < 256; ++type) {
    for (int subtype = 0; subtype < 256; ++subtype) {
      // Stops at the first mismatch; with 65,536 pairs, one wrong type would otherwise report up
      // to 256 failures.
      ASSERT_EQ(ExpMaxTypeSize(static_cast<uint8_t>(type), static_cast<uint8_t>(subtype)),
                GetFieldTypeMaxSize(static_cast<uint8_t>(type), static_cast<uint8_t>(subtype)))
          << "type " << type << " subtype " << subtype;
    }
  }
}

TEST(FieldDescriptorTest, CopyFieldDecimalsTakesDeclaredScale) {
  TFieldDescriptor d = MakeField(kFieldBcd, 0, 0, 4);
  EXPECT_EQ(d.DataScale, 4);
  d.Scale = 2;
  // Sets a stale value that must be replaced, which shows that the scale is copied over whatever
  // was there before.
  d.DataScale = 9;
  CopyFieldDecimals(d);
  EXPECT_EQ(d.DataScale, 2);
}

// --- Key segments ----------------------------------------------------------

template <typename T>
Bytes Stored(T value) {
  // Writes the value lowest byte first by shifting, so the result does not depend on the byte
  // order of the machine running the test. The int32_t 1 becomes 01 00 00 00.
  Bytes out(sizeof(T));
  // Picks the unsigned type of the same width, which also gives access to the bits of a double. A
  // type of any size other than 2, 4 or 8 bytes ends up at uint16_t and fails to compile in
  // bit_cast.
  auto u = std::bit_cast<std::conditional_t<
      sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
  return out;
}

// Lays a text out as a field holds it, zero-filled to data_size with at least one zero at the end.
// data_size counts that zero and must be 1 or more; "abc" with 6 gives 'a' 'b' 'c' 0 0 0, and
// longer texts are cut.
Bytes StoredText(const std::string& text, int data_size) {
  Bytes out(data_size, 0);
  std::memcpy(out.data(), text.data(), std::min<size_t>(text.size(), data_size - 1));
  return out;
}

Bytes StoredBcd(Currency value, int decimals) {
  TBcd bcd;
  // A failed conversion is reported here but does not stop the test, so a mismatch further down
  // may only be its consequence.
  EXPECT_TRUE(CurrencyToBCDValue(decimals, bcd, value));
  Bytes out(sizeof bcd);
  std::memcpy(out.data(), &bcd, sizeof bcd);
  return out;
}

// Encodes one value and returns its key segment without the presence byte that a whole key has in
// front. A null stored pointer stands for a NULL field.
Bytes Segment(const TFieldDescriptor& d, const Bytes* stored, LocaleID locale = 0,
              bool case_insensitive = false) {
  // One guard byte on each side catches a segment of the wrong length.
  const int size = GetFieldValueSize(d);
  // GetFieldValueSize and not DataSize gives the room needed: for BCD that is 8 bytes, although
  // the stored value has 34.
  Bytes buf(size + 2, 0xA5);
  EncodeFieldKey(d, stored ? stored->data() : nullptr, buf.data() + 1, locale, case_insensitive);
  EXPECT_EQ(buf.front(), 0xA5);
  EXPECT_EQ(buf.back(), 0xA5);
  return Bytes(buf.begin() + 1, buf.end() - 1);
}

// Fixes the exact bytes, which the sorting test further down does not: an encoding could sort
// properly and still not match keys already written.
TEST(FieldDescriptorTest, KeySegmentsByType) {
  struct Case {
    const char* name;
    TFieldDescriptor field;
    // NULL encodes as zeros throughout, but so does the smallest 32-bit integer, 0x80000000 with
    // its top bit flipped. The segment alone cannot tell them apart; the presence byte in front of
    // it does.
    std::optional<Bytes> stored;  // nullopt: NULL
    bool case_insensitive;
    Bytes want;
  };
  // Numbers are stored highest byte first so that comparing bytes compares values. Signed ones
  // also have the top bit flipped: -1 is FFFFFFFF and becomes 7FFFFFFF, below 1 at 80000001. A
  // positive double only flips its sign bit, 3FF0... to BFF0..., while a negative one flips all
  // bits, BFF0... to 400F FFFF..., because a larger magnitude must sort lower. BCD 1.5 is the
  // currency amount 15000, or 0x3A98, treated as a signed 64-bit integer.
  const Case cases[] = {
      {"integer -1",
       MakeField(kFieldInteger),
       Stored<int32_t>(-1),
       false,
       {0x7F, 0xFF, 0xFF, 0xFF}},
      {"integer 1", MakeField(kFieldInteger), Stored<int32_t>(1), false, {0x80, 0, 0, 1}},
      {"integer NULL", MakeField(kFieldInteger), std::nullopt, false, {0, 0, 0, 0}},
      {"date day 1", MakeField(kFieldDate), Stored<int32_t>(1), false, {0x80, 0, 0, 1}},
      {"boolean true", MakeField(kFieldBoolean), Stored<int16_t>(1), false, {0x00, 0x01}},
      {"word 256", MakeField(kFieldWord), Stored<uint16_t>(256), false, {0x01, 0x00}},
      {"smallint -1", MakeField(kFieldSmallInt), Stored<int16_t>(-1), false, {0x7F, 0xFF}},
      {"float 1.0", MakeField(kFieldFloat), Stored(1.0), false, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"money -1.0",
       MakeField(kFieldFloat, kSubTypeMoney),
       Stored(-1.0),
       false,
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"timestamp 0", MakeField(kFieldTimestamp), Stored(0.0), false, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"largeint -1",
       MakeField(kFieldLargeInt),
       Stored<int64_t>(-1),
       false,
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"bcd 1.5 as currency 15000",
       MakeField(kFieldBcd, 0, 0, 2),
       StoredBcd(Currency::FromRaw(15000), 2),
       false,
       {0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}},
      {"bcd NULL", MakeField(kFieldBcd, 0, 0, 2), std::nullopt, false, Bytes(8, 0)},
      {"varchar(5) abc",
       MakeField(kFieldString, 0, 5),
       StoredText("abc", 6),
       false,
       {'a', 'b', 'c', 0, 0, 0}},
      {"varchar(5) abc case-insensitive",
       MakeField(kFieldString, 0, 5),
       StoredText("abc", 6),
       true,
       {'A', 'B', 'C', 0, 0, 0}},
      {"varchar(3) unterminated value is cut at the segment's end",
       MakeField(kFieldString, 0, 3),
       Bytes{'w', 'x', 'y', 'z'},
       false,
       {'w', 'x', 'y', 0}},
      {"varchar(3) NULL", MakeField(kFieldString, 0, 3), std::nullopt, true, Bytes(4, 0)},
      {"widechar(2) upper-cases its 16-bit characters",
       MakeField(kFieldString, kSubTypeWideChar, 2),
       Bytes{'a', 0, 'b', 0, 0},
       true,
       {'A', 0, 'B', 0, 0}},
      {"widechar(3) ends at a 16-bit zero",
       MakeField(kFieldString, kSubTypeWideChar, 3),
       Bytes{'a', 0, 0, 0, 'q', 0, 0},
       false,
       {'a', 0, 0, 0, 0, 0, 0}},
      {"bytes(3) copied",
       MakeField(kFieldBytes, 0, 3),
       Bytes{0xFF, 0x00, 0x7F},
       false,
       {0xFF, 0x00, 0x7F}},
      {"blob handle copied",
       MakeField(kFieldBlob),
       Bytes{1, 2, 3, 4, 5, 6, 7, 8},
       false,
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    const Bytes* stored = c.stored ? &*c.stored : nullptr;
    // The string rows show that the key ends at the first zero and is padded with zeros. In the
    // widechar(3) row the 'q' behind the 16-bit zero is dropped, so leftover bytes cannot give
    // equal texts different keys. The last byte of a string segment stays zero, which is why
    // "wxyz" without a terminator loses its 'z' in a varchar(3).
    EXPECT_EQ(Segment(c.field, stored, 0, c.case_insensitive), c.want) << c.name;
  }
}

TEST(FieldDescriptorTest, CaseInsensitiveKeysUpperCaseUnderTheLocale) {
  const TFieldDescriptor d = MakeField(kFieldString, 0, 10);
  // The d is written as \x64 because a hex escape takes in every hex digit that follows; "\xfcd"
  // would be read as one oversized character.
  const Bytes stored = StoredText("m\xfc\x64\xe9", 11);  // "müdé"
  // In CP1252 the capitals of 0xFC and 0xE9 are 0xDC and 0xC9. Locale 0 and the German one must
  // agree on them.
  const Bytes want = {'M', 0xDC, 'D', 0xC9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Segment(d, &stored, 0, true), want);
  EXPECT_EQ(Segment(d, &stored, kGermanLocale, true), want);
}

// Wide strings: CP1252 text in and out as 16-bit little-endian characters,
// cut to whole characters; a character CP1252 lacks shows as "?" and says
// so; a case-insensitive key upper-cases every character that has a capital.
TEST(FieldDescriptorTest, WideStringValuesAndCaseInsensitiveKeys) {
  // Three characters of two bytes and one closing zero byte make 7. The 0xEE filling reveals any
  // byte the conversion leaves unwritten.
  Bytes value(7, 0xEE);                                       // WIDECHAR(3)
  // The CP1252 byte 0x80 is the euro sign, U+20AC, and becomes AC 20, so the bytes cannot simply
  // be widened with a zero. The fourth character no longer fits and is dropped whole.
  TextToWideValue("G\xF6\x80x", value.data(), value.size());  // "Gö€x"
  EXPECT_EQ(value, (Bytes{'G', 0, 0xF6, 0, 0xAC, 0x20, 0}));
  std::string text;
  EXPECT_TRUE(WideValueToText(value.data(), value.size(), text));
  EXPECT_EQ(text, "G\xF6\x80");
  // The pair 3A 04 is U+043A, a Cyrillic letter outside CP1252.
  const Bytes foreign = {'a', 0, 0x3A, 0x04, 'b', 0, 0, 0};  // "aЯb"
  // The false result only reports the loss; the text is still filled in, with "?" in place of the
  // letter.
  EXPECT_FALSE(WideValueToText(foreign.data(), foreign.size(), text));
  EXPECT_EQ(text, "a?b");

  const TFieldDescriptor d = MakeField(kFieldString, kSubTypeWideChar, 3);
  const Bytes mixed = {0xE4, 0, 0x3A, 0x04, 'q', 0, 0};  // "äкq"
  // Upper-casing works on the 16-bit characters themselves: U+043A becomes U+041A. Going through
  // CP1252 would turn it into "?" and give different letters the same key.
  EXPECT_EQ(Segment(d, &mixed, 0, true), (Bytes{0xC4, 0, 0x1A, 0x04, 'Q', 0, 0}));
  EXPECT_EQ(Segment(d, &mixed, 0, false), mixed);
}

// Builds presence byte + segment for each value, sorts them by CompareBytes
// over the whole key (ascending and descending), and checks the order against
// the values' own order, NULL (nullopt) first, with equal keys exactly for
// equal values.
template <typename T, typename Order>
void ExpectKeysSortLikeValues(const char* what, const TFieldDescriptor& field,
                              const std::vector<std::optional<T>>& values,
                              const std::function<Bytes(const T&)>& store, Order order,
                              bool case_insensitive = false) {
  // One byte more than the segment, for the presence byte in front.
  const int size = GetFieldValueSize(field) + 1;
  // The value pointer refers into the caller's vector, which must outlive the entries; sorting
  // moves the keys but leaves that vector alone.
  struct Entry {
    Bytes key;
    const std::optional<T>* value;
  };
  std::vector<Entry> entries;
  for (const auto& v : values) {
    // The key starts as zeros, so a NULL keeps presence byte 0 and sorts below a value, whose byte
    // is set to 1 further down.
    Entry e{Bytes(size, 0), &v};
    if (v) {
      const Bytes stored = store(*v);
      e.key[0] = 1;
      EncodeFieldKey(field, stored.data(), e.key.data() + 1, 0, case_insensitive);
    } else {
      // The segment of a NULL is encoded too and has to come out the same each time, or two NULLs
      // would get different keys.
      EncodeFieldKey(field, nullptr, e.key.data() + 1, 0, case_insensitive);
    }
    entries.push_back(std::move(e));
  }
  // value_less with NULL first.
  auto value_cmp = [&](const std::optional<T>& a, const std::optional<T>& b) {
    // Yields 0 for two NULLs, -1 when only a is NULL and 1 when only b is. Order is called only
    // when both hold a value, so it never has to deal with an empty optional.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return order(*a, *b);
  };
  // Descending turns the whole comparison around, the presence byte included, so NULLs then come
  // last.
  for (const bool descending : {false, true}) {
    // Sorts by key alone; the values play no part until the check below, which would otherwise
    // prove nothing.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      return CompareBytes(a.key.data(), b.key.data(), size, descending) < 0;
    });
    // Checking neighbours is enough, because both orders are transitive: if each step is right, so
    // is any pair further apart.
    for (size_t i = 1; i < entries.size(); ++i) {
      const int by_value = value_cmp(*entries[i - 1].value, *entries[i].value);
      const int by_key =
          CompareBytes(entries[i - 1].key.data(), entries[i].key.data(), size, descending);
      // Tests both directions at once: different values must not share a key, and equal values
      // must not get different ones. A failed ASSERT leaves only this helper, and the calling test
      // goes on with the next type.
      ASSERT_EQ(by_key == 0, by_value == 0) << what << " at " << i;
      if (by_value != 0) {
        ASSERT_EQ(by_value < 0, !descending)
            << what << (descending ? " descending" : "") << " at " << i;
      }
    }
  }
}

template <typename T>
int ThreeWay(const T& a, const T& b) {
  // Needs nothing but operator<, which lets it serve numbers, Currency and byte vectors alike. It
  // treats 0.0 and -0.0 as equal, so their keys must be equal as well.
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
std::vector<std::optional<T>> WithNulls(std::vector<T> values) {
  std::vector<std::optional<T>> out(values.begin(), values.end());
  // One NULL goes into the middle and another to the end, so the sort has to move them and also
  // compares NULL with NULL.
  out.insert(out.begin() + out.size() / 2, std::nullopt);
  out.push_back(std::nullopt);
  return out;
}

// Puts the edge cases in front of n random values: both ends of the range, then 0, 1 and -1 where
// the range includes them. For 1 to 3652059 only the two ends are added. Both lo and hi can be
// drawn as well.
template <typename T>
std::vector<T> RandomIntegers(std::mt19937_64& rng, int n, int64_t lo, int64_t hi) {
  std::vector<T> v = {static_cast<T>(lo), static_cast<T>(hi)};
  if (lo <= 0 && hi >= 0) v.insert(v.end(), {0, static_cast<T>(hi > 0 ? 1 : 0)});
  if (lo < 0) v.push_back(static_cast<T>(-1));
  // Draws in 64 bits for every T and narrows afterwards, which loses nothing as long as lo and hi
  // fit into T.
  std::uniform_int_distribution<int64_t> any(lo, hi);
  for (int i = 0; i < n; ++i) v.push_back(static_cast<T>(any(rng)));
  return v;
}

TEST(FieldDescriptorTest, KeysOfEveryTypeSortInValueOrder) {
  // The fixed seed gives the same values on each run of a build, so a failure can be repeated. The
  // generator is shared, so adding a draw changes the values of the types after it.
  std::mt19937_64 rng(3108);
  constexpr int kN = 1500;

  ExpectKeysSortLikeValues<int16_t>("smallint", MakeField(kFieldSmallInt),
                                    WithNulls(RandomIntegers<int16_t>(rng, kN, -32768, 32767)),
                                    Stored<int16_t>, ThreeWay<int16_t>);
  ExpectKeysSortLikeValues<int32_t>(
      "integer", MakeField(kFieldInteger),
      WithNulls(RandomIntegers<int32_t>(rng, kN, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max())),
      Stored<int32_t>, ThreeWay<int32_t>);
  ExpectKeysSortLikeValues<uint16_t>("word", MakeField(kFieldWord),
                                     WithNulls(RandomIntegers<uint16_t>(rng, kN, 0, 65535)),
                                     Stored<uint16_t>, ThreeWay<uint16_t>);
  ExpectKeysSortLikeValues<int64_t>(
      "largeint", MakeField(kFieldLargeInt),
      WithNulls(RandomIntegers<int64_t>(rng, kN, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max())),
      Stored<int64_t>, ThreeWay<int64_t>);
  ExpectKeysSortLikeValues<int16_t>("boolean", MakeField(kFieldBoolean),
                                    WithNulls(RandomIntegers<int16_t>(rng, 20, 0, 1)),
                                    Stored<int16_t>, ThreeWay<int16_t>);
  // Dates: day numbers of 0001-01-01 .. 9999-12-31.
  ExpectKeysSortLikeValues<int32_t>("date", MakeField(kFieldDate),
                                    WithNulls(RandomIntegers<int32_t>(rng, kN, 1, 3652059)),
                                    Stored<int32_t>, ThreeWay<int32_t>);
  ExpectKeysSortLikeValues<int32_t>("time", MakeField(kFieldTime),
                                    WithNulls(RandomIntegers<int32_t>(rng, kN, 0, 86399999)),
                                    Stored<int32_t>, ThreeWay<int32_t>);

  // Timestamps: day number x 86,400,000 + milliseconds of the day.
  std::vector<double> stamps;
  for (int64_t day : RandomIntegers<int64_t>(rng, kN, 1, 3652059)) {
    // The largest result is about 3.2e14, well below 2^53, so day and millisecond are held exactly
    // in a double and two different stamps cannot become equal.
    stamps.push_back(static_cast<double>(day) * 86400000.0 + static_cast<double>(rng() % 86400000));
  }
  ExpectKeysSortLikeValues<double>("timestamp", MakeField(kFieldTimestamp), WithNulls(stamps),
                                   Stored<double>, ThreeWay<double>);

  using L = std::numeric_limits<double>;
  // The pairs meet where an encoding is most likely to break: both zeros, the infinities next to
  // the largest finite values, and the smallest normal and denormal numbers around zero.
  std::vector<double> floats = {
      0.0,      -0.0,      L::infinity(),   -L::infinity(),   L::max(), -L::max(),
      L::min(), -L::min(), L::denorm_min(), -L::denorm_min(), 1e-300,   -1e300};
  for (int i = 0; i < kN; ++i) {
    // Random bits spread over all exponents, whereas a uniform draw from a range would give mostly
    // large numbers. NaN is left out because it has no place in an order based on operator<.
    const double v = std::bit_cast<double>(rng());
    if (!std::isnan(v)) floats.push_back(v);
  }
  ExpectKeysSortLikeValues<double>("float", MakeField(kFieldFloat), WithNulls(floats),
                                   Stored<double>, ThreeWay<double>);

  // BCD keys go through currency: order of the currency amount.
  std::vector<Currency> amounts = {Currency::FromRaw(0), Currency::FromRaw(1),
                                   Currency::FromRaw(-1), Currency::FromInt(-999999999),
                                   Currency::FromInt(999999999)};
  // Raw amounts count ten-thousandths, so this range reaches up to 9,999,999,999.9999.
  for (int64_t raw : RandomIntegers<int64_t>(rng, kN, -99999999999999, 99999999999999)) {
    amounts.push_back(Currency::FromRaw(raw));
  }
  // Four decimals in the field and in StoredBcd keep each digit of the amount. With fewer, amounts
  // differing in the last digits could be stored alike and share a key.
  ExpectKeysSortLikeValues<Currency>(
      "bcd", MakeField(kFieldBcd, 0, 0, 4), WithNulls(amounts),
      [](const Currency& c) { return StoredBcd(c, 4); }, ThreeWay<Currency>);

  // Strings: byte order of the text, or of its upper-cased form when the key
  // is case-insensitive (locale 0).
  std::vector<std::string> texts = {"", "a", "A", "ab", "aB", "b", "\xe9", "\xc9", "zz"};
  // Lengths from 0 to 12 include the empty text, which must sort after NULL though its segment is
  // all zeros too, and texts that fill the field completely.
  std::uniform_int_distribution<int> length(0, 12);
  // Few letters, in both cases and with accented pairs, make it likely that random texts share a
  // beginning or differ in case only.
  const std::string alphabet = "aAbBzZ09 -\xe9\xc9\xfc\xdc";
  for (int i = 0; i < kN; ++i) {
    std::string s(length(rng), ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    texts.push_back(s);
  }
  // Compares the texts as unsigned bytes, so 0xE9 comes after 'z' as it does in the key, and a
  // text comes before a longer one that starts with it.
  auto bytes_order = [](const std::string& a, const std::string& b) {
    return ThreeWay(Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end()));
  };
  const TFieldDescriptor text_field = MakeField(kFieldString, 0, 12);
  // 13 is the field's length of 12 plus the closing zero, the same as its DataSize.
  auto store_text = [](const std::string& s) { return StoredText(s, 13); };
  ExpectKeysSortLikeValues<std::string>("string", text_field, WithNulls(texts), store_text,
                                        bytes_order);
  ExpectKeysSortLikeValues<std::string>(
      "string case-insensitive", text_field, WithNulls(texts), store_text,
      [&](const std::string& a, const std::string& b) {
        // Both sides are upper-cased before comparing, so "ab" and "aB" count as equal and must
        // get the same key.
        return bytes_order(Cp1252UpperCopy(a), Cp1252UpperCopy(b));
      },
      true);
}

// --- Default, minimum and maximum texts ------------------------------------

TEST(FieldDescriptorTest, ValueTextsByType) {
  // Only text and type go into the check; subtype and declared length play no part in it.
  struct Case {
    const char* text;
    uint8_t type;
    bool valid;
  };
  // The CURRENT_ words are accepted in any mix of case but depend on the type: a date takes only
  // CURRENT_DATE, a time only CURRENT_TIME, a timestamp all three. A timestamp may also give the
  // date or the time alone. Dates must exist, so February 29 passes for 2024 and fails for 2023.
  // Integer limits are tested at the edge, 2147483647 against 2147483648. A single space is not
  // empty and fails for a BLOB.
  const Case cases[] = {
      // Empty is valid everywhere, BLOB takes nothing else.
      {"", kFieldBlob, true},
      {"", kFieldDate, true},
      {"", kFieldInteger, true},
      {"x", kFieldBlob, false},
      {" ", kFieldBlob, false},
      // Strings and byte types take any text.
      {"anything at all", kFieldString, true},
      {"CURRENT_GUID", kFieldString, true},
      {"zz", kFieldBytes, true},
      {"zz", kFieldVarBytes, true},
      // Dates, times, timestamps.
      {"CURRENT_DATE", kFieldDate, true},
      {"current_date", kFieldDate, true},
      {"2024-02-29", kFieldDate, true},
      {"2023-02-29", kFieldDate, false},
      {"CURRENT_TIME", kFieldDate, false},
      {"current_timestamp", kFieldDate, false},
      {"CURRENT_TIME", kFieldTime, true},
      {"Current_Time", kFieldTime, true},
      {"13:45", kFieldTime, true},
      {"1:45 PM", kFieldTime, true},
      {"25:00", kFieldTime, false},
      {"CURRENT_DATE", kFieldTime, false},
      {"current_timestamp", kFieldTimestamp, true},
      {"CURRENT_DATE", kFieldTimestamp, true},
      {"current_time", kFieldTimestamp, true},
      {"2024-01-31 13:45", kFieldTimestamp, true},
      {"2024-01-31", kFieldTimestamp, true},
      {"13:45:10", kFieldTimestamp, true},
      {"yesterday", kFieldTimestamp, false},
      {"CURRENT_TIMESTAMPX", kFieldTimestamp, false},
      // Booleans.
      {"TRUE", kFieldBoolean, true},
      {"false", kFieldBoolean, true},
      {"yes", kFieldBoolean, false},
      // Integers within the type's range.
      {"-32768", kFieldSmallInt, true},
      {"32768", kFieldSmallInt, false},
      {"2147483647", kFieldInteger, true},
      {"2147483648", kFieldInteger, false},
      {"12.5", kFieldInteger, false},
      {"65535", kFieldWord, true},
      {"-1", kFieldWord, false},
      {"9223372036854775807", kFieldLargeInt, true},
      {"9223372036854775808", kFieldLargeInt, false},
      // Floats and BCD in canonical form ("." as separator).
      {"1.5", kFieldFloat, true},
      {"-2", kFieldFloat, true},
      {"abc", kFieldFloat, false},
      {"123.4567", kFieldBcd, true},
      {"abc", kFieldBcd, false},
      // Types without a rule take any text.
      {"whatever", 17, true},
  };
  for (const Case& c : cases) {
    // The plus sign turns the uint8_t into an int; streamed as it is, the type would print as a
    // character and not as a number.
    EXPECT_EQ(IsValidFieldValueText(c.text, c.type), c.valid)
        << "'" << c.text << "' for type " << +c.type;
  }
}

}  // namespace
}  // namespace kt7
