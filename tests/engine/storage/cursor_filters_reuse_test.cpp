// Filters added, used and dropped one after another on one cursor, as a
// dataset does each time its filter text changes, while another process
// appends, changes and deletes records between them. Nothing a filter
// leaves behind (its bitmap, the key list, the cursor's visible records) may
// show through: every filter shows exactly the model's records and counts
// them, whether the table grew or shrank since, whether the filter is served
// by an index or tests records, and whether it narrows another filter still
// active.
//
// Seeded: the seed is printed on a failure; KT7_FILTER_REUSE_SEED runs one
// again and KT7_FILTER_REUSE_ROUNDS sets the rounds of changes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/id_name_qty_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;
using test::Field;
using test::Index;

enum : int { kID = 1, kName = 2, kQty = 3 };

struct Row {
  std::string name;
  int32_t qty = 0;
  bool live = true;
};

// Rows by ID, which is also the record number (index 0 unused).
using Model = std::vector<Row>;

int Rounds() {
  const int rounds =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_FILTER_REUSE_ROUNDS", 0));
  return rounds > 0 ? rounds : 8;
}

// Few distinct names in mixed letter case, so that a name filter matches a
// handful of records through the case-insensitive index.
std::string RandomName(std::mt19937& random) {
  static const char* const kNames[] = {"alder", "Birch", "CEDAR", "dogwood", "Elm", "fir"};
  std::string name = kNames[random() % 6];
  name += static_cast<char>('a' + random() % 4);
  if (random() % 2 == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  return name;
}

class CursorFiltersReuseTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7reuse");
    OpenDirectory();
    seed_ = testsupport::SeedFromEnvironment("KT7_FILTER_REUSE_SEED", std::random_device{}());
    std::printf("%s\n", testsupport::SeedTrace("KT7_FILTER_REUSE_SEED", seed_).c_str());
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  void CreateTable() { test::CreateIdNameQtyTable(directory_.get()); }

  static TDataCursor* Open(TDataDirectory* directory) {
    return test::OpenIdNameQtyTable(directory);
  }

  static void Fill(TDataCursor* c, Record& r, int32_t id, const Row& row) {
    c->PutField(kID, r.data(), false, false, &id);
    char name[13] = {};
    row.name.copy(name, 12);
    c->PutField(kName, r.data(), false, false, name);
    c->PutField(kQty, r.data(), false, false, &row.qty);
  }

  static void Append(TDataCursor* c, int32_t id, const Row& row) {
    Record r(static_cast<size_t>(c->GetRecordSize()));
    Fill(c, r, id, row);
    c->AppendRecord(r.data());
  }

  // Changes or deletes the record of the ID, found at its place in the
  // primary order.
  static void Modify(TDataCursor* c, int32_t position, int32_t id, const Row& row) {
    if (c->GetActiveIndex() != 0) c->SetActiveIndex(0);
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

  Row RandomRow(std::mt19937& random) { return Row{RandomName(random), int32_t(random() % 200)}; }

  // Runs work in a child process with a session of its own on the folder;
  // true when it ended without an error.
  bool InAnotherProcess(const std::function<void(TDataDirectory&)>& work) {
    return test::InChildProcess([&] {
      ChildEngine other(path_);
      work(other.directory);
    });
  }

  // Another process appends rows and changes or deletes live ones; the
  // model follows once it is done.
  void ChangeElsewhere(std::mt19937& random) {
    struct Change {
      int32_t id;
      int32_t position;
      Row row;
    };
    std::vector<int32_t> live_ids;
    for (size_t id = 1; id < model_.size(); ++id)
      if (model_[id].live) live_ids.push_back(static_cast<int32_t>(id));
    std::vector<Change> changes;
    std::vector<int32_t> picked;
    for (int i = 0; i < 12 && !live_ids.empty(); ++i)
      picked.push_back(live_ids[random() % live_ids.size()]);
    std::sort(picked.begin(), picked.end(), std::greater<>());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    // From the highest ID down, so that a delete moves no position still to come.
    for (int32_t id : picked) {
      const auto position = static_cast<int32_t>(
          std::lower_bound(live_ids.begin(), live_ids.end(), id) - live_ids.begin() + 1);
      Row row = RandomRow(random);
      row.live = random() % 3 != 0;
      changes.push_back(Change{id, position, row});
    }
    std::vector<Row> appended;
    const int appends = static_cast<int>(random() % 40);
    for (int i = 0; i < appends; ++i) appended.push_back(RandomRow(random));
    const auto first_new = static_cast<int32_t>(model_.size());
    ASSERT_TRUE(InAnotherProcess([&](TDataDirectory& directory) {
      TDataCursor* writer = Open(&directory);
      for (const Change& change : changes) Modify(writer, change.position, change.id, change.row);
      for (size_t i = 0; i < appended.size(); ++i)
        Append(writer, first_new + static_cast<int32_t>(i), appended[i]);
      TDataCursor::Free(writer);
    }));
    for (const Change& change : changes) model_[static_cast<size_t>(change.id)] = change.row;
    for (const Row& row : appended) model_.push_back(row);
  }

  struct Condition {
    std::string text;
    std::function<bool(const Row&)> passes;
  };

  Condition RandomCondition(std::mt19937& random) {
    const std::string name = test::LowerCase(RandomName(random));
    const int32_t a = static_cast<int32_t>(random() % 200);
    const int32_t b = a + static_cast<int32_t>(random() % 60);
    switch (random() % 5) {
      case 0:  // served by the case-insensitive index
        return {"Name = '" + name + "'",
                [name](const Row& r) { return test::LowerCase(r.name) == name; }};
      case 1:  // served by a range of the Qty index
        return {"Qty >= " + std::to_string(a) + " AND Qty < " + std::to_string(b),
                [a, b](const Row& r) { return r.qty >= a && r.qty < b; }};
      case 2:
        return {"Qty > " + std::to_string(b) + " OR Name = '" + name + "'",
                [b, name](const Row& r) { return r.qty > b || test::LowerCase(r.name) == name; }};
      case 3:  // every record tested
        return {"Qty + 0 < " + std::to_string(a), [a](const Row& r) { return r.qty < a; }};
      default:  // matches nothing
        return {"Qty < 0", [](const Row&) { return false; }};
    }
  }

  // The IDs the cursor shows, sorted, and its count, against the model's
  // rows that pass every condition.
  void ExpectShown(const std::vector<const Condition*>& active) {
    std::vector<int32_t> expected;
    for (size_t id = 1; id < model_.size(); ++id) {
      const Row& row = model_[id];
      if (row.live && std::all_of(active.begin(), active.end(),
                                  [&](const Condition* c) { return c->passes(row); }))
        expected.push_back(static_cast<int32_t>(id));
    }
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
    EXPECT_EQ(cursor_->GetRecordCount(), static_cast<int32_t>(expected.size())) << "seed " << seed_;
  }

  TFilter* Add(const Condition& c, bool after_earlier) {
    return cursor_->AddFilter(nullptr, c.text, false, true, true, after_earlier, nullptr, true,
                              nullptr);
  }

  uint32_t seed_ = 0;
  Model model_{Row{}};
  TDataCursor* cursor_ = nullptr;
};

TEST_F(CursorFiltersReuseTest, EachFilterShowsOnlyItsOwnRecords) {
  std::mt19937 random(seed_);
  CreateTable();
  cursor_ = Open(directory_.get());
  for (int i = 0; i < 150; ++i) {
    model_.push_back(RandomRow(random));
    Append(cursor_, static_cast<int32_t>(model_.size() - 1), model_.back());
  }
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ChangeElsewhere(random);
      if (HasFatalFailure()) return;
      cursor_->Refresh();
    }
    // In index order now and then: the filters then also decide the key list.
    const int index = static_cast<int>(random() % 3);
    if (cursor_->GetActiveIndex() != index) cursor_->SetActiveIndex(index);
    for (int step = 0; step < 6; ++step) {
      const Condition first = RandomCondition(random);
      SCOPED_TRACE(first.text);
      TFilter* f = Add(first, false);
      cursor_->ActivateFilter(f);
      ExpectShown({&first});
      if (random() % 2 == 0) {
        // A second filter narrowing the first, dropped in either order.
        const Condition second = RandomCondition(random);
        SCOPED_TRACE(second.text);
        TFilter* g = Add(second, true);
        cursor_->ActivateFilter(g);
        ExpectShown({&first, &second});
        if (random() % 2 == 0) {
          cursor_->DropFilter(f);
          ExpectShown({&second});
          f = g;
        } else {
          cursor_->DropFilter(g);
          ExpectShown({&first});
        }
      }
      cursor_->DropFilter(f);
      ExpectShown({});
    }
  }
}

}  // namespace
}  // namespace kt7
