// Index keys: key layouts built from records (NULLs, case, record IDs),
// comparison under descending fields, locales and lengths, padding of partial
// keys, selecting and loading an index, the checks of index definitions and
// the default page size, and finding an index for a list of fields.
#include "engine/storage/index_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

using Key = std::vector<uint8_t>;
// Indexes uses locale 0 unless told otherwise, and text then compares as bytes. Passing this
// locale switches text fields to collation order.
constexpr LocaleID kEnglishUS = 0x0409;

// Type, subtype and Size must be set before SetFieldDataSize, which has nothing but the descriptor
// to work from. The offset is that of the field's null flag; the value starts one byte later.
TFieldDescriptor MakeField(int number, const char* name, uint8_t type, int size, int offset,
                           uint8_t subtype = 0) {
  TFieldDescriptor f{};
  f.FieldNumber = static_cast<int16_t>(number);
  f.Name.Assign(name);
  f.DataType = type;
  f.SubType = subtype;
  f.Size = static_cast<uint16_t>(size);
  SetFieldDataSize(f);
  f.Offset = static_cast<uint16_t>(offset);
  return f;
}

// Account (integer), Year (smallint), SubAccount (integer), Name (string 20),
// Notes (memo).
std::vector<TFieldDescriptor> Fields() {
  // The offsets are laid out by hand: each field takes a flag byte plus its value. Account at 25
  // takes 1 + 4 bytes, so Year starts at 30; Name at 38 takes 1 + 21 (20 characters and a closing
  // zero), so Notes starts at 60. RecordOf writes to these same positions, so the two must change
  // together.
  return {
      MakeField(1, "Account", kFieldInteger, 0, 25), MakeField(2, "Year", kFieldSmallInt, 0, 30),
      MakeField(3, "SubAccount", kFieldInteger, 0, 33), MakeField(4, "Name", kFieldString, 20, 38),
      MakeField(5, "Notes", kFieldBlob, 0, 60, kSubTypeMemo)};
}
// Has to reach past Notes, which starts at 60. RecordOf leaves that part zero, so Notes is NULL in
// the test records.
constexpr size_t kRecordSize = 72;

// The tests fill this by position, so the order of the members matters. The row borrows sub: the
// integer it points to must live until the key has been built.
struct Row {
  int32_t account = 0;
  int16_t year = 0;
  const int32_t* sub = nullptr;  // null: NULL
  std::string name;
  uint32_t id = 1;
  uint8_t garbage = 0;  // written behind the null flag of a NULL SubAccount
};

// Leaves the year 0 and the name empty, so that rows in the comparison table differ in account,
// subaccount or record ID and nothing else.
Row R(int32_t account, const int32_t* sub, uint32_t id = 1) {
  Row row;
  row.account = account;
  row.sub = sub;
  row.id = id;
  return row;
}

// Writes numbers little-endian behind flag bytes of 1, as a stored record has them. The name is
// copied without a length check, so it must stay within 20 characters for the zero fill to end it.
std::vector<uint8_t> RecordOf(const Row& row) {
  std::vector<uint8_t> r(kRecordSize, 0);
  SetRecordID(r.data(), row.id);
  r[25] = 1;
  WriteLE<int32_t>(r.data() + 26, row.account);
  r[30] = 1;
  WriteLE<int16_t>(r.data() + 31, row.year);
  if (row.sub != nullptr) {
    r[33] = 1;
    WriteLE<int32_t>(r.data() + 34, *row.sub);
  } else {
    std::memset(r.data() + 34, row.garbage, 4);
  }
  // Name is flagged present even when it is empty, so an empty string is a value here and not a
  // NULL.
  r[38] = 1;
  std::memcpy(r.data() + 39, row.name.data(), row.name.size());
  return r;
}

// The descending list may be shorter than the field list; the flags left out stay 0, meaning
// ascending. KeySize also stays 0 until CheckIndexDefinitions works it out, so a descriptor from
// here is not yet ready for an index file image.
TIndexDescriptor Index(const char* name, std::vector<int16_t> numbers, bool unique,
                       std::vector<uint8_t> descending = {}, bool case_insensitive = false) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.Unique = unique ? 1 : 0;
  d.CaseInsensitive = case_insensitive ? 1 : 0;
  for (size_t i = 0; i < numbers.size(); ++i) d.FieldNumbers[i] = numbers[i];
  for (size_t i = 0; i < descending.size(); ++i) d.FieldDescending[i] = descending[i];
  d.FieldCount = static_cast<uint8_t>(numbers.size());
  return d;
}

// Returns the code of the engine error that the action throws, or 0 if it throws nothing. The
// index name is written on an engine error alone, so after a success it keeps its former value.
// Exceptions of other types pass through and fail the test.
uint16_t CodeOf(const std::function<void()>& action, std::string* index_name = nullptr) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    if (index_name != nullptr) *index_name = e.ErrorIndexName;
    return static_cast<uint16_t>(e.ErrorCode);
  }
  return 0;
}

// An index file image holding the given secondary indexes (slot 0: the
// default primary index), key sizes as the definition check stores them.
class Indexes {
 public:
  // The check has to run before the descriptors are copied into the image, because it changes the
  // array: it makes the default primary index in slot 0 and fills in key sizes. A definition that
  // it refuses throws out of this constructor.
  explicit Indexes(std::vector<TIndexDescriptor> secondary, LocaleID locale = 0)
      : fields_(Fields()), locale_(locale) {
    std::array<TIndexDescriptor, kIndexSlotCount> all{};
    for (size_t i = 0; i < secondary.size(); ++i) all[i + 1] = secondary[i];
    const int count = static_cast<int>(secondary.size());
    CheckIndexDefinitions(all, count, fields_, 4096, "Ledger");
    image_.InitNewFile(MD5DigestOfString("engine"));
    for (int slot = 0; slot <= count; ++slot) image_.SetIndexDesc(slot, all[slot]);
    // The loop above ends at the last secondary index, so the full-text slot is copied separately.
    image_.SetIndexDesc(kTextIndexSlot, all[kTextIndexSlot]);
    image_.SetIndexCount(count);
  }
  // Loads a fresh layout on each call, so a test that changes its copy does not affect later ones.
  TIndexLayout Layout(int slot) const {
    TIndexLayout l;
    LoadIndexLayout(l, slot, image_, fields_, locale_, "Ledger");
    return l;
  }
  const TIndexFileImage& Image() const { return image_; }
  const std::vector<TFieldDescriptor>& FieldList() const { return fields_; }

 private:
  std::vector<TFieldDescriptor> fields_;
  LocaleID locale_;
  TIndexFileImage image_;
};

// The record is needed only while the key is built; the key holds its own bytes, so two keys can
// be compared after their records are gone.
Key KeyOf(const TIndexLayout& l, const Row& row) {
  const std::vector<uint8_t> record = RecordOf(row);
  Key key(l.key_size);
  BuildKeyFromRecord(l, record.data(), key.data());
  return key;
}

// --- Key building -----------------------------------------------------------------------

TEST(IndexKeysTest, KeysFollowTheLayoutOfPresenceBytesValuesAndRecordID) {
  const int32_t seven = 7;
  Indexes ix({Index("ByAccount", {1}, true), Index("ByAccountDup", {1}, false),
              Index("BySub", {3}, true), Index("ByName", {4}, false, {}, true)});
  const Row row{42, 2026, &seven, "smith", 0x01020304};

  // A presence byte of 1 comes first, then the value with its high byte first and its top bit set,
  // so 42 gives 80 00 00 2A. Record ID 0x01020304 is treated the same way and gives 81 02 03 04 in
  // the keys below.
  EXPECT_EQ(KeyOf(ix.Layout(1), row), (Key{1, 0x80, 0, 0, 42}));
  // Not unique: 1 + 4 + 4 bytes, the record ID last.
  EXPECT_EQ(KeyOf(ix.Layout(2), row), (Key{1, 0x80, 0, 0, 42, 0x81, 0x02, 0x03, 0x04}));
  // The default primary index keys the record ID.
  EXPECT_EQ(KeyOf(ix.Layout(0), row), (Key{1, 0x81, 0x02, 0x03, 0x04}));
  // A NULL is zero bytes, whatever the record holds behind its null flag.
  Row null_row = row;
  null_row.sub = nullptr;
  null_row.garbage = 0x5A;
  EXPECT_EQ(KeyOf(ix.Layout(3), null_row), (Key{0, 0, 0, 0, 0}));
  // Case-insensitive text is upper-cased in the key only.
  const std::vector<uint8_t> record = RecordOf(row);
  // The key is built here without KeyOf because the record must still be at hand afterwards, to
  // show that upper-casing left it alone.
  Key key(ix.Layout(4).key_size);
  BuildKeyFromRecord(ix.Layout(4), record.data(), key.data());
  // Skips the presence byte. Reading up to the first zero works because text shorter than the
  // field is followed by zeros.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 1)), "SMITH");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 39)), "smith");
  // One presence byte, 20 characters with their closing zero, and the record ID, since this index
  // is not unique.
  EXPECT_EQ(ix.Layout(4).key_size, 1 + 21 + 4);
}

// Record IDs 1 and 2 differ, but a unique key has no record ID tail. The NULL subaccounts become
// the same zero bytes despite different garbage, so the keys match and the rows count as
// duplicates.
TEST(IndexKeysTest, RowsWithEqualFieldsAndNullSubaccountsShareOneUniqueKey) {
  Indexes ix({Index("AcctYearSub", {1, 2, 3}, true)});
  const TIndexLayout l = ix.Layout(1);
  Row a{4000, 2026, nullptr, "", 1, 0x00};
  Row b{4000, 2026, nullptr, "", 2, 0xC3};
  EXPECT_EQ(KeyOf(l, a), KeyOf(l, b));
  std::string name;
  EXPECT_EQ(CodeOf([&] { RaiseDuplicateKey(l, "Ledger"); }, &name), MOVARI_KEYVIOL);
  EXPECT_EQ(name, "AcctYearSub");
  // The primary index has no name of its own here, yet the error reports it as "Primary".
  EXPECT_EQ(CodeOf([&] { RaiseDuplicateKey(ix.Layout(0), "Ledger"); }, &name), MOVARI_KEYVIOL);
  EXPECT_EQ(name, "Primary");
}

// --- Comparison ----------------------------------------------------------------------------

TEST(IndexKeysTest, ComparisonHonoursNullsDescendingFieldsLengthsAndTheRecordIDTail) {
  const int32_t one = 1;
  const int32_t two = 2;
  // AscDesc keys are 14 bytes: SubAccount in 0 to 4, Account in 5 to 9, record ID in 10 to 13. The
  // n values 10 and 5 in the table below cut at these borders. SubDesc is unique and holds
  // SubAccount alone, which is why accounts 1 and 8 compare equal under it.
  Indexes ix({Index("AscDesc", {3, 1}, false, {0, 1}), Index("SubDesc", {3}, true, {1})});
  const TIndexLayout asc_desc = ix.Layout(1);
  const TIndexLayout sub_desc = ix.Layout(2);
  // A descending field rules out comparing the key as one run of bytes, since the sign of the
  // result has to be turned for that field.
  EXPECT_FALSE(asc_desc.plain);
  // For "second field descending" both subaccounts are 1, so accounts 9 and 3 decide: 9 comes
  // first and the result is -1. For "first field decides", 1 against 2 already gives -1 and the
  // accounts are not reached.
  struct Case {
    const char* what;
    const TIndexLayout* layout;
    Row a, b;
    int n;  // 0: the key size
    int expected;
  } cases[] = {
      {"null first ascending", &asc_desc, R(5, nullptr), R(5, &one), 0, -1},
      {"null last descending", &sub_desc, R(5, nullptr), R(5, &one), 0, 1},
      {"descending values", &sub_desc, R(5, &one), R(5, &two), 0, 1},
      {"second field descending", &asc_desc, R(9, &one), R(3, &one), 0, -1},
      {"first field decides", &asc_desc, R(9, &one), R(3, &two), 0, -1},
      {"record ID ascending", &asc_desc, R(5, &one, 9), R(5, &one, 3), 0, 1},
      {"record ID outside n", &asc_desc, R(5, &one, 9), R(5, &one, 3), 10, 0},
      {"first field only", &asc_desc, R(9, &one), R(3, &one), 5, 0},
      {"equal", &sub_desc, R(1, &two), R(8, &two), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Key a = KeyOf(*c.layout, c.a);
    const Key b = KeyOf(*c.layout, c.b);
    const int n = c.n == 0 ? c.layout->key_size : c.n;
    EXPECT_EQ(CompareKeys(*c.layout, a.data(), b.data(), n), c.expected);
    // Swapping the keys must give the exact opposite. The results are compared as -1, 0 and 1, not
    // just by sign.
    EXPECT_EQ(CompareKeys(*c.layout, b.data(), a.data(), n), -c.expected);
  }
  const Key any = KeyOf(asc_desc, Row{});
  // A null pointer as the first key yields 1 instead of being read.
  EXPECT_EQ(CompareKeys(asc_desc, nullptr, any.data(), asc_desc.key_size), 1);
}

TEST(IndexKeysTest, TextOfATableWithALocaleComparesByItsCollation) {
  Indexes bytes({Index("ByName", {4}, true)});
  Indexes english({Index("ByName", {4}, true)}, kEnglishUS);
  // These keys are built with the byte-order layout and compared again below under the English
  // one. That works because the locale affects how text is compared, not the bytes stored in these
  // keys.
  const Key a0 = KeyOf(bytes.Layout(1), Row{0, 0, nullptr, "apple"});
  const Key b0 = KeyOf(bytes.Layout(1), Row{0, 0, nullptr, "Banana"});
  EXPECT_TRUE(bytes.Layout(1).plain);
  EXPECT_EQ(CompareKeys(bytes.Layout(1), a0.data(), b0.data(), 22), 1);  // 'a' > 'B' as bytes
  const TIndexLayout l = english.Layout(1);
  EXPECT_FALSE(l.plain);
  EXPECT_EQ(CompareKeys(l, a0.data(), b0.data(), 22), -1);
  // A shorter n compares a leading part of the text.
  const Key smith = KeyOf(l, Row{0, 0, nullptr, "Smith"});
  const Key smithson = KeyOf(l, Row{0, 0, nullptr, "Smithson"});
  EXPECT_EQ(CompareKeys(l, smith.data(), smithson.data(), 22), -1);
  // Presence byte plus five characters: both keys hold "Smith" there, so they are equal. Over the
  // full 22 bytes the shorter name comes first.
  EXPECT_EQ(CompareKeys(l, smith.data(), smithson.data(), 1 + 5), 0);
}

TEST(IndexKeysTest, ThePlainComparisonAgreesWithTheFieldByFieldOne) {
  Indexes ix({Index("Mixed", {1, 2, 3}, false)});
  const TIndexLayout l = ix.Layout(1);
  // If the layout were not plain, CompareKeys could not take its short way and the loop would
  // prove nothing, so the test stops here.
  ASSERT_TRUE(l.plain);
  // The fixed seed repeats the same rows in each run. The small value ranges below produce many
  // ties, which push the comparison on to later fields and the record ID.
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const int32_t sa = static_cast<int32_t>(rng() % 5);
    const int32_t sb = static_cast<int32_t>(rng() % 5);
    // Accounts run from -3 to 3 to cover the sign, and about a quarter of the subaccounts are
    // NULL. The braces evaluate their parts from left to right, so the random draws keep a fixed
    // order.
    const Row a{static_cast<int32_t>(rng() % 7) - 3, static_cast<int16_t>(rng() % 3),
                rng() % 4 == 0 ? nullptr : &sa, "", static_cast<uint32_t>(rng() % 9)};
    const Row b{static_cast<int32_t>(rng() % 7) - 3, static_cast<int16_t>(rng() % 3),
                rng() % 4 == 0 ? nullptr : &sb, "", static_cast<uint32_t>(rng() % 9)};
    const Key ka = KeyOf(l, a);
    const Key kb = KeyOf(l, b);
    // The key has 5 + 3 + 5 + 4 = 17 bytes, so n runs from 1 to 17 and often ends inside a field,
    // where both comparisons must still agree.
    const int n = 1 + static_cast<int>(rng() % l.key_size);
    ASSERT_EQ(CompareKeys(l, ka.data(), kb.data(), n), CompareKeysSlow(l, ka.data(), kb.data(), n));
  }
}

// --- Partial keys --------------------------------------------------------------------------------

TEST(IndexKeysTest, PaddingTakesInEveryKeyThatSharesThePrefix) {
  const int32_t one = 1;
  Indexes ix({Index("AcctSubDesc", {1, 3}, false, {0, 1}), Index("ByName", {4, 1}, true)});
  const TIndexLayout l = ix.Layout(1);
  // Arguments are the number of whole fields and the length of a partial text field after them.
  // One integer field gives 1 + 4 = 5 bytes; no whole field and 3 characters give 1 + 3 = 4.
  EXPECT_EQ(KeyPrefixLength(l, 1, 0), 5);
  EXPECT_EQ(KeyPrefixLength(l, 2, 0), 10);
  EXPECT_EQ(KeyPrefixLength(ix.Layout(2), 0, 3), 4);    // a 3-byte text prefix
  EXPECT_EQ(KeyPrefixLength(ix.Layout(2), 0, 99), 22);  // cut to the field

  // Both bounds start as a complete key for account 7. PadKey keeps the first 5 bytes and
  // overwrites the rest, so the subaccount and ID used here do not matter.
  Key low = KeyOf(l, Row{7, 0, &one, "", 5});
  Key high = low;
  PadKey(l, low.data(), 5, false);
  PadKey(l, high.data(), 5, true);
  // The descending field pads low with its top bytes; the record ID 0 / FF.
  EXPECT_EQ(low, (Key{1, 0x80, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(high, (Key{1, 0x80, 0, 0, 7, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // These rows lie close to the bounds. The NULL row has the same subaccount bytes as the high
  // key, so the record ID tail decides. The row with ID 0x7FFFFFFF has the same tail as the high
  // key, FF FF FF FF, so there the descending subaccount decides.
  for (const Row& r : {Row{7, 0, nullptr, "", 1}, Row{7, 0, &one, "", 0x7FFFFFFF}}) {
    const Key k = KeyOf(l, r);
    EXPECT_LT(CompareKeys(l, low.data(), k.data(), l.key_size), 0);
    EXPECT_GT(CompareKeys(l, high.data(), k.data(), l.key_size), 0);
  }
  // An open bound: the lowest and highest keys there are.
  PadKey(l, low.data(), 0, false);
  // With no prefix the padding starts at the first presence byte. Account is ascending, so low
  // gets 00 there and high gets FF, above the 1 of a present value.
  PadKey(l, high.data(), 0, true);
  EXPECT_EQ(low[0], 0x00);
  EXPECT_EQ(high[0], 0xFF);
}

// --- Selecting indexes ------------------------------------------------------------------------------

TEST(IndexKeysTest, SelectingAnIndexLoadsItsLayoutOnlyWhenItChanges) {
  Indexes ix({Index("ByName", {4}, true), Index("ByAccount", {1}, false)});
  TIndexLayout l;
  // A new layout stands for physical order, with no index selected.
  EXPECT_TRUE(l.IsPhysicalOrder());
  EXPECT_TRUE(SelectIndex(l, 2, ix.Image(), ix.FieldList(), 0, "Ledger"));
  EXPECT_EQ(l.name, "ByAccount");
  EXPECT_EQ(l.key_size, 9);
  // The size of the fields without the record ID: 5 of the 9 key bytes.
  EXPECT_EQ(l.fields_size, 5);
  l.name = "marked";  // untouched by selecting the active index again
  EXPECT_FALSE(SelectIndex(l, 2, ix.Image(), ix.FieldList(), 0, "Ledger"));
  EXPECT_EQ(l.name, "marked");
  EXPECT_TRUE(SelectIndex(l, 0, ix.Image(), ix.FieldList(), 0, "Ledger"));
  EXPECT_EQ(l.DisplayName(), "Primary");
  // Field number -1 stands for the record ID, which is not among the table's own fields.
  EXPECT_EQ(l.fields[0].number, -1);
  EXPECT_TRUE(SelectIndex(l, kTextIndexSlot, ix.Image(), ix.FieldList(), 0, "Ledger"));
  EXPECT_EQ(l.key_size, kTextIndexKeySize);
  // Going back to physical order must clear what the former index left in the layout.
  EXPECT_TRUE(SelectIndex(l, kPhysicalOrder, ix.Image(), ix.FieldList(), 0, "Ledger"));
  EXPECT_EQ(l.key_size, 0);
  EXPECT_EQ(l.field_count, 0);

  // There are two secondary indexes, so slot 3 is past the last one.
  EXPECT_EQ(CodeOf([&] { SelectIndex(l, 3, ix.Image(), ix.FieldList(), 0, "Ledger"); }),
            MOVARI_INVALIDINDEXNAME);
  // A descriptor naming a field the table lacks is a damaged header.
  const std::vector<TFieldDescriptor> fewer(ix.FieldList().begin(), ix.FieldList().begin() + 2);
  // ByName uses field 4, while the shortened list ends at field 2. Slot 1 has not been selected
  // before, so the call has to load it and meets the missing field.
  EXPECT_EQ(CodeOf([&] { SelectIndex(l, 1, ix.Image(), fewer, 0, "Ledger"); }),
            MOVARI_HEADERCORRUPT);
}

TEST(IndexKeysTest, AnIndexIsFoundForTheFieldsThatLeadIt) {
  Indexes ix({Index("ByName", {4, 1}, false, {}, true), Index("ByNameCase", {4}, false),
              Index("ByYearAcct", {2, 1}, false)});
  // Gives the slot of the matching index, or -1 if there is none. The strict flag is off, so
  // descending flags play no part in this search.
  const auto find = [&](std::vector<int16_t> numbers, bool ci) {
    return FindIndexForFields(ix.Image(), numbers, ix.FieldList(), false, ci);
  };
  EXPECT_EQ(find({-1}, false), 0);
  EXPECT_EQ(find({4}, true), 1);
  EXPECT_EQ(find({4}, false), 2);  // text fields need the same case-insensitivity
  EXPECT_EQ(find({4, 1}, true), 1);
  EXPECT_EQ(find({2}, false), 3);
  EXPECT_EQ(find({2}, true), 3);  // no text field: case does not matter
  // Account occurs in two of the indexes, but second in both, and an index serves a list of fields
  // only from its first field on.
  EXPECT_EQ(find({1}, false), -1);
  // The order counts too: ByYearAcct holds 2, 1 and not 1, 2.
  EXPECT_EQ(find({1, 2}, false), -1);
  // Without prefixes the field counts must agree; strict compares descending flags.
  const TIndexDescriptor& by_year = ix.Image().GetIndexDesc(3);
  TIndexDescriptor wanted = Index("", {2}, false);
  EXPECT_FALSE(MatchIndexDefinition(wanted, by_year, ix.FieldList(), false, false));
  wanted = Index("", {2, 1}, false, {1, 0});
  EXPECT_TRUE(MatchIndexDefinition(wanted, by_year, ix.FieldList(), false, false));
  EXPECT_FALSE(MatchIndexDefinition(wanted, by_year, ix.FieldList(), true, false));
}

// --- Index definitions -------------------------------------------------------------------------

TEST(IndexKeysTest, IndexDefinitionsAreCheckedBeforeATableIsMade) {
  // Text fields of 498, 498 and 398 characters: 500 + 500 + 400 key bytes.
  std::vector<TFieldDescriptor> wide = {MakeField(1, "A", kFieldString, 498, 25),
                                        MakeField(2, "B", kFieldString, 498, 525),
                                        MakeField(3, "C", kFieldString, 398, 1025),
                                        MakeField(4, "Notes", kFieldBlob, 0, 1425, kSubTypeMemo),
                                        MakeField(5, "N", kFieldInteger, 0, 1434)};
  // A code of 0 means that the definitions are accepted; index_name is then not compared.
  struct Case {
    const char* what;
    std::vector<TIndexDescriptor> secondary;
    uint32_t page_size;
    uint16_t code;
    const char* index_name;
  };
  // Names are trimmed before they are compared and reported, and case is ignored: " byn " clashes
  // with "ByN" and is reported as "byn". A name of blanks alone is reported as empty.
  const std::vector<Case> cases = {
      {"1,400-byte key on 4,096-byte pages",
       {Index("Wide", {1, 2, 3}, true)},
       4096,
       MOVARI_INVALIDKEY,
       "Wide"},
      {"1,400-byte key on 8,192-byte pages", {Index("Wide", {1, 2, 3}, true)}, 8192, 0, ""},
      {"empty name", {Index("  ", {5}, true)}, 4096, MOVARI_INVALIDINDEXNAME, ""},
      {"bad first character", {Index("1st", {5}, true)}, 4096, MOVARI_INVALIDINDEXNAME, "1st"},
      {"name taken",
       {Index("ByN", {5}, true), Index(" byn ", {1}, true)},
       4096,
       MOVARI_INDEXEXISTS,
       "byn"},
      {"unknown field", {Index("X", {9}, true)}, 4096, MOVARI_INVALIDIDXDESC, "X"},
      {"a gap in the fields", {Index("X", {5, 0, 1}, true)}, 4096, MOVARI_INVALIDIDXDESC, "X"},
      {"a BLOB key field", {Index("X", {4}, true)}, 4096, MOVARI_SEARCHCOLREQD, "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The check writes into the array, so each case starts from a new one.
    std::array<TIndexDescriptor, kIndexSlotCount> all{};
    for (size_t i = 0; i < c.secondary.size(); ++i) all[i + 1] = c.secondary[i];
    std::string name;
    EXPECT_EQ(CodeOf(
                  [&] {
                    CheckIndexDefinitions(all, static_cast<int>(c.secondary.size()), wide,
                                          c.page_size, "Wide");
                  },
                  &name),
              c.code);
    if (c.code != 0) {
      EXPECT_EQ(name, c.index_name);
    }
  }

  // A primary index over the wide fields names "Primary"; 31 secondary
  // indexes are refused.
  std::array<TIndexDescriptor, kIndexSlotCount> all{};
  all[0] = Index("", {1, 2, 3}, true);
  std::string name;
  EXPECT_EQ(CodeOf([&] { CheckIndexDefinitions(all, 0, wide, 4096, "Wide"); }, &name),
            MOVARI_INVALIDKEY);
  EXPECT_EQ(name, "Primary");
  all = {};
  // The array is empty, and blank names would be an error of their own. Getting the limit error
  // shows that the count is tested before the names.
  EXPECT_EQ(CodeOf([&] { CheckIndexDefinitions(all, 31, wide, 16384, "Wide"); }),
            MOVARI_INDEXLIMIT);
  // The full-text index takes text and memo fields only.
  all = {};
  // Field 5 is an integer, which full-text search cannot take.
  all[kTextIndexSlot] = Index("", {5}, false);
  EXPECT_EQ(CodeOf([&] { CheckIndexDefinitions(all, 0, wide, 4096, "Wide"); }, &name),
            MOVARI_SEARCHCOLREQD);
  EXPECT_EQ(name, "Sys Text");

  // What the check stores.
  all = {};
  all[1] = Index("  ByN  ", {5}, false);
  all[kTextIndexSlot] = Index("", {1, 4}, false);
  // The check works in place: the lines below read back the trimmed name, the default primary
  // index and the computed sizes from the same array.
  CheckIndexDefinitions(all, 1, wide, 4096, "Wide");
  EXPECT_EQ(all[0].FieldNumbers[0], -1);  // the default primary index
  EXPECT_EQ(all[0].KeySize, 5);
  EXPECT_EQ(all[0].Unique, 1);
  EXPECT_EQ(all[1].Name.View(), "ByN");
  // Presence byte and integer make 5 bytes, and 4 more hold the record ID because ByN is not
  // unique.
  EXPECT_EQ(all[1].KeySize, 5 + 4);
  EXPECT_EQ(all[1].FieldCount, 1);
  EXPECT_EQ(all[kTextIndexSlot].Name.View(), "Sys Text");
  // The size is a fixed constant and does not depend on the fields chosen.
  EXPECT_EQ(all[kTextIndexSlot].KeySize, kTextIndexKeySize);
  EXPECT_EQ(all[kTextIndexSlot].FieldCount, 2);
  EXPECT_EQ(all[kTextIndexSlot].TextIndex, 1);
}

// The page chosen is the smallest of these that is at least 16 times the largest key: 256 * 16 =
// 4096, so a 257-byte key moves up to 8192. This is stricter than the definition check, which
// accepts a 1,400-byte key on 8,192-byte pages.
TEST(IndexKeysTest, TheDefaultPageSizeFollowsTheLargestKey) {
  // Text of n characters makes a key of 1 + n + 1 bytes, plus 4 if the index is not unique. The
  // sizes come in pairs on either side of a limit.
  struct Case {
    int text_size;
    bool unique;
    uint32_t page_size;
  } cases[] = {
      {254, true, 4096},   // key 256
      {255, true, 8192},   // key 257
      {250, false, 4096},  // key 252 + 4
      {251, false, 8192},  // key 253 + 4
      {510, true, 8192},   // key 512
      {511, true, 16384},  // key 513
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_size);
    const std::vector<TFieldDescriptor> fields = {MakeField(1, "T", kFieldString, c.text_size, 25)};
    std::array<TIndexDescriptor, kIndexSlotCount> all{};
    all[1] = Index("ByT", {1}, c.unique);
    EXPECT_EQ(DefaultIndexPageSize(fields, all, 1), c.page_size);
    EXPECT_EQ(all[0].KeySize, 5);  // the primary index was made the default on the way
  }
}

}  // namespace
}  // namespace kt7
