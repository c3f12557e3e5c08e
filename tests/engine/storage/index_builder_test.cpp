// Indexes built bottom-up from sorted keys against the same indexes built by
// inserting key after key: generated rows (seeded) over every key kind (text
// case-insensitive and collated, integers, dates, floats, descending fields,
// compound keys, duplicates, unique keys, the four compressions), enough of
// them for several tree levels on small pages and, through the sorter's
// memory seam, several sort runs. Both tables must verify clean, and a whole
// index walk and seeks for present and absent keys must land on the same
// records in the same order. A duplicate in a unique index stops the build
// with the duplicate-key error.
#include "engine/storage/index_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::Field;

// Rows per table; KT7_INDEX_BUILDER_ROWS raises it for a longer run.
int RowCount() {
  const int rows =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_INDEX_BUILDER_ROWS", 0));
  return rows > 0 ? rows : 2500;
}

unsigned Seed() {
  return testsupport::SeedFromEnvironment("KT7_INDEX_BUILDER_SEED", 20261213u);
}

TIndexDescriptor Index(std::string_view name, std::vector<int16_t> fields, bool unique,
                       uint8_t compression, std::vector<int16_t> descending = {},
                       bool case_insensitive = false) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.Unique = unique ? 1 : 0;
  d.Compression = compression;
  d.CaseInsensitive = case_insensitive ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    d.FieldNumbers[i] = fields[i];
    if (std::find(descending.begin(), descending.end(), fields[i]) != descending.end())
      d.FieldDescending[i] = 1;
  }
  return d;
}

// Fields: 1 Code (integer, unique), 2 Name (string 14, mixed case, many
// repeats), 3 Day (date), 4 Amount (float), 5 Tag (string 6, often NULL).
std::vector<TFieldDescriptor> Fields() {
  return {Field("Code", kFieldInteger), Field("Name", kFieldString, 14), Field("Day", kFieldDate),
          Field("Amount", kFieldFloat), Field("Tag", kFieldString, 6)};
}

std::vector<TIndexDescriptor> Indexes() {
  return {
      Index("", {1}, true, kCompressNone),
      Index("ByNameCI", {2}, false, kCompressFull, {}, true),
      Index("ByDayDesc", {3}, false, kCompressDuplicates, {3}),
      Index("ByAmountName", {4, 2}, false, kCompressTrailing, {2}),
      Index("ByDayCodeUnique", {3, 1}, true, kCompressNone, {1}),
      Index("ByTagName", {5, 2}, false, kCompressNone, {}, true),
  };
}

struct Row {
  int32_t code;
  std::string name;
  int32_t day;
  double amount;
  std::string tag;  // empty: NULL
};

std::vector<Row> MakeRows(int count, std::mt19937& rng) {
  static const char* const kNames[] = {"adams", "Adams", "ADAMS",    "baker",    "Baker", "clark",
                                       "Zeta",  "zeta",  "\xC4rger", "\xE4rger", "\xD6l", "o"};
  std::vector<int32_t> codes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) codes[static_cast<size_t>(i)] = i * 7 - count;
  std::shuffle(codes.begin(), codes.end(), rng);
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row row;
    row.code = codes[static_cast<size_t>(i)];
    row.name = kNames[rng() % std::size(kNames)];
    if (rng() % 3 == 0) row.name += std::to_string(rng() % 50);
    row.day = 730000 + static_cast<int32_t>(rng() % 400);
    row.amount = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 4;
    if (rng() % 4 != 0) row.tag = std::string(1, static_cast<char>('A' + rng() % 5));
    rows.push_back(row);
  }
  return rows;
}

class IndexBuilderTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7builder");
    OpenDirectory();
  }
  void TearDown() override {
    TSortedKeyRuns::SetMemoryLimitForTest(0);
    for (TDataCursor* cursor : cursors_) TDataCursor::Free(cursor);
    StorageFolderTest::TearDown();
  }

  TDataCursor* Create(std::string_view name, LocaleID locale,
                      const std::vector<TIndexDescriptor>& indexes = Indexes()) {
    const std::vector<TFieldDescriptor> fields = Fields();
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.Locale = locale;
    params.IndexPageSize = 1024;  // small pages: several levels
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursors_.push_back(cursor);
    cursor->SetTableName(name);
    cursor->Exclusive = true;
    cursor->CreateTable(params);
    cursor->OpenInPhysicalOrder = true;
    cursor->Open();
    return cursor;
  }

  static void Append(TDataCursor* cursor, const Row& row) {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    cursor->PutField(1, record.data(), false, false, &row.code);
    cursor->PutField(2, record.data(), false, false, row.name.c_str());
    cursor->PutField(3, record.data(), false, false, &row.day);
    cursor->PutField(4, record.data(), false, false, &row.amount);
    if (!row.tag.empty()) cursor->PutField(5, record.data(), false, false, row.tag.c_str());
    cursor->AppendRecord(record.data(), false);
  }

  static TIndexNavState Nav(TDataCursor* cursor, int slot) {
    TDataTable& table = *cursor->Table();
    TIndexNavState nav;
    LoadIndexLayout(nav.layout, slot, table.IndexFile().Image(), table.DataFile().Image().Fields(),
                    table.GetLocaleID(), "t");
    ClearRange(nav, table.GetRecordCount());
    return nav;
  }

  // Index `slot` of `built` holds what the same index of `inserted` holds:
  // a whole walk both ways and seeks for present and absent keys land on
  // the same records in the same order.
  static void ExpectSameIndex(TDataCursor* inserted, TDataCursor* built, int slot, int32_t count,
                              std::mt19937& rng) {
    SCOPED_TRACE("index " + std::to_string(slot));
    TIndexNavState a = Nav(inserted, slot);
    TIndexNavState b = Nav(built, slot);
    const int k = a.layout.key_size;
    ASSERT_GT(count * (k + 10), 4 * 1024) << "too few rows for a tree of several levels";
    ASSERT_EQ(built->Tree().KeyCount(b.layout), count);

    // The whole index, both ways along the leaves.
    std::vector<std::vector<uint8_t>> keys;
    bool more_a = inserted->Tree().GoToFirst(a);
    bool more_b = built->Tree().GoToFirst(b);
    for (int32_t n = 1; n <= count; ++n) {
      ASSERT_TRUE(more_a && more_b) << "entry " << n;
      ASSERT_EQ(a.position.record, b.position.record) << "entry " << n;
      ASSERT_EQ(b.position.ordinal, n);
      ASSERT_EQ(std::memcmp(a.current_key.data(), b.current_key.data(), static_cast<size_t>(k)), 0);
      keys.emplace_back(b.current_key.begin(), b.current_key.begin() + k);
      more_a = inserted->Tree().StepForward(a);
      more_b = built->Tree().StepForward(b);
    }
    EXPECT_FALSE(more_a || more_b);
    more_b = built->Tree().GoToLast(b);
    for (int32_t n = count; n >= 1; --n) {
      ASSERT_TRUE(more_b);
      ASSERT_EQ(b.position.ordinal, n);
      more_b = built->Tree().StepBackward(b);
    }

    // Seeks for present keys, for keys cut to their first field (absent in
    // a compound or non-unique index) and for keys between two neighbours.
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> key = keys[rng() % keys.size()];
      const int cut = KeyPrefixLength(a.layout, 1, 0);
      switch (i % 3) {
        case 1:
          PadKey(a.layout, key.data(), cut, i % 2 == 0);
          break;
        case 2:
          key[static_cast<size_t>(k - 1)] ^= 0x01;
          break;
        default:
          break;
      }
      const bool found_a = inserted->Tree().Seek(a, key.data(), true);
      const bool found_b = built->Tree().Seek(b, key.data(), true);
      ASSERT_EQ(found_a, found_b) << "seek " << i;
      ASSERT_EQ(a.position.record, b.position.record) << "seek " << i;
      ASSERT_EQ(a.position.ordinal, b.position.ordinal) << "seek " << i;
      ASSERT_EQ(a.position.at_end, b.position.at_end) << "seek " << i;
    }
  }

  std::vector<TDataCursor*> cursors_;
};

class IndexBuilderLocaleTest : public IndexBuilderTest,
                               public ::testing::WithParamInterface<LocaleID> {};

TEST_P(IndexBuilderLocaleTest, BottomUpIndexesMatchIndexesBuiltKeyByKey) {
  const unsigned seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", seed));
  std::mt19937 rng(seed);
  const std::vector<Row> rows = MakeRows(RowCount(), rng);
  // A few kilobytes per sorter: each index's keys take several runs.
  TSortedKeyRuns::SetMemoryLimitForTest(4096);

  TDataCursor* inserted = Create("Inserted", GetParam());
  TDataCursor* built = Create("Built", GetParam());
  built->DeferIndexKeys(true);
  for (const Row& row : rows) {
    Append(inserted, row);
    Append(built, row);
  }
  built->BuildDeferredIndexes();

  const int32_t count = static_cast<int32_t>(rows.size());
  test::ExpectIndexesSound(built, count);
  // Verify reads the files: the one-by-one table's header goes to disk first.
  inserted->Table()->FlushBuffers(false, true, false, true, true);
  for (TDataCursor* cursor : {inserted, built}) {
    std::string log;
    cursor->SetLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
    EXPECT_TRUE(cursor->VerifyTable()) << log;
  }

  for (int slot = 0; slot <= built->GetIndexCount(); ++slot) {
    ExpectSameIndex(inserted, built, slot, count, rng);
    if (HasFailure()) return;
  }
}

// A bottom-up build fills each page, leaves and interior pages alike, until
// the next entry of its level would overflow it (what adding the entries one
// by one at the page's end decides), and no page is overfull: every
// compression, unique and duplicate keys, text keys with trailing zeros,
// several levels on small pages.
TEST_P(IndexBuilderLocaleTest, EveryBuiltPageIsFullUpToTheEntryThatWouldOverflowIt) {
  const unsigned seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", seed));
  std::mt19937 rng(seed + 3);
  const std::vector<Row> rows = MakeRows(RowCount(), rng);
  TDataCursor* built = Create("Packed", GetParam());
  built->DeferIndexKeys(true);
  for (const Row& row : rows) Append(built, row);
  built->BuildDeferredIndexes();
  test::ExpectIndexesSound(built, static_cast<int32_t>(rows.size()));

  TDataTable& table = *built->Table();
  const TIndexFileImage& image = table.IndexFile().Image();
  for (int slot = 0; slot <= built->GetIndexCount(); ++slot) {
    SCOPED_TRACE("index " + std::to_string(slot));
    const auto kind = static_cast<uint8_t>(slot);
    int levels = 0;
    for (uint32_t first = image.GetRootPage(slot); first != 0; ++levels) {
      uint32_t below = 0;
      for (uint32_t n = first; n != 0;) {
        TPage* page = nullptr;
        ASSERT_TRUE(table.GetIndexPage(built, kind, n, page));
        const TIndexPage& p = page->Page();
        if (n == first && p.IsInterior()) below = static_cast<uint32_t>(p.GetEntryPointer(1));
        EXPECT_FALSE(p.IsOverfull()) << "page " << n;
        const uint32_t next = p.GetNextPage();
        if (next != 0) {
          TPage* after = nullptr;
          ASSERT_TRUE(table.GetIndexPage(built, kind, next, after));
          EXPECT_TRUE(p.OverfullAfterInsert(after->Page().GetEntryKey(1), p.GetEntryCount()))
              << "level " << levels << ", page " << n << " (" << p.GetEntryCount()
              << " entries) had room for the first entry of page " << next;
          table.ReleaseIndexPage(after);
        }
        table.ReleaseIndexPage(page);
        n = next;
      }
      first = below;
    }
    EXPECT_GE(levels, 2);
  }
}

// ADD INDEX fills the new index from its sorted keys, the primary index as
// the secondary ones, and dropping the primary index rebuilds the RecordID
// index the same way: each must hold what inserting key after key makes.
TEST_P(IndexBuilderLocaleTest, AddedIndexesMatchIndexesBuiltKeyByKey) {
  const unsigned seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", seed));
  std::mt19937 rng(seed + 1);
  const std::vector<Row> rows = MakeRows(RowCount(), rng);
  TSortedKeyRuns::SetMemoryLimitForTest(4096);
  const int32_t count = static_cast<int32_t>(rows.size());

  TDataCursor* inserted = Create("Inserted", GetParam());
  TDataCursor* added = Create("Added", GetParam(), {});
  TDataCursor* plain = Create("Plain", GetParam(), {});
  TDataCursor* dropped = Create("Dropped", GetParam());
  for (const Row& row : rows) {
    for (TDataCursor* cursor : {inserted, added, plain, dropped}) Append(cursor, row);
  }
  const std::vector<TIndexDescriptor> indexes = Indexes();
  added->AddPrimaryIndex(indexes[0], false);
  for (size_t i = 1; i < indexes.size(); ++i) added->AddSecondaryIndex(indexes[i], false);
  dropped->DeleteIndex("");
  EXPECT_EQ(dropped->GetRecordCount(), count);

  ASSERT_EQ(added->GetIndexCount(), inserted->GetIndexCount());
  for (TDataCursor* cursor : {inserted, plain}) {
    cursor->Table()->FlushBuffers(false, true, false, true, true);
  }
  for (TDataCursor* cursor : {added, dropped}) {
    std::string log;
    cursor->SetLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
    EXPECT_TRUE(cursor->VerifyTable()) << log;
  }
  for (int slot = 0; slot <= added->GetIndexCount(); ++slot) {
    ExpectSameIndex(inserted, added, slot, count, rng);
    if (HasFailure()) return;
  }
  ExpectSameIndex(plain, dropped, 0, count, rng);
}

// ALTER over changed index definitions rebuilds them from sorted keys, the
// primary index (RecordID before) and the unique ByDayCodeUnique deciding
// together which records keep their keys: each index must hold what
// inserting key after key makes.
TEST_P(IndexBuilderLocaleTest, AlteredIndexesMatchIndexesBuiltKeyByKey) {
  const unsigned seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", seed));
  std::mt19937 rng(seed + 2);
  const std::vector<Row> rows = MakeRows(RowCount(), rng);
  TSortedKeyRuns::SetMemoryLimitForTest(4096);
  const int32_t count = static_cast<int32_t>(rows.size());

  TDataCursor* inserted = Create("Inserted", GetParam());
  TDataCursor* altered = Create("Altered", GetParam(), {});
  for (const Row& row : rows) {
    for (TDataCursor* cursor : {inserted, altered}) Append(cursor, row);
  }
  const auto defined = altered->FieldDescriptors();
  const std::vector<TFieldDescriptor> fields(defined.begin(), defined.end());
  altered->Close();
  const std::vector<TIndexDescriptor> indexes = Indexes();
  TAlterTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  params.Locale = GetParam();
  params.IndexPageSize = 1024;
  params.NoBackup = true;
  altered->AlterTable(params);
  altered->OpenInPhysicalOrder = true;
  altered->Open();
  ASSERT_EQ(altered->GetIndexCount(), inserted->GetIndexCount());
  EXPECT_EQ(altered->GetRecordCount(), count);

  inserted->Table()->FlushBuffers(false, true, false, true, true);
  std::string log;
  altered->SetLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
  EXPECT_TRUE(altered->VerifyTable()) << log;
  for (int slot = 0; slot <= altered->GetIndexCount(); ++slot) {
    ExpectSameIndex(inserted, altered, slot, count, rng);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, IndexBuilderLocaleTest,
                         ::testing::Values(kAnsiLocale, kGermanLocale),
                         [](const ::testing::TestParamInfo<LocaleID>& info) {
                           return info.param == kAnsiLocale ? std::string("Bytes")
                                                            : std::string("German");
                         });

TEST_F(IndexBuilderTest, TheSorterMergesItsRunsInTheTreeOrder) {
  TDataCursor* cursor = Create("Runs", kGermanLocale);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", Seed()));
  std::mt19937 rng(Seed());
  for (const Row& row : MakeRows(1500, rng)) Append(cursor, row);
  TIndexNavState nav = Nav(cursor, 3);  // floats ascending, names descending
  const TIndexLayout& l = nav.layout;
  const size_t k = static_cast<size_t>(l.key_size);
  for (const size_t limit : {size_t{0}, size_t{2048}}) {
    SCOPED_TRACE("memory limit " + std::to_string(limit));
    TSortedKeyRuns::SetMemoryLimitForTest(limit);
    TSortedKeyRuns keys(l);
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> model;
    bool more = cursor->Tree().GoToLast(nav);
    for (; more; more = cursor->Tree().StepBackward(nav)) {
      keys.Add(nav.current_key.data(), nav.position.record);
      model.emplace_back(std::vector<uint8_t>(nav.current_key.begin(), nav.current_key.begin() + k),
                         nav.position.record);
    }
    keys.Finish();
    if (limit != 0) {
      EXPECT_GT(keys.RunCount(), 5);
    }
    EXPECT_EQ(keys.Count(), static_cast<int64_t>(model.size()));
    const uint8_t* key = nullptr;
    int32_t record = 0;
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      ASSERT_TRUE(keys.Next(key, record));
      ASSERT_EQ(record, it->second);
      ASSERT_EQ(std::memcmp(key, it->first.data(), k), 0);
    }
    EXPECT_FALSE(keys.Next(key, record));
  }
}

// Keys compared as bytes sort by their leading bytes first and skip the
// sort when they come in order; the order must stay memcmp's, ties by record.
TEST(SortedKeyRunsTest, ByteKeysComeOutInByteOrderWhateverOrderTheyCameIn) {
  std::mt19937 rng(Seed());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", Seed()));
  enum Arrival { kRandom, kAscending, kDescending, kAscendingThenOneOut };
  for (const int size : {1, 5, 8, 9, 20}) {
    for (const int alphabet : {2, 256}) {  // few letters: long shared leads
      for (const Arrival arrival : {kRandom, kAscending, kDescending, kAscendingThenOneOut}) {
        for (const size_t limit : {size_t{0}, size_t{4096}}) {
          SCOPED_TRACE("key size " + std::to_string(size) + ", alphabet " +
                       std::to_string(alphabet) + ", arrival " + std::to_string(arrival) +
                       ", limit " + std::to_string(limit));
          TSortedKeyRuns::SetMemoryLimitForTest(limit);
          TIndexLayout layout;
          layout.number = 0;
          layout.key_size = size;
          layout.fields_size = size;
          layout.plain = true;
          using Entry = std::pair<std::vector<uint8_t>, int32_t>;
          std::vector<Entry> entries(700);
          for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].first.resize(static_cast<size_t>(size));
            for (uint8_t& b : entries[i].first) b = static_cast<uint8_t>(rng() % alphabet);
            entries[i].second = static_cast<int32_t>(rng() % 50);
          }
          std::vector<Entry> model = entries;
          std::sort(model.begin(), model.end());
          if (arrival == kAscending) entries = model;
          if (arrival == kDescending) entries.assign(model.rbegin(), model.rend());
          if (arrival == kAscendingThenOneOut) {
            entries = model;
            std::swap(entries[entries.size() / 2], entries.back());
          }
          TSortedKeyRuns keys(layout);
          for (const Entry& e : entries) keys.Add(e.first.data(), e.second);
          keys.Finish();
          const uint8_t* key = nullptr;
          int32_t record = 0;
          for (const Entry& e : model) {
            ASSERT_TRUE(keys.Next(key, record));
            ASSERT_EQ(std::vector<uint8_t>(key, key + size), e.first);
            ASSERT_EQ(record, e.second);
          }
          EXPECT_FALSE(keys.Next(key, record));
        }
      }
    }
  }
  TSortedKeyRuns::SetMemoryLimitForTest(0);
}

// Keys built in the sorter's own room come out as added ones do: a room
// taken and left uncommitted (a key build that failed) adds nothing, and
// the next key takes that room. Renumbering the sorted entries keeps their
// order, whether they came in order (no order kept) or were sorted.
TEST(SortedKeyRunsTest, KeysBuiltInTheirRoomSortAsAddedOnes) {
  const unsigned seed = Seed();
  std::mt19937 rng(seed);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", seed));
  const int count = std::max(RowCount() / 4, 50);
  struct Case {
    const char* name;
    bool ascending;  // the entries arrive in order
    size_t limit;    // 0: the default; small: several runs
  };
  const Case cases[] = {{"random, in memory", false, 0},
                        {"ascending, in memory", true, 0},
                        {"random, in runs", false, 1024},
                        {"ascending, in runs", true, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSortedKeyRuns::SetMemoryLimitForTest(c.limit);
    TIndexLayout layout;
    layout.number = 0;
    layout.key_size = 6;
    layout.fields_size = 6;
    layout.plain = true;
    using Entry = std::pair<std::vector<uint8_t>, int32_t>;
    std::vector<Entry> entries(static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i].first.resize(6);
      for (uint8_t& b : entries[i].first) b = static_cast<uint8_t>(rng() % 3);
      entries[i].second = static_cast<int32_t>(i + 1);
    }
    std::vector<Entry> model = entries;
    std::sort(model.begin(), model.end());
    if (c.ascending) entries = model;

    TSortedKeyRuns built(layout);
    for (const Entry& e : entries) {
      if (rng() % 4 == 0) std::memset(built.KeyRoom(), 0xFF, 6);  // left uncommitted
      std::memcpy(built.KeyRoom(), e.first.data(), 6);
      built.CommitKey(e.second);
    }
    EXPECT_EQ(built.Count(), count);
    built.Finish();
    EXPECT_EQ(built.RunCount() != 0, c.limit != 0);
    const uint8_t* key = nullptr;
    int32_t record = 0;
    for (const Entry& e : model) {
      ASSERT_TRUE(built.Next(key, record));
      ASSERT_EQ(std::vector<uint8_t>(key, key + 6), e.first);
      ASSERT_EQ(record, e.second);
    }
    EXPECT_FALSE(built.Next(key, record));

    std::vector<int32_t> renumbered(model.size());
    for (size_t i = 0; i < renumbered.size(); ++i) renumbered[i] = static_cast<int32_t>(1000 + i);
    ASSERT_EQ(built.RestartWithRecords(renumbered), c.limit == 0);
    if (c.limit != 0) continue;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_TRUE(built.Next(key, record));
      ASSERT_EQ(std::vector<uint8_t>(key, key + 6), model[i].first);
      ASSERT_EQ(record, renumbered[i]);
    }
    EXPECT_FALSE(built.Next(key, record));
  }
  TSortedKeyRuns::SetMemoryLimitForTest(0);
}

TEST_F(IndexBuilderTest, ADuplicateInADeferredUniqueIndexStopsTheBuild) {
  TDataCursor* cursor = Create("Dup", kAnsiLocale);
  cursor->DeferIndexKeys(true);
  Append(cursor, Row{5, "a", 730000, 1, ""});
  Append(cursor, Row{6, "b", 730001, 1, ""});
  Append(cursor, Row{5, "c", 730002, 1, ""});  // a second Code 5
  std::string index;
  try {
    cursor->BuildDeferredIndexes();
    ADD_FAILURE() << "no error";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_KEYVIOL);
  }
  // Without deferred unique keys the append refuses it at once.
  TDataCursor* other = Create("Dup2", kAnsiLocale);
  other->DeferIndexKeys(false);
  Append(other, Row{5, "a", 730000, 1, ""});
  EXPECT_EQ(CodeOf([&] { Append(other, Row{5, "c", 730002, 1, ""}); }), MOVARI_KEYVIOL);
  other->BuildDeferredIndexes();
  test::ExpectIndexesSound(other, 1);
}

// Keys that arrive in order skip the sort, and the comparison that proves
// the order also finds equal neighbours: a unique index fed in order must
// still refuse two equal keys (an equal Code, or Names equal but for their
// case in the case-insensitive index) and build whole without them.
TEST_F(IndexBuilderTest, KeysThatArriveInOrderStillRefuseDuplicates) {
  const unsigned seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_BUILDER_SEED", seed));
  std::mt19937 rng(seed);
  enum Duplicate { kNone, kCode, kNameCase };
  for (int round = 0; round < 24; ++round) {
    const auto duplicate = static_cast<Duplicate>(round % 3);
    const int count = 2 + static_cast<int>(rng() % 400);
    const int at = static_cast<int>(rng() % static_cast<unsigned>(count - 1));
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(count) +
                 " rows, duplicate " + std::to_string(duplicate) + " after row " +
                 std::to_string(at));
    TDataCursor* cursor = Create(
        "InOrder" + std::to_string(round), kAnsiLocale,
        {Index("", {1}, true, kCompressNone), Index("ByName", {2}, true, kCompressNone, {}, true)});
    cursor->DeferIndexKeys(true);
    int32_t code = -static_cast<int32_t>(rng() % 1000);
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%05d", i);
      Row row{code, name, 730000, 1, ""};
      if (i == at + 1 && duplicate == kNameCase) {
        std::snprintf(name, sizeof name, "N%05d", i - 1);
        row.name = name;
      }
      if (!(i == at && duplicate == kCode)) code += 1 + static_cast<int32_t>(rng() % 3);
      Append(cursor, row);
    }
    if (duplicate == kNone) {
      cursor->BuildDeferredIndexes();
      test::ExpectIndexesSound(cursor, count);
      continue;
    }
    EXPECT_EQ(CodeOf([&] { cursor->BuildDeferredIndexes(); }), MOVARI_KEYVIOL);
  }
}

// A rebuild keeps, of records that share a unique key, the first one that
// stays: a record dropped for one index takes no key of another index with
// it, so a later record sharing only that key stays.
TEST_F(IndexBuilderTest, ARepairRebuildDropsDuplicatesInRecordOrderAcrossUniqueIndexes) {
  TDataCursor* cursor = Create(
      "Twice", kAnsiLocale,
      {Index("", {1}, true, kCompressNone), Index("ByName", {2}, true, kCompressNone, {}, true)});
  // Keys deferred and never built: the records go in with their duplicates.
  cursor->DeferIndexKeys(true);
  Append(cursor, Row{1, "a", 730000, 1, ""});
  Append(cursor, Row{1, "b", 730000, 1, ""});  // Code of record 1: dropped
  Append(cursor, Row{2, "B", 730000, 1, ""});  // Name of record 2 only: stays
  Append(cursor, Row{3, "A", 730000, 1, ""});  // Name of record 1: dropped
  Append(cursor, Row{4, "c", 730000, 1, ""});
  std::vector<std::string> log;
  cursor->SetLogCallback([&log](std::string_view line) { log.emplace_back(line); });
  cursor->RepairTable(false, false, false, true);
  std::vector<int32_t> deleted;
  for (const std::string& line : log) {
    const size_t at = line.find("Deleted duplicate-key record RecordID ");
    if (at != std::string::npos) deleted.push_back(std::atoi(line.c_str() + at + 38));
  }
  EXPECT_EQ(deleted, (std::vector<int32_t>{2, 4}));
  test::ExpectIndexesSound(cursor, 3);
  TIndexNavState nav = Nav(cursor, 1);
  std::vector<int32_t> records;
  for (bool more = cursor->Tree().GoToFirst(nav); more; more = cursor->Tree().StepForward(nav))
    records.push_back(nav.position.record);
  EXPECT_EQ(records, (std::vector<int32_t>{1, 3, 5}));
}

// A unique index added over records that share its key keeps the first
// record of each key, as inserting record after record did; the others are
// offered to the data-lost callback in record order (with remove_duplicates
// they go unasked) and leave the table once every answer says go on. A stop
// leaves the table as it was.
TEST_F(IndexBuilderTest, AddingAUniqueIndexDropsTheLaterDuplicatesInRecordOrder) {
  const char* const names[] = {"adams", "baker", "Adams", "clark", "BAKER", "ADAMS", "dale", "b"};
  // Case-insensitive: records 3 and 6 repeat record 1, record 5 record 2.
  const std::vector<int32_t> later = {3, 5, 6};
  const TIndexDescriptor unique = Index("UName", {2}, true, kCompressNone, {}, true);
  struct Case {
    const char* name;
    bool remove_duplicates;
    int stop_at;  // the answer that says stop (1-based); 0: none
  };
  const Case cases[] = {{"asked, every answer go on", false, 0},
                        {"removed unasked", true, 0},
                        {"asked, the second answer stop", false, 2}};
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataCursor* cursor = Create("Names" + std::to_string(++table), kAnsiLocale);
    int32_t code = 100;
    for (const char* name : names) Append(cursor, Row{++code, name, 730000, 1, ""});
    std::vector<std::pair<uint8_t, std::string>> asked;
    cursor->SetDataLostCallback([&](uint8_t cause, std::string_view context, bool&, bool& proceed) {
      asked.emplace_back(cause, std::string(context));
      proceed = c.stop_at == 0 || static_cast<int>(asked.size()) < c.stop_at;
    });
    cursor->AddSecondaryIndex(unique, c.remove_duplicates);
    const size_t expected_asks = c.remove_duplicates ? 0 : c.stop_at != 0 ? 2 : later.size();
    ASSERT_EQ(asked.size(), expected_asks);
    for (const auto& [cause, context] : asked) {
      EXPECT_EQ(cause, kDataLostDuplicateKey);
      EXPECT_NE(context.find("UName"), std::string::npos) << context;
    }
    const bool stopped = c.stop_at != 0;
    EXPECT_EQ(cursor->GetIndexCount(), stopped ? 5 : 6);
    const int32_t left = static_cast<int32_t>(std::size(names) - (stopped ? 0 : later.size()));
    EXPECT_EQ(cursor->GetRecordCount(), left);
    test::ExpectIndexesSound(cursor, left);
    std::string log;
    cursor->SetLogCallback([&log](std::string_view line) { log += std::string(line) + "\n"; });
    EXPECT_TRUE(cursor->VerifyTable()) << log;
    if (stopped) continue;
    TIndexNavState nav = Nav(cursor, 6);
    std::vector<int32_t> records;
    for (bool more = cursor->Tree().GoToFirst(nav); more; more = cursor->Tree().StepForward(nav))
      records.push_back(nav.position.record);
    EXPECT_EQ(records, (std::vector<int32_t>{1, 8, 2, 4, 7}));  // adams b baker clark dale
  }
}

}  // namespace
}  // namespace kt7
