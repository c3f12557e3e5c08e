// A filter change may leave the position it settles on to be found when the
// cursor is next used. Two tables of the same rows, each with a cursor, go
// through the same drawn steps: one cursor may defer, the other resyncs at
// once. Filters are added, activated, deactivated and dropped; ranges set
// and reset; indexes changed; the cursors move, read, count, report their
// numbers, flags and bookmarks, resync, edit, delete and append; a second cursor of
// this process and a forked process change both tables alike between steps.
// Every answer of the two cursors must be the same.
//
// Seeded: the seed is printed on a failure; KT7_DEFERRED_POSITION_SEED runs
// one again and KT7_DEFERRED_POSITION_STEPS sets the steps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/cursor_filters.h"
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

// A change another cursor or process makes to a record found by its ID.
struct Change {
  int32_t id = 0;
  bool remove = false;
  Row row;  // the new name and quantity
};

std::string Describe(TDataCursor* c, const uint8_t* r) {
  bool is_null = false;
  char name[13] = {};
  int32_t id = 0;
  int32_t qty = 0;
  c->GetField(kID, r, is_null, &id);
  c->GetField(kName, r, is_null, name);
  c->GetField(kQty, r, is_null, &qty);
  return std::to_string(id) + "/" + name + "/" + std::to_string(qty);
}

// The changes and appends applied through `writer`, whatever cursor it is.
void ApplyChanges(TDataCursor* writer, const std::vector<Change>& changes,
                  const std::vector<Row>& appends) {
  Record r(static_cast<size_t>(writer->GetRecordSize()));
  Record key(r.size());
  if (writer->GetActiveIndex() != kByID) writer->SetActiveIndex(kByID);
  for (const Change& change : changes) {
    writer->PutField(kID, key.data(), false, false, &change.id);
    if (!writer->FindKey(false, key.data(), r.data(), 0, false, 1) ||
        writer->GetCurrentRecord(r.data(), true) != kReadOK) {
      continue;
    }
    if (change.remove) {
      writer->DeleteRecord(r.data());
    } else {
      test::FillIdNameQty(writer, r, change.row);
      writer->ModifyRecord(r.data());
    }
  }
  for (const Row& row : appends) {
    test::FillIdNameQty(writer, r, row);
    writer->AppendRecord(r.data());
  }
}

class DeferredPositionTest : public test::StorageFolderTest {
 protected:
  // One table with its cursors: `cursor` under test, `other` writing beside it.
  struct Side {
    std::unique_ptr<TDataDirectory> directory;
    std::string path;
    TDataCursor* cursor = nullptr;
    TDataCursor* other = nullptr;
    std::vector<TFilter*> filters;
  };

  void SetUp() override {
    MakeFolder("kt7defer");
    OpenDirectory();
    seed_ = testsupport::SeedFromEnvironment("KT7_DEFERRED_POSITION_SEED", 20261214);
    std::printf("%s\n", testsupport::SeedTrace("KT7_DEFERRED_POSITION_SEED", seed_).c_str());
    random_.seed(seed_);
    std::filesystem::create_directory(folder_ / "b");
    sides_[0].path = path_;
    sides_[1].path = path_ + "b\\";
    sides_[1].directory =
        std::make_unique<TDataDirectory>(&session_, sides_[1].path, "db2", &registry_);
    for (int s = 0; s < 2; ++s) {
      TDataDirectory* directory = s == 0 ? directory_.get() : sides_[1].directory.get();
      test::CreateIdNameQtyTable(directory);
      sides_[s].cursor = test::OpenIdNameQtyTable(directory);
      sides_[s].other = test::OpenIdNameQtyTable(directory);
    }
    sides_[1].cursor->DeferPositioning = false;
  }

  void TearDown() override {
    for (Side& side : sides_) {
      if (side.cursor != nullptr) TDataCursor::Free(side.cursor);
      if (side.other != nullptr) TDataCursor::Free(side.other);
      side.directory.reset();
    }
    StorageFolderTest::TearDown();
  }

  static int Steps() {
    const int steps =
        static_cast<int>(testsupport::NumberFromEnvironment("KT7_DEFERRED_POSITION_STEPS", 0));
    return steps > 0 ? steps : 8000;
  }

  Row NewRow() {
    static const char* const kNames[] = {"alder", "Birch", "cedar", "Elm"};
    Row row;
    row.id = next_id_++;
    row.name = kNames[random_() % 4];
    row.qty = static_cast<int32_t>(random_() % 60);
    return row;
  }

  int32_t SomeID() { return 1 + static_cast<int32_t>(random_() % static_cast<uint32_t>(next_id_)); }

  std::vector<Change> DrawChanges() {
    std::vector<Change> changes(random_() % 4);
    for (Change& change : changes) {
      change.id = SomeID();
      change.remove = random_() % 3 == 0;
      change.row = NewRow();
      --next_id_;
      change.row.id = change.id;
    }
    return changes;
  }

  std::vector<Row> DrawAppends() {
    std::vector<Row> rows(random_() % 3);
    for (Row& row : rows) row = NewRow();
    return rows;
  }

  // The filter texts: served by an index or not, passing many, few or none.
  std::string DrawFilter() {
    const std::string a = std::to_string(random_() % 60);
    const std::string b = std::to_string(random_() % 60);
    switch (random_() % 7) {
      case 0:
        return "Name = 'birch'";
      case 1:
        return "Name = 'X'";
      case 2:
        return "Qty >= " + a + " AND Qty < " + b;
      case 3:
        return "Qty + 0 < " + a;
      case 4:
        return "ID > " + std::to_string(SomeID());
      case 5:
        return "Qty = " + a + " OR Name = 'elm'";
      default:
        return "Qty > 1000";
    }
  }

  // Runs work in a child process with sessions of its own on both folders;
  // true when it ended without an error.
  bool InAnotherProcess(const std::function<void(TDataDirectory&)>& work) {
    return test::InChildProcess([&] {
      for (const Side& side : sides_) {
        ChildEngine other(side.path);
        work(other.directory);
      }
    });
  }

  // The step's answer on one side: what it returned, or the error it raised.
  static std::string Answer(const std::function<std::string()>& step) {
    try {
      return step();
    } catch (const EMOVARIEngineError& e) {
      return "error " + std::to_string(e.ErrorCode);
    }
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  int32_t next_id_ = 1;
  Side sides_[2];
};

TEST_F(DeferredPositionTest, DeferredAndImmediateCursorsAnswerAlike) {
  {
    std::vector<Row> rows(300);
    for (Row& row : rows) row = NewRow();
    for (Side& side : sides_) ApplyChanges(side.other, {}, rows);
  }
  std::string trail;  // the last steps, for the failure message
  int pending = 0;    // steps that met a deferred resync
  int answered = 0;   // steps answered by something other than an error
  bool written_while_pending = false;
  const int steps = Steps();
  for (int step = 0; step < steps; ++step) {
    const int kind = static_cast<int>(random_() % 25);
    // Everything drawn once, before either side runs.
    const std::string text = DrawFilter();
    const size_t count = sides_[0].filters.size();
    const int pick = count > 0 && random_() % 6 != 0 ? static_cast<int>(random_() % count) : -1;
    const int order = static_cast<int>(random_() % 4) - 1;  // -1: physical order
    const int32_t low = static_cast<int32_t>(random_() % 60);
    const int32_t high = low + static_cast<int32_t>(random_() % 30);
    const int32_t n = static_cast<int32_t>(random_() % 12) - 3;
    const int32_t id = SomeID();
    const Row fresh = NewRow();
    std::vector<Change> changes;
    std::vector<Row> appends;
    if (kind == 20 || kind == 21) {
      changes = DrawChanges();
      appends = DrawAppends();
    }
    if (kind == 21 && random_() % 4 != 0) continue;  // forks are few
    pending += sides_[0].cursor->PositionPending() ? 1 : 0;
    // Flags, numbers and bookmarks are read without looking for changes:
    // after another writer, an immediate resync shows the table as it was
    // at the filter change, a deferred one as it is at the read. Both are
    // brought up to date first there.
    if (kind >= 15 && kind <= 18 && written_while_pending) {
      for (Side& side : sides_) {
        Record r(static_cast<size_t>(side.cursor->GetRecordSize()));
        side.cursor->Refresh();
        side.cursor->GetCurrentRecord(r.data(), false);
      }
    }
    std::string answers[2];
    for (int s = 0; s < 2; ++s) {
      Side& side = sides_[s];
      TDataCursor* c = side.cursor;
      Record r(static_cast<size_t>(c->GetRecordSize()));
      TFilter* filter = pick >= 0 ? side.filters[static_cast<size_t>(pick)] : nullptr;
      answers[s] = Answer([&]() -> std::string {
        switch (kind) {
          case 0:
          case 1:
            side.filters.push_back(
                c->AddFilter(nullptr, text, false, true, true, false, nullptr, true, nullptr));
            return "added";
          case 2:
          case 3:
          case 4:
            c->ActivateFilter(filter);
            return "activated";
          case 5:
            c->DeactivateFilter(filter);
            return "deactivated";
          case 6:
          case 7:
            c->DropFilter(filter);
            if (pick >= 0) {
              side.filters.erase(side.filters.begin() + pick);
            } else {
              side.filters.clear();
            }
            return "dropped";
          case 8:
            if (c->GetActiveIndex() == kByQty) {
              Record from(r.size());
              Record to(r.size());
              c->PutField(kQty, from.data(), false, false, &low);
              c->PutField(kQty, to.data(), false, false, &high);
              c->SetRange(false, from.data(), 1, to.data(), 1);
              return "range";
            }
            c->ResetRange();
            return "no range";
          case 9:
            c->SetActiveIndex(order < 0 ? kPhysicalOrder : order);
            return "index";
          case 10:
            if (n % 2 == 0) {
              c->SetToBegin();
            } else {
              c->SetToEnd();
            }
            return "edge";
          case 11:
          case 12: {
            const uint16_t rc =
                kind == 11 ? c->GetNextRecord(r.data()) : c->GetPriorRecord(r.data());
            return std::to_string(rc) + " " + (rc == kReadOK ? Describe(c, r.data()) : "");
          }
          case 13: {
            const uint16_t rc = c->GetCurrentRecord(r.data(), false);
            return std::to_string(rc) + " " + (rc == kReadOK ? Describe(c, r.data()) : "");
          }
          case 14:
            return "count " + std::to_string(c->GetRecordCount());
          case 15:
            return std::string(c->AtBOF() ? "BOF " : "") + (c->AtEOF() ? "EOF " : "") +
                   std::to_string(c->GetCurrentRecordNumber() > 0);
          case 16:
            return "numbers " + std::to_string(c->GetLogicalRecordNumber()) + " " +
                   std::to_string(c->GetPhysicalRecordNumber());
          case 17: {
            std::vector<uint8_t> bookmark(static_cast<size_t>(c->GetBookmarkSize()));
            c->GetBookmark(bookmark);
            std::string hex;
            for (uint8_t byte : bookmark) hex += std::to_string(byte) + ".";
            return hex;
          }
          case 18: {
            if (n < 5) {
              c->MoveBy(n < 2 ? n - 2 : n - 1);
              return std::string(c->AtBOF() ? "BOF " : "") + (c->AtEOF() ? "EOF " : "") +
                     std::to_string(c->GetPhysicalRecordNumber());
            }
            const bool reached = c->SetToRecordNumber(n * 7);
            return std::to_string(reached) + " " + std::to_string(c->GetPhysicalRecordNumber());
          }
          case 19: {
            const uint16_t rc = c->GetCurrentRecord(r.data(), true);
            if (rc != kReadOK) return "no record " + std::to_string(rc);
            const std::string was = Describe(c, r.data());
            if (n % 3 == 0) {
              c->DeleteRecord(r.data());
            } else if (n % 3 == 1) {
              Row row = fresh;
              bool is_null = false;
              c->GetField(kID, r.data(), is_null, &row.id);
              test::FillIdNameQty(c, r, row);
              c->ModifyRecord(r.data());
            } else {
              test::FillIdNameQty(c, r, fresh);
              c->AppendRecord(r.data());
            }
            return "written " + was;
          }
          case 20:
            // The second cursor changes both tables alike.
            if (s == 0) {
              for (Side& each : sides_) ApplyChanges(each.other, changes, appends);
            }
            return "changed here";
          case 21:
            if (s == 0 && !InAnotherProcess([&](TDataDirectory& directory) {
                  TDataCursor* writer = test::OpenIdNameQtyTable(&directory);
                  ApplyChanges(writer, changes, appends);
                  TDataCursor::Free(writer);
                })) {
              return "child failed";
            }
            // Both tables' headers read again at once: a later cache miss
            // of either cursor would otherwise be what first meets them.
            if (s == 0) {
              for (Side& each : sides_) each.cursor->Refresh();
            }
            return "changed elsewhere";
          case 24:
            c->Resynchronize();
            return std::string("resynced ") + (c->AtBOF() ? "BOF " : "") +
                   (c->AtEOF() ? "EOF " : "") + std::to_string(c->GetPhysicalRecordNumber());
          default: {
            if (c->GetActiveIndex() != kByID) return "not by ID";
            Record key(r.size());
            c->PutField(kID, key.data(), false, false, &id);
            const bool found = c->FindKey(false, key.data(), r.data(), 0, n % 2 == 0, 1);
            return std::to_string(found) + " " + (found ? Describe(c, r.data()) : "");
          }
        }
      });
      // The count never needs the position.
      answers[s] += " n=" + std::to_string(c->GetRecordCount());
    }
    trail += std::to_string(step) + ":" + std::to_string(kind) + " " + answers[0] + "\n";
    if (trail.size() > 3000) trail.erase(0, trail.size() - 3000);
    ASSERT_EQ(answers[0], answers[1]) << "seed " << seed_ << ", step " << step << ", kind " << kind
                                      << ", filter " << text << "\nlast steps:\n"
                                      << trail;
    ASSERT_FALSE(sides_[1].cursor->PositionPending());
    // No step may keep the table read-locked: other processes could not write.
    for (const Side& side : sides_) {
      ASSERT_FALSE(side.cursor->TableReadLockHeld())
          << "seed " << seed_ << ", step " << step << ", kind " << kind;
    }
    answered += answers[0].rfind("error", 0) != 0 ? 1 : 0;
    if (!sides_[0].cursor->PositionPending()) {
      written_while_pending = false;
    } else if (kind == 20 || kind == 21) {
      written_while_pending = true;
    }
  }
  std::printf("steps %d, deferred %d, answered %d\n", steps, pending, answered);
  // The steps must meet deferred resyncs often, and mostly succeed.
  EXPECT_GT(pending, steps / 40) << "seed " << seed_;
  EXPECT_GT(answered, steps / 2) << "seed " << seed_;
}

}  // namespace
}  // namespace kt7
