// Ranges set and removed, filters activated and dropped, index changes and
// navigation, drawn at random over a table with three indexes, on two
// cursors of one table in step. The cursor under test makes most of its
// calls while it holds the table's read lock, the reference never does: a
// cursor may then skip walks it knows would find the entry it stands on, and
// every answer (the call's own, BOF and EOF, the record numbers, the count,
// the current record and the bookmark) must still be the reference's. A
// third cursor appends, deletes and changes records between some steps.
//
// Seeded: the seed is printed on a failure; KT7_RANGE_POSITION_SEED runs one
// again and KT7_RANGE_POSITION_ROUNDS sets the rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/id_name_qty_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;

enum : int { kID = 1, kName = 2, kQty = 3 };
enum : int { kByID = 0, kByName = 1, kByQty = 2 };

const char* const kNames[] = {"alder", "Birch", "CEDAR", "dogwood", "Elm", "fir", "gum"};

// Everything a caller can ask the cursor after a step.
struct Answers {
  int64_t result = 0;
  bool bof = false;
  bool eof = false;
  int32_t logical = 0;
  int32_t physical = 0;
  int32_t count = 0;
  uint16_t read = 0;
  int32_t id = 0;
  std::vector<uint8_t> bookmark;

  bool operator==(const Answers&) const = default;
};

std::string Describe(const Answers& a) {
  std::ostringstream out;
  out << "result " << a.result << " bof " << a.bof << " eof " << a.eof << " logical " << a.logical
      << " physical " << a.physical << " count " << a.count << " read " << a.read << " id " << a.id
      << " bookmark";
  for (uint8_t b : a.bookmark) out << ' ' << static_cast<int>(b);
  return out.str();
}

class CursorRangePositionTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7rangepos");
    OpenDirectory();
    seed_ = testsupport::SeedFromEnvironment("KT7_RANGE_POSITION_SEED", 20261214);
    std::printf("%s\n", testsupport::SeedTrace("KT7_RANGE_POSITION_SEED", seed_).c_str());
    random_.seed(seed_);
    test::CreateIdNameQtyTable(directory_.get());
    subject_ = test::OpenIdNameQtyTable(directory_.get());
    reference_ = test::OpenIdNameQtyTable(directory_.get());
    writer_ = test::OpenIdNameQtyTable(directory_.get());
  }

  void TearDown() override {
    for (TDataCursor* c : {subject_, reference_, writer_})
      if (c != nullptr) TDataCursor::Free(c);
    StorageFolderTest::TearDown();
  }

  static int Rounds() {
    const int rounds =
        static_cast<int>(testsupport::NumberFromEnvironment("KT7_RANGE_POSITION_ROUNDS", 0));
    return rounds > 0 ? rounds : 6;
  }

  uint32_t Draw(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  static void Fill(TDataCursor* c, Record& r, int32_t id, const std::string& name, int32_t qty) {
    c->PutField(kID, r.data(), false, false, &id);
    char text[13] = {};
    name.copy(text, 12);
    c->PutField(kName, r.data(), false, false, text);
    c->PutField(kQty, r.data(), false, false, &qty);
  }

  static int32_t IdOf(TDataCursor* c, const uint8_t* r) {
    bool is_null = false;
    int32_t id = 0;
    c->GetField(kID, r, is_null, &id);
    return id;
  }

  std::string DrawName() {
    std::string name = kNames[Draw(7)];
    name += static_cast<char>('a' + Draw(2));
    if (Draw(2) == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    return name;
  }

  void AppendRow() {
    Record r(static_cast<size_t>(writer_->GetRecordSize()));
    const int32_t id = next_id_++;
    Fill(writer_, r, id, DrawName(), static_cast<int32_t>(Draw(40)));
    writer_->AppendRecord(r.data());
    live_.push_back(id);
  }

  // The writer finds a live record by its ID and deletes it or changes its
  // name and quantity (its keys move in two indexes).
  void ChangeRow(bool remove) {
    if (live_.empty()) return;
    const size_t at = Draw(static_cast<uint32_t>(live_.size()));
    const int32_t id = live_[at];
    Record r(static_cast<size_t>(writer_->GetRecordSize()));
    Record key(r.size());
    if (writer_->GetActiveIndex() != kByID) writer_->SetActiveIndex(kByID);
    writer_->PutField(kID, key.data(), false, false, &id);
    ASSERT_TRUE(writer_->FindKey(false, key.data(), r.data(), 0, false, 1)) << "seed " << seed_;
    ASSERT_EQ(writer_->GetCurrentRecord(r.data(), true), 0) << "seed " << seed_;
    if (remove) {
      writer_->DeleteRecord(r.data());
      live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(at));
      return;
    }
    Fill(writer_, r, id, DrawName(), static_cast<int32_t>(Draw(40)));
    writer_->ModifyRecord(r.data());
  }

  // Bounds on the active index's leading field: IDs a little past either
  // end, quantities often equal (an index that is not unique pads them),
  // names of the drawn set; now and then an open end or bounds crossed.
  void DrawRange(Record& from, Record& to, bool& open_start, bool& open_end) {
    open_start = Draw(8) == 0;
    open_end = Draw(8) == 0;
    const int index = subject_->GetActiveIndex();
    if (index == kByName) {
      std::string a = DrawName();
      std::string b = Draw(3) == 0 ? a : DrawName();
      if (Draw(6) != 0 && test::LowerCase(a) > test::LowerCase(b)) std::swap(a, b);
      char ta[13] = {};
      char tb[13] = {};
      a.copy(ta, 12);
      b.copy(tb, 12);
      subject_->PutField(kName, from.data(), false, false, ta);
      subject_->PutField(kName, to.data(), false, false, tb);
      return;
    }
    const int field = index == kByQty ? kQty : kID;
    const int32_t top = index == kByQty ? 42 : next_id_ + 2;
    int32_t a = static_cast<int32_t>(Draw(static_cast<uint32_t>(top + 3))) - 2;
    int32_t b = Draw(3) == 0 ? a : a + static_cast<int32_t>(Draw(index == kByQty ? 8 : 40));
    if (Draw(8) == 0) std::swap(a, b);
    subject_->PutField(field, from.data(), false, false, &a);
    subject_->PutField(field, to.data(), false, false, &b);
  }

  std::string DrawFilter() {
    const std::string name = test::LowerCase(kNames[Draw(7)]) + static_cast<char>('a' + Draw(2));
    const std::string qty = std::to_string(Draw(40));
    switch (Draw(4)) {
      case 0:
        return "Name = '" + name + "'";  // served; few records: a key list
      case 1:
        return "Qty < " + qty;
      case 2:
        return "Qty >= " + qty + " OR Name = '" + name + "'";
      default:
        return "Qty + 0 = " + qty;  // not served
    }
  }

  Answers Snapshot(TDataCursor* c, int64_t result) {
    Answers a;
    a.result = result;
    a.bof = c->AtBOF();
    a.eof = c->AtEOF();
    a.logical = c->GetLogicalRecordNumber();
    a.physical = c->GetPhysicalRecordNumber();
    a.count = c->GetRecordCount();
    a.bookmark.resize(static_cast<size_t>(c->GetBookmarkSize()));
    c->GetBookmark(a.bookmark);
    Record r(static_cast<size_t>(c->GetRecordSize()));
    a.read = c->GetCurrentRecord(r.data(), false);
    if (a.read == 0) a.id = IdOf(c, r.data());
    return a;
  }

  // One step on both cursors: the subject mostly under its read lock. Taking
  // the lock catches up with the writer's changes; the other cursors catch
  // up as well first, so that both answer from the same table.
  template <class Step>
  void Both(const char* what, Step&& step) {
    const bool locked = Draw(4) != 0;
    reference_->CheckForChanges();
    if (locked) {
      subject_->ReadLockTable();
    } else {
      subject_->CheckForChanges();
    }
    int64_t result = 0;
    try {
      result = step(subject_);
    } catch (...) {
      if (locked) subject_->ReadUnlockTable();
      throw;
    }
    if (locked) subject_->ReadUnlockTable();
    const int64_t expected = step(reference_);
    const Answers got = Snapshot(subject_, result);
    const Answers want = Snapshot(reference_, expected);
    ++steps_;
    ASSERT_EQ(got, want) << "seed " << seed_ << ", step " << steps_ << " (" << what << "), locked "
                         << locked << "\n  got  " << Describe(got) << "\n  want " << Describe(want)
                         << "\n  history:" << history_;
  }

  void Note(const std::string& what) {
    history_ += "\n    " + what;
    if (history_.size() > 6000) history_.erase(0, history_.size() - 6000);
  }

  void RandomStep() {
    Record r(static_cast<size_t>(subject_->GetRecordSize()));
    switch (Draw(16)) {
      case 0: {
        const int index = static_cast<int>(Draw(3));
        Note("index " + std::to_string(index));
        Both("index", [&](TDataCursor* c) {
          c->SetActiveIndex(index);
          return 0;
        });
        ranged_ = false;
        return;
      }
      case 1:
      case 2:
      case 3: {
        Record from(r.size());
        Record to(r.size());
        bool open_start = false;
        bool open_end = false;
        DrawRange(from, to, open_start, open_end);
        Note("range" + std::string(open_start ? " open start" : "") +
             (open_end ? " open end" : ""));
        Both("range", [&](TDataCursor* c) {
          c->SetRange(false, open_start ? nullptr : from.data(), 1, open_end ? nullptr : to.data(),
                      1);
          return 0;
        });
        ranged_ = true;
        return;
      }
      case 4:
      case 5: {
        Note("reset range");
        Both("reset range", [&](TDataCursor* c) {
          c->ResetRange();
          return 0;
        });
        ranged_ = false;
        return;
      }
      case 6: {
        if (subject_filter_ != nullptr) {
          Note("drop filter");
          TFilter* s = subject_filter_;
          TFilter* f = reference_filter_;
          subject_filter_ = reference_filter_ = nullptr;
          Both("drop filter", [&](TDataCursor* c) {
            c->DropFilter(c == subject_ ? s : f);
            return 0;
          });
          return;
        }
        const std::string text = DrawFilter();
        Note("filter " + text);
        Both("filter", [&](TDataCursor* c) {
          TFilter* filter =
              c->AddFilter(nullptr, text, false, true, true, false, nullptr, true, nullptr);
          (c == subject_ ? subject_filter_ : reference_filter_) = filter;
          c->ActivateFilter(filter);
          return 0;
        });
        return;
      }
      case 7:
        Note("begin");
        Both("begin", [&](TDataCursor* c) {
          c->SetToBegin();
          return 0;
        });
        return;
      case 8:
        Note("end");
        Both("end", [&](TDataCursor* c) {
          c->SetToEnd();
          return 0;
        });
        return;
      case 9:
      case 10: {
        const int n = 1 + static_cast<int>(Draw(4));
        Note("next x" + std::to_string(n));
        for (int i = 0; i < n; ++i)
          Both("next", [&](TDataCursor* c) { return c->GetNextRecord(r.data()); });
        return;
      }
      case 11: {
        const int n = 1 + static_cast<int>(Draw(3));
        Note("prior x" + std::to_string(n));
        for (int i = 0; i < n; ++i)
          Both("prior", [&](TDataCursor* c) { return c->GetPriorRecord(r.data()); });
        return;
      }
      case 12: {
        const int32_t n = static_cast<int32_t>(Draw(
                              static_cast<uint32_t>(std::max(subject_->GetRecordCount(), 0) + 4))) -
                          1;
        Note("record number " + std::to_string(n));
        Both("record number", [&](TDataCursor* c) { return c->SetToRecordNumber(n) ? 1 : 0; });
        return;
      }
      case 13: {
        // A bookmark of the subject's, taken now or kept from earlier on the
        // same index.
        if (Draw(2) == 0 || kept_index_ != subject_->GetActiveIndex()) {
          kept_.resize(static_cast<size_t>(subject_->GetBookmarkSize()));
          subject_->GetBookmark(kept_);
          kept_index_ = subject_->GetActiveIndex();
          return;
        }
        const bool nearest = Draw(2) == 0;
        Note(std::string("bookmark") + (nearest ? " nearest" : ""));
        Both("bookmark",
             [&](TDataCursor* c) { return c->SetToBookmark(kept_, nearest, false) ? 1 : 0; });
        return;
      }
      case 14: {
        // What the posting does: one key's range read through, then
        // removed while the cursor stands at its end.
        Note("range read through and reset");
        const int index = subject_->GetActiveIndex();
        if (index == kByName) return;
        Record key(r.size());
        const int32_t value = static_cast<int32_t>(Draw(index == kByQty ? 42 : next_id_ + 1));
        subject_->PutField(index == kByQty ? kQty : kID, key.data(), false, false, &value);
        Both("range of one key", [&](TDataCursor* c) {
          c->SetRange(false, key.data(), 1, key.data(), 1);
          c->SetToBegin();
          int64_t rows = 0;
          while (c->GetNextRecord(r.data()) == 0) ++rows;
          return rows;
        });
        Both("reset after reading", [&](TDataCursor* c) {
          c->ResetRange();
          return 0;
        });
        ranged_ = false;
        return;
      }
      default: {
        const uint32_t kind = Draw(3);
        Note(kind == 0 ? "write: append" : kind == 1 ? "write: delete" : "write: change");
        if (kind == 0) {
          AppendRow();
        } else {
          ChangeRow(kind == 1);
        }
        Both("after a write", [&](TDataCursor* c) {
          c->Refresh();
          return 0;
        });
        return;
      }
    }
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  TDataCursor* subject_ = nullptr;
  TDataCursor* reference_ = nullptr;
  TDataCursor* writer_ = nullptr;
  TFilter* subject_filter_ = nullptr;
  TFilter* reference_filter_ = nullptr;
  std::vector<int32_t> live_;
  int32_t next_id_ = 1;
  bool ranged_ = false;
  std::vector<uint8_t> kept_;
  int kept_index_ = -2;
  int steps_ = 0;
  std::string history_;
};

// Both cursors start each round on a fresh state of the same table: no
// range, no filter, the primary index, at the beginning.
TEST_F(CursorRangePositionTest, EveryAnswerIsTheUnlockedCursorsAfterAnySequence) {
  // Enough records for leaves of several pages in every index.
  for (int i = 0; i < 700; ++i) AppendRow();
  for (int round = 0; round < Rounds(); ++round) {
    history_.clear();
    for (TDataCursor* c : {subject_, reference_}) {
      if (c == subject_ && subject_filter_ != nullptr) c->DropFilter(subject_filter_);
      if (c == reference_ && reference_filter_ != nullptr) c->DropFilter(reference_filter_);
      c->ResetRange();
      c->SetActiveIndex(kByID);
      c->SetToBegin();
    }
    subject_filter_ = reference_filter_ = nullptr;
    for (int step = 0; step < 400; ++step) {
      RandomStep();
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7
