// One prepared SELECT run again and again, as a detail query runs: each run
// binds new parameter values, and between runs the table gains, loses and
// changes rows (through this session and through another process), the
// parameters change type, and the statement is sometimes prepared again.
// Every run must give what a statement prepared afresh gives, and leave the
// table's read lock given back so that another process may write at once.
// KT7_PREPARED_RERUN_SEED sets one seed, KT7_PREPARED_RERUN_STEPS the steps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_execute.h"
#include "engine/sql/sql_query.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/sql/sql_verify.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7::test {
namespace {

// A parameter value and the type it is bound as.
struct Param {
  uint8_t type = kExpTypeInteger;  // Integer, SmallInt, LargeInt, Float or String
  bool null = false;
  int64_t whole = 0;
  double real = 0;
  std::string text;

  std::string Describe() const {
    if (null) return "NULL";
    switch (type) {
      case kExpTypeFloat:
        return std::to_string(real) + "f";
      case kExpTypeString:
        return "'" + text + "'";
      case kExpTypeSmallInt:
        return std::to_string(whole) + "s";
      case kExpTypeLargeInt:
        return std::to_string(whole) + "L";
      default:
        return std::to_string(whole);
    }
  }
};

class SqlPreparedRerunTest : public SqlRunTest {
 protected:
  void SetUp() override {
    OpenEmptyDatabase();
    CreateTable("T",
                {Field("id", kFieldInteger), Field("i", kFieldInteger), Field("s", kFieldSmallInt),
                 Field("f", kFieldFloat)},
                {Index("", {1}, true), Index("ByI", {2}), Index("ByF", {4})});
  }

  // A row of T with the given id and drawn i, s and f.
  template <class Pick>
  void InsertDrawnTRow(int id, Pick& pick) {
    Exec("INSERT INTO T VALUES (" + std::to_string(id) + ", " + std::to_string(pick(12)) + ", " +
         std::to_string(pick(9) - 2) + ", " + std::to_string(pick(8)) + (pick(2) ? ".5" : ".0") +
         ")");
  }

  // Binds the values through the facade's parameter block, as a caller
  // does, and runs the statement: its rows, or the error's text.
  static std::vector<std::string> Run(TQueryStatement& st, const std::vector<Param>& params) {
    BoundParams bound;
    for (const Param& p : params) {
      switch (p.type) {
        case kExpTypeSmallInt: {
          const auto v = static_cast<int16_t>(p.whole);
          bound.Add(p.type, p.null, &v, 2);
          break;
        }
        case kExpTypeLargeInt:
          bound.Add(p.type, p.null, &p.whole, 8);
          break;
        case kExpTypeFloat:
          bound.Add(p.type, p.null, &p.real, 8);
          break;
        case kExpTypeString:  // with its terminating zero
          bound.Add(p.type, p.null, p.text.c_str(), static_cast<uint16_t>(p.text.size() + 1));
          break;
        default: {
          const auto v = static_cast<int32_t>(p.whole);
          bound.Add(p.type, p.null, &v, 4);
          break;
        }
      }
    }
    return RunBound(st, bound);
  }

  // Another process appends the row (id, i, s, f) to T, or deletes the row
  // with id when `remove`. 0: done; 1: the table's write lock was refused;
  // else the child failed.
  int OtherProcessWrites(int32_t id, int32_t i, int16_t s, double f, bool remove) {
    const std::string folder = EngineForm(folder_);
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      int status = 2;
      try {
        TDataEngine engine;
        engine.TableWriteLockRetryCount = 3;
        engine.TableWriteLockWaitTime = 1;
        TDataSession session(&engine);
        TFileRegistry registry;
        TDataDirectory directory(&session, folder, "child", &registry);
        TDataCursor* writer = TDataCursor::Create(&directory);
        writer->SetTableName("T");
        writer->Open();
        std::vector<uint8_t> record(static_cast<size_t>(writer->GetRecordSize()));
        try {
          if (remove) {
            writer->SetToBegin();
            status = 0;
            while (writer->GetNextRecord(record.data()) == kReadOK) {
              bool is_null = true;
              int32_t value = 0;
              writer->GetField(1, record.data(), is_null, &value);
              if (is_null || value != id) continue;
              writer->DeleteRecord(record.data());
              break;
            }
          } else {
            writer->InitNewRecord(record.data());
            writer->PutField(1, record.data(), false, false, &id);
            writer->PutField(2, record.data(), false, false, &i);
            writer->PutField(3, record.data(), false, false, &s);
            writer->PutField(4, record.data(), false, false, &f);
            writer->AppendRecord(record.data());
            status = 0;
          }
        } catch (const EMOVARIEngineError&) {
          status = 1;
        }
        TDataCursor::Free(writer);
      } catch (...) {
      }
      _exit(status);
    }
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(SqlPreparedRerunTest, EveryRunGivesAFreshStatementsRows) {
  static const char* const kStatements[] = {
      "SELECT id, i, s, f FROM T WHERE id = ?",
      "SELECT id, f FROM T WHERE i = ?",
      "SELECT id, i FROM T WHERE id BETWEEN ? AND ?",
      "SELECT id, s FROM T WHERE i BETWEEN ? AND ?",
      "SELECT id, s FROM T WHERE f = ?",
  };
  static const int kMarkers[] = {1, 1, 2, 2, 1};
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_PREPARED_RERUN_SEED", {20261214, 5});
  const int steps =
      static_cast<int>(EnvironmentNumber("KT7_PREPARED_RERUN_STEPS", kSanitizedBuild ? 60 : 240));
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_PREPARED_RERUN_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Exec("DELETE FROM T");
    int next_id = 1;
    auto insert_here = [&] { InsertDrawnTRow(next_id++, pick); };
    for (int k = 0; k < 30; ++k) insert_here();
    for (size_t which = 0; which < std::size(kStatements); ++which) {
      const std::string sql = kStatements[which];
      SCOPED_TRACE(sql);
      std::unique_ptr<TQueryStatement> st = Prepared(sql);
      // The parameters' types stay for runs on end, as a detail query's do,
      // and now and then change.
      std::vector<uint8_t> types(static_cast<size_t>(kMarkers[which]), kExpTypeInteger);
      int kept_runs = 0;
      int failures = 0;
      for (int step = 0; step < steps && failures == 0; ++step) {
        std::string between;
        switch (pick(16)) {
          case 0:
            insert_here();
            between = "an insert";
            break;
          case 1:
            Exec("DELETE FROM T WHERE id = " + std::to_string(1 + pick(next_id)));
            between = "a delete";
            break;
          case 2:
            Exec("UPDATE T SET i = i + 1, f = f - 1 WHERE id < " + std::to_string(pick(next_id)));
            between = "an update";
            break;
          case 3: {
            const int id = next_id++;
            ASSERT_EQ(OtherProcessWrites(id, pick(12), static_cast<int16_t>(pick(9) - 2),
                                         pick(8) + 0.5, false),
                      0)
                << "the other process could not append after step " << step;
            between = "another process's insert";
            break;
          }
          case 4:
            ASSERT_EQ(OtherProcessWrites(1 + pick(next_id), 0, 0, 0, true), 0)
                << "the other process could not delete after step " << step;
            between = "another process's delete";
            break;
          case 5:
            st = Prepared(sql);
            between = "a new prepare";
            break;
          case 6:
          case 7: {
            static const uint8_t kTypes[] = {kExpTypeInteger, kExpTypeSmallInt, kExpTypeLargeInt,
                                             kExpTypeFloat, kExpTypeString};
            types[static_cast<size_t>(pick(static_cast<int>(types.size())))] =
                kTypes[pick(static_cast<int>(std::size(kTypes)))];
            between = "a type change";
            break;
          }
          default:
            break;
        }
        std::vector<Param> params;
        for (const uint8_t type : types) {
          Param p;
          p.type = type;
          p.null = pick(30) == 0;
          p.whole = pick(next_id + 4) - 2;
          if (which == 1 || which == 3) p.whole = pick(15) - 1;
          p.real = static_cast<double>(pick(10)) + (pick(3) == 0 ? 0.5 : 0.0);
          if (which != 4) p.real = static_cast<double>(p.whole) + (pick(4) == 0 ? 0.5 : 0.0);
          p.text = std::to_string(p.whole);
          params.push_back(p);
        }
        const std::vector<std::string> ours = Run(*st, params);
        kept_runs += st->DataQuery->FWherePlacedFromKept ? 1 : 0;
        const std::vector<std::string> fresh = Run(*Prepared(sql), params);
        if (ours == fresh) continue;
        ++failures;
        std::string values;
        for (const Param& p : params) values += " " + p.Describe();
        ADD_FAILURE() << "step " << step << " (after " << (between.empty() ? "nothing" : between)
                      << ") with" << values << ": the prepared statement gave " << ours.size()
                      << " rows, a fresh one " << fresh.size()
                      << (ours.empty() ? "" : "\nfirst prepared: " + ours.front())
                      << (fresh.empty() ? "" : "\nfirst fresh: " + fresh.front());
      }
      // The runs went through the placement kept between executions (a wide
      // range is stepped through a filter instead, so not all of them).
      EXPECT_GT(kept_runs, steps / 8);
      st.reset();
    }
  }
}

// A parameter whose type changes between two runs of a prepared statement
// types the condition anew: each run, in a table of type sequences, gives
// a fresh statement's rows or error.
TEST_F(SqlPreparedRerunTest, ATypeChangeBetweenRunsIsTypedAnew) {
  Exec("INSERT INTO T VALUES (1, 10, 1, 1.5)");
  Exec("INSERT INTO T VALUES (2, 20, 2, 2.0)");
  Exec("INSERT INTO T VALUES (3, 20, 3, 3.0)");
  auto integer = [](int64_t v, uint8_t type = kExpTypeInteger) {
    Param p;
    p.type = type;
    p.whole = v;
    return p;
  };
  auto real = [](double v) {
    Param p;
    p.type = kExpTypeFloat;
    p.real = v;
    return p;
  };
  auto text = [](const char* v) {
    Param p;
    p.type = kExpTypeString;
    p.text = v;
    return p;
  };
  Param null;
  null.null = true;
  struct Case {
    const char* sql;
    std::vector<Param> runs;  // one marker; one run each
  };
  const std::vector<Case> cases = {
      {"SELECT id FROM T WHERE i = ?",
       {integer(20), integer(20), real(20.5), real(20), integer(10), integer(20)}},
      {"SELECT id FROM T WHERE i = ?",
       {integer(20), integer(20), text("20"), integer(20), text("x"), integer(10)}},
      {"SELECT id FROM T WHERE id >= ?",
       {integer(2), integer(2), integer(2, kExpTypeSmallInt), integer(3, kExpTypeLargeInt),
        integer(1), null, integer(3)}},
      {"SELECT id FROM T WHERE f = ?", {real(2), real(3), integer(2), integer(3), real(1.5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto st = Prepared(c.sql);
    for (size_t run = 0; run < c.runs.size(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run) + " with " + c.runs[run].Describe());
      EXPECT_EQ(Run(*st, {c.runs[run]}), Run(*Prepared(c.sql), {c.runs[run]}));
    }
  }
}

// A prepared INSERT ... VALUES whose parameters change type between runs
// (and one that cannot go into its column) writes and refuses exactly what a
// statement prepared afresh for each run does, including the runs after a
// refused one.
TEST_F(SqlPreparedRerunTest, APreparedInsertTypesEachRunsValuesAnew) {
  for (const char* table : {"V", "W"}) {
    CreateTable(table,
                {Field("id", kFieldInteger), Field("i", kFieldInteger), Field("s", kFieldSmallInt),
                 Field("f", kFieldFloat), Field("d", kFieldDate)},
                {Index("", {1}, true)});
  }
  auto value = [](uint8_t type, int64_t whole, double real = 0, const char* text = "") {
    Param p;
    p.type = type;
    p.whole = whole;
    p.real = real;
    p.text = text;
    return p;
  };
  Param null;
  null.null = true;
  const Param i4 = value(kExpTypeInteger, 7), i2 = value(kExpTypeSmallInt, 3),
              i8 = value(kExpTypeLargeInt, 9), f8 = value(kExpTypeFloat, 0, 2.5),
              t_number = value(kExpTypeString, 0, 0, "12"),
              t_word = value(kExpTypeString, 0, 0, "x"),
              t_date = value(kExpTypeString, 0, 0, "2020-11-28"),
              day = value(kExpTypeDate, 737'000);
  // The values after the id of each run, for columns i, s, f and d; most
  // runs repeat the first one's types, each other run changes one or more.
  const std::vector<Param> same = {i4, i2, f8, day};
  const std::vector<std::vector<Param>> runs = {same,
                                                same,
                                                {i8, i4, i4, day},
                                                same,
                                                {f8, f8, f8, day},
                                                same,
                                                same,
                                                {null, null, null, day},
                                                same,
                                                {t_number, i2, f8, day},
                                                same,
                                                same,
                                                {t_word, i2, f8, day},
                                                same,
                                                {i4, t_word, f8, day},
                                                same,
                                                same,
                                                {i4, i2, f8, t_date},
                                                same,
                                                {i4, i2, f8, t_word},
                                                same,
                                                same,
                                                {i4, i2, f8, i4},
                                                same,
                                                {i2, i2, i2, t_number},
                                                same,
                                                same,
                                                {t_date, t_date, t_date, day},
                                                same,
                                                {i4, i2, f8, null},
                                                same};
  auto prepared = Prepared("INSERT INTO V (id, i, s, f, d) VALUES (?, ?, ?, ?, ?)");
  for (size_t run = 0; run < runs.size(); ++run) {
    std::vector<Param> params = {value(kExpTypeInteger, static_cast<int64_t>(run) + 1)};
    params.insert(params.end(), runs[run].begin(), runs[run].end());
    std::string described;
    for (const Param& p : params) described += " " + p.Describe();
    SCOPED_TRACE("run " + std::to_string(run) + " with" + described);
    // The fresh statement verifies at every run, whatever the types.
    SetAssignedValuesVerifiedOnce(false);
    const std::vector<std::string> fresh =
        Run(*Prepared("INSERT INTO W (id, i, s, f, d) VALUES (?, ?, ?, ?, ?)"), params);
    SetAssignedValuesVerifiedOnce(true);
    std::vector<std::string> again = Run(*prepared, params);
    // A message names the statement's own table.
    for (std::string& line : again) {
      for (size_t at = line.find('V'); at != std::string::npos; at = line.find('V', at + 1))
        if (at > 0 && line[at - 1] == '\'' && at + 1 < line.size() && line[at + 1] == '\'')
          line[at] = 'W';
    }
    EXPECT_EQ(again, fresh);
  }
  EXPECT_EQ(SqlRunTest::Run("SELECT id, i, s, f, d FROM V ORDER BY id"),
            SqlRunTest::Run("SELECT id, i, s, f, d FROM W ORDER BY id"));
}

// Every shape of row loop a prepared SELECT runs (plain, DISTINCT, groups,
// one group, TOP, ORDER BY, joins, calculated columns, set members) keeps
// what it works out from its tables between runs. Runs with new parameter
// values, rows written between runs here and by another process, and a
// result read (whole or in part) before the statement runs again must each
// give what a statement prepared afresh gives.
TEST_F(SqlPreparedRerunTest, EveryShapeOfRowLoopGivesAFreshStatementsRows) {
  CreateTable(
      "U", {Field("id", kFieldInteger), Field("name", kFieldString, 12), Field("t", kFieldInteger)},
      {Index("", {1}, true)});
  struct Shape {
    const char* sql;
    int markers;
  };
  static const Shape kShapes[] = {
      {"SELECT id, i, s, f FROM T WHERE id = ?", 1},
      {"SELECT DISTINCT i, s FROM T WHERE id >= ?", 1},
      {"SELECT i, COUNT(*), SUM(f), MAX(s) FROM T WHERE id >= ? GROUP BY i", 1},
      {"SELECT COUNT(*), MIN(f), AVG(s) FROM T WHERE i >= ?", 1},
      {"SELECT id, f FROM T WHERE i <= ? ORDER BY f DESC, id TOP 3", 1},
      {"SELECT id, f, s FROM T WHERE id >= ? ORDER BY f, id", 1},
      {"SELECT T.id, U.name, T.f FROM T INNER JOIN U ON T.i = U.id WHERE T.id BETWEEN ? AND ?", 2},
      {"SELECT U.id, U.name, T.id FROM U LEFT OUTER JOIN T ON U.id = T.i WHERE U.id <= ?", 1},
      {"SELECT id, UPPER(name), t * 2 + 1, name FROM U WHERE t >= ?", 1},
      {"SELECT i, id FROM T WHERE id >= ? UNION SELECT id, t FROM U WHERE id <= ?", 2},
      {"SELECT id, f FROM T WHERE i IN (SELECT t FROM U WHERE id >= ?) AND id >= ?", 2},
  };
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_PREPARED_RERUN_SEED", {20261214, 77});
  const int steps =
      static_cast<int>(EnvironmentNumber("KT7_PREPARED_RERUN_STEPS", kSanitizedBuild ? 20 : 50));
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_PREPARED_RERUN_SEED", seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Exec("DELETE FROM T");
    Exec("DELETE FROM U");
    int next_id = 1;
    auto insert_here = [&] { InsertDrawnTRow(next_id++, pick); };
    for (int k = 0; k < 40; ++k) insert_here();
    for (int id = 0; id < 12; id += 1 + pick(2)) {
      const std::string name = pick(5) == 0 ? "NULL" : "'n" + std::to_string(pick(100)) + "x'";
      Exec("INSERT INTO U VALUES (" + std::to_string(id) + ", " + name + ", " +
           std::to_string(pick(20) - 5) + ")");
    }
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(shape.sql);
      std::unique_ptr<TQueryStatement> st = Prepared(shape.sql);
      int failures = 0;
      int answered = 0;
      int runs = 0;
      for (int step = 0; step < steps && failures == 0; ++step) {
        std::string between;
        switch (pick(14)) {
          case 0:
            insert_here();
            between = "an insert";
            break;
          case 1:
            Exec("DELETE FROM T WHERE id = " + std::to_string(1 + pick(next_id)));
            between = "a delete";
            break;
          case 2:
            Exec("UPDATE U SET t = t + 3, name = 'u" + std::to_string(pick(9)) +
                 "' WHERE id = " + std::to_string(pick(12)));
            between = "an update of U";
            break;
          case 3:
            ASSERT_EQ(OtherProcessWrites(next_id++, pick(12), static_cast<int16_t>(pick(9) - 2),
                                         pick(8) + 0.5, false),
                      0)
                << "the other process could not append after step " << step;
            between = "another process's insert";
            break;
          case 4:
            ASSERT_EQ(OtherProcessWrites(1 + pick(next_id), 0, 0, 0, true), 0)
                << "the other process could not delete after step " << step;
            between = "another process's delete";
            break;
          default:
            break;
        }
        std::vector<Param> params;
        for (int m = 0; m < shape.markers; ++m) {
          Param p;
          p.whole = pick(std::max(next_id, 14) + 2) - 2;
          params.push_back(p);
        }
        if (shape.markers == 2 && pick(2) == 0 && params[0].whole > params[1].whole) {
          std::swap(params[0].whole, params[1].whole);
        }
        // The last result is read now and then, whole or up to its first
        // row only, before the statement runs again.
        TDataCursor* last = st->GetResultCursor();
        if (last != nullptr && pick(3) == 0) {
          std::vector<uint8_t> record(static_cast<size_t>(last->GetRecordSize()));
          last->SetToBegin();
          if (pick(2) == 0) {
            last->GetNextRecord(record.data());
            between += " (the last result read in part)";
          } else {
            Rows(*last);
            between += " (the last result read)";
          }
        }
        const std::vector<std::string> ours = Run(*st, params);
        const std::vector<std::string> fresh = Run(*Prepared(shape.sql), params);
        ++runs;
        if (fresh.empty() || fresh.front().rfind("error: ", 0) != 0) ++answered;
        // Read again, the prepared statement's result gives the same rows.
        const TDataCursor* result = st->GetResultCursor();
        const std::vector<std::string> again =
            result != nullptr ? Rows(*st->GetResultCursor()) : ours;
        if (ours == fresh && again == fresh) continue;
        ++failures;
        std::string values;
        for (const Param& p : params) values += " " + p.Describe();
        ADD_FAILURE() << "step " << step << " (after " << (between.empty() ? "nothing" : between)
                      << ") with" << values << ": the prepared statement gave " << ours.size()
                      << " rows (" << again.size() << " read again), a fresh one " << fresh.size()
                      << (ours.empty() ? "" : "\nfirst prepared: " + ours.front())
                      << (fresh.empty() ? "" : "\nfirst fresh: " + fresh.front());
      }
      // The statement is one the engine answers, not one both refuse alike.
      EXPECT_EQ(answered, runs);
    }
  }
}

}  // namespace
}  // namespace kt7::test
