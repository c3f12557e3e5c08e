// Filters that test record bytes during a scan read each record where it
// lies (the cache's unit, the scan area) instead of a copy. These tests hold
// a table larger than its small cache against a model through the changes
// that could leave such bytes stale or unreadable: another process changing
// and deleting records between two scans, the cursor's own changes and
// appends inside a transaction (units only the cache holds, some past the
// file's end), and an encrypted table, whose images on disk are enciphered.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;
using test::Field;

enum : int { kID = 1, kQty = 2, kPrice = 3 };

struct Row {
  int32_t qty = 0;
  double price = 0;
  bool live = true;
};

// Rows by record number (index 0 unused).
using Model = std::vector<Row>;

int RowCount() {
  const int rows =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_SCAN_IN_PLACE_ROWS", 0));
  return rows > 0 ? rows : 700;
}

struct TableKind {
  const char* name;
  bool encrypted;
};

class ScanInPlaceTest : public test::StorageFolderTest,
                        public ::testing::WithParamInterface<TableKind> {
 protected:
  void SetUp() override {
    MakeFolder("kt7scan");
    // A cache of a few dozen records: a scan reads most of the table around it.
    engine_.MaxTableDataBufferCount = 24;
    session_.AddPassword("secret");
    OpenDirectory();
    seed_ = testsupport::SeedFromEnvironment("KT7_SCAN_IN_PLACE_SEED", std::random_device{}());
    std::printf("%s\n", testsupport::SeedTrace("KT7_SCAN_IN_PLACE_SEED", seed_).c_str());
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  void CreateTable() {
    TDataCursor* creator = TDataCursor::Create(directory_.get());
    creator->SetTableName("T");
    creator->Exclusive = true;
    TIndexDescriptor primary{};
    primary.FieldNumbers[0] = kID;
    primary.Unique = 1;
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger), Field("Qty", kFieldInteger), Field("Price", kFieldFloat)};
    const std::vector<TIndexDescriptor> indexes = {primary};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.Encrypted = GetParam().encrypted;
    if (params.Encrypted) params.Password = "secret";
    creator->CreateTable(params);
    TDataCursor::Free(creator);
  }

  static TDataCursor* Open(TDataDirectory* directory) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName("T");
    cursor->Open();
    return cursor;
  }

  static void Fill(TDataCursor* c, Record& r, int32_t id, const Row& row) {
    c->PutField(kID, r.data(), false, false, &id);
    c->PutField(kQty, r.data(), false, false, &row.qty);
    c->PutField(kPrice, r.data(), false, false, &row.price);
  }

  Row RandomRow(std::mt19937& random) {
    return Row{static_cast<int32_t>(random() % 1000), static_cast<double>(random() % 10000) / 8};
  }

  void Append(TDataCursor* c, const Row& row) {
    Record r(static_cast<size_t>(c->GetRecordSize()));
    model_.push_back(row);
    Fill(c, r, static_cast<int32_t>(model_.size() - 1), row);
    c->AppendRecord(r.data());
  }

  // (ID, position in the primary order) of each live record among the IDs,
  // from the last ID down: changed in that order, a delete moves none of the
  // positions still to come.
  static std::vector<std::pair<int32_t, int32_t>> Positions(const Model& model,
                                                            const std::vector<int32_t>& ids) {
    std::vector<int32_t> position(model.size(), 0);
    for (size_t id = 1, live = 0; id < model.size(); ++id) {
      if (model[id].live) position[id] = static_cast<int32_t>(++live);
    }
    std::vector<std::pair<int32_t, int32_t>> found;
    for (int32_t id : ids) {
      if (position[static_cast<size_t>(id)] > 0)
        found.emplace_back(id, position[static_cast<size_t>(id)]);
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }

  // Changes (or deletes) the record at the position, which holds the ID.
  static void Modify(TDataCursor* c, int32_t position, int32_t id, const Row& row) {
    ASSERT_TRUE(c->SetToRecordNumber(position));
    Record r(static_cast<size_t>(c->GetRecordSize()));
    ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
    ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
    bool is_null = false;
    int32_t held = 0;
    c->GetField(kID, r.data(), is_null, &held);
    ASSERT_EQ(held, id);
    if (!row.live) {
      c->DeleteRecord(r.data());
    } else {
      Fill(c, r, id, row);
      c->ModifyRecord(r.data());
    }
  }

  // The IDs the filter shows, sorted, against the model's, for conditions
  // the record program tests on the bytes and one the evaluator takes.
  void ExpectFiltersMatch(const char* when) {
    SCOPED_TRACE(when);
    struct Condition {
      std::string text;
      std::function<bool(const Row&)> passes;
    };
    const int32_t limit = static_cast<int32_t>(seed_ % 900) + 50;
    const std::vector<Condition> conditions = {
        {"Qty > " + std::to_string(limit), [&](const Row& r) { return r.qty > limit; }},
        {"Qty <= 100 OR Price BETWEEN 200 AND 400",
         [](const Row& r) { return r.qty <= 100 || (r.price >= 200 && r.price <= 400); }},
        {"NOT (Qty >= 500) AND Price < 1000",
         [](const Row& r) { return r.qty < 500 && r.price < 1000; }},
        {"Qty + 0 > " + std::to_string(limit), [&](const Row& r) { return r.qty > limit; }},
    };
    for (const Condition& condition : conditions) {
      SCOPED_TRACE(condition.text);
      std::vector<int32_t> expected;
      for (size_t n = 1; n < model_.size(); ++n) {
        if (model_[n].live && condition.passes(model_[n]))
          expected.push_back(static_cast<int32_t>(n));
      }
      TFilter* f = cursor_->AddFilter(nullptr, condition.text, false, false, true, false, nullptr,
                                      true, nullptr);
      cursor_->ActivateFilter(f);
      std::vector<int32_t> shown;
      Record r(static_cast<size_t>(cursor_->GetRecordSize()));
      cursor_->SetToBegin();
      while (cursor_->GetNextRecord(r.data()) == 0) {
        bool is_null = false;
        int32_t id = 0;
        cursor_->GetField(kID, r.data(), is_null, &id);
        shown.push_back(id);
      }
      std::sort(shown.begin(), shown.end());
      EXPECT_EQ(shown, expected) << "seed " << seed_;
      EXPECT_EQ(cursor_->GetRecordCount(), static_cast<int32_t>(expected.size()))
          << "seed " << seed_;
      cursor_->DropFilter(f);
    }
  }

  // Runs work in a child process with a session of its own on the folder;
  // true when it ended without an error.
  bool InAnotherProcess(const std::function<void(TDataDirectory&)>& work) {
    return test::InChildProcess([&] {
      ChildEngine other(path_);
      other.session.AddPassword("secret");
      work(other.directory);
    });
  }

  uint32_t seed_ = 0;
  Model model_{Row{}};
  TDataCursor* cursor_ = nullptr;
};

TEST_P(ScanInPlaceTest, FiltersSeeEveryChangeBetweenScans) {
  std::mt19937 random(seed_);
  CreateTable();
  cursor_ = Open(directory_.get());
  const int rows = RowCount();
  for (int i = 0; i < rows; ++i) Append(cursor_, RandomRow(random));
  ExpectFiltersMatch("as appended");

  // Another process changes and deletes records this cache and the last
  // scan's area held; the next scans must show its bytes, not those.
  struct Change {
    int32_t id;
    int32_t position;
    Row row;
  };
  auto draw_changes = [&](int count, int delete_one_in) {
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(static_cast<int32_t>(1 + random() % static_cast<uint32_t>(rows)));
    std::vector<Change> changes;
    for (const auto& [id, position] : Positions(model_, ids)) {
      Row row = RandomRow(random);
      row.live = random() % static_cast<uint32_t>(delete_one_in) != 0;
      changes.push_back(Change{id, position, row});
    }
    return changes;
  };
  const std::vector<Change> others = draw_changes(rows / 5, 4);
  ASSERT_FALSE(others.empty());
  ASSERT_TRUE(InAnotherProcess([&](TDataDirectory& directory) {
    TDataCursor* writer = Open(&directory);
    for (const Change& change : others) Modify(writer, change.position, change.id, change.row);
    TDataCursor::Free(writer);
  }));
  for (const Change& change : others) model_[static_cast<size_t>(change.id)] = change.row;
  cursor_->Refresh();
  ExpectFiltersMatch("after another process's changes");

  // This session's own changes and appends inside a transaction live in
  // the cache only (the appends past the file's end) until the commit.
  directory_->StartTransaction(false);
  for (const Change& change : draw_changes(rows / 10, 5)) {
    Modify(cursor_, change.position, change.id, change.row);
    model_[static_cast<size_t>(change.id)] = change.row;
  }
  for (int i = 0; i < 40; ++i) Append(cursor_, RandomRow(random));
  ExpectFiltersMatch("inside the transaction");
  directory_->CommitTransaction(false, true, false);
  ExpectFiltersMatch("after the commit");
}

INSTANTIATE_TEST_SUITE_P(Tables, ScanInPlaceTest,
                         ::testing::Values(TableKind{"Plain", false}, TableKind{"Encrypted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt7
