// Index keys built through the layout's per-field encodings against keys
// built the general way (a zeroed key, then per field its presence byte and
// EncodeFieldKey, then the record ID of an index that is not unique), over
// generated tables, indexes and records: every field type, the built-in
// fields, NULLs with garbage behind them, texts of every length up to a
// damaged one without its terminator, descending and case-insensitive
// fields, and locales with their own case tables. The builder writes every
// key byte without zeroing first, so the key buffer is filled with a marker
// before each build and checked beyond the key for stray writes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/support/key_encoders.h"
#include "engine/support/md5.h"
#include "engine/support/number_helpers.h"
#include "test_seed.h"

namespace kt7 {
namespace {

constexpr uint32_t kDefaultSeed = 20'261'214;
constexpr uint8_t kMarker = 0xA5;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_KEY_PLAN_SEED", kDefaultSeed);
}

struct FieldSpec {
  uint8_t type;
  int size;
  uint8_t subtype;
  int data_size;  // 0: as the type gives it; else a stored size the type's encoder does not fill
};

// One field of every kind an index may hold; texts at their shortest and
// longest, and an integer whose stored size is wider than its encoding.
const FieldSpec kSpecs[] = {
    {kFieldString, 1, 0, 0},
    {kFieldString, 12, 0, 0},
    {kFieldString, 513, 0, 0},
    {kFieldString, 10, kSubTypeFixedChar, 0},
    {kFieldString, 38, kSubTypeGuid, 0},
    {kFieldString, 20, kSubTypeWideChar, 0},
    {kFieldDate, 0, 0, 0},
    {kFieldBoolean, 0, 0, 0},
    {kFieldSmallInt, 0, 0, 0},
    {kFieldInteger, 0, 0, 0},
    {kFieldInteger, 0, kSubTypeAutoInc, 0},
    {kFieldFloat, 0, 0, 0},
    {kFieldFloat, 0, kSubTypeMoney, 0},
    {kFieldBcd, 4, 0, 0},
    {kFieldBytes, 16, 0, 0},
    {kFieldTime, 0, 0, 0},
    {kFieldTimestamp, 0, 0, 0},
    {kFieldWord, 0, 0, 0},
    {kFieldVarBytes, 12, 0, 0},
    {kFieldLargeInt, 0, 0, 0},
    {kFieldInteger, 0, 0, 6},
};
constexpr int kSpecCount = static_cast<int>(std::size(kSpecs));

// The table's fields in record order, after the record's own bytes.
std::vector<TFieldDescriptor> MakeFields() {
  std::vector<TFieldDescriptor> fields;
  int offset = 30;
  for (int i = 0; i < kSpecCount; ++i) {
    const FieldSpec& spec = kSpecs[i];
    TFieldDescriptor f{};
    f.FieldNumber = static_cast<int16_t>(i + 1);
    f.Name.Assign("F" + std::to_string(i + 1));
    f.DataType = spec.type;
    f.SubType = spec.subtype;
    f.Size = static_cast<uint16_t>(spec.size);
    f.Scale = spec.type == kFieldBcd ? 2 : 0;
    SetFieldDataSize(f);
    if (spec.data_size != 0) f.DataSize = static_cast<uint16_t>(spec.data_size);
    f.Offset = static_cast<uint16_t>(offset);
    offset += 1 + f.DataSize;
    fields.push_back(f);
  }
  return fields;
}

int RecordSizeOf(const std::vector<TFieldDescriptor>& fields) {
  const TFieldDescriptor& last = fields.back();
  return last.Offset + 1 + last.DataSize;
}

// A text value: printable and high CP1252 characters (letters whose case
// maps differ by locale among them), any length up to the field's, sometimes
// filling the whole value without a terminator.
void FillText(std::mt19937& rng, uint8_t* value, int data_size, bool wide) {
  static const char kChars[] =
      "aAzZiIyY09 _-`{@[\x7f\x01\xe0\xc0\xff\x9f\xfe\xde\xe7\xc7\xb5\x8a\x9a";
  // The first 19 are ASCII: runs of them go through the word-wide path.
  const size_t ascii_only = rng() % 2 == 0 ? 19 : sizeof kChars - 1;
  const int room = data_size;
  const int mode = static_cast<int>(rng() % 6);
  int length = mode == 0 ? 0 : mode == 1 ? room : static_cast<int>(rng() % (room + 1));
  if (wide) length &= ~1;
  for (int i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(kChars[rng() % ascii_only]);
  // Bytes after a terminator are what an earlier, longer value left.
  if (length < room) {
    value[length] = 0;
    if (wide && length + 1 < room) value[length + 1] = 0;
    for (int i = length + 2; i < room; ++i) value[i] = static_cast<uint8_t>(rng());
  }
}

void FillValue(std::mt19937& rng, const TFieldDescriptor& f, uint8_t* value) {
  switch (f.DataType) {
    case kFieldString:
      FillText(rng, value, f.DataSize, f.SubType == kSubTypeWideChar);
      return;
    case kFieldFloat:
    case kFieldTimestamp: {
      static const double kSpecial[] = {0.0,
                                        -0.0,
                                        1.0,
                                        -1.0,
                                        1e300,
                                        -1e-300,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};
      double v = 0;
      if (rng() % 3 == 0) {
        v = kSpecial[rng() % std::size(kSpecial)];
      } else {
        v = static_cast<double>(static_cast<int32_t>(rng())) / 97.0;
      }
      std::memcpy(value, &v, sizeof v);
      return;
    }
    case kFieldBcd: {
      TBcd bcd{};
      if (rng() % 4 == 0) {
        // Malformed bytes read as zero, on both sides.
        for (size_t i = 0; i < sizeof bcd; ++i) reinterpret_cast<uint8_t*>(&bcd)[i] = rng();
      } else {
        CurrencyToBCDValue(
            f.Scale, bcd,
            Currency::FromRaw(static_cast<int64_t>(static_cast<int32_t>(rng())) * 100));
      }
      std::memcpy(value, &bcd, sizeof bcd);
      return;
    }
    default:
      for (int i = 0; i < f.DataSize; ++i) value[i] = static_cast<uint8_t>(rng());
      // Small values often, so that neighbours and signs cross.
      if (rng() % 2 == 0 && f.DataSize >= 2) {
        std::memset(value + 1, rng() % 2 == 0 ? 0 : 0xFF, static_cast<size_t>(f.DataSize - 1));
      }
      return;
  }
}

std::vector<uint8_t> MakeRecord(std::mt19937& rng, const std::vector<TFieldDescriptor>& fields,
                                int size) {
  std::vector<uint8_t> record(static_cast<size_t>(size));
  for (uint8_t& b : record) b = static_cast<uint8_t>(rng());
  SetRecordID(record.data(), static_cast<uint32_t>(rng() % 4 == 0 ? rng() : rng() % 50));
  for (const TFieldDescriptor& f : fields) {
    uint8_t* slot = record.data() + f.Offset;
    // A NULL keeps whatever bytes lie behind its flag.
    if (rng() % 5 == 0) {
      slot[0] = 0;
      continue;
    }
    slot[0] = static_cast<uint8_t>(1 + rng() % 3);
    FillValue(rng, f, slot + 1);
  }
  return record;
}

// Whether the locale upper-cases ASCII as plain ASCII does, so that its
// case-insensitive texts take the word-wide path.
bool MapsAsciiPlainly(LocaleID locale) {
  for (int c = 0; c < 0x80; ++c) {
    const int plain = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    if (static_cast<uint8_t>(UpperCaseCharLocale(locale, static_cast<char>(c))) != plain)
      return false;
  }
  return true;
}

// The general way: zeros, then per field its presence byte and
// EncodeFieldKey, then the record ID when the index is not unique.
std::vector<uint8_t> GeneralKey(const TIndexLayout& l, const uint8_t* record) {
  std::vector<uint8_t> key(static_cast<size_t>(l.key_size), 0);
  for (int i = 0; i < l.field_count; ++i) {
    const TKeyField& f = l.fields[i];
    uint8_t* out = key.data() + f.key_offset;
    if (f.built_in) {
      out[0] = 1;
      EncodeFieldKey(*f.desc, record + f.record_offset, out + 1, l.locale, l.case_insensitive);
      continue;
    }
    const bool present = record[f.record_offset] != 0;
    out[0] = present ? 1 : 0;
    EncodeFieldKey(*f.desc, present ? record + f.record_offset + 1 : nullptr, out + 1, l.locale,
                   l.case_insensitive);
  }
  if (!l.unique) EncodeIntegerKey(static_cast<int32_t>(GetRecordID(record)), &key[l.fields_size]);
  return key;
}

// A generated index over 1..4 fields (sometimes a built-in one), of any
// uniqueness, descending flags and case-insensitivity.
TIndexDescriptor MakeIndex(std::mt19937& rng, int number) {
  TIndexDescriptor d{};
  d.Name.Assign("I" + std::to_string(number));
  d.Unique = rng() % 2;
  d.CaseInsensitive = rng() % 2;
  d.Descending = rng() % 4 == 0;
  const int count = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < count; ++i) {
    const int pick = static_cast<int>(rng() % (kSpecCount + 2));
    d.FieldNumbers[i] = static_cast<int16_t>(pick < kSpecCount ? pick + 1 : kSpecCount - pick - 1);
    d.FieldDescending[i] = rng() % 3 == 0;
  }
  d.FieldCount = static_cast<uint8_t>(count);
  return d;
}

TEST(IndexKeyPlanTest, KeysBuiltByTheLayoutMatchTheGeneralBuilder) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_KEY_PLAN_SEED", seed));
  std::mt19937 rng(seed);
  const std::vector<TFieldDescriptor> fields = MakeFields();
  const int record_size = RecordSizeOf(fields);
  // Bytes, a collating locale, and one whose case table differs for 'i'.
  const LocaleID locales[] = {0, 0x0409, 0x041F};
  constexpr int kGuard = 16;
  int keys = 0;
  int upper_layouts = 0;
  int ascii_layouts = 0;
  int zeroed_layouts = 0;
  for (int round = 0; round < 120; ++round) {
    const LocaleID locale = locales[round % std::size(locales)];
    std::array<TIndexDescriptor, kIndexSlotCount> all{};
    const int secondary = 1 + static_cast<int>(rng() % 6);
    for (int slot = 1; slot <= secondary; ++slot)
      all[static_cast<size_t>(slot)] = MakeIndex(rng, slot);
    CheckIndexDefinitions(all, secondary, fields, 16384, "Plan");
    TIndexFileImage image;
    image.InitNewFile(MD5DigestOfString("plan"));
    for (int slot = 0; slot <= secondary; ++slot)
      image.SetIndexDesc(slot, all[static_cast<size_t>(slot)]);
    image.SetIndexCount(secondary);
    for (int slot = 0; slot <= secondary; ++slot) {
      TIndexLayout layout;
      LoadIndexLayout(layout, slot, image, fields, locale, "Plan");
      if (layout.upper_case != nullptr) ++upper_layouts;
      if (layout.upper_case != nullptr && MapsAsciiPlainly(locale)) ++ascii_layouts;
      if (layout.zero_first) ++zeroed_layouts;
      std::vector<uint8_t> built(static_cast<size_t>(layout.key_size + kGuard));
      for (int i = 0; i < 40; ++i) {
        const std::vector<uint8_t> record = MakeRecord(rng, fields, record_size);
        const std::vector<uint8_t> expected = GeneralKey(layout, record.data());
        std::fill(built.begin(), built.end(), kMarker);
        BuildKeyFromRecord(layout, record.data(), built.data());
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), built.begin()))
            << "round " << round << ", slot " << slot << ", record " << i;
        for (int g = 0; g < kGuard; ++g)
          ASSERT_EQ(built[static_cast<size_t>(layout.key_size + g)], kMarker)
              << "written past the key: round " << round << ", slot " << slot;
        ++keys;
      }
    }
  }
  // The generator reached the paths it is for.
  EXPECT_GT(upper_layouts, 20);
  EXPECT_GT(ascii_layouts, 10);
  EXPECT_GT(zeroed_layouts, 2);
  EXPECT_GT(keys, 10'000);
}

}  // namespace
}  // namespace kt7
