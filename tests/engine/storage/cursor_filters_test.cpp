// Cursor filters: the filter list (limits, unknown filters, order), what an
// active filter shows, the key list of a small result, the upkeep of bitmaps
// and key list when records are written, Locate by a temporary filter, and
// the property that a filter shows exactly the records for which evaluating
// its compiled tree is true, whether or not indexes serve it.
#include "engine/storage/cursor_filters.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/lock_call_recording.h"
#include "test_seed.h"

#include "engine/storage/served_directory.h"

#ifdef KT7_REMOTE_FIXTURE
// The same tests once more, the tables served by a qthost process; what
// looks into this process's filter internals or engine stays local.
#define CursorFiltersTest RemoteCursorFiltersTest
#define FilterLevelsTest RemoteFilterLevelsTest
#define FilterPropertyTest RemoteFilterPropertyTest
#define TextSearchFilterTest RemoteTextSearchFilterTest
#define CustomFunctionFilterTest RemoteCustomFunctionFilterTest
#endif

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Record = std::vector<uint8_t>;

using test::CodeOf;
using test::Field;

TIndexDescriptor Index(std::string_view name, int16_t field, bool case_insensitive = false,
                       bool descending = false, bool unique = false) {
  TIndexDescriptor d{};
  d.Name.Assign(name);
  d.FieldNumbers[0] = field;
  d.CaseInsensitive = case_insensitive ? 1 : 0;
  d.Descending = descending ? 1 : 0;
  d.FieldDescending[0] = descending ? 1 : 0;
  d.Unique = unique ? 1 : 0;
  return d;
}

// Field numbers of the test table.
enum : int { kID = 1, kName = 2, kQty = 3, kA = 4, kB = 5, kPrice = 6, kFlag = 7 };

// One row; empty optionals are NULL.
struct Row {
  int32_t id = 0;
  std::optional<std::string> name;
  std::optional<int32_t> qty;
  std::optional<int32_t> a;
  std::optional<int16_t> b;
  std::optional<double> price;
  std::optional<bool> flag;
};

Row QtyRow(int32_t id, int32_t qty) {
  Row row;
  row.id = id;
  row.qty = qty;
  return row;
}

Row NameRow(int32_t id, std::optional<std::string> name, int32_t a) {
  Row row;
  row.id = id;
  row.name = std::move(name);
  row.a = a;
  return row;
}

class CursorFiltersTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7filters");
    OpenDirectory();
    served_.Serve(folder_, directory_);
  }

  TDataDirectory* Directory() const { return served_.Directory(); }
  test::ServedDirectory served_;
  void TearDown() override {
    for (TDataCursor* c : cursors_) TDataCursor::Free(c);
    StorageFolderTest::TearDown();
  }

  // T(ID, Name, Qty, A, B, Price, Flag); primary on ID; the given secondaries.
  void CreateTable(std::string_view name, std::vector<TIndexDescriptor> secondaries,
                   LocaleID locale = 0) {
    TDataCursor* creator = TDataCursor::Create(Directory());
    creator->SetTableName(name);
    creator->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger),  Field("Name", kFieldString, 12), Field("Qty", kFieldInteger),
        Field("A", kFieldInteger),   Field("B", kFieldSmallInt),      Field("Price", kFieldFloat),
        Field("Flag", kFieldBoolean)};
    std::vector<TIndexDescriptor> indexes = {Index("", kID, false, false, true)};
    indexes.insert(indexes.end(), secondaries.begin(), secondaries.end());
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.Locale = locale;
    creator->CreateTable(params);
    TDataCursor::Free(creator);
  }

  TDataCursor* Open(std::string_view name, int index = 0) {
    TDataCursor* cursor = TDataCursor::Create(Directory());
    cursor->SetTableName(name);
    cursor->Open();
    if (index != 0) cursor->SetActiveIndex(index);
    cursors_.push_back(cursor);
    return cursor;
  }

  static void Put(TDataCursor* c, Record& r, int field, const void* value) {
    c->PutField(field, r.data(), false, false, value);
  }

  static Record MakeRecord(TDataCursor* c, const Row& row) {
    Record r(static_cast<size_t>(c->GetRecordSize()));
    Put(c, r, kID, &row.id);
    Put(c, r, kName, row.name ? row.name->c_str() : nullptr);
    Put(c, r, kQty, row.qty ? &*row.qty : nullptr);
    Put(c, r, kA, row.a ? &*row.a : nullptr);
    Put(c, r, kB, row.b ? &*row.b : nullptr);
    Put(c, r, kPrice, row.price ? &*row.price : nullptr);
    const uint16_t flag = row.flag && *row.flag ? 1 : 0;
    Put(c, r, kFlag, row.flag ? &flag : nullptr);
    return r;
  }

  static void Append(TDataCursor* c, const Row& row) {
    Record r = MakeRecord(c, row);
    c->AppendRecord(r.data());
  }

  static int32_t IdOf(const uint8_t* record) { return ReadLE<int32_t>(record + 26); }

  // The IDs the cursor shows, in its order.
  static std::vector<int32_t> ScanIds(TDataCursor* c) {
    std::vector<int32_t> ids;
    Record r(static_cast<size_t>(c->GetRecordSize()));
    c->SetToBegin();
    while (c->GetNextRecord(r.data()) == 0) ids.push_back(IdOf(r.data()));
    return ids;
  }

  static std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TFilter* Activate(TDataCursor* c, std::string_view text, bool case_insensitive = false) {
    TFilter* f =
        c->AddFilter(nullptr, text, false, case_insensitive, true, false, nullptr, true, nullptr);
    c->ActivateFilter(f);
    return f;
  }

  // Runs work in a child process with a session of its own on the folder;
  // true when it ended without an error.
  bool InAnotherProcess(const std::function<void(TDataDirectory&)>& work) {
    return test::InChildProcess([&] {
      TDataEngine engine;
      TDataSession session(&engine);
      TFileRegistry registry;
      TDataDirectory directory(&session, path_, "child", &registry);
      work(directory);
    });
  }

  std::vector<TDataCursor*> cursors_;
};

// ---- Levels and what served filters show ---------------------------------------------------------

class FilterLevelsTest : public CursorFiltersTest {
 protected:
  void SetUp() override {
    CursorFiltersTest::SetUp();
    // Name only case-insensitively, B but not A, Qty ascending.
    CreateTable("T", {Index("NameCI", kName, true), Index("ByB", kB), Index("ByQty", kQty)});
    TDataCursor* c = Open("T");
    const char* names[] = {"x", "X", "Y", "xy", nullptr};
    for (int32_t id = 1; id <= 40; ++id) {
      Row row;
      row.id = id;
      if (const char* n = names[id % 5]) row.name = n;
      if (id % 7 != 0) row.qty = id % 10;
      row.a = id % 3;
      row.b = static_cast<int16_t>(id % 4);
      Append(c, row);
    }
  }

  // IDs of the rows a predicate on the generated data accepts.
  static std::vector<int32_t> Expect(const std::function<bool(int32_t)>& pass) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 40; ++id)
      if (pass(id)) ids.push_back(id);
    return ids;
  }
};

TEST_F(FilterLevelsTest, LevelsAndServedResults) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's bitmap and optimiser counters";
  const auto qty_null = [](int32_t id) { return id % 7 == 0; };
  struct Case {
    const char* text;
    bool case_insensitive;
    uint8_t level;
    std::function<bool(int32_t)> pass;
  };
  const std::vector<Case> cases = {
      {"1 = 0", false, kOptimized, [](int32_t) { return false; }},
      {"1 = 1", false, kOptimized, [](int32_t) { return true; }},
      // Evaluation compares case-sensitively; the only index ignores case.
      {"Name = 'X'", false, kUnoptimized, [](int32_t id) { return id % 5 == 1; }},
      {"UPPER(Name) = UPPER('x')", false, kOptimized,
       [](int32_t id) { return id % 5 == 0 || id % 5 == 1; }},
      {"Name = 'x'", true, kOptimized, [](int32_t id) { return id % 5 == 0 || id % 5 == 1; }},
      {"A = 1 AND B = 2", false, kPartiallyOptimized,
       [](int32_t id) { return id % 3 == 1 && id % 4 == 2; }},
      {"B = 2 OR A = 1", false, kUnoptimized,
       [](int32_t id) { return id % 3 == 1 || id % 4 == 2; }},
      {"Qty > 5", false, kOptimized, [&](int32_t id) { return !qty_null(id) && id % 10 > 5; }},
      {"Qty <> 5", false, kOptimized, [&](int32_t id) { return qty_null(id) || id % 10 != 5; }},
      {"5 < Qty", false, kOptimized, [&](int32_t id) { return !qty_null(id) && id % 10 > 5; }},
      {"Qty <= 2", false, kOptimized, [&](int32_t id) { return !qty_null(id) && id % 10 <= 2; }},
      {"Qty >= NULL", false, kOptimized, qty_null},
      {"Qty < NULL", false, kOptimized, [](int32_t) { return false; }},
      {"NOT (Qty = 3)", false, kPartiallyOptimized,
       [&](int32_t id) { return qty_null(id) || id % 10 != 3; }},
      {"Qty BETWEEN 2 AND 4", false, kOptimized,
       [&](int32_t id) { return !qty_null(id) && id % 10 >= 2 && id % 10 <= 4; }},
      {"Qty NOT BETWEEN 2 AND 4", false, kOptimized,
       [&](int32_t id) { return qty_null(id) || id % 10 < 2 || id % 10 > 4; }},
      {"Qty IN (1, 3, NULL)", false, kOptimized,
       [&](int32_t id) { return qty_null(id) || id % 10 == 1 || id % 10 == 3; }},
      {"Qty NOT IN (1, 3)", false, kOptimized,
       [&](int32_t id) { return qty_null(id) || (id % 10 != 1 && id % 10 != 3); }},
      // An inexact constant is not folded and not served, yet still right.
      {"B < 2.5", false, kUnoptimized, [](int32_t id) { return id % 4 <= 2; }},
  };
  TDataCursor* c = Open("T");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const int64_t reads = c->FilterOptimizer().RecordsRead();
    TFilter* f = Activate(c, k.text, k.case_insensitive);
    EXPECT_EQ(f->OptimizeLevel(), k.level);
    // Record n holds ID n. The bitmap is checked before navigation, which
    // retests the records it meets.
    std::vector<int32_t> bits;
    for (int32_t r = 0; f->RecordBitmap().FindNextSetBit(r, 1);) bits.push_back(r);
    EXPECT_EQ(bits, Expect(k.pass));
    EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(Expect(k.pass).size()));
    EXPECT_EQ(Sorted(ScanIds(c)), Expect(k.pass));
    if (k.level == kOptimized) {
      // Served: the bitmap came from the index alone.
      EXPECT_EQ(c->FilterOptimizer().RecordsRead(), reads) << "records read while populating";
      // A single served comparison estimates its count exactly from the
      // index: NULLs out of Qty > 5, in Qty <> 5.
      const std::string text = k.text;
      if (text.find("AND") == std::string::npos && text.find("IN") == std::string::npos &&
          text.find("NOT") == std::string::npos && text.find("Qty") != std::string::npos) {
        EXPECT_EQ(f->Tree()->EstimatedCount, static_cast<int32_t>(Expect(k.pass).size()));
      }
    }
    c->DropFilter(f);
  }
}

TEST_F(FilterLevelsTest, AnAndChainPutsTheServedConditionFirst) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's compiled tree";
  TDataCursor* c = Open("T");
  TFilter* f = Activate(c, "A = 1 AND B = 2");
  ASSERT_NE(f->Tree(), nullptr);
  EXPECT_TRUE(f->Reanalysed());
  EXPECT_EQ(f->Tree()->Left->Left->Name, "B");
  EXPECT_EQ(f->Tree()->Left->OptimizeLevel, kOptimized);
  EXPECT_EQ(f->Tree()->Right->OptimizeLevel, kUnoptimized);
  // Only the records B selects were read to test A.
  EXPECT_EQ(c->FilterOptimizer().RecordsRead(), 10);
}

TEST_F(FilterLevelsTest, AConstantFilterReadsNoRecord) {
  TDataCursor* c = Open("T");
  TFilter* f = Activate(c, "1 = 0");
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_TRUE(c->AtBOF() && c->AtEOF());
  c->DropFilter(f);
  Activate(c, "1 = 1");
  EXPECT_EQ(c->GetRecordCount(), 40);
  EXPECT_EQ(c->FilterOptimizer().RecordsRead(), 0);
}

// A filter added and activated at once reads the table under one read lock:
// its analysis waits for the activation. The caches start cold, as on a
// table larger than they are, so that reading a page or record takes the
// lock. Asked for its level and tree first, as a statement's plan and the
// server's reply to a new filter do, a filter answers as the activated one
// does and shows the same rows.
TEST_F(FilterLevelsTest, AddingAndActivatingTakeOneReadLock) {
  if (test::kServedRemotely) GTEST_SKIP() << "counts this process's lock calls";
  struct Case {
    const char* text;
    bool case_insensitive;
    uint8_t level;
    bool reanalysed;
  };
  const Case cases[] = {
      {"Qty > 5", false, kOptimized, false},
      {"Name = 'x'", true, kOptimized, false},
      {"A = 1 AND B = 2", false, kPartiallyOptimized, true},
      {"B = 2 OR A = 1", false, kUnoptimized, false},
  };
  TDataCursor* activated = Open("T");
  TDataCursor* asked = Open("T");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<LockCall> calls;
    TFilter* f = nullptr;
    activated->Table()->IndexFile().FreeAllBuffers();
    activated->Table()->DataFile().FreeAllBuffers();
    {
      test::LockCallRecording recording;
      f = Activate(activated, k.text, k.case_insensitive);
      calls = recording.Take();
    }
    ASSERT_EQ(calls.size(), 2u) << test::DescribeLockCalls(calls);
    EXPECT_NE(calls[0].type, LockCallType::kUnlock) << test::DescribeLockCalls(calls);
    EXPECT_EQ(calls[1].type, LockCallType::kUnlock) << test::DescribeLockCalls(calls);
    EXPECT_EQ(calls[1].start, calls[0].start);
    EXPECT_EQ(f->OptimizeLevel(), k.level);
    EXPECT_EQ(f->Reanalysed(), k.reanalysed);

    TFilter* g = asked->AddFilter(nullptr, k.text, false, k.case_insensitive, true, false, nullptr,
                                  true, nullptr);
    EXPECT_EQ(g->OptimizeLevel(), k.level);
    EXPECT_EQ(g->Reanalysed(), k.reanalysed);
    EXPECT_EQ(g->Tree()->EstimatedCount, f->Tree()->EstimatedCount);
    EXPECT_EQ(g->Tree()->EstimatedCost, f->Tree()->EstimatedCost);
    EXPECT_EQ(ExpressionToText(g->Tree()), ExpressionToText(f->Tree()));
    asked->ActivateFilter(g);
    EXPECT_EQ(g->OptimizeLevel(), k.level);
    EXPECT_EQ(ScanIds(asked), ScanIds(activated));
    activated->DropFilter(f);
    asked->DropFilter(g);
  }
}

TEST_F(CursorFiltersTest, TheSmallerOfTwoIndexesServesAColumn) {
  // Two indexes lead with Qty; the longer (Qty, Name) comes first.
  TIndexDescriptor both = Index("QtyName", kQty);
  both.FieldNumbers[1] = kName;
  CreateTable("T", {both, Index("ByQty", kQty), Index("ByName", kName)});
  TDataCursor* c = Open("T");
  TFilterOptimizer& optimizer = c->FilterOptimizer();
  EXPECT_EQ(optimizer.SelectIndexForField(kQty, false, false), 2);
  // The case flag counts for texts only, unless any case will do.
  EXPECT_EQ(optimizer.SelectIndexForField(kQty, true, false), 2);
  EXPECT_EQ(optimizer.SelectIndexForField(kName, true, false), -1);
  EXPECT_EQ(optimizer.SelectIndexForField(kName, true, true), 3);
  EXPECT_EQ(optimizer.SelectIndexForField(kA, false, true), -1);
  EXPECT_EQ(c->GetActiveIndex(), 0);
}

TEST_F(CursorFiltersTest, RecordByRecordEvaluationYieldsTheReadLockInBatches) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the optimiser's counters";
  CreateTable("T", {});
  engine_.TableMaxReadLockCount = 100;
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 1000; ++id) Append(c, NameRow(id, std::nullopt, id % 3));
  Activate(c, "A = 1");
  EXPECT_EQ(c->GetRecordCount(), 334);
  EXPECT_EQ(c->FilterOptimizer().RecordsRead(), 1000);
  EXPECT_EQ(c->FilterOptimizer().ReadLockYields(), 100);  // after every 10 records
}

// ---- The filter list ---------------------------------------------------------------------------

TEST_F(CursorFiltersTest, TheListHoldsSixtyFourFiltersAndKnowsItsOwn) {
  CreateTable("T", {});
  TDataCursor* c = Open("T");
  for (int i = 0; i < 64; ++i) {
    c->AddFilter(nullptr, "ID > 0", false, false, false, i % 2 == 0, nullptr, true, nullptr);
  }
  EXPECT_EQ(CodeOf([&] {
              c->AddFilter(nullptr, "ID > 0", false, false, false, false, nullptr, true, nullptr);
            }),
            MOVARI_INTERNALLIMIT);
  // Filters without after-earlier stand before those with it.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c->GetFilter(i)->AfterEarlier(), i >= 32) << i;

  c->ActivateFilter(c->GetFilter(0));
  EXPECT_TRUE(c->Filtered());
  TDataCursor* other = Open("T");
  TFilter* foreign =
      other->AddFilter(nullptr, "ID > 0", false, false, false, false, nullptr, true, nullptr);
  c->DeactivateFilter(nullptr);
  c->FilterState().Filtered = true;  // stale on purpose: the drop recomputes it
  EXPECT_EQ(CodeOf([&] { c->DropFilter(foreign); }), MOVARI_NOSUCHFILTER);
  EXPECT_FALSE(c->Filtered());
  EXPECT_EQ(CodeOf([&] { c->ActivateFilter(foreign); }), MOVARI_NOSUCHFILTER);
  c->DropFilter(nullptr);
  EXPECT_EQ(c->GetFilterCount(), 0);
}

TEST_F(CursorFiltersTest, BadFiltersRaiseFilterErrors) {
  CreateTable("T", {});
  TDataCursor* c = Open("T");
  const auto add = [&](std::string_view text) {
    return CodeOf(
        [&] { c->AddFilter(nullptr, text, false, false, false, false, nullptr, true, nullptr); });
  };
  EXPECT_EQ(add("Qty >"), MOVARI_INVALIDFILTER);
  EXPECT_EQ(add("Nope = 1"), MOVARI_INVALIDFILTER);
  EXPECT_EQ(add(""), MOVARI_INVALIDFILTER);  // no text, tree or routine
  try {
    c->AddFilter(nullptr, "Qty + 1", false, false, false, false, nullptr, true, nullptr);
    ADD_FAILURE() << "a number is no condition";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_INVALIDFILTER);
    EXPECT_EQ(e.ErrorMessage, "filter expression must be a boolean expression");
  }
  EXPECT_EQ(c->GetFilterCount(), 0);
}

bool EvenIds(void* /*dataset*/, int32_t /*size*/, const uint8_t* record, int32_t /*number*/) {
  return ReadLE<int32_t>(record + 26) % 2 == 0;
}

TEST_F(CursorFiltersTest, CallbackAndExpressionFiltersCombine) {
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 20; ++id) Append(c, QtyRow(id, id));
  TFilter* callback = c->AddFilter(this, {}, false, false, true, true, &EvenIds, false, nullptr);
  EXPECT_TRUE(callback->IsCallbackFilter());
  EXPECT_EQ(callback->OptimizeLevel(), kUnoptimized);
  c->ActivateFilter(callback);
  EXPECT_TRUE(c->HasActiveCallbackFilter());
  TFilter* text = Activate(c, "Qty > 12");
  EXPECT_EQ(c->GetFilter(0), text);  // the text filter goes in front
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{14, 16, 18, 20}));
  c->DeactivateFilter(text);
  EXPECT_EQ(c->GetRecordCount(), 10);
}

bool AllIds(void* /*dataset*/, int32_t /*size*/, const uint8_t* /*record*/, int32_t /*number*/) {
  return true;
}

// A callback filter after the text filter is tested only on the records the
// text filter passed; without that filter it must see every record again.
TEST_F(CursorFiltersTest, DroppingAnEarlierFilterRepopulatesLaterOnes) {
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 20; ++id) Append(c, QtyRow(id, id));
  TFilter* text = Activate(c, "Qty <= 6");
  TFilter* callback = c->AddFilter(this, {}, false, false, true, true, &EvenIds, false, nullptr);
  c->ActivateFilter(callback);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{2, 4, 6}));
  c->DeactivateFilter(text);
  EXPECT_EQ(c->GetRecordCount(), 10);
  c->ActivateFilter(text);
  c->DropFilter(text);
  EXPECT_EQ(c->GetRecordCount(), 10);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
}

// A constant standing for another table's value takes that value anew.
TEST_F(CursorFiltersTest, RefreshedValuesRebuildTheFilter) {
  if (test::kServedRemotely) GTEST_SKIP() << "no request refreshes a remote filter's values";
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 20; ++id) Append(c, QtyRow(id, id % 5));
  TFilter* f = Activate(c, "Qty = 1");
  ASSERT_EQ(c->GetRecordCount(), 4);
  TExpToken outer;  // the outer row's value
  outer.Kind = kExpConstant;
  outer.DataType = kExpTypeInteger;
  outer.SetDataSize(4);
  outer.SetValueAs<int32_t>(3);
  TExpToken* constant = f->Tree()->Right.get();
  ASSERT_EQ(constant->Kind, kExpConstant);
  constant->Origin = &outer;
  c->RefreshFilterValues(f, nullptr, nullptr, nullptr);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{3, 8, 13, 18}));
  EXPECT_EQ(f->OptimizeLevel(), kOptimized);
  outer.IsNull = 1;
  c->RefreshFilterValues(f, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->GetRecordCount(), 0);
  constant->Origin = nullptr;
}

// Filters read BLOB fields whole; a memo is a text.
TEST_F(CursorFiltersTest, FiltersReadMemoFields) {
  TDataCursor* creator = TDataCursor::Create(Directory());
  creator->SetTableName("M");
  creator->Exclusive = true;
  TFieldDescriptor memo = Field("Notes", kFieldBlob);
  memo.SubType = kSubTypeMemo;
  const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger), memo};
  const std::vector<TIndexDescriptor> indexes = {Index("", kID, false, false, true)};
  TCreateTableParams params;
  params.Fields = fields;
  params.Indexes = indexes;
  creator->CreateTable(params);
  TDataCursor::Free(creator);

  TDataCursor* c = Open("M");
  const std::string long_text = std::string(3000, 'x') + " gamma";
  const std::vector<std::optional<std::string>> notes = {"alpha", long_text, std::nullopt};
  for (int32_t id = 1; id <= 3; ++id) {
    Record r(static_cast<size_t>(c->GetRecordSize()));
    Put(c, r, kID, &id);
    if (const auto& text = notes[static_cast<size_t>(id - 1)]) {
      c->OpenBlob(2, r.data(), false, false, true, kBlobOpenReadWrite);
      c->WriteBlob(2, r.data(), false, static_cast<int32_t>(text->size()), text->data(), 0);
    }
    c->AppendRecord(r.data());
  }
  TFilter* f = Activate(c, "Notes LIKE '%gam%'");
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{2}));
  c->DropFilter(f);
  f = Activate(c, "Notes = NULL OR Notes = 'alpha'");
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{1, 3}));
  // With a callback filter active every BLOB read refreshes the cursor;
  // the refresh inside a population does not populate again.
  TFilter* all = c->AddFilter(this, {}, false, false, true, true, &AllIds, false, nullptr);
  c->ActivateFilter(all);
  c->DeactivateFilter(f);
  c->ActivateFilter(f);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(c->GetOpenBlobCount(), 0);
}

// Records another process writes reach the filter once the cursor has
// looked at the table again.
TEST_F(CursorFiltersTest, AnotherProcessWritesReachTheFilter) {
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 10; ++id) Append(c, QtyRow(id, id));
  Activate(c, "Qty > 8");
  ASSERT_EQ(ScanIds(c), (std::vector<int32_t>{9, 10}));
  ASSERT_TRUE(InAnotherProcess([](TDataDirectory& directory) {
    TDataCursor* writer = TDataCursor::Create(&directory);
    writer->SetTableName("T");
    writer->Open();
    Append(writer, QtyRow(11, 20));
    Append(writer, QtyRow(12, 1));
    TDataCursor::Free(writer);
  }));
  c->Refresh();
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{9, 10, 11}));
  EXPECT_EQ(c->GetRecordCount(), 3);
}

// A served BETWEEN populated again, once the cursor has looked at the table,
// after another process moved records into and out of its range and deleted
// one, shows the table as it is now.
TEST_F(CursorFiltersTest, AnotherProcessChangesReachAServedRange) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the optimiser's level and forks a writer";
  CreateTable("T", {Index("ByQty", kQty, false, true)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 10; ++id) Append(c, QtyRow(id, id));
  TFilter* f = Activate(c, "Qty BETWEEN 3 AND 6");
  ASSERT_EQ(f->OptimizeLevel(), kOptimized);
  ASSERT_EQ(Sorted(ScanIds(c)), (std::vector<int32_t>{3, 4, 5, 6}));
  c->DropFilter(f);
  ASSERT_TRUE(InAnotherProcess([](TDataDirectory& directory) {
    TDataCursor* writer = TDataCursor::Create(&directory);
    writer->SetTableName("T");
    writer->Open();
    Record r(static_cast<size_t>(writer->GetRecordSize()));
    // Record n holds ID n and Qty n: 4 leaves the range, 9 enters it, 5 goes.
    for (const auto& [record, qty] : {std::pair{4, 20}, std::pair{9, 5}, std::pair{5, -1}}) {
      if (!writer->SetToRecordNumber(record)) throw std::runtime_error("no record");
      if (writer->GetCurrentRecord(r.data(), false) != 0 ||
          writer->GetCurrentRecord(r.data(), true) != 0) {
        throw std::runtime_error("not read");
      }
      if (qty < 0) {
        writer->DeleteRecord(r.data());
      } else {
        Put(writer, r, kQty, &qty);
        writer->ModifyRecord(r.data());
      }
    }
    TDataCursor::Free(writer);
  }));
  c->Refresh();
  f = Activate(c, "Qty BETWEEN 3 AND 6");
  EXPECT_EQ(Sorted(ScanIds(c)), (std::vector<int32_t>{3, 6, 9}));
  EXPECT_EQ(c->GetRecordCount(), 3);
}

// A range's record count is the number of keys inside it, wherever its ends
// fall: in one leaf, across leaves, on a leaf's first or last key, outside
// every key, or reversed. Many duplicates spread each value over leaves.
// Seeded; the expected counts come from the rows.
TEST_F(CursorFiltersTest, RangeCountsAreTheKeysInsideThem) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_RANGE_COUNT_SEED", std::random_device{}());
  const int trials =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_RANGE_COUNT_TRIALS", 300));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_RANGE_COUNT_SEED", seed));
  std::mt19937 random(seed);
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T", 1);
  std::vector<int32_t> values;
  for (int32_t id = 1; id <= 3000; ++id) {
    // A few values hold hundreds of keys each, the rest a handful.
    const int32_t qty = random() % 4 == 0 ? static_cast<int32_t>(random() % 3) * 50
                                          : static_cast<int32_t>(random() % 200);
    values.push_back(qty);
    Append(c, QtyRow(id, qty));
  }
  Record low(static_cast<size_t>(c->GetRecordSize()));
  Record high(low.size());
  for (int trial = 0; trial < trials; ++trial) {
    const int32_t a = static_cast<int32_t>(random() % 210) - 5;
    const int32_t b = random() % 8 == 0
                          ? a - 1 - static_cast<int32_t>(random() % 5)
                          : a + static_cast<int32_t>(random() % (random() % 2 ? 3 : 60));
    Put(c, low, kQty, &a);
    Put(c, high, kQty, &b);
    c->SetRange(false, low.data(), 1, high.data(), 1);
    const auto expected =
        std::count_if(values.begin(), values.end(), [&](int32_t q) { return q >= a && q <= b; });
    EXPECT_EQ(c->GetRecordCount(), expected) << "Qty " << a << " to " << b;
    if (trial % 25 == 0) {
      std::vector<int32_t> ids = ScanIds(c);
      EXPECT_EQ(static_cast<int64_t>(ids.size()), expected) << "Qty " << a << " to " << b;
    }
    c->ResetRange();
  }
}

// ---- Key lists ------------------------------------------------------------------------------------

TEST_F(CursorFiltersTest, AKeyListIsBuiltAtOnePercent) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's key list";
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T", 1);
  for (int32_t id = 1; id <= 1000; ++id) Append(c, QtyRow(id, (id * 37) % 1000));
  // Qty < 10 passes 10 records (1 percent), Qty < 11 passes 11.
  TFilter* f = Activate(c, "ID > 0 AND Qty < 10");
  ASSERT_EQ(c->GetRecordCount(), 10);
  ASSERT_EQ(c->GetKeyListCount(), 10);
  EXPECT_EQ(c->GetKeyListIndex(), 1);
  for (int32_t i = 1; i < c->GetKeyListCount(); ++i) {
    EXPECT_LT(c->CompareKeys(c->GetKeyListKey(i - 1), c->GetKeyListKey(i), c->GetKeySize()), 0);
  }
  c->DropFilter(f);
  EXPECT_EQ(c->GetKeyListCount(), 0);
  f = Activate(c, "Qty < 11");
  EXPECT_EQ(c->GetRecordCount(), 11);
  EXPECT_EQ(c->GetKeyListCount(), 0);
  EXPECT_EQ(c->GetKeyListIndex(), -1);
}

TEST_F(CursorFiltersTest, WrittenRecordsKeepBitmapsAndKeyListCurrent) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's bitmap and key list";
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T", 1);
  for (int32_t id = 1; id <= 300; ++id) Append(c, QtyRow(id, 100 + id));
  Activate(c, "Qty < 50 OR Qty = 150");
  ASSERT_EQ(ScanIds(c), (std::vector<int32_t>{50}));
  ASSERT_EQ(c->GetKeyListCount(), 1);

  // A record that fails stays invisible; one that passes appears at its key.
  Append(c, QtyRow(301, 77));
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{50}));
  Append(c, QtyRow(302, 7));
  Append(c, QtyRow(303, 20));
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{302, 303, 50}));
  EXPECT_EQ(c->GetRecordCount(), 3);
  ASSERT_EQ(c->GetKeyListCount(), 3);
  std::vector<int32_t> listed;
  for (int32_t i = 0; i < c->GetKeyListCount(); ++i) listed.push_back(c->GetKeyListRecord(i));
  EXPECT_EQ(listed, (std::vector<int32_t>{302, 303, 50}));

  // Modified out of the filter, then deleted: both leave bitmap and list.
  ASSERT_TRUE(c->SetToRecordNumber(2));
  Record r(static_cast<size_t>(c->GetRecordSize()));
  ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  ASSERT_EQ(IdOf(r.data()), 303);
  const int32_t qty = 999;
  Put(c, r, kQty, &qty);
  c->ModifyRecord(r.data());
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{302, 50}));
  EXPECT_EQ(c->GetKeyListCount(), 2);
  ASSERT_TRUE(c->SetToRecordNumber(1));
  ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  c->DeleteRecord(r.data());
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{50}));
  EXPECT_EQ(c->GetRecordCount(), 1);
  EXPECT_EQ(c->GetKeyListCount(), 1);
  EXPECT_EQ(c->GetKeyListRecord(0), 50);
}

// A key list of a few records, read through the record cache, holds the
// records as another process left them, not as this one read them before.
TEST_F(CursorFiltersTest, ASmallKeyListReadsWhatAnotherProcessWrote) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's key list and forks a writer";
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T", 1);
  for (int32_t id = 1; id <= 400; ++id) Append(c, QtyRow(id, 10 + (id * 7) % 400));
  for (int32_t id = 401; id <= 403; ++id) Append(c, QtyRow(id, id - 400));
  TFilter* f = Activate(c, "Qty < 5");
  ASSERT_EQ(c->GetKeyListCount(), 3);
  ASSERT_EQ(ScanIds(c), (std::vector<int32_t>{401, 402, 403}));
  c->DropFilter(f);
  // 401 moves behind 403, 402 goes, 404 comes first.
  ASSERT_TRUE(InAnotherProcess([](TDataDirectory& directory) {
    TDataCursor* writer = TDataCursor::Create(&directory);
    writer->SetTableName("T");
    writer->Open();
    Record r(static_cast<size_t>(writer->GetRecordSize()));
    for (const auto& [record, qty] : {std::pair{401, 4}, std::pair{402, -1}}) {
      writer->SetActiveIndex(0);
      if (!writer->SetToRecordNumber(record)) throw std::runtime_error("no record");
      if (writer->GetCurrentRecord(r.data(), false) != 0 ||
          writer->GetCurrentRecord(r.data(), true) != 0 || IdOf(r.data()) != record) {
        throw std::runtime_error("not read");
      }
      if (qty < 0) {
        writer->DeleteRecord(r.data());
      } else {
        Put(writer, r, kQty, &qty);
        writer->ModifyRecord(r.data());
      }
    }
    Append(writer, QtyRow(404, 0));
    TDataCursor::Free(writer);
  }));
  c->Refresh();
  Activate(c, "Qty < 5");
  EXPECT_EQ(c->GetKeyListCount(), 3);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{404, 403, 401}));
  Record r(static_cast<size_t>(c->GetRecordSize()));
  c->SetToEnd();
  ASSERT_EQ(c->GetPriorRecord(r.data()), 0);
  EXPECT_EQ(IdOf(r.data()), 401);
}

// The key list of a few records served by the cursor's own index takes the
// keys from the index instead of the records: it must hold what a list read
// from the records holds, entry for entry. Names match in any letter case,
// one to six rows each (more than four are read from the records), and
// rows are written between filters. Seeded.
TEST_F(CursorFiltersTest, KeyListsFromTheIndexHoldWhatTheRecordsGive) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's key list";
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_INDEX_KEY_LIST_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_KEY_LIST_SEED", seed));
  std::mt19937 random(seed);
  CreateTable("T", {Index("NameCI", kName, true), Index("ByQty", kQty)});
  TDataCursor* served = Open("T", 1);
  TDataCursor* read = Open("T", 1);
  const auto mixed_case = [&](std::string name) {
    for (char& ch : name) {
      if (random() % 2 == 0) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return name;
  };
  std::vector<std::string> names;
  int32_t id = 0;
  for (int n = 0; n < 120; ++n) {
    std::string name = "N" + std::to_string(n * 7919 % 1000) + "ABC";
    names.push_back(name);
    const int copies = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < copies; ++i) {
      ++id;
      Append(served, NameRow(id, mixed_case(name), id % 7));
    }
  }
  for (int trial = 0; trial < 200; ++trial) {
    const std::string name = mixed_case(names[random() % names.size()]);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": Name = '" + name + "'");
    // The ID condition spans the primary index: its count keeps no range,
    // so this list is read from the records.
    TFilter* a = Activate(served, "Name = '" + name + "'", true);
    TFilter* b = Activate(read, "Name = '" + name + "' AND ID > 0", true);
    ASSERT_EQ(served->GetRecordCount(), read->GetRecordCount());
    ASSERT_EQ(served->GetKeyListCount(), read->GetKeyListCount());
    const int k = served->GetKeySize();
    for (int32_t i = 0; i < served->GetKeyListCount(); ++i) {
      EXPECT_EQ(served->CompareKeys(served->GetKeyListKey(i), read->GetKeyListKey(i), k), 0);
      EXPECT_EQ(served->GetKeyListRecord(i), read->GetKeyListRecord(i));
    }
    EXPECT_EQ(ScanIds(served), ScanIds(read));
    served->DropFilter(a);
    read->DropFilter(b);
    if (trial % 10 == 9) {
      // Another row of a name already there moves the keys after it.
      const std::string again = names[random() % names.size()];
      Append(served, NameRow(++id, mixed_case(again), 0));
    }
  }
}

// ---- Locate ---------------------------------------------------------------------------------------

TEST_F(CursorFiltersTest, LocateWithoutAnIndexFiltersAndComesBack) {
  CreateTable("T", {});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 30; ++id) {
    Append(c, NameRow(id, id % 2 ? "Smith" : "smithers", id % 6));
  }
  Record values(static_cast<size_t>(c->GetRecordSize()));
  const int32_t a = 4;
  Put(c, values, kA, &a);
  Put(c, values, kName, "SMITHERS");
  const int16_t fields[] = {kA, kName};
  Record found(values.size());
  ASSERT_TRUE(c->Locate(fields, found.data(), 0, true, values.data()));
  EXPECT_EQ(IdOf(found.data()), 4);
  Record current(values.size());
  ASSERT_EQ(c->GetCurrentRecord(current.data(), false), kReadOK);
  EXPECT_EQ(IdOf(current.data()), 4);
  EXPECT_EQ(c->GetFilterCount(), 0);
  EXPECT_FALSE(c->Filtered());

  // A prefix of the last text field; case counts unless asked otherwise.
  Put(c, values, kName, "Smi");
  const int32_t odd = 3;
  Put(c, values, kA, &odd);
  ASSERT_TRUE(c->Locate(fields, found.data(), 3, false, values.data()));
  EXPECT_EQ(IdOf(found.data()), 3);
  Put(c, values, kName, "smi");
  EXPECT_FALSE(c->Locate(fields, nullptr, 3, false, values.data()));
  ASSERT_EQ(c->GetCurrentRecord(current.data(), false), kReadOK);
  EXPECT_EQ(IdOf(current.data()), 3);  // back where it stood
}

// ---- The property --------------------------------------------------------------------------------

// Random conditions over the test table's columns, some served by indexes,
// some not, with NULLs, prefixes, case functions, inexact constants and
// mirrored comparisons.
class ConditionMaker {
 public:
  explicit ConditionMaker(uint32_t seed) : random_(seed) {}

  std::string Make(int depth) {
    if (depth <= 0 || Pick(3) == 0) return Atom();
    switch (Pick(3)) {
      case 0:
        return "(" + Make(depth - 1) + ") AND (" + Make(depth - 1) + ")";
      case 1:
        return "(" + Make(depth - 1) + ") OR (" + Make(depth - 1) + ")";
      default:
        return "NOT (" + Make(depth - 1) + ")";
    }
  }

  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

 private:
  std::string Op() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[Pick(6)];
  }
  std::string Int(int low, int high) {
    if (Pick(8) == 0) return "NULL";
    return std::to_string(low + Pick(high - low + 1));
  }
  std::string Text() {
    if (Pick(10) == 0) return "NULL";
    static const char* texts[] = {"'a'",
                                  "'A'",
                                  "'ab'",
                                  "'B'",
                                  "'b_'",
                                  "'zz'",
                                  "'Ab'",
                                  "'_'",
                                  "'\xE4'",
                                  "'\xC4"
                                  "B'"};
    return texts[Pick(10)];
  }
  std::string Atom() {
    switch (Pick(16)) {
      case 0:
        return "Qty " + Op() + " " + Int(-2, 8);
      case 1:
        return Int(-2, 8) + " " + Op() + " Qty";
      case 2:
        return "Name " + Op() + " " + Text();
      case 3:
        return "UPPER(Name) " + Op() + " UPPER(" + Text() + ")";
      case 4:
        return "LOWER(Name) = LOWER(" + Text() + ")";
      case 5:
        return std::string("Name = '") + "aAb"[Pick(3)] + "*'";
      case 6:
        return std::string("Name LIKE '") + "aAbB"[Pick(4)] + "%'";
      case 7:
        return "B " + Op() + " " + Int(0, 4);
      case 8:
        return "B " + Op() + " " + std::to_string(Pick(4)) + ".5";
      case 9:
        return "Price " + Op() + " " + (Pick(2) ? "2.5" : "0");
      case 10:
        return std::string("Flag ") + (Pick(2) ? "=" : "<>") + (Pick(2) ? " TRUE" : " FALSE");
      case 11:
        return "Qty " + std::string(Pick(2) ? "NOT " : "") + "BETWEEN " + Int(-1, 4) + " AND " +
               Int(2, 8);
      case 12:
        return "Qty " + std::string(Pick(2) ? "NOT " : "") + "IN (" + Int(0, 6) + ", " + Int(0, 6) +
               ")";
      case 13:
        return "Name " + std::string(Pick(2) ? "NOT " : "") + "IN (" + Text() + ", " + Text() + ")";
      case 14:
        return "A " + Op() + " " + Int(0, 3);
      default:
        return "Name " + std::string(Pick(2) ? "NOT " : "") + "BETWEEN " + Text() + " AND " +
               Text();
    }
  }

  std::mt19937 random_;
};

class FilterPropertyTest : public CursorFiltersTest,
                           public ::testing::WithParamInterface<LocaleID> {
 protected:
  // "I" has an index for nearly every column (B descending, Name both ways);
  // "P" has the primary index alone. Both hold the same rows. A table with a
  // locale compares its texts by collation.
  void FillBoth() {
    CreateTable(
        "I",
        {Index("NameCS", kName), Index("NameCI", kName, true), Index("ByQty", kQty),
         Index("ByBDesc", kB, false, true), Index("ByPrice", kPrice), Index("ByFlag", kFlag)},
        GetParam());
    CreateTable("P", {}, GetParam());
    indexed_ = Open("I");
    plain_ = Open("P");
    std::mt19937 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    static const char* names[] = {"a",
                                  "A",
                                  "ab",
                                  "aB",
                                  "Ab",
                                  "b",
                                  "B",
                                  "b_",
                                  "zz",
                                  "_",
                                  "\xE4",
                                  "\xC4"
                                  "b"};
    static const double prices[] = {-1.5, 0, 0.5, 2.5, 10};
    for (int32_t id = 1; id <= 400; ++id) {
      Row row;
      row.id = id;
      if (pick(6) != 0) row.name = names[pick(12)];
      if (pick(6) != 0) row.qty = pick(10) - 2;
      if (pick(6) != 0) row.a = pick(4);
      if (pick(6) != 0) row.b = static_cast<int16_t>(pick(5));
      if (pick(6) != 0) row.price = prices[pick(5)];
      if (pick(6) != 0) row.flag = pick(2) == 1;
      Append(indexed_, row);
      Append(plain_, row);
    }
    // Some slots freed, so that deleted records lie among the live ones.
    for (int32_t n : {399, 200, 17, 5}) {
      for (TDataCursor* c : {indexed_, plain_}) {
        ASSERT_TRUE(c->SetToRecordNumber(n));
        Record r(static_cast<size_t>(c->GetRecordSize()));
        ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
        ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
        c->DeleteRecord(r.data());
      }
    }
  }

  // The filter on both tables: each bitmap holds exactly the records for
  // which the compiled tree is true, and both show the same rows. The
  // indexed table's level.
  uint8_t CheckBoth(const std::string& text, bool ci) {
    SCOPED_TRACE(text + (ci ? " (case-insensitive)" : ""));
    std::vector<int32_t> shown[2];
    TDataCursor* cursors[2] = {indexed_, plain_};
    uint8_t level = kUnoptimized;
    for (int i = 0; i < 2; ++i) {
      TDataCursor* c = cursors[i];
      TFilter* f = Activate(c, text, ci);
      if (i == 0) level = f->OptimizeLevel();
      // The same compiled tree, record by record over every record.
      TRecordsBitmap expected;
      c->FilterOptimizer().EvaluateFilterRecords(expected, f->Tree(), nullptr, nullptr,
                                                 kPopulateAllRecords);
      TRecordsBitmap& got = f->RecordBitmap();
      for (int32_t r = 1; r <= c->GetPhysicalRecordCount(); ++r) {
        EXPECT_EQ(got.GetBit(r), expected.GetBit(r))
            << "record " << r << " level " << int{f->OptimizeLevel()};
      }
      shown[i] = Sorted(ScanIds(c));
      EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(shown[i].size()));
      c->DropFilter(f);
    }
    EXPECT_EQ(shown[0], shown[1]);
    return level;
  }

  TDataCursor* indexed_ = nullptr;
  TDataCursor* plain_ = nullptr;
};

TEST_P(FilterPropertyTest, FiltersShowExactlyWhatEvaluationAccepts) {
  if (test::kServedRemotely)
    GTEST_SKIP() << "evaluates the filter's tree against this process's files";
  FillBoth();
  ConditionMaker maker(11);
  int served = 0;
  // Complements and constants first: deleted records must stay out.
  const std::vector<std::string> fixed = {"1 = 1", "NOT (1 = 0)", "NOT (Qty = 3)",
                                          "(1 = 1) OR (Qty = 2)", "NOT (Name <> 'a')"};
  for (size_t round = 0; round < fixed.size() + 300; ++round) {
    const std::string text = round < fixed.size() ? fixed[round] : maker.Make(2);
    const bool ci = round >= fixed.size() && maker.Pick(4) == 0;
    if (CheckBoth(text, ci) != kUnoptimized) ++served;
    if (HasFailure()) return;
  }
  EXPECT_GT(served, GetParam() == 0 ? 100 : 40);
}

// A served BETWEEN reads the index once, over the keys both bounds admit:
// ascending, descending and case-insensitive indexes, NULL, equal and
// crossed bounds, texts (whose NULL is the empty text), and ranges combined
// with other conditions.
TEST_P(FilterPropertyTest, RangesServedInOneScanMatchEvaluation) {
  if (test::kServedRemotely)
    GTEST_SKIP() << "evaluates the filter's tree against this process's files";
  FillBoth();
  struct Case {
    const char* text;
    bool ci;
  };
  const Case cases[] = {
      {"Qty BETWEEN 0 AND 3", false},
      {"Qty BETWEEN 3 AND 3", false},
      {"Qty BETWEEN 4 AND 1", false},
      {"Qty BETWEEN NULL AND 3", false},
      {"Qty BETWEEN 0 AND NULL", false},
      {"Qty NOT BETWEEN 0 AND 3", false},
      {"B BETWEEN 1 AND 3", false},
      {"B BETWEEN 3 AND 1", false},
      {"B BETWEEN NULL AND 2", false},
      {"B NOT BETWEEN 1 AND 2", false},
      {"Price BETWEEN 0 AND 2.5", false},
      {"Price BETWEEN -1.5 AND -1.5", false},
      {"Name BETWEEN 'a' AND 'b'", false},
      {"Name BETWEEN NULL AND 'ab'", false},
      {"Name BETWEEN 'b' AND 'a'", false},
      {"Name BETWEEN 'A' AND 'b_'", true},
      {"UPPER(Name) BETWEEN UPPER('ab') AND UPPER('b')", false},
      {"Qty BETWEEN 0 AND 5 AND B BETWEEN 1 AND 3", false},
      {"Qty BETWEEN 0 AND 5 AND Qty > 2", false},
      {"B BETWEEN 1 AND 3 AND Name = 'a'", false},
      {"Qty BETWEEN 0 AND 2 OR B BETWEEN 3 AND 4", false},
      {"NOT (Qty BETWEEN 1 AND 4) AND Price >= 0", false},
      {"Qty = 3", false},
      {"B = 2 AND Qty <> 1", false},
      {"Qty >= 2 AND B <= 2", false},
  };
  int served = 0;
  for (const Case& k : cases) {
    if (CheckBoth(k.text, k.ci) == kOptimized) ++served;
    if (HasFailure()) return;
  }
  EXPECT_GT(served, GetParam() == 0 ? 15 : 8);
}

INSTANTIATE_TEST_SUITE_P(Locales, FilterPropertyTest, ::testing::Values(LocaleID{0}, 0x0407),
                         [](const auto& info) { return info.param == 0 ? "Bytes" : "German"; });

// ---- Full-text search ---------------------------------------------------------------------------

// W(ID, Name string(130), Notes memo), "Sys Text" over Name and Notes, with
// the stop words "the" and "and".
class TextSearchFilterTest : public CursorFiltersTest,
                             public ::testing::WithParamInterface<LocaleID> {
 protected:
  enum : int { kNotes = 3 };

  void SetUp() override {
    CursorFiltersTest::SetUp();
    TDataCursor* creator = TDataCursor::Create(Directory());
    creator->SetTableName("W");
    creator->Exclusive = true;
    TFieldDescriptor memo = Field("Notes", kFieldBlob);
    memo.SubType = kSubTypeMemo;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Name", kFieldString, 130), memo};
    const std::vector<TIndexDescriptor> indexes = {Index("", kID, false, false, true)};
    TIndexDescriptor text{};
    text.FieldNumbers[0] = kName;
    text.FieldNumbers[1] = kNotes;
    const std::vector<std::string> stop = {"the", "and"};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.TextIndex = &text;
    params.StopWords = &stop;
    params.Locale = GetParam();
    creator->CreateTable(params);
    TDataCursor::Free(creator);
  }

  static std::string LongWord(char last) { return std::string(61, 'q') + last; }

  static void Write(TDataCursor* c, int32_t id, const char* name, const char* notes) {
    Record r(static_cast<size_t>(c->GetRecordSize()));
    Put(c, r, kID, &id);
    Put(c, r, kName, name);
    if (notes != nullptr) {
      c->OpenBlob(kNotes, r.data(), false, false, true, kBlobOpenReadWrite);
      c->WriteBlob(kNotes, r.data(), false, static_cast<int32_t>(strlen(notes)), notes, 0);
    }
    c->AppendRecord(r.data());
  }

  // Names and notes from a small vocabulary; some NULL, a few deleted.
  TDataCursor* Fill() {
    TDataCursor* c = Open("W");
    const std::vector<std::string> words = {"red",     "Red",         "green",       "greenish",
                                            "blue",    "the",         "and",         "theory",
                                            "Thermal", LongWord('a'), LongWord('b'), "x"};
    for (int32_t id = 1; id <= 80; ++id) {
      std::string name = words[static_cast<size_t>(id % 12)];
      if (id % 3 != 0) name += " " + words[static_cast<size_t>((id * 7) % 12)];
      const std::string notes = words[static_cast<size_t>((id * 5) % 12)] + ", " +
                                words[static_cast<size_t>((id * 11) % 12)] + " red";
      Write(c, id, id % 9 != 0 ? name.c_str() : nullptr, id % 4 != 0 ? notes.c_str() : nullptr);
    }
    for (int32_t n : {70, 33, 2}) {
      EXPECT_TRUE(c->SetToRecordNumber(n));
      Record r(static_cast<size_t>(c->GetRecordSize()));
      EXPECT_EQ(c->GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(c->GetCurrentRecord(r.data(), true), 0);
      c->DeleteRecord(r.data());
    }
    return c;
  }
};

// Served searches answer from "Sys Text" alone and show exactly the records
// that evaluating the same tree (with the table's stop words) accepts.
TEST_P(TextSearchFilterTest, SearchesShowExactlyWhatEvaluationAccepts) {
  if (test::kServedRemotely)
    GTEST_SKIP() << "evaluates the filter's tree against this process's files";
  TDataCursor* c = Fill();
  const bool bytes = GetParam() == 0;
  struct Case {
    std::string text;
    uint8_t level;  // with locale 0; other locales are evaluated record by record
  };
  const std::vector<Case> cases = {
      {"TEXTSEARCH('red' IN Name)", kOptimized},
      {"TEXTSEARCH('RED green' IN Notes)", kOptimized},
      {"TEXTSEARCH('gre*' IN Name)", kOptimized},
      {"TEXTSEARCH('blue* Red' IN Notes)", kOptimized},
      // Stop words alone find every record, NULLs included.
      {"TEXTSEARCH('the AND' IN Name)", kOptimized},
      // "the" has no key, so a prefix that it begins with is evaluated.
      {"TEXTSEARCH('th*' IN Name)", kUnoptimized},
      {"TEXTSEARCH('*' IN Name)", kUnoptimized},
      // Words are cut to the 60 characters a key holds, searched ones too.
      {"TEXTSEARCH('" + LongWord('a') + "' IN Name)", kOptimized},
      {"TEXTSEARCH('" + LongWord('b') + "*' IN Name)", kOptimized},
      {"TEXTSEARCH('red' IN Name) = FALSE", kUnoptimized},
      {"TEXTSEARCH('red' IN Name) <> FALSE", kOptimized},
      {"NOT TEXTSEARCH('red' IN Name)", kPartiallyOptimized},
      {"TEXTSEARCH('red' IN Name) AND ID > 40", kPartiallyOptimized},
      {"TEXTSEARCH('blue' IN Name) OR TEXTSEARCH('x' IN Notes)", kOptimized},
      {"TEXTOCCURS('red' IN Notes) > 1", kUnoptimized},
      {"TEXTSEARCH(Name IN Notes)", kUnoptimized},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const int64_t reads = c->FilterOptimizer().RecordsRead();
    TFilter* f = Activate(c, k.text);
    if (bytes) {
      EXPECT_EQ(f->OptimizeLevel(), k.level);
      if (k.level == kOptimized) {
        EXPECT_EQ(c->FilterOptimizer().RecordsRead(), reads) << "records read while populating";
      }
    } else if (k.text.find("ID") == std::string::npos) {
      EXPECT_EQ(f->OptimizeLevel(), kUnoptimized);
    }
    TRecordsBitmap expected;
    c->FilterOptimizer().EvaluateFilterRecords(expected, f->Tree(), nullptr, nullptr,
                                               kPopulateAllRecords);
    int32_t passing = 0;
    for (int32_t r = 1; r <= c->GetPhysicalRecordCount(); ++r) {
      ASSERT_EQ(f->RecordBitmap().GetBit(r), expected.GetBit(r)) << "record " << r;
      passing += expected.GetBit(r) ? 1 : 0;
    }
    EXPECT_EQ(c->GetRecordCount(), passing);
    c->DropFilter(f);
  }
}

// The words, the table's stop words and the case rule reach evaluation:
// the records are known by hand.
TEST_P(TextSearchFilterTest, SearchesFindTheRecordsThatHoldEveryWord) {
  TDataCursor* c = Open("W");
  Write(c, 1, "Red green", "the fox");
  Write(c, 2, "red", "Green and blue");
  Write(c, 3, "greenish", nullptr);
  Write(c, 4, nullptr, "RED");
  const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
      {"TEXTSEARCH('RED' IN Name)", {1, 2}},        {"TEXTSEARCH('red GREEN' IN Name)", {1}},
      {"TEXTSEARCH('green*' IN Name)", {1, 3}},     {"TEXTSEARCH('the fox' IN Notes)", {1}},
      {"TEXTSEARCH('and' IN Notes)", {1, 2, 3, 4}}, {"TEXTOCCURS('green* red' IN Name) = 2", {1}},
  };
  for (const auto& [text, ids] : cases) {
    SCOPED_TRACE(text);
    TFilter* f = Activate(c, text);
    EXPECT_EQ(Sorted(ScanIds(c)), ids);
    c->DropFilter(f);
  }
  // The fewest keys among the words; stop words count for nothing. (No
  // request counts them on a server.)
  if (test::kServedRemotely) return;
  EXPECT_EQ(c->CountTextMatches(kName, "red green*"), 2);
  EXPECT_EQ(c->CountTextMatches(kNotes, "red fox"), 1);
  EXPECT_EQ(c->CountTextMatches(kName, "the"), 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, TextSearchFilterTest, ::testing::Values(LocaleID{0}, 0x0407),
                         [](const auto& info) { return info.param == 0 ? "Bytes" : "German"; });

// ---- Custom functions ---------------------------------------------------------------------------

// A function registered with the engine, ADDONE(INTEGER) -> INTEGER, in
// filter texts: parsed, checked and evaluated through the engine's hook.
class CustomFunctionFilterTest : public CursorFiltersTest {
 protected:
  void SetUp() override {
    CursorFiltersTest::SetUp();
    TDataEngine& engine = Engine();
    engine.Hooks.OnLoadCustomFunctions = [](std::span<TCustomFunctionDescriptor> table) {
      table[0].SetName("AddOne");
      table[0].result_type = kFieldInteger;
      table[0].param_count = 1;
      table[0].params[0][0] = kFieldInteger;
      return size_t{1};
    };
    engine.Hooks.OnCustomFunction = [](std::string_view, int, uint8_t, const void* values,
                                       const void*, size_t, std::vector<uint8_t>& value) {
      const auto* record = static_cast<const uint8_t*>(values);
      if (record[0] == 0) return false;
      int32_t v = 0;
      std::memcpy(&v, record + 1, 4);
      ++v;
      value.resize(4);
      std::memcpy(value.data(), &v, 4);
      return true;
    };
    engine.Startup("movari.lck", engine.DefaultServerSettings());
  }
  void TearDown() override {
    Engine().Shutdown();
    Engine().Hooks = TEngineHooks();
    CursorFiltersTest::TearDown();
  }
};

TEST_F(CustomFunctionFilterTest, FiltersCallRegisteredFunctions) {
  if (test::kServedRemotely)
    GTEST_SKIP() << "the functions are registered in this process's engine";
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  for (int32_t id = 1; id <= 12; ++id) {
    Row row = QtyRow(id, id % 5);
    if (id % 6 == 0) row.qty.reset();
    row.a = id % 3;
    Append(c, row);
  }
  TFilter* f = Activate(c, "addone(Qty) = 4");
  EXPECT_EQ(f->OptimizeLevel(), kUnoptimized);
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{3, 8}));
  c->DropFilter(f);
  // A NULL argument gives NULL, which equals NULL.
  f = Activate(c, "ADDONE(Qty) = NULL AND ADDONE(ID) < 8");
  EXPECT_EQ(ScanIds(c), (std::vector<int32_t>{6}));
  c->DropFilter(f);
  // The declaration decides the number and the types of the arguments.
  EXPECT_EQ(CodeOf([&] { Activate(c, "ADDONE(Qty, 1) = 2"); }), MOVARI_INVALIDFILTER);
  EXPECT_EQ(CodeOf([&] { Activate(c, "ADDONE(Name) = 2"); }), MOVARI_INVALIDFILTER);
  EXPECT_EQ(CodeOf([&] { Activate(c, "ADDTWO(Qty) = 2"); }), MOVARI_INVALIDFILTER);
  EXPECT_EQ(c->GetFilterCount(), 0);
}

// ---- Navigation over the key list -------------------------------------------------------------

// The records a cursor stands on after each move, with its flags and the
// logical record number.
struct Stop {
  int32_t id;
  bool bof;
  bool eof;
  int32_t logical;
  bool operator==(const Stop&) const = default;
};

Stop StopOf(TDataCursor* c) {
  const uint8_t* data = c->GetCurrentRecordData();
  return {c->AtBOF() && c->AtEOF() ? 0 : ReadLE<int32_t>(data + 26), c->AtBOF(), c->AtEOF(),
          c->GetLogicalRecordNumber()};
}

// A small filtered result is walked through its key list; every move lands
// where the walk over the visible bitmap lands.
TEST_F(CursorFiltersTest, NavigationWalksTheKeyListLikeTheBitmap) {
  if (test::kServedRemotely) GTEST_SKIP() << "reads the filter's key list";
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* listed = Open("T", 1);
  for (int32_t id = 1; id <= 1000; ++id) Append(listed, QtyRow(id, (id * 37) % 1000));
  TDataCursor* walked = Open("T", 1);
  const uint8_t threshold = engine_.TableFilterIndexThreshhold;
  const auto without_list = [&](const std::function<void()>& body) {
    engine_.TableFilterIndexThreshhold = 0;
    body();
    engine_.TableFilterIndexThreshhold = threshold;
  };
  Activate(listed, "Qty < 10");
  without_list([&] { Activate(walked, "Qty < 10"); });
  ASSERT_EQ(listed->GetKeyListCount(), 10);
  ASSERT_EQ(walked->GetKeyListCount(), 0);

  const auto same = [&](const std::function<void(TDataCursor*)>& move, const std::string& what) {
    move(listed);
    move(walked);
    EXPECT_EQ(StopOf(listed), StopOf(walked)) << what;
  };
  Record r(static_cast<size_t>(listed->GetRecordSize()));
  EXPECT_EQ(ScanIds(listed), ScanIds(walked));
  EXPECT_EQ(listed->KeyListPosition, 9);
  same([&](TDataCursor* c) { c->SetToBegin(); }, "begin");
  same([&](TDataCursor* c) { c->SetToEnd(); }, "end");
  std::vector<int32_t> back[2];
  for (int i = 0; i < 2; ++i) {
    TDataCursor* c = i == 0 ? listed : walked;
    c->SetToEnd();
    while (c->GetPriorRecord(r.data()) == 0) back[i].push_back(IdOf(r.data()));
  }
  EXPECT_EQ(back[0], back[1]);
  EXPECT_EQ(back[0].size(), 10U);
  for (int32_t n : {-1, 0, 1, 2, 5, 9, 10, 11, 40, 270, 999, 1000, 1001}) {
    bool answers[2];
    for (int i = 0; i < 2; ++i) answers[i] = (i == 0 ? listed : walked)->SetToRecordNumber(n);
    EXPECT_EQ(answers[0], answers[1]) << "record number " << n;
    EXPECT_EQ(StopOf(listed), StopOf(walked)) << "record number " << n;
    for (int32_t by : {1, -1, 3, -4, 20, -20}) {
      same([&](TDataCursor* c) { c->MoveBy(by); }, "move " + std::to_string(by));
    }
  }
  // Bookmarks and written records keep both walks in step.
  same([&](TDataCursor* c) { c->SetToRecordNumber(1); }, "first");
  same([&](TDataCursor* c) { c->MoveBy(3); }, "fourth");
  std::vector<uint8_t> bookmark(static_cast<size_t>(listed->GetBookmarkSize()));
  listed->GetBookmark(bookmark);
  same([&](TDataCursor* c) { c->SetToBookmark(bookmark, false, false); }, "bookmark");
  Append(listed, QtyRow(1001, 5));
  listed->SetToBegin();
  ASSERT_EQ(listed->GetNextRecord(r.data()), 0);
  ASSERT_EQ(listed->GetCurrentRecord(r.data(), true), 0);
  listed->DeleteRecord(r.data());
  EXPECT_EQ(listed->GetKeyListCount(), 10);
  without_list([&] { walked->Refresh(); });
  EXPECT_EQ(ScanIds(listed), ScanIds(walked));
  same([&](TDataCursor* c) { c->SetToEnd(); }, "end after writes");
  same([&](TDataCursor* c) { c->MoveBy(-2); }, "back two");
}

// The cursor's edges: SetToEnd (SetToBegin) stands on the last (first)
// visible record with EOF (BOF) set, and so does a cursor on a crack when a
// filter is activated or dropped; a step off the crack reads that record. In
// physical order, in two indexes, walking a key list, inside a range, with
// deleted records. Seeded; the expected records come from the rows kept.
TEST_F(CursorFiltersTest, EdgesStandOnTheLastAndFirstVisibleRecord) {
  // A remote cursor keeps no record beside its crack and sets ranges its own way.
  if (test::kServedRemotely) GTEST_SKIP() << "the local cursor's edges";
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_CURSOR_EDGES_SEED", std::random_device{}());
  const int trials =
      static_cast<int>(testsupport::NumberFromEnvironment("KT7_CURSOR_EDGES_TRIALS", 60));
  SCOPED_TRACE(testsupport::SeedTrace("KT7_CURSOR_EDGES_SEED", seed));
  std::mt19937 random(seed);
  CreateTable("T", {Index("ByQty", kQty)});
  TDataCursor* c = Open("T");
  constexpr int32_t kRows = 400;
  std::vector<std::optional<int32_t>> qty(kRows + 1);  // by ID; records are appended in ID order
  for (int32_t id = 1; id <= kRows; ++id) {
    if (random() % 9 != 0) qty[static_cast<size_t>(id)] = static_cast<int32_t>(random() % 300);
    Row row;
    row.id = id;
    row.qty = qty[static_cast<size_t>(id)];
    Append(c, row);
  }
  std::vector<bool> kept(kRows + 1, true);
  kept[0] = false;
  Record r(static_cast<size_t>(c->GetRecordSize()));
  for (int i = 0; i < 40; ++i) kept[random() % kRows + 1] = false;
  // A delete moves the cursor on: each pass deletes until none is left.
  for (bool deleted = true; deleted;) {
    deleted = false;
    c->SetToBegin();
    while (c->GetNextRecord(r.data()) == 0) {
      if (kept[static_cast<size_t>(IdOf(r.data()))]) continue;
      ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
      c->DeleteRecord(r.data());
      deleted = true;
    }
  }
  ASSERT_EQ(c->GetRecordCount(), std::count(kept.begin(), kept.end(), true));

  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int order = static_cast<int>(random() % 3);  // physical, ID, Qty
    c->SetActiveIndex(order == 0 ? kPhysicalOrder : order - 1);
    // Qty below a bound: under 1% of the rows walks a key list.
    const int32_t bound = static_cast<int32_t>(random() % 4 == 0 ? random() % 3 : random() % 300);
    std::optional<std::pair<int32_t, int32_t>> range;
    if (order != 0 && random() % 3 == 0) {
      const int32_t low = static_cast<int32_t>(random() % 300);
      range = std::pair{low, low + static_cast<int32_t>(random() % 150)};
      Record from(r.size());
      Record to(r.size());
      Put(c, from, order == 1 ? kID : kQty, &range->first);
      Put(c, to, order == 1 ? kID : kQty, &range->second);
      c->SetRange(false, from.data(), 1, to.data(), 1);
    }
    // The IDs visible without (with) the filter, in the cursor's order.
    const auto expected = [&](bool filtered) {
      std::vector<std::pair<int32_t, int32_t>> keyed;  // (Qty, or INT_MIN for NULL; ID)
      for (int32_t id = 1; id <= kRows; ++id) {
        if (!kept[static_cast<size_t>(id)]) continue;
        const std::optional<int32_t> q = qty[static_cast<size_t>(id)];
        if (filtered && !(q && *q < bound)) continue;
        if (range) {
          const int32_t value = order == 1 ? id : q.value_or(std::numeric_limits<int32_t>::min());
          if (!(order == 1 || q) || value < range->first || value > range->second) continue;
        }
        keyed.emplace_back(order == 2 ? q.value_or(std::numeric_limits<int32_t>::min()) : 0, id);
      }
      std::sort(keyed.begin(), keyed.end());
      std::vector<int32_t> ids;
      for (const auto& entry : keyed) ids.push_back(entry.second);
      return ids;
    };
    // At EOF (BOF), a step back (forward) reads the last (first) ID.
    const auto check_edge = [&](bool end, const std::vector<int32_t>& ids,
                                const std::string& what) {
      const Stop stop = StopOf(c);
      if (ids.empty()) {
        EXPECT_TRUE(stop.bof && stop.eof) << what;
        return;
      }
      const int32_t id = end ? ids.back() : ids.front();
      EXPECT_EQ(stop.id, id) << what;
      EXPECT_EQ(stop.bof, !end) << what;
      EXPECT_EQ(stop.eof, end) << what;
      // Unfiltered, the logical number counts the visible records; either
      // way the crack keeps the number of the record it lies beside.
      if (!c->Filtered() && !range) {
        EXPECT_EQ(stop.logical, end ? static_cast<int32_t>(ids.size()) : 1) << what;
      }
      const uint16_t read = end ? c->GetPriorRecord(r.data()) : c->GetNextRecord(r.data());
      ASSERT_EQ(read, 0) << what;
      EXPECT_EQ(IdOf(r.data()), id) << what;
      EXPECT_FALSE(c->AtBOF() || c->AtEOF()) << what;
      EXPECT_EQ(c->GetLogicalRecordNumber(), stop.logical) << what;
    };
    const std::vector<int32_t> all = expected(false);
    const std::vector<int32_t> passing = expected(true);
    const bool end = random() % 2 == 0;
    const auto to_edge = [&] { end ? c->SetToEnd() : c->SetToBegin(); };
    to_edge();
    check_edge(end, all, "unfiltered");
    to_edge();
    TFilter* f = Activate(c, "Qty < " + std::to_string(bound));
    check_edge(end, passing, "filter activated on the crack");
    to_edge();
    check_edge(end, passing, "filtered");
    EXPECT_EQ(ScanIds(c), passing);
    to_edge();
    c->DropFilter(f);
    // A cursor that showed nothing stands on no crack: it starts afresh.
    check_edge(end && !passing.empty(), all, "filter dropped on the crack");
    if (range) c->ResetRange();
  }
}

}  // namespace
}  // namespace kt7
