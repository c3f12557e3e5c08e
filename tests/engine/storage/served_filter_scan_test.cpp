// Filters served by indexes against a plain scan. A second cursor walks the
// same order and range without filters and keeps the records whose fields
// pass the condition; the filtered cursor must show exactly those records,
// in that order forward and backward, count them, and in physical order find
// each by its number. Quantities follow the record numbers, so a range of
// them passes a run of neighbouring records anywhere in the table (at its
// start, its end, or over words of the visible records only partly). Checked
// after the filter is activated, after the cursor itself deletes and changes
// records under it, and after another process (fork) appends, changes and
// deletes records while it stays active.
//
// Seeded: the seed is printed on a failure; KT7_SERVED_SCAN_SEED runs one
// again and KT7_SERVED_SCAN_ROUNDS sets the rounds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/id_name_qty_table.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Record = std::vector<uint8_t>;
using test::Field;
using test::Index;

enum : int { kID = 1, kName = 2, kQty = 3 };
enum : int { kByID = 0, kByName = 1, kByQty = 2 };

struct Row {
  int32_t id = 0;
  std::string name;
  int32_t qty = 0;
};

struct Condition {
  std::string text;
  std::function<bool(const Row&)> passes;
};

class ServedFilterScanTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7served");
    OpenDirectory();
    // A fixed default keeps CI repeatable; the variable explores others.
    seed_ = testsupport::SeedFromEnvironment("KT7_SERVED_SCAN_SEED", 20261214);
    std::printf("%s\n", testsupport::SeedTrace("KT7_SERVED_SCAN_SEED", seed_).c_str());
    random_.seed(seed_);
  }

  void TearDown() override {
    if (cursor_ != nullptr) TDataCursor::Free(cursor_);
    if (plain_ != nullptr) TDataCursor::Free(plain_);
    StorageFolderTest::TearDown();
  }

  static int Rounds() {
    const int rounds =
        static_cast<int>(testsupport::NumberFromEnvironment("KT7_SERVED_SCAN_ROUNDS", 0));
    return rounds > 0 ? rounds : 10;
  }

  void CreateTable() { test::CreateIdNameQtyTable(directory_.get()); }

  static TDataCursor* Open(TDataDirectory* directory) {
    return test::OpenIdNameQtyTable(directory);
  }

  static void Fill(TDataCursor* c, Record& r, const Row& row) {
    c->PutField(kID, r.data(), false, false, &row.id);
    char name[13] = {};
    row.name.copy(name, 12);
    c->PutField(kName, r.data(), false, false, name);
    c->PutField(kQty, r.data(), false, false, &row.qty);
  }

  static Row Read(TDataCursor* c, const uint8_t* r) {
    Row row;
    bool is_null = false;
    char name[13] = {};
    c->GetField(kID, r, is_null, &row.id);
    c->GetField(kName, r, is_null, name);
    c->GetField(kQty, r, is_null, &row.qty);
    row.name = name;
    return row;
  }

  static void Append(TDataCursor* c, const Row& row) {
    Record r(static_cast<size_t>(c->GetRecordSize()));
    Fill(c, r, row);
    c->AppendRecord(r.data());
  }

  // Few names in mixed letter case (a name filter passes a handful through
  // the case-insensitive index); quantities near the ID's eighth, so that a
  // quantity range passes records appended together.
  Row NewRow() {
    static const char* const kNames[] = {"alder", "Birch", "CEDAR", "dogwood", "Elm", "fir"};
    Row row;
    row.id = next_id_++;
    row.name = kNames[random_() % 6];
    row.name += static_cast<char>('a' + random_() % 3);
    if (random_() % 2 == 0)
      std::transform(row.name.begin(), row.name.end(), row.name.begin(), ::toupper);
    row.qty = random_() % 5 == 0 ? static_cast<int32_t>(random_() % 300)
                                 : row.id / 8 + static_cast<int32_t>(random_() % 3);
    return row;
  }

  int32_t Qty() { return static_cast<int32_t>(random_() % std::max(next_id_ / 8 + 4, 300)); }

  Condition RandomCondition() {
    static const char* const kNames[] = {"alder", "birch", "cedar", "dogwood", "elm", "fir"};
    const std::string name = std::string(kNames[random_() % 6]) + char('a' + random_() % 3);
    const int32_t a = Qty();
    const int32_t b = a + static_cast<int32_t>(random_() % 40);
    const int32_t c = Qty();
    const std::string sa = std::to_string(a);
    const std::string sb = std::to_string(b);
    const std::string sc = std::to_string(c);
    switch (random_() % 8) {
      case 0:
        return {"Name = '" + name + "'",
                [name](const Row& r) { return test::LowerCase(r.name) == name; }};
      case 1:
        return {"Qty >= " + sa + " AND Qty < " + sb,
                [a, b](const Row& r) { return r.qty >= a && r.qty < b; }};
      case 2:
        return {"Qty BETWEEN " + sa + " AND " + sb,
                [a, b](const Row& r) { return r.qty >= a && r.qty <= b; }};
      case 3:
        return {"Qty > " + sb + " OR Name = '" + name + "'",
                [b, name](const Row& r) { return r.qty > b || test::LowerCase(r.name) == name; }};
      case 4:
        return {"Qty IN (" + sa + ", " + sb + ", " + sc + ")",
                [a, b, c](const Row& r) { return r.qty == a || r.qty == b || r.qty == c; }};
      case 5:
        return {"NOT (Qty < " + sa + ")", [a](const Row& r) { return !(r.qty < a); }};
      case 6:
        return {"Qty <> " + sa, [a](const Row& r) { return r.qty != a; }};
      default:  // not served: every record is tested
        return {"Qty + 0 < " + sa, [a](const Row& r) { return r.qty < a; }};
    }
  }

  // The order (physical, or an index) and an optional range on it, the same
  // on both cursors.
  void Arrange(TDataCursor* c) {
    if (c->GetActiveIndex() != order_) c->SetActiveIndex(order_);
    if (!range_) return;
    Record from(static_cast<size_t>(c->GetRecordSize()));
    Record to(from.size());
    const int field = order_ == kByID ? kID : kQty;
    c->PutField(field, from.data(), false, false, &range_low_);
    c->PutField(field, to.data(), false, false, &range_high_);
    c->SetRange(false, from.data(), 1, to.data(), 1);
  }

  // The rows the plain cursor walks in order, and those passing every
  // condition.
  std::vector<Row> PlainRows() {
    std::vector<Row> rows;
    Record r(static_cast<size_t>(plain_->GetRecordSize()));
    plain_->Refresh();
    plain_->SetToBegin();
    while (plain_->GetNextRecord(r.data()) == 0) rows.push_back(Read(plain_, r.data()));
    return rows;
  }

  std::vector<int32_t> Expected(const std::vector<const Condition*>& active) {
    std::vector<int32_t> ids;
    for (const Row& row : PlainRows()) {
      if (std::all_of(active.begin(), active.end(),
                      [&](const Condition* c) { return c->passes(row); }))
        ids.push_back(row.id);
    }
    return ids;
  }

  void ExpectShown(const std::vector<const Condition*>& active, const char* step) {
    SCOPED_TRACE(step);
    const std::vector<int32_t> expected = Expected(active);
    Record r(static_cast<size_t>(cursor_->GetRecordSize()));
    // The count is read after a step: the step is what meets another
    // process's changes.
    std::vector<int32_t> forward;
    cursor_->SetToBegin();
    EXPECT_EQ(cursor_->GetRecordCount(), static_cast<int32_t>(expected.size())) << "seed " << seed_;
    while (cursor_->GetNextRecord(r.data()) == 0) forward.push_back(Read(cursor_, r.data()).id);
    EXPECT_EQ(forward, expected) << "seed " << seed_;
    std::vector<int32_t> backward;
    cursor_->SetToEnd();
    while (cursor_->GetPriorRecord(r.data()) == 0) backward.push_back(Read(cursor_, r.data()).id);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected) << "seed " << seed_;
    if (order_ != kPhysicalOrder || expected.empty()) return;
    // Physical order finds the n-th visible record by its number.
    for (int i = 0; i < 12; ++i) {
      const auto n = static_cast<int32_t>(random_() % expected.size() + 1);
      ASSERT_TRUE(cursor_->SetToRecordNumber(n)) << "seed " << seed_ << " n " << n;
      ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(Read(cursor_, r.data()).id, expected[static_cast<size_t>(n - 1)])
          << "seed " << seed_ << " n " << n;
      EXPECT_EQ(cursor_->GetLogicalRecordNumber(), n) << "seed " << seed_;
    }
  }

  // The filtered cursor deletes one shown record and changes another one's
  // quantity and name, so that it may leave or stay.
  // Rounds of one drawn comparison, alone, negated, or joined by AND or OR
  // with a second, each shown in physical, ID or `indexed_order` and
  // compared with the model.
  template <class Draw>
  void CheckDrawnConditions(int indexed_order, bool case_insensitive, Draw& comparison) {
    for (int round = 0; round < 4 * Rounds(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed_));
      const int orders[] = {kPhysicalOrder, kByID, indexed_order};
      order_ = orders[random_() % 3];
      Arrange(cursor_);
      Arrange(plain_);
      Condition condition = comparison();
      switch (random_() % 4) {
        case 0:
          break;
        case 1: {
          const Condition inner = condition;
          condition = {"NOT (" + inner.text + ")",
                       [inner](const Row& r) { return !inner.passes(r); }};
          break;
        }
        default: {
          const Condition other = comparison();
          const bool both = random_() % 2 == 0;
          const Condition first = condition;
          condition = {"(" + first.text + (both ? ") AND (" : ") OR (") + other.text + ")",
                       [first, other, both](const Row& r) {
                         return both ? first.passes(r) && other.passes(r)
                                     : first.passes(r) || other.passes(r);
                       }};
          break;
        }
      }
      SCOPED_TRACE(condition.text);
      TFilter* f = cursor_->AddFilter(nullptr, condition.text, false, case_insensitive, true, false,
                                      nullptr, true, nullptr);
      cursor_->ActivateFilter(f);
      ExpectShown({&condition}, "activated");
      cursor_->DropFilter(f);
      if (HasFatalFailure()) return;
    }
  }

  void ChangeHere() {
    Record r(static_cast<size_t>(cursor_->GetRecordSize()));
    for (int change = 0; change < 2; ++change) {
      const int32_t count = cursor_->GetRecordCount();
      if (count <= 0) return;
      const auto skip = static_cast<int32_t>(random_() % static_cast<uint32_t>(count));
      cursor_->SetToBegin();
      for (int32_t i = 0; i <= skip; ++i) ASSERT_EQ(cursor_->GetNextRecord(r.data()), 0);
      ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
      if (change == 0) {
        cursor_->DeleteRecord(r.data());
      } else {
        Row row = Read(cursor_, r.data());
        const Row fresh = NewRow();
        row.qty = fresh.qty;
        row.name = fresh.name;
        Fill(cursor_, r, row);
        cursor_->ModifyRecord(r.data());
      }
    }
  }

  // Runs work in a child process with a session of its own on the folder;
  // true when it ended without an error.
  bool InAnotherProcess(const std::function<void(TDataDirectory&)>& work) {
    return test::InChildProcess([&] {
      ChildEngine other(path_);
      work(other.directory);
    });
  }

  // Another process deletes a run of neighbouring IDs and a few scattered
  // ones, changes others, and appends rows (which take deleted records'
  // places first).
  void ChangeElsewhere() {
    std::vector<int32_t> live;
    {
      plain_->Refresh();
      Record r(static_cast<size_t>(plain_->GetRecordSize()));
      const int held = plain_->GetActiveIndex();
      const bool ranged = range_;
      if (ranged) plain_->ResetRange();
      plain_->SetActiveIndex(kByID);
      plain_->SetToBegin();
      while (plain_->GetNextRecord(r.data()) == 0) live.push_back(Read(plain_, r.data()).id);
      plain_->SetActiveIndex(held);
      if (ranged) Arrange(plain_);
    }
    if (live.empty()) return;
    std::vector<int32_t> deleted;
    const size_t run_at = random_() % live.size();
    for (size_t i = run_at; i < live.size() && i < run_at + random_() % 70; ++i)
      deleted.push_back(live[i]);
    for (int i = 0; i < 8; ++i) deleted.push_back(live[random_() % live.size()]);
    std::sort(deleted.begin(), deleted.end());
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    std::vector<Row> changed;
    for (int i = 0; i < 10; ++i) {
      const int32_t id = live[random_() % live.size()];
      if (std::binary_search(deleted.begin(), deleted.end(), id)) continue;
      Row row = NewRow();
      --next_id_;
      row.id = id;
      changed.push_back(row);
    }
    std::vector<Row> appended;
    const int appends = static_cast<int>(random_() % 90);
    for (int i = 0; i < appends; ++i) appended.push_back(NewRow());
    ASSERT_TRUE(InAnotherProcess([&](TDataDirectory& directory) {
      TDataCursor* writer = Open(&directory);
      Record r(static_cast<size_t>(writer->GetRecordSize()));
      Record key(r.size());
      auto find = [&](int32_t id) {
        writer->PutField(kID, key.data(), false, false, &id);
        return writer->FindKey(false, key.data(), r.data(), 0, false, 1) &&
               writer->GetCurrentRecord(r.data(), true) == 0;
      };
      for (int32_t id : deleted) {
        if (!find(id)) throw std::runtime_error("no record to delete");
        writer->DeleteRecord(r.data());
      }
      for (const Row& row : changed) {
        if (!find(row.id)) throw std::runtime_error("no record to change");
        Fill(writer, r, row);
        writer->ModifyRecord(r.data());
      }
      for (const Row& row : appended) Append(writer, row);
      TDataCursor::Free(writer);
    }));
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  int32_t next_id_ = 1;
  int order_ = kByID;
  bool range_ = false;
  int32_t range_low_ = 0;
  int32_t range_high_ = 0;
  TDataCursor* cursor_ = nullptr;
  TDataCursor* plain_ = nullptr;
};

TEST_F(ServedFilterScanTest, FiltersShowWhatAPlainScanPasses) {
  CreateTable();
  cursor_ = Open(directory_.get());
  plain_ = Open(directory_.get());
  for (int i = 0; i < 1500; ++i) Append(cursor_, NewRow());
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed_));
    static const int kOrders[] = {kPhysicalOrder, kByID, kByName, kByQty};
    order_ = kOrders[random_() % 4];
    range_ = (order_ == kByID || order_ == kByQty) && random_() % 3 == 0;
    range_low_ = order_ == kByID ? static_cast<int32_t>(random_() % next_id_) : Qty();
    range_high_ = range_low_ + static_cast<int32_t>(random_() % (order_ == kByID ? 600 : 80));
    if (cursor_->GetActiveIndex() != order_) cursor_->SetActiveIndex(order_);
    cursor_->ResetRange();
    plain_->ResetRange();
    Arrange(cursor_);
    Arrange(plain_);
    SCOPED_TRACE("order " + std::to_string(order_) + (range_ ? ", range" : ""));

    const Condition first = RandomCondition();
    SCOPED_TRACE(first.text);
    TFilter* f =
        cursor_->AddFilter(nullptr, first.text, false, true, true, false, nullptr, true, nullptr);
    cursor_->ActivateFilter(f);
    ExpectShown({&first}, "activated");
    std::vector<const Condition*> active = {&first};
    Condition second;
    TFilter* g = nullptr;
    if (random_() % 3 == 0) {
      second = RandomCondition();
      SCOPED_TRACE(second.text);
      g = cursor_->AddFilter(nullptr, second.text, false, true, true, true, nullptr, true, nullptr);
      cursor_->ActivateFilter(g);
      active.push_back(&second);
      ExpectShown(active, "second activated");
    }
    ChangeHere();
    if (HasFatalFailure()) return;
    ExpectShown(active, "changed by the cursor");
    ChangeElsewhere();
    if (HasFatalFailure()) return;
    cursor_->Refresh();
    ExpectShown(active, "changed by another process");
    if (g != nullptr) {
      cursor_->DropFilter(g);
      ExpectShown({&first}, "second dropped");
    }
    cursor_->DropFilter(f);
    ExpectShown({}, "dropped");
    if (HasFatalFailure()) return;
  }
}

// Name texts through the case-insensitive Name index: equal names and
// prefixes ("*" at the end), quotes doubled inside literals, column names in
// their three spellings, alone and under NOT, AND and OR. Each filter must
// show the records a model of the condition passes.
TEST_F(ServedFilterScanTest, NameTextsShowWhatTheModelPasses) {
  static const char* const kNames[] = {"o'ak", "O'Neil", "ash", "aspen", "it''s", "Ashby", "oak"};
  auto random_case = [this](std::string text) {
    for (char& c : text) c = random_() % 2 == 0 ? static_cast<char>(::toupper(c)) : c;
    return text;
  };
  auto literal = [](const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  };
  CreateTable();
  cursor_ = Open(directory_.get());
  plain_ = Open(directory_.get());
  for (int i = 0; i < 400; ++i) {
    Row row;
    row.id = next_id_++;
    row.name = random_case(kNames[random_() % std::size(kNames)]);
    row.qty = static_cast<int32_t>(random_() % 50);
    Append(cursor_, row);
  }
  // One comparison: its text and its model.
  auto comparison = [&]() -> Condition {
    static const char* const kColumns[] = {"Name", "[Name]", "\"name\""};
    const std::string column = kColumns[random_() % std::size(kColumns)];
    const std::string name = kNames[random_() % std::size(kNames)];
    const std::string lower = test::LowerCase(name);
    switch (random_() % 3) {
      case 0:
        return {column + " = " + literal(random_case(name)),
                [lower](const Row& r) { return test::LowerCase(r.name) == lower; }};
      case 1: {
        const std::string prefix = lower.substr(0, 1 + random_() % lower.size());
        return {column + " = " + literal(random_case(prefix) + "*"), [prefix](const Row& r) {
                  return test::LowerCase(r.name).compare(0, prefix.size(), prefix) == 0;
                }};
      }
      default:
        return {column + " <> " + literal(random_case(name)),
                [lower](const Row& r) { return test::LowerCase(r.name) != lower; }};
    }
  };
  CheckDrawnConditions(kByName, true, comparison);
}

// Quantity texts whose constants are expressions folded before the indexes
// serve them: sums, products, unary minus, ABS, fractions that no integer
// equals, a value past the integer range, the constant on either side, and
// BETWEEN and IN lists of them, alone and under NOT, AND and OR. Each filter
// must show the records a model of the condition passes.
TEST_F(ServedFilterScanTest, FoldedQuantityTextsShowWhatTheModelPasses) {
  CreateTable();
  cursor_ = Open(directory_.get());
  plain_ = Open(directory_.get());
  for (int i = 0; i < 300; ++i) Append(cursor_, NewRow());
  struct Constant {
    std::string text;
    double value;
  };
  auto constant = [&]() -> Constant {
    const int k = static_cast<int>(random_() % 45);
    const int m = static_cast<int>(random_() % 7);
    switch (random_() % 8) {
      case 0:
        return {std::to_string(k), double(k)};
      case 1:
        return {std::to_string(k) + " + " + std::to_string(m), double(k + m)};
      case 2:
        return {"-" + std::to_string(k), double(-k)};
      case 3:
        return {"-(" + std::to_string(m) + " - " + std::to_string(k) + ")", double(k - m)};
      case 4:
        return {std::to_string(m) + " * " + std::to_string(k % 9), double(m * (k % 9))};
      case 5:
        return {std::to_string(k) + ".5", k + 0.5};
      case 6:
        return {"ABS(-" + std::to_string(k) + ")", double(k)};
      default:
        return {"3000000000", 3e9};
    }
  };
  auto comparison = [&]() -> Condition {
    static const char* const kColumns[] = {"Qty", "[Qty]", "\"qty\""};
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    const std::string column = kColumns[random_() % std::size(kColumns)];
    const Constant a = constant();
    const Constant b = constant();
    const int op = static_cast<int>(random_() % std::size(kOps));
    auto holds = [op](double x, double v) {
      switch (op) {
        case 0:
          return x == v;
        case 1:
          return x != v;
        case 2:
          return x < v;
        case 3:
          return x > v;
        case 4:
          return x <= v;
        default:
          return x >= v;
      }
    };
    switch (random_() % 4) {
      case 0:
        return {column + " " + kOps[op] + " " + a.text,
                [holds, a](const Row& r) { return holds(r.qty, a.value); }};
      case 1: {
        // The constant first: the comparison is turned round.
        static const int kMirror[] = {0, 1, 3, 2, 5, 4};
        return {a.text + " " + kOps[kMirror[op]] + " " + column,
                [holds, a](const Row& r) { return holds(r.qty, a.value); }};
      }
      case 2:
        return {column + " BETWEEN " + a.text + " AND " + b.text,
                [a, b](const Row& r) { return r.qty >= a.value && r.qty <= b.value; }};
      default:
        return {column + " IN (" + a.text + ", " + b.text + ")",
                [a, b](const Row& r) { return r.qty == a.value || r.qty == b.value; }};
    }
  };
  CheckDrawnConditions(kByQty, false, comparison);
}

// A filter's key range is counted when the filter is added and filled when
// it is activated. Whatever changes in between must show: rows appended by
// the cursor itself, deleted and changed by another cursor of this process
// or by another process, written in a transaction that is rolled back
// (after the count) or committed, or after a second count of the same text.
// The drawn names and quantities mostly lie inside one index leaf; a long
// run of one name, a prefix and a run of quantities span leaves. Each change
// hits the rows the filter passes.
TEST_F(ServedFilterScanTest, ChangesBetweenAddingAndActivatingShowInTheFilter) {
  CreateTable();
  cursor_ = Open(directory_.get());
  plain_ = Open(directory_.get());
  std::unique_ptr<TDataCursor, void (*)(TDataCursor*)> writer(
      Open(directory_.get()), [](TDataCursor* c) { TDataCursor::Free(c); });
  writer->SetActiveIndex(kByID);
  auto random_case = [this](std::string text) {
    for (char& c : text) c = random_() % 2 == 0 ? static_cast<char>(::toupper(c)) : c;
    return text;
  };
  auto drawn_row = [&] {
    Row row;
    row.id = next_id_++;
    row.name = random_case("n" + std::to_string(random_() % 150));
    row.qty = static_cast<int32_t>(random_() % 400);
    return row;
  };
  for (int i = 0; i < 1000; ++i) Append(cursor_, drawn_row());
  for (int i = 0; i < 300; ++i) {
    Row row{next_id_++, random_case("run"), 500 + i % 3};
    Append(cursor_, row);
  }

  // A condition, and a row that passes it.
  struct Drawn {
    Condition condition;
    std::function<Row()> passing;
  };
  auto draw = [&]() -> Drawn {
    const int n = static_cast<int>(random_() % 160);
    const std::string name = random_() % 6 == 0 ? "run" : "n" + std::to_string(n);
    const int32_t qty = random_() % 5 == 0 ? 500 + static_cast<int32_t>(random_() % 3)
                                           : static_cast<int32_t>(random_() % 400);
    const std::string q = std::to_string(qty);
    auto with = [&](std::string row_name, int32_t row_qty) {
      return [this, row_name, row_qty] { return Row{next_id_++, row_name, row_qty}; };
    };
    switch (random_() % 6) {
      case 0:
        return {{"Name = '" + random_case(name) + "'",
                 [name](const Row& r) { return test::LowerCase(r.name) == name; }},
                with(random_case(name), qty)};
      case 1:
        return {{"Name = 'n1*'",
                 [](const Row& r) { return test::LowerCase(r.name).compare(0, 2, "n1") == 0; }},
                with(random_case("n1" + std::to_string(n % 50)), qty)};
      case 2:
        return {{"Qty = " + q, [qty](const Row& r) { return r.qty == qty; }},
                with(random_case(name), qty)};
      case 3:
        return {{"Qty BETWEEN " + q + " AND " + std::to_string(qty + 3),
                 [qty](const Row& r) { return r.qty >= qty && r.qty <= qty + 3; }},
                with(random_case(name), qty + static_cast<int32_t>(random_() % 4))};
      case 4:
        return {{"Qty <> " + q, [qty](const Row& r) { return r.qty != qty; }},
                with(random_case(name), qty + 1)};
      default:
        return {{"Name = '" + name + "' AND Qty > 100",
                 [name](const Row& r) { return test::LowerCase(r.name) == name && r.qty > 100; }},
                with(name, 101 + static_cast<int32_t>(random_() % 300))};
    }
  };

  Record r(static_cast<size_t>(cursor_->GetRecordSize()));
  auto find = [&r](TDataCursor* c, int32_t id) {
    Record key(r.size());
    c->PutField(kID, key.data(), false, false, &id);
    return c->FindKey(false, key.data(), r.data(), 0, false, 1) &&
           c->GetCurrentRecord(r.data(), true) == 0;
  };
  for (int round = 0; round < 8 * Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed_));
    static const int kOrders[] = {kPhysicalOrder, kByID, kByName, kByQty};
    order_ = kOrders[random_() % 4];
    Arrange(cursor_);
    Arrange(plain_);
    const Drawn drawn = draw();
    const Condition& condition = drawn.condition;
    const int action = static_cast<int>(random_() % 8);
    SCOPED_TRACE(condition.text + ", order " + std::to_string(order_) + ", change " +
                 std::to_string(action));
    std::vector<int32_t> passing = Expected({&condition});
    std::sort(passing.begin(), passing.end());
    const int32_t some_passing = passing.empty() ? 0 : passing[random_() % passing.size()];
    auto some_failing = [&] {
      for (;;) {
        const auto id = static_cast<int32_t>(1 + random_() % static_cast<uint32_t>(next_id_ - 1));
        if (!std::binary_search(passing.begin(), passing.end(), id) && find(writer.get(), id))
          return id;
      }
    };
    auto add = [&] {
      return cursor_->AddFilter(nullptr, condition.text, false, true, true, false, nullptr, true,
                                nullptr);
    };
    auto delete_passing = [&] {
      if (some_passing != 0 && find(writer.get(), some_passing)) writer->DeleteRecord(r.data());
    };
    auto change_both_ways = [&] {
      if (some_passing != 0 && find(writer.get(), some_passing)) {
        Row row = Read(writer.get(), r.data());
        row.name = "gone";
        row.qty = 9999;
        Fill(writer.get(), r, row);
        writer->ModifyRecord(r.data());
      }
      some_failing();
      Row row = drawn.passing();
      --next_id_;
      row.id = Read(writer.get(), r.data()).id;
      Fill(writer.get(), r, row);
      writer->ModifyRecord(r.data());
    };
    TFilter* f = nullptr;
    switch (action) {
      case 0:
        f = add();
        break;
      case 1:
        f = add();
        Append(cursor_, drawn.passing());
        Append(cursor_, drawn_row());
        break;
      case 2:
        f = add();
        delete_passing();
        break;
      case 3:
        f = add();
        change_both_ways();
        break;
      case 4: {
        f = add();
        const Row row = drawn.passing();
        ASSERT_TRUE(InAnotherProcess([&](TDataDirectory& directory) {
          TDataCursor* other = Open(&directory);
          Record key(r.size());
          Record image(r.size());
          if (some_passing != 0) {
            other->PutField(kID, key.data(), false, false, &some_passing);
            if (!other->FindKey(false, key.data(), image.data(), 0, false, 1) ||
                other->GetCurrentRecord(image.data(), true) != 0)
              throw std::runtime_error("no record to delete");
            other->DeleteRecord(image.data());
          }
          Append(other, row);
          TDataCursor::Free(other);
        }));
        break;
      }
      case 5:
        // Counted inside the transaction, filled after its rollback.
        directory_->StartTransaction(false);
        Append(writer.get(), drawn.passing());
        delete_passing();
        f = add();
        directory_->RollbackTransaction(false);
        break;
      case 6:
        f = add();
        directory_->StartTransaction(false);
        change_both_ways();
        Append(writer.get(), drawn.passing());
        directory_->CommitTransaction(false, true, false);
        break;
      default: {
        f = add();
        TFilter* again = add();
        cursor_->DropFilter(again);
        Append(writer.get(), drawn.passing());
        break;
      }
    }
    cursor_->ActivateFilter(f);
    ExpectShown({&condition}, "activated after the changes");
    cursor_->DropFilter(f);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kt7
