// Appends through a cursor: where the cursor stands after an append (the
// entry the insert made, with the record as a reload reads it), and the keys
// an append's duplicate check builds going into the indexes as keys built
// afresh would, down to the bytes of the files.
//
// Seeded: the seed is printed on a failure; KT7_APPEND_SEED runs one again
// and KT7_APPEND_STEPS sets the appends per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Record = std::vector<uint8_t>;
using test::CodeOf;
using test::ExpectIndexesSound;
using test::Field;
using test::Index;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_APPEND_SEED", std::random_device{}());
}

int Steps() {
  return std::max(1, static_cast<int>(testsupport::NumberFromEnvironment("KT7_APPEND_STEPS", 150)));
}

// Item: 1 ID integer, 2 Name string(12), 3 Value integer, 4 Seq autoinc.
// Indexes: primary on ID, ByName (not unique), ByValue and BySeq (unique).
std::vector<TFieldDescriptor> ItemFields() {
  return {Field("ID", kFieldInteger), Field("Name", kFieldString, 12),
          Field("Value", kFieldInteger), Field("Seq", kFieldInteger, 0, kSubTypeAutoInc)};
}

std::vector<TIndexDescriptor> ItemIndexes() {
  return {Index("", {1}, true), Index("ByName", {2}, false), Index("ByValue", {3}, true),
          Index("BySeq", {4}, true)};
}

void CreateItems(TDataDirectory* directory, const std::string& table) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(table);
  cursor->Exclusive = true;
  // The parameters see the definitions, which must outlive the creation.
  const std::vector<TFieldDescriptor> fields = ItemFields();
  const std::vector<TIndexDescriptor> indexes = ItemIndexes();
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  // Small pages: leaf and root splits within a few hundred keys.
  params.IndexPageSize = 1024;
  cursor->CreateTable(params);
  TDataCursor::Free(cursor);
}

TDataCursor* OpenItems(TDataDirectory* directory, const std::string& table, bool physical) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName(table);
  cursor->OpenInPhysicalOrder = physical;
  cursor->Open();
  return cursor;
}

struct Item {
  int32_t id;
  std::string name;
  int32_t value;
};

Record ItemRecord(TDataCursor* cursor, const Item& item) {
  Record record(static_cast<size_t>(cursor->GetRecordSize()));
  cursor->InitNewRecord(record.data());
  cursor->PutField(1, record.data(), false, false, &item.id);
  cursor->PutField(2, record.data(), false, false, item.name.c_str());
  cursor->PutField(3, record.data(), false, false, &item.value);
  return record;
}

int32_t IntField(TDataCursor* cursor, const uint8_t* record, int field) {
  bool is_null = true;
  int32_t value = 0;
  cursor->GetField(field, record, is_null, &value);
  return is_null ? -999 : value;
}

class AppendPositionTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7append");
    Tune(engine_, session_);
    OpenDirectory();
  }
};

// After every append the cursor stands where seeking the new record's key
// and reading it again puts it: the same record, place, image and bookmark.
// The cases cover the short way (an index, no range or filter) and the ones
// that go the long way, in and out of a transaction, with duplicates refused
// between appends.
TEST_F(AppendPositionTest, AnAppendStandsWhereASeekAndAReloadPutTheCursor) {
  const uint32_t seed = Seed();
  const int steps = Steps();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_APPEND_SEED", seed));
  struct Case {
    const char* name;
    const char* index;
    bool physical;
    bool transaction;
    bool range;
    const char* filter;
  };
  const Case cases[] = {
      {"primary", "", false, false, false, nullptr},
      {"primary, transaction", "", false, true, false, nullptr},
      {"by name", "ByName", false, false, false, nullptr},
      {"by name, transaction", "ByName", false, true, false, nullptr},
      {"by value", "ByValue", false, false, false, nullptr},
      {"by seq, transaction", "BySeq", false, true, false, nullptr},
      {"physical order", "", true, false, false, nullptr},
      {"range on the primary index", "", false, false, true, nullptr},
      {"filter", "ByName", false, true, false, "Value > 500"},
  };
  std::mt19937 random(seed);
  int table_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "Item" + std::to_string(++table_number);
    CreateItems(directory_.get(), table);
    TDataCursor* cursor = OpenItems(directory_.get(), table, c.physical);
    if (!c.physical) cursor->SetIndexName(c.index);
    if (c.range) {
      const Record low = ItemRecord(cursor, {100, "", 0});
      const Record high = ItemRecord(cursor, {700, "", 0});
      cursor->SetRange(false, low.data(), 1, high.data(), 1);
    }
    if (c.filter != nullptr) {
      TFilter* filter =
          cursor->AddFilter(nullptr, c.filter, false, false, true, false, nullptr, true, nullptr);
      cursor->ActivateFilter(filter);
    }
    if (c.transaction) directory_->StartTransaction(false);
    std::set<int32_t> ids, values;
    int32_t records = 0;
    for (int step = 0; step < steps; ++step) {
      const Item item{static_cast<int32_t>(random() % 1000), "n" + std::to_string(random() % 30),
                      static_cast<int32_t>(random() % 1000)};
      Record record = ItemRecord(cursor, item);
      const bool duplicate = ids.count(item.id) != 0 || values.count(item.value) != 0;
      ASSERT_EQ(CodeOf([&] { cursor->AppendRecord(record.data()); }),
                duplicate ? MOVARI_KEYVIOL : 0)
          << "step " << step;
      if (duplicate) continue;
      ids.insert(item.id);
      values.insert(item.value);
      ++records;
      const test::CursorStanding appended = test::StandingOf(cursor);
      cursor->ResyncPosition();
      const test::CursorStanding sought = test::StandingOf(cursor);
      ASSERT_EQ(appended.record, sought.record) << "step " << step;
      ASSERT_EQ(appended.logical, sought.logical) << "step " << step;
      ASSERT_EQ(appended.read, sought.read) << "step " << step;
      ASSERT_EQ(appended.image, sought.image) << "step " << step;
      ASSERT_EQ(appended.bookmark, sought.bookmark) << "step " << step;
      // Where the record is visible the cursor stands on the new record.
      if (!c.range && c.filter == nullptr) {
        ASSERT_EQ(appended.record, GetRecordNumber(record.data())) << "step " << step;
        ASSERT_EQ(IntField(cursor, appended.image.data(), 1), item.id) << "step " << step;
      }
    }
    if (c.transaction) directory_->CommitTransaction(false, true, false);
    ExpectIndexesSound(cursor, records);
    TDataCursor::Free(cursor);
  }
}

// A duplicate in any unique index is refused with nothing written, whichever
// index holds it, and the keys that went in are the ones the records give:
// every index read in order matches the model.
TEST_F(AppendPositionTest, ADuplicateInAnyUniqueIndexIsRefusedAndTheKeysThatWentInAreRight) {
  const uint32_t seed = Seed();
  const int steps = Steps() * 2;
  SCOPED_TRACE(testsupport::SeedTrace("KT7_APPEND_SEED", seed));
  std::mt19937 random(seed);
  CreateItems(directory_.get(), "Item");
  TDataCursor* cursor = OpenItems(directory_.get(), "Item", false);
  std::map<int32_t, Item> by_id;
  std::map<int32_t, int32_t> id_by_value;
  std::map<int32_t, int32_t> id_by_seq;
  int refused = 0;
  for (int step = 0; step < steps; ++step) {
    const Item item{static_cast<int32_t>(random() % 600), "n" + std::to_string(random() % 40),
                    static_cast<int32_t>(random() % 600)};
    Record record = ItemRecord(cursor, item);
    // Now and then a sequence number given, which may clash with one taken.
    const bool give_seq = random() % 5 == 0;
    const auto seq = static_cast<int32_t>(1 + random() % (by_id.size() + 5));
    if (give_seq) cursor->PutField(4, record.data(), false, false, &seq);
    const int32_t count_before = cursor->GetTableRecordCount();
    const bool duplicate = by_id.count(item.id) != 0 || id_by_value.count(item.value) != 0 ||
                           (give_seq && id_by_seq.count(seq) != 0);
    const uint16_t code = CodeOf([&] { cursor->AppendRecord(record.data()); });
    ASSERT_EQ(code, duplicate ? MOVARI_KEYVIOL : 0) << "step " << step;
    if (duplicate) {
      ++refused;
      ASSERT_EQ(cursor->GetTableRecordCount(), count_before) << "step " << step;
      continue;
    }
    by_id[item.id] = item;
    id_by_value[item.value] = item.id;
    // The number given, or the one the append assigned, as the record holds it.
    Record stored(record.size());
    ASSERT_EQ(cursor->GetCurrentRecord(stored.data(), false), 0);
    ASSERT_EQ(IntField(cursor, stored.data(), 1), item.id);
    if (give_seq) {
      ASSERT_EQ(IntField(cursor, stored.data(), 4), seq);
    }
    id_by_seq[IntField(cursor, stored.data(), 4)] = item.id;
  }
  EXPECT_GT(refused, 0);
  ExpectIndexesSound(cursor, static_cast<int32_t>(by_id.size()));
  auto read_in_order = [&](const char* index) {
    cursor->SetIndexName(index);
    std::vector<int32_t> ids;
    Record r(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(r.data()) == 0) ids.push_back(IntField(cursor, r.data(), 1));
    return ids;
  };
  std::vector<int32_t> expected;
  for (const auto& [id, item] : by_id) expected.push_back(id);
  EXPECT_EQ(read_in_order(""), expected);
  expected.clear();
  for (const auto& [value, id] : id_by_value) expected.push_back(id);
  EXPECT_EQ(read_in_order("ByValue"), expected);
  expected.clear();
  for (const auto& [seq, id] : id_by_seq) expected.push_back(id);
  EXPECT_EQ(read_in_order("BySeq"), expected);
  TDataCursor::Free(cursor);
}

// The same appends on two tables, one with the duplicate check (whose keys
// and descents the inserts take over) and one without (every key built and
// sought again by its insert): the files come out byte for byte the same,
// in and out of a transaction.
TEST_F(AppendPositionTest, KeysTakenOverFromTheDuplicateCheckLeaveTheFilesAsKeysBuiltAgain) {
  const uint32_t seed = Seed();
  const int steps = Steps() * 2;
  SCOPED_TRACE(testsupport::SeedTrace("KT7_APPEND_SEED", seed));
  // Headers carry the moment of their write.
  FixedClock clock(EncodeDate(2025, 6, 2) + EncodeTime(9, 30, 0, 0));
  struct Side {
    fs::path folder;
    TFileRegistry registry;
    std::unique_ptr<TDataDirectory> directory;
    TDataCursor* cursor = nullptr;
  };
  Side checked, unchecked;
  for (Side* side : {&checked, &unchecked}) {
    side->folder = folder_ / (side == &checked ? "checked" : "unchecked");
    fs::create_directory(side->folder);
    std::string path = side->folder.string() + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    side->directory = std::make_unique<TDataDirectory>(&session_, path, "db", &side->registry);
    CreateItems(side->directory.get(), "Item");
    side->cursor = OpenItems(side->directory.get(), "Item", false);
    side->cursor->SetIndexName("ByName");
  }
  std::mt19937 random(seed);
  std::vector<int32_t> ids(static_cast<size_t>(steps));
  std::vector<int32_t> values(static_cast<size_t>(steps));
  for (int i = 0; i < steps; ++i) ids[static_cast<size_t>(i)] = values[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), random);
  std::shuffle(values.begin(), values.end(), random);
  for (int step = 0; step < steps; ++step) {
    const bool transaction_starts = step == steps / 3;
    const bool transaction_ends = step == 2 * steps / 3;
    const Item item{ids[static_cast<size_t>(step)], "n" + std::to_string(random() % 25),
                    values[static_cast<size_t>(step)]};
    for (Side* side : {&checked, &unchecked}) {
      if (transaction_starts) side->directory->StartTransaction(false);
      if (transaction_ends) side->directory->CommitTransaction(false, true, false);
      Record record = ItemRecord(side->cursor, item);
      side->cursor->AppendRecord(record.data(), true, false, false, side == &unchecked);
    }
  }
  for (Side* side : {&checked, &unchecked}) {
    ExpectIndexesSound(side->cursor, steps);
    TDataCursor::Free(side->cursor);
    side->directory.reset();
  }
  for (const char* name : {"Item.dat", "Item.idx"}) {
    const Record a = test::ReadAll(checked.folder / name);
    const Record b = test::ReadAll(unchecked.folder / name);
    ASSERT_EQ(a.size(), b.size()) << name;
    const auto difference = std::mismatch(a.begin(), a.end(), b.begin());
    EXPECT_EQ(difference.first, a.end())
        << name << " differs at byte " << (difference.first - a.begin());
  }
}

}  // namespace
}  // namespace kt7
