// A statement's own result read back where its records lie and appended
// with the digest taken from the row as built: prepared statements run
// again and again over generated ranges, with the result kept in memory and
// with a memory limit it crosses in the middle of the fill. Each result is
// read forward and backward in its order and walked through every index and
// in physical order; every stored digest is the one the cursor computes for
// the row; a row changed between two readings shows its new values (a read
// that preferred an older image would not); and a result saved as a table
// is byte for byte the table saved while the append still computed the
// digest itself (a trigger hook makes it do so). A statement stopped part
// way keeps exactly the rows it built, also those still held back.
//
// Environment: KT7_RESULT_READ_SEED runs that seed only (printed on failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_int_params.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_result_table.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_select_rows.h"
#include "engine/storage/spill_file.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Rows_ = std::vector<std::string>;

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TRRow {
  int id, a;
  std::string b;  // empty: NULL
};

std::string BText(const TRRow& r) {
  return r.b.empty() ? std::string("NULL") : r.b;
}

struct Statement {
  const char* sql;
  bool by_id;  // the range is on id, else on a
  // The row as the statement shows it; rows in the statement's order.
  std::string (*text)(const TRRow&);
  bool (*before)(const TRRow&, const TRRow&);
};

const Statement kStatements[] = {
    {"SELECT id, a, b FROM T WHERE id BETWEEN ? AND ?", true,
     [](const TRRow& r) {
       return std::to_string(r.id) + " " + std::to_string(r.a) + " " + BText(r);
     },
     [](const TRRow& x, const TRRow& y) { return x.id < y.id; }},
    {"SELECT b, id FROM T WHERE a BETWEEN ? AND ? ORDER BY b, id", false,
     [](const TRRow& r) { return BText(r) + " " + std::to_string(r.id); },
     [](const TRRow& x, const TRRow& y) {
       // NULL first, then the texts as bytes.
       if (x.b != y.b) return x.b < y.b;
       return x.id < y.id;
     }},
    {"SELECT a, id, a + 1 AS n FROM T WHERE id BETWEEN ? AND ? ORDER BY a DESC, id", true,
     [](const TRRow& r) {
       return std::to_string(r.a) + " " + std::to_string(r.id) + " " + std::to_string(r.a + 1);
     },
     [](const TRRow& x, const TRRow& y) { return x.a != y.a ? x.a > y.a : x.id < y.id; }},
};

class SqlResultReadTest : public test::SqlRunTest {
 protected:
  void TearDown() override {
    TSpillFile::SetMemoryLimitForTest(0);
    SetSortedRowsMemoryLimitForTest(0);
    engine_.Hooks.OnTrigger = nullptr;
    SqlRunTest::TearDown();
  }

  // T (id primary, a 0-59 indexed, b a short text or NULL), appended in a
  // shuffled id order.
  void Fill(std::mt19937& random, int count) {
    OpenEmptyDatabase();
    CreateTable("T",
                {test::Field("id", kFieldInteger), test::Field("a", kFieldInteger),
                 test::Field("b", kFieldString, 10)},
                {test::Index("", {1}, true), test::Index("ByA", {2})});
    std::vector<int> ids(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    model_.clear();
    for (const int id : ids) {
      TRRow row{id, static_cast<int>(random() % 60), {}};
      if (random() % 6 != 0) {
        const size_t length = 1 + random() % 9;
        for (size_t k = 0; k < length; ++k) row.b += static_cast<char>('a' + random() % 5);
      }
      model_.push_back(row);
    }
    std::vector<std::vector<Value>> rows;
    for (const TRRow& m : model_)
      rows.push_back({{m.id}, {m.a}, m.b.empty() ? Value{} : Value{0, m.b.c_str()}});
    Append("T", rows);
  }

  Rows_ Expected(const Statement& s, int low, int high) const {
    std::vector<TRRow> in;
    for (const TRRow& r : model_) {
      const int v = s.by_id ? r.id : r.a;
      if (v >= low && v <= high) in.push_back(r);
    }
    std::sort(in.begin(), in.end(), s.before);
    Rows_ rows;
    for (const TRRow& r : in) rows.push_back(s.text(r));
    return rows;
  }

  // The rows from the end back to the start, each row's digest checked.
  static Rows_ Backward(TDataCursor& cursor) {
    Rows_ rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(record.data()) == kReadOK) rows.push_back(Text(cursor, record));
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  // Forward, every stored digest compared with the cursor's.
  static Rows_ ForwardCheckingDigests(TDataCursor& cursor) {
    Rows_ rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    uint8_t digest[16];
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == kReadOK) {
      cursor.ComputeRecordHash(record.data(), digest);
      EXPECT_TRUE(std::equal(digest, digest + 16, TDataCursor::GetRecordHash(record.data())))
          << "row " << rows.size();
      rows.push_back(Text(cursor, record));
    }
    return rows;
  }

  static std::string Text(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    std::string row;
    std::vector<uint8_t> value(64);
    for (int f = 1; f <= cursor.GetFieldCount(); ++f) {
      bool is_null = true;
      std::fill(value.begin(), value.end(), 0);
      cursor.GetField(f, record.data(), is_null, value.data());
      if (!row.empty()) row += ' ';
      if (is_null) {
        row += "NULL";
      } else if (cursor.GetFieldDesc(f).DataType == kFieldString) {
        row += reinterpret_cast<const char*>(value.data());
      } else {
        int32_t n = 0;
        std::memcpy(&n, value.data(), 4);
        row += std::to_string(n);
      }
    }
    return row;
  }

  // Every index and physical order give the rows once each.
  static void ExpectEveryOrderHoldsTheRows(TDataCursor& result, Rows_ expected_sorted) {
    std::vector<int> slots;
    for (int slot = 0; slot <= result.GetIndexCount(); ++slot) slots.push_back(slot);
    slots.push_back(255);
    for (const int slot : slots) {
      SCOPED_TRACE("index " + std::to_string(slot));
      result.SetActiveIndex(slot);
      Rows_ walked = Rows(result);
      std::sort(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected_sorted);
    }
    result.SetIndexName("");
  }

  std::vector<TRRow> model_;
};

TEST_F(SqlResultReadTest, ResultsReadInEveryOrderInAndPastMemory) {
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_RESULT_READ_SEED", {11, 20261214});
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_RESULT_READ_SEED", seed));
    std::mt19937 random(seed);
    const int count = 2400;
    Fill(random, count);
    // 0: the default; 8 KB: most results leave memory part way through.
    for (const int64_t limit : {int64_t{0}, int64_t{8} << 10}) {
      SCOPED_TRACE("memory limit " + std::to_string(limit));
      TSpillFile::SetMemoryLimitForTest(limit);
      for (const Statement& s : kStatements) {
        SCOPED_TRACE(s.sql);
        TQueryStatement& st = NewStatement(s.sql);
        for (int run = 0; run < 6; ++run) {
          const int top = s.by_id ? count : 59;
          int low = static_cast<int>(random() % (top + 1));
          int high = run % 3 == 0 ? low + static_cast<int>(random() % 3)
                                  : low + static_cast<int>(random() % (top + 1));
          if (run == 5) {  // all of it
            low = 0;
            high = top;
          }
          SCOPED_TRACE("range " + std::to_string(low) + "-" + std::to_string(high));
          const Rows_ expected = Expected(s, low, high);
          IntParams params;
          params.Add(low);
          params.Add(high);
          TDataCursor* result = nullptr;
          std::string plan;
          ASSERT_TRUE(st.Execute(params.Options(), result, plan));
          ASSERT_NE(result, nullptr);
          EXPECT_EQ(ForwardCheckingDigests(*result), expected);
          EXPECT_EQ(Backward(*result), expected);
          Rows_ sorted = expected;
          std::sort(sorted.begin(), sorted.end());
          ExpectEveryOrderHoldsTheRows(*result, sorted);
          if (expected.empty()) continue;

          // One row changed in place (its first column, outside every
          // index's order but the first statement's): read again, it shows
          // the change, and the before-image check took its digest.
          const size_t pick = random() % expected.size();
          std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
          result->SetToBegin();
          for (size_t k = 0; k <= pick; ++k)
            ASSERT_EQ(result->GetNextRecord(record.data()), kReadOK);
          const int field = result->GetFieldDesc(1).DataType == kFieldString ? 2 : 1;
          bool is_null = true;
          int32_t value = 0;
          result->GetField(field, record.data(), is_null, &value);
          ASSERT_FALSE(is_null);
          const int32_t changed = value + 1000000;
          result->PutField(field, record.data(), false, false, &changed);
          result->ModifyRecord(record.data());
          Rows_ after = ForwardCheckingDigests(*result);
          const std::string marker = std::to_string(changed);
          EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                  [&](const std::string& row) {
                                    return row.find(marker) != std::string::npos;
                                  }),
                    1);
          EXPECT_EQ(after.size(), expected.size());
          if (HasFailure()) return;
        }
      }
    }
    TSpillFile::SetMemoryLimitForTest(0);
  }
}

// A statement stopped by its progress callback keeps every row it built
// before the stop, whether the rows were still held back (a batch whose
// digests are taken together, ORDER BY rows) or already in: the result holds
// exactly the rows of the candidates before the one the callback stopped
// on, every index and physical order holds each of them once, and every
// stored digest is right. The conditions are not served by an index, so
// every candidate is a step of the driving cursor and reports progress, and
// the candidates come in the order T was filled.
TEST_F(SqlResultReadTest, AStoppedStatementKeepsEveryRowItBuilt) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_RESULT_READ_SEED", 29);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_RESULT_READ_SEED", seed));
  std::mt19937 random(seed);
  const int count = 2400;
  Fill(random, count);
  session_.SetProgressSteps(100);  // a report every 1%
  struct Stopper {
    TQueryStatement* statement = nullptr;
    int reports = 0;
    int stop_at = 0;
    int stopped_on = -1;  // the id of the candidate the stop came on
    // The report of 100 may come after the last row: it never stops.
    static void Routine(void* object, int percent, bool& abort) {
      auto* self = static_cast<Stopper*>(object);
      if (percent >= 100 || ++self->reports != self->stop_at) return;
      TSourceTable& source = *self->statement->DataQuery->GetFirstSourceTable();
      bool is_null = true;
      int32_t id = 0;
      source.FCursor->GetField(1, source.FRecordBuffer.data(), is_null, &id);
      self->stopped_on = is_null ? -1 : id;
      abort = true;
    }
  };
  // Each statement scans T in the order it was filled (no index serves the
  // condition). Rows without ORDER BY come out in the order of T's primary
  // key.
  const Statement statements[] = {
      {"SELECT id, a, b FROM T WHERE id + 0 BETWEEN ? AND ?", true, kStatements[0].text,
       kStatements[0].before},
      {"SELECT id, a, b FROM T WHERE id + 0 BETWEEN ? AND ? ORDER BY id", true, kStatements[0].text,
       kStatements[0].before},
      {"SELECT a, id, a + 1 AS n FROM T WHERE id + 0 BETWEEN ? AND ? ORDER BY a DESC, id", true,
       kStatements[2].text, kStatements[2].before},
  };
  struct Limits {
    int64_t spill;
    size_t sorted;
  };
  // In memory; leaving memory part way; ORDER BY rows past their own limit.
  for (const Limits limits : {Limits{0, 0}, Limits{8 << 10, 0}, Limits{0, 2 << 10}}) {
    SCOPED_TRACE("limits " + std::to_string(limits.spill) + " " + std::to_string(limits.sorted));
    TSpillFile::SetMemoryLimitForTest(limits.spill);
    SetSortedRowsMemoryLimitForTest(limits.sorted);
    for (const Statement& s : statements) {
      SCOPED_TRACE(s.sql);
      TQueryStatement& st = NewStatement(s.sql);
      int stops = 0;
      for (int run = 0; run < 8; ++run) {
        const int low = 1 + static_cast<int>(random() % (count / 2));
        const int high = low + 200 + static_cast<int>(random() % (count / 2));
        Stopper stopper;
        stopper.statement = &st;
        stopper.stop_at = 1 + static_cast<int>(random() % 60);
        st.SetQueryProgressCallback(&stopper, Stopper::Routine);
        SCOPED_TRACE("range " + std::to_string(low) + "-" + std::to_string(high) + ", stop at " +
                     std::to_string(stopper.stop_at));
        IntParams params;
        params.Add(low);
        params.Add(high);
        TDataCursor* result = nullptr;
        std::string plan;
        const bool finished = st.Execute(params.Options(), result, plan);
        st.SetQueryProgressCallback(nullptr, nullptr);
        ASSERT_NE(result, nullptr);
        const bool stopped = stopper.stopped_on >= 0;
        EXPECT_EQ(finished, !stopped);
        stops += stopped ? 1 : 0;
        // The rows of the range the scan met before the stopping candidate.
        std::vector<TRRow> in;
        for (const TRRow& r : model_) {
          if (stopped && r.id == stopper.stopped_on) break;
          if (r.id >= low && r.id <= high) in.push_back(r);
        }
        std::sort(in.begin(), in.end(), s.before);
        Rows_ expected;
        for (const TRRow& r : in) expected.push_back(s.text(r));
        EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(ForwardCheckingDigests(*result), expected);
        EXPECT_EQ(Backward(*result), expected);
        Rows_ sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        ExpectEveryOrderHoldsTheRows(*result, sorted);
        if (HasFailure()) return;
      }
      EXPECT_GE(stops, 4) << "the callback stopped too few executions to test";
    }
  }
  TSpillFile::SetMemoryLimitForTest(0);
  SetSortedRowsMemoryLimitForTest(0);
}

TEST_F(SqlResultReadTest, SavedResultsAreTheTablesTheAppendsComputingDigestsSaved) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_RESULT_READ_SEED", 7);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_RESULT_READ_SEED", seed));
  std::mt19937 random(seed);
  const int count = 1500;
  Fill(random, count);
  int saved = 0;
  for (const int64_t limit : {int64_t{0}, int64_t{8} << 10}) {
    TSpillFile::SetMemoryLimitForTest(limit);
    for (const Statement& s : kStatements) {
      SCOPED_TRACE(s.sql);
      const int top = s.by_id ? count : 59;
      const int low = static_cast<int>(random() % (top / 2));
      const int high = low + static_cast<int>(random() % (top / 2 + 1));
      SCOPED_TRACE("range " + std::to_string(low) + "-" + std::to_string(high));
      std::vector<std::vector<uint8_t>> files[2];
      for (const bool hooked : {false, true}) {
        // A hook that does nothing: the append then computes every digest.
        engine_.Hooks.OnTrigger = nullptr;
        if (hooked) {
          engine_.Hooks.OnTrigger = [](uint8_t, TDataSession*, uint8_t*, uint8_t*, int32_t,
                                       TDataCursor*, TDataDirectory*) {};
        }
        TQueryStatement& st = NewStatement(s.sql);
        IntParams params;
        params.Add(low);
        params.Add(high);
        TDataCursor* result = nullptr;
        std::string plan;
        ASSERT_TRUE(st.Execute(params.Options(), result, plan));
        const std::string name = "Saved" + std::to_string(++saved);
        SaveResult(*st.DataQuery, EngineForm(folder_), name, 0);
        for (const char* extension : {".dat", ".idx"}) {
          std::vector<uint8_t> bytes = FileBytes(folder_ / (name + extension));
          // The data header's time of its last write (8 bytes at 63) differs.
          if (extension[1] == 'd' && bytes.size() >= 71) std::fill_n(bytes.begin() + 63, 8, 0);
          files[hooked ? 1 : 0].push_back(std::move(bytes));
        }
      }
      engine_.Hooks.OnTrigger = nullptr;
      ASSERT_EQ(files[0].size(), files[1].size());
      EXPECT_FALSE(files[0][0].empty());
      for (size_t k = 0; k < files[0].size(); ++k) EXPECT_EQ(files[0][k], files[1][k]) << k;
    }
  }
  TSpillFile::SetMemoryLimitForTest(0);
}

}  // namespace
}  // namespace kt7
