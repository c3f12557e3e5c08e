// A cursor that sees another writer's commit refreshes before its next
// search or append. Where that step moves the cursor wherever it ends (an
// append, a search for the nearest entry or a leading part of the key), the
// old position is not resynced first. Two tables of the same rows go
// through the same drawn steps: one cursor takes its refreshes as they come,
// the other is refreshed in full (position resynced) before every step.
// Another cursor appends, changes and deletes rows between the steps, in a
// committed transaction, so that every cursor has a refresh owed. Every
// answer of the two cursors must be the same.
//
// Seeded: the seed is printed on a failure; KT7_REFRESH_SEED runs one again
// and KT7_REFRESH_STEPS sets the steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/id_name_qty_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;

enum : int { kID = 1, kName = 2, kQty = 3 };
enum : int { kByID = 0, kByName = 1, kByQty = 2 };

using Row = test::IdNameQtyRow;

class RefreshBeforeRepositionTest : public test::StorageFolderTest {
 protected:
  struct Side {
    std::unique_ptr<TDataDirectory> owned;
    TDataDirectory* directory = nullptr;
    TDataCursor* cursor = nullptr;  // the one stepped
    TDataCursor* other = nullptr;   // writes between the steps
  };

  void SetUp() override {
    MakeFolder("kt7refresh");
    OpenDirectory();
    std::filesystem::create_directory(folder_ / "b");
    sides_[1].owned = std::make_unique<TDataDirectory>(&session_, path_ + "b\\", "db2", &registry_);
    sides_[0].directory = directory_.get();
    sides_[1].directory = sides_[1].owned.get();
    for (Side& side : sides_) {
      test::CreateIdNameQtyTable(side.directory);
      side.cursor = test::OpenIdNameQtyTable(side.directory);
      side.other = test::OpenIdNameQtyTable(side.directory);
    }
  }

  void TearDown() override {
    for (Side& side : sides_) {
      if (side.cursor != nullptr) TDataCursor::Free(side.cursor);
      if (side.other != nullptr) TDataCursor::Free(side.other);
      side.owned.reset();
    }
    StorageFolderTest::TearDown();
  }

  Side sides_[2];
};

TEST_F(RefreshBeforeRepositionTest, AStepThatRepositionsAnswersAsAfterAFullRefresh) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_REFRESH_SEED", std::random_device{}());
  const int steps = static_cast<int>(testsupport::NumberFromEnvironment("KT7_REFRESH_STEPS", 300));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_REFRESH_SEED", seed));
  std::mt19937 random(seed);
  const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const auto drawn_row = [&] {
    return Row{1 + draw(400), "n" + std::to_string(draw(40)), draw(60)};
  };
  int index = kByID;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The other cursor's rows and changes, committed: a refresh is owed.
    std::vector<Row> appends(static_cast<size_t>(1 + draw(3)));
    for (Row& row : appends) row = drawn_row();
    const int32_t changed_id = 1 + draw(400);
    const Row changed_row = drawn_row();
    const bool remove = draw(3) == 0;
    for (Side& side : sides_) {
      TDataCursor* w = side.other;
      Record r(static_cast<size_t>(w->GetRecordSize()));
      side.directory->StartTransaction(false);
      for (const Row& row : appends) {
        test::FillIdNameQty(w, r, row);
        test::CodeOf([&] { w->AppendRecord(r.data()); });  // a duplicate ID is refused alike
      }
      Record key(r.size());
      w->PutField(kID, key.data(), false, false, &changed_id);
      if (w->FindKey(false, key.data(), r.data(), 0, false, 1) &&
          w->GetCurrentRecord(r.data(), true) == kReadOK) {
        if (remove) {
          w->DeleteRecord(r.data());
        } else {
          Row row = changed_row;
          row.id = changed_id;
          test::FillIdNameQty(w, r, row);
          test::CodeOf([&] { w->ModifyRecord(r.data()); });
        }
      }
      side.directory->CommitTransaction(false, true, false);
    }

    // The step, the same on both sides; side 1 is refreshed in full first.
    // The index changes now and then: a change of index resyncs by itself.
    if (draw(10) == 0) index = draw(3);
    const int kind = draw(6);
    const bool transaction = draw(2) == 0;
    const Row row = drawn_row();
    const int partial = kind == 5 ? 1 + draw(2) : 0;
    struct Answer {
      uint16_t code = 0;
      bool found = false;
      Record out;
      test::CursorStanding standing;
      bool operator==(const Answer&) const = default;
    };
    Answer answers[2];
    for (int s = 0; s < 2; ++s) {
      Side& side = sides_[s];
      TDataCursor* c = side.cursor;
      if (c->GetActiveIndex() != index) c->SetActiveIndex(index);
      if (s == 1) c->Resynchronize();
      if (transaction) side.directory->StartTransaction(false);
      Answer& a = answers[s];
      a.out.assign(static_cast<size_t>(c->GetRecordSize()), 0);
      Record r(a.out.size());
      test::FillIdNameQty(c, r, row);
      a.code = test::CodeOf([&] {
        switch (kind) {
          case 0:
          case 1:  // an append, refused where the ID is taken
            c->AppendRecord(r.data());
            break;
          case 2:  // an exact search, on the whole key
            a.found = c->FindKey(false, r.data(), a.out.data(), 0, false, 0);
            break;
          case 3:  // the nearest entry
            a.found = c->FindKey(false, r.data(), a.out.data(), 0, true, 0);
            break;
          case 4:  // the leading field
            a.found = c->FindKey(false, r.data(), a.out.data(), 0, false, 1);
            break;
          default:  // a leading part of the first field's text
            a.found = c->FindKey(false, r.data(), a.out.data(), partial, false, 1);
            break;
        }
      });
      // Read before the commit, whose change every cursor refreshes alike.
      a.standing = test::StandingOf(c);
      if (transaction) side.directory->CommitTransaction(false, true, false);
    }
    ASSERT_EQ(answers[0].code, answers[1].code) << "index " << index << ", kind " << kind;
    ASSERT_EQ(answers[0].found, answers[1].found) << "index " << index << ", kind " << kind;
    ASSERT_EQ(answers[0].out, answers[1].out) << "index " << index << ", kind " << kind;
    ASSERT_EQ(answers[0].standing, answers[1].standing) << "index " << index << ", kind " << kind;
    // A step that kept the table read-locked would stall the next commit.
    for (const Side& side : sides_) ASSERT_FALSE(side.cursor->TableReadLockHeld());
  }
}

}  // namespace
}  // namespace kt7
