// Folding rows into their groups: the direct fold on the records' column
// slots must leave every group record as the fold through the cursor's field
// reads and writes does, to the byte (hidden count and sum columns too), for
// every numeric, money, date and time type with NULLs, the types' extremes
// (sums that wrap, -0, the largest doubles and amounts), few and many groups,
// groups held in memory and groups found through the result's index. On
// ordinary values the results also agree with SQLite.
//
// Environment: KT7_GROUPFOLD_SEED runs that one seed instead of the three
// default ones; KT7_GROUPFOLD_ROWS sets the rows of each table (300).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/sql_aggregates.h"
#include "engine/sql/sql_differential_support.h"
#include "engine/sql/sql_grouping.h"
#include "engine/sql/sql_run_fixture.h"
#include "engine/support/number_helpers.h"
#include "platform/core/bcd.h"
#include "platform/core/currency.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::Row;

// Result records as text: every column, hidden ones too, with its presence
// byte and value bytes in hex.
std::vector<std::string> RawRecords(TDataCursor& cursor) {
  std::vector<std::string> records;
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == kReadOK) {
    std::string text;
    for (int f = 1; f <= cursor.GetFieldCount(); ++f) {
      const TFieldDescriptor& d = cursor.GetFieldDesc(f);
      const size_t size = d.DataType == kFieldBlob ? 4 : static_cast<size_t>(d.DataSize);
      char byte[4];
      for (size_t i = 0; i <= size; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", record[d.Offset + i]);
        text += byte;
      }
      text += '|';
    }
    records.push_back(text);
  }
  return records;
}

class SqlGroupFoldTest : public test::SqlRunTest {
 protected:
  void SetUp() override {
    SqlRunTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    TGroupFold::ForceGenericForTest(false);
    TGroupWriter::SetMemoryLimitForTest(0);
    sqlite3_close(lite_);
    SqlRunTest::TearDown();
  }

  // G(id, g, s SmallInt, w Word, i Integer, l LargeInt, f Float, m money,
  // d Date, t Time, ts Timestamp), the same rows in SQLite.
  void MakeTable(std::mt19937& random, int rows, int groups, bool extremes) {
    TFieldDescriptor money = test::Field("m", kFieldBcd);
    money.Scale = 2;
    CreateTable("G",
                {test::Field("id", kFieldInteger), test::Field("g", kFieldInteger),
                 test::Field("s", kFieldSmallInt), test::Field("w", kFieldWord),
                 test::Field("i", kFieldInteger), test::Field("l", kFieldLargeInt),
                 test::Field("f", kFieldFloat), money, test::Field("d", kFieldDate),
                 test::Field("t", kFieldTime), test::Field("ts", kFieldTimestamp)},
                {test::Index("", {1}, true)});
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_,
                           "CREATE TABLE G(id INTEGER, g INTEGER, s INTEGER, w INTEGER, "
                           "i INTEGER, l INTEGER, f REAL)",
                           nullptr, nullptr, &error),
              SQLITE_OK);
    TDataCursor* cursor = TDataCursor::Create(directory_);
    cursor->SetTableName("G");
    cursor->Open();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    std::string inserts = "BEGIN;";
    for (int id = 1; id <= rows; ++id) {
      cursor->InitNewRecord(record.data());
      std::vector<std::string> lite(7, "NULL");
      auto put = [&](int field, const auto& value) {
        cursor->PutField(field, record.data(), false, false, &value);
      };
      auto present = [&] { return pick(100) >= 20; };
      put(1, int32_t{id});
      lite[0] = std::to_string(id);
      if (pick(100) >= 5) {
        const int32_t g = pick(groups);
        put(2, g);
        lite[1] = std::to_string(g);
      }
      if (present()) {
        const int16_t v = extremes ? std::vector<int16_t>{-32768, 32767, 0, -1, 1}[pick(5)]
                                   : static_cast<int16_t>(pick(101) - 50);
        put(3, v);
        lite[2] = std::to_string(v);
      }
      if (present()) {
        const uint16_t v = extremes ? std::vector<uint16_t>{0, 65535, 1}[pick(3)]
                                    : static_cast<uint16_t>(pick(101));
        put(4, v);
        lite[3] = std::to_string(v);
      }
      if (present()) {
        const int32_t v = extremes ? std::vector<int32_t>{INT32_MIN, INT32_MAX, 0, -1, 7}[pick(5)]
                                   : pick(2001) - 1000;
        put(5, v);
        lite[4] = std::to_string(v);
      }
      if (present()) {
        const int64_t v = extremes ? std::vector<int64_t>{INT64_MIN, INT64_MAX,
                                                          (int64_t{1} << 53) + 1, -1}[pick(4)]
                                   : int64_t{pick(2'000'001)} - 1'000'000;
        put(6, v);
        lite[5] = std::to_string(v);
      }
      if (present()) {
        const double v =
            extremes
                ? std::vector<double>{-0.0, 1e308, -1e308, 5e-324, 9007199254740993.0, 0.1}[pick(6)]
                : (pick(20001) - 10000) / 8.0;
        put(7, v);
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", v);
        lite[6] = text;
      }
      if (present()) {
        const int64_t raw = extremes ? std::vector<int64_t>{INT64_MAX / 100 * 100,
                                                            INT64_MIN / 100 * 100, -100, 0}[pick(4)]
                                     : (int64_t{pick(2'000'001)} - 1'000'000) * 100;
        TBcd bcd;
        ASSERT_TRUE(CurrencyToBCDValue(2, bcd, Currency::FromRaw(raw)));
        put(8, bcd);
      }
      if (present())
        put(9, extremes ? std::vector<int32_t>{1, 3652059, 738000}[pick(3)]
                        : int32_t{737'000 + pick(500)});
      if (present())
        put(10,
            extremes ? std::vector<int32_t>{0, 86'399'999}[pick(2)] : int32_t{pick(86'400'000)});
      if (present())
        put(11, extremes ? std::vector<double>{0.0, 3.155e14, 6.3e13}[pick(3)]
                         : 6.3e13 + pick(1'000'000) * 1000.0);
      cursor->AppendRecord(record.data());
      std::string values;
      for (const std::string& v : lite) values += (values.empty() ? "" : ",") + v;
      inserts += "INSERT INTO G VALUES(" + values + ");";
    }
    TDataCursor::Free(cursor);
    inserts += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(lite_, inserts.c_str(), nullptr, nullptr, &error), SQLITE_OK);
  }

  // The raw records of the statement's result, or its error.
  std::vector<std::string> Raw(const std::string& sql) {
    std::vector<std::string> records;
    const auto error = test::CatchEngineError([&] {
      TQueryStatement& st = NewStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      st.Execute({}, result, plan);
      if (result != nullptr) records = RawRecords(*result);
    });
    if (error) return {"error: " + error->what};
    return records;
  }

  std::vector<Row> Cells(const std::string& sql) {
    std::vector<Row> rows;
    const auto error = test::CatchEngineError([&] {
      TQueryStatement& st = NewStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      st.Execute({}, result, plan);
      std::vector<bool> varying;
      if (result != nullptr) rows = test::CursorRows(*result, varying);
    });
    if (error) ADD_FAILURE() << sql << ": " << error->what;
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

// Every aggregate over every column type, alone and mixed, with WHERE,
// HAVING and ORDER BY: the direct fold, the fold through the cursor, and the
// direct fold with groups found through the result's index all give the
// same bytes.
TEST_F(SqlGroupFoldTest, TheDirectFoldWritesTheGroupsTheCursorFoldWrites) {
  const int rows = static_cast<int>(test::EnvironmentNumber("KT7_GROUPFOLD_ROWS", 300));
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_GROUPFOLD_SEED", {71'301, 71'302, 71'303});
  const char* columns[] = {"s", "w", "i", "l", "f", "m", "d", "t", "ts"};
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_GROUPFOLD_SEED", seed));
    std::mt19937 random(seed);
    for (const bool extremes : {false, true}) {
      for (const int groups : {1, 3, rows / 2}) {
        SCOPED_TRACE(std::string(extremes ? "extremes, " : "ordinary values, ") +
                     std::to_string(groups) + " groups");
        MakeTable(random, rows, groups, extremes);
        std::vector<std::string> statements;
        for (const char* c : columns) {
          const std::string x(c);
          // Dates and times have no sum or deviation, only their average.
          const bool timely = x == "d" || x == "t" || x == "ts";
          statements.push_back("SELECT g, " + (timely ? "" : "SUM(" + x + "), ") + "COUNT(" + x +
                               "), MIN(" + x + "), MAX(" + x + "), AVG(" + x +
                               "), COUNT(*) FROM G GROUP BY g");
          if (!timely) statements.push_back("SELECT g, STDDEV(" + x + ") FROM G GROUP BY g");
          statements.push_back("SELECT " + x + ", COUNT(*), SUM(i), MAX(m) FROM G GROUP BY " + x);
        }
        statements.push_back(
            "SELECT g, SUM(i), AVG(d), AVG(t), STDDEV(f), MIN(m), MAX(ts), AVG(m), SUM(l), "
            "COUNT(w), COUNT(*) FROM G WHERE id > 3 GROUP BY g HAVING COUNT(*) > 1 "
            "ORDER BY g DESC");
        statements.push_back("SELECT g, s, SUM(f), AVG(s), AVG(w) FROM G GROUP BY g, s");
        for (const std::string& sql : statements) {
          TGroupFold::ForceGenericForTest(true);
          const std::vector<std::string> generic = Raw(sql);
          TGroupFold::ForceGenericForTest(false);
          const std::vector<std::string> direct = Raw(sql);
          TGroupWriter::SetMemoryLimitForTest(512);
          const std::vector<std::string> indexed = Raw(sql);
          TGroupWriter::SetMemoryLimitForTest(0);
          ASSERT_FALSE(generic.empty()) << sql;
          EXPECT_NE(generic.front().rfind("error: ", 0), 0u) << sql << ": " << generic.front();
          EXPECT_EQ(direct, generic) << sql;
          EXPECT_EQ(indexed, generic) << sql << " (groups found through the index)";
        }
        statements_.clear();
        Run("DROP TABLE G");
        ASSERT_EQ(sqlite3_exec(lite_, "DROP TABLE G", nullptr, nullptr, nullptr), SQLITE_OK);
      }
    }
  }
}

// On ordinary values (no sum leaves its type's range) the groups agree with
// SQLite: sums, counts, extremes and averages (of integers truncated).
TEST_F(SqlGroupFoldTest, OrdinaryGroupsAgreeWithSqlite) {
  const int rows = static_cast<int>(test::EnvironmentNumber("KT7_GROUPFOLD_ROWS", 300));
  const std::vector<uint32_t> seeds =
      testsupport::SeedsFromEnvironment("KT7_GROUPFOLD_SEED", {71'311, 71'312, 71'313});
  for (const uint32_t seed : seeds) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_GROUPFOLD_SEED", seed));
    std::mt19937 random(seed);
    for (const int groups : {2, rows / 3}) {
      MakeTable(random, rows, groups, false);
      for (const char* c : {"s", "w", "i", "l", "f"}) {
        const std::string x(c);
        const bool integer = x != "f";
        const std::string average = integer ? "CAST(AVG(" + x + ") AS INTEGER)" : "AVG(" + x + ")";
        const std::string ours = "SELECT g, SUM(" + x + "), COUNT(" + x + "), MIN(" + x +
                                 "), MAX(" + x + "), AVG(" + x + "), COUNT(*) FROM G GROUP BY g";
        const std::string theirs = "SELECT g, SUM(" + x + "), COUNT(" + x + "), MIN(" + x +
                                   "), MAX(" + x + "), " + average + ", COUNT(*) FROM G GROUP BY g";
        std::string error;
        const std::vector<Row> expected = test::LiteRows(lite_, theirs, error);
        ASSERT_TRUE(error.empty()) << error;
        const std::vector<Row> got = Cells(ours);
        EXPECT_TRUE(test::SameRows(got, expected, false))
            << ours << "\nours " << got.size() << " rows, SQLite " << expected.size();
      }
      statements_.clear();
      Run("DROP TABLE G");
      ASSERT_EQ(sqlite3_exec(lite_, "DROP TABLE G", nullptr, nullptr, nullptr), SQLITE_OK);
    }
  }
}

}  // namespace
}  // namespace kt7
