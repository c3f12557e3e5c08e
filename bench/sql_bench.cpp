// SQL statements against SQLite: two tables, Orders (id primary, cust
// indexed, amount, note) and Customers (id primary, name), the same rows on
// both sides; each line times one kind of SELECT and cross-checks the rows.
#include "bench/sql_bench.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ours_cursor.h"
#include "bench/sqlite_connection.h"
#include "engine/access/core/data_directory.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"

namespace kt7 {

namespace {

struct Order {
  int32_t id;
  int32_t cust;
  double amount;
  char note[13];
};

// What a side read: rows and a checksum of their values.
struct Read {
  int64_t rows = 0;
  double checksum = 0;
};

class OursSql {
 public:
  void Create(const std::filesystem::path& folder, const std::vector<Order>& orders,
              int customers) {
    const TFieldDescriptor order_fields[] = {
        MakeField(1, "id", kFieldInteger, 0), MakeField(2, "cust", kFieldInteger, 0),
        MakeField(3, "amount", kFieldFloat, 0), MakeField(4, "note", kFieldString, 12)};
    const TIndexDescriptor order_indexes[] = {MakeIndex("", 1, true, false),
                                              MakeIndex("ByCust", 2, false, false)};
    base_.Create(folder.string(), "Orders", order_fields, order_indexes);
    base_.directory->StartTransaction(false);
    std::vector<uint8_t> record(static_cast<size_t>(base_.cursor->GetRecordSize()));
    for (const Order& o : orders) {
      base_.cursor->InitNewRecord(record.data());
      base_.cursor->PutField(1, record.data(), false, false, &o.id);
      base_.cursor->PutField(2, record.data(), false, false, &o.cust);
      base_.cursor->PutField(3, record.data(), false, false, &o.amount);
      base_.cursor->PutField(4, record.data(), false, false, o.note);
      base_.cursor->AppendRecord(record.data(), false);
    }
    const TFieldDescriptor cust_fields[] = {MakeField(1, "id", kFieldInteger, 0),
                                            MakeField(2, "name", kFieldString, 20)};
    const TIndexDescriptor cust_indexes[] = {MakeIndex("", 1, true, false)};
    TDataCursor* cust = CreateSharedTable(base_.directory, "Customers", cust_fields, cust_indexes);
    record.assign(static_cast<size_t>(cust->GetRecordSize()), 0);
    for (int32_t id = 1; id <= customers; ++id) {
      const std::string name = "Customer" + std::to_string(id);
      cust->InitNewRecord(record.data());
      cust->PutField(1, record.data(), false, false, &id);
      cust->PutField(2, record.data(), false, false, name.c_str());
      cust->AppendRecord(record.data(), false);
    }
    TDataCursor::Free(cust);
    base_.directory->CommitTransaction(true, true, false);
  }
  void Close() { base_.Close(); }

  // Prepares and runs the text; every row of the result read, the integer
  // and float columns summed.
  Read Select(const std::string& sql) {
    TQueryStatement statement(base_.directory);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.Execute({}, result, plan);
    Read read;
    if (result == nullptr) return read;
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    const int fields = result->GetFieldCount();
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == kReadOK) {
      ++read.rows;
      for (int f = 1; f <= fields; ++f) {
        const TFieldDescriptor& d = result->GetFieldDesc(f);
        bool is_null = true;
        double number = 0;
        if (d.DataType == kFieldInteger) {
          int32_t v = 0;
          result->GetField(f, record.data(), is_null, &v);
          number = v;
        } else if (d.DataType == kFieldFloat) {
          result->GetField(f, record.data(), is_null, &number);
        } else {
          char text[64] = {};
          result->GetField(f, record.data(), is_null, text);
          number = static_cast<double>(std::strlen(text));
        }
        if (!is_null) read.checksum += number;
      }
    }
    return read;
  }

 private:
  OursCursor base_;
};

class SqliteSql {
 public:
  void Create(const std::filesystem::path& folder, const std::vector<Order>& orders,
              int customers) {
    db_.Create((folder / "sql.db").string(),
               "CREATE TABLE Orders (id INTEGER PRIMARY KEY, cust INTEGER, amount REAL, note "
               "TEXT);"
               "CREATE INDEX ByCust ON Orders (cust);"
               "CREATE TABLE Customers (id INTEGER PRIMARY KEY, name TEXT);");
    db_.Exec("BEGIN");
    sqlite3_stmt* insert = db_.Prepare("INSERT INTO Orders VALUES (?, ?, ?, ?)");
    for (const Order& o : orders) {
      sqlite3_bind_int(insert, 1, o.id);
      sqlite3_bind_int(insert, 2, o.cust);
      sqlite3_bind_double(insert, 3, o.amount);
      sqlite3_bind_text(insert, 4, o.note, -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) db_.Fail("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    insert = db_.Prepare("INSERT INTO Customers VALUES (?, ?)");
    for (int id = 1; id <= customers; ++id) {
      const std::string name = "Customer" + std::to_string(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) db_.Fail("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    db_.Exec("COMMIT");
  }
  void Close() { db_.Close({}); }

  Read Select(const std::string& sql) {
    sqlite3_stmt* statement = db_.Prepare(sql.c_str());
    Read read;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++read.rows;
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            read.checksum += sqlite3_column_double(statement, c);
            break;
          case SQLITE_TEXT:
            read.checksum += sqlite3_column_bytes(statement, c);
            break;
          default:
            break;
        }
      }
    }
    sqlite3_finalize(statement);
    return read;
  }

 private:
  SqliteConnection db_;
};

struct Figures {
  std::optional<double> rate;
  std::optional<Read> read;
};

// Runs the statements on one side, op counting as `per_statement` asks
// (true: one op per statement, false: one op per row).
template <typename Side>
Figures Time(Side& side, const std::vector<std::string>& statements, bool per_statement, double cap,
             const char* side_name, const char* operation, int& problems) {
  Figures figures;
  try {
    // Warm up the caches on the first statement, untimed.
    side.Select(statements.front());
    Read total;
    const BenchClock::time_point start = BenchClock::now();
    size_t done = 0;
    for (const std::string& sql : statements) {
      const Read read = side.Select(sql);
      total.rows += read.rows;
      total.checksum += read.checksum;
      ++done;
      if (Since(start) > cap) break;
    }
    const double seconds = Since(start);
    const double ops = per_statement ? static_cast<double>(done) : static_cast<double>(total.rows);
    figures.rate = seconds > 0 ? ops / seconds : 0;
    if (done == statements.size()) figures.read = total;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "  note: %s %s: failed: %s\n", side_name, operation, error.what());
    ++problems;
  }
  return figures;
}

}  // namespace

int RunSqlBench(const std::filesystem::path& folder, const SqlBenchSizes& sizes) {
  int problems = 0;
  std::mt19937_64 random(20'261'213);
  std::vector<Order> orders(static_cast<size_t>(sizes.orders));
  for (int i = 0; i < sizes.orders; ++i) {
    Order& o = orders[static_cast<size_t>(i)];
    o.id = i + 1;
    o.cust = 1 + static_cast<int32_t>(random() % static_cast<uint64_t>(sizes.customers));
    o.amount = static_cast<double>(random() % 100'000) / 100.0;
    for (int k = 0; k < 12; ++k) o.note[k] = static_cast<char>('a' + random() % 26);
    o.note[12] = '\0';
  }
  std::filesystem::create_directories(folder / "ours");
  std::filesystem::create_directories(folder / "sqlite");
  OursSql ours;
  SqliteSql sqlite;
  try {
    ours.Create(folder / "ours", orders, sizes.customers);
    sqlite.Create(folder / "sqlite", orders, sizes.customers);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "  note: sql tables: failed: %s\n", error.what());
    return problems + 1;
  }

  const int span = std::max(sizes.orders / 100, 1);
  std::vector<std::string> lookups;
  for (int i = 0; i < sizes.lookups; ++i) {
    lookups.push_back("SELECT id, cust, amount, note FROM Orders WHERE id = " +
                      std::to_string(1 + random() % static_cast<uint64_t>(sizes.orders)));
  }
  std::vector<std::string> ranges;
  std::vector<std::string> joins;
  for (int i = 0; i < sizes.ranges; ++i) {
    const int low = 1 + static_cast<int>(random() % static_cast<uint64_t>(sizes.orders - span));
    const std::string between =
        " BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + span - 1);
    ranges.push_back("SELECT id, cust, amount, note FROM Orders WHERE id" + between);
    joins.push_back(
        "SELECT o.id, o.amount, c.name FROM Orders o INNER JOIN Customers c ON o.cust = c.id "
        "WHERE o.id" +
        between);
  }
  const std::vector<std::string> sorts(static_cast<size_t>(sizes.sorts),
                                       "SELECT id, note FROM Orders ORDER BY note");

  struct Line {
    const char* operation;
    const std::vector<std::string>* statements;
    bool per_statement;
  };
  const Line lines[] = {{"sql_select_pk", &lookups, true},
                        {"sql_range_1pct", &ranges, false},
                        {"sql_join_indexed", &joins, false},
                        {"sql_order_noindex", &sorts, false}};
  for (const Line& line : lines) {
    const Figures a = Time(ours, *line.statements, line.per_statement, sizes.time_cap, "ours",
                           line.operation, problems);
    const Figures b = Time(sqlite, *line.statements, line.per_statement, sizes.time_cap, "sqlite",
                           line.operation, problems);
    ReportRates(line.operation, a.rate, b.rate, 0);
    if (a.read && b.read &&
        (a.read->rows != b.read->rows || std::abs(a.read->checksum - b.read->checksum) >
                                             1e-6 * std::abs(b.read->checksum) + 1e-6)) {
      std::fprintf(stderr, "  note: ours %s: rows differ from SQLite's (%lld vs %lld)\n",
                   line.operation, static_cast<long long>(a.read->rows),
                   static_cast<long long>(b.read->rows));
      ++problems;
    }
  }
  ours.Close();
  sqlite.Close();
  return problems;
}

}  // namespace kt7
