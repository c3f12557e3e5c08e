// SQL statements against SQLite: two tables, Orders (id primary, cust
// indexed, amount, note) and Customers (id primary, name), the same rows on
// both sides; each line times one kind of SELECT and cross-checks the rows.
#include "bench/sql_bench.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ours_cursor.h"
#include "bench/sqlite_connection.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"

namespace kt7 {

namespace {

// Builds the same pseudo-random orders and customers in our engine and in SQLite, then times four
// SELECT lines on both and compares what they read. OursSql and SqliteSql offer the same Create,
// Prepare, Run, Unprepare and Close, so the Time template can drive either one. A Workload holds a
// line's text and argument sets; Time turns it into Figures, and Faster keeps the better of
// repeated timings. Both tables must be filled before a line is timed, and both sides stay open
// until the last line is reported.
struct Order {
  int32_t id;
  int32_t cust;
  double amount;
  char note[13];
};

// What a side read: rows and a checksum of their values.
struct Read {
  // Must match exactly between the sides, while the checksum is allowed a small rounding
  // tolerance.
  int64_t rows = 0;
  // Numbers add their value and strings only their length, so two texts of equal length but
  // different letters give the same sum.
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
    // One transaction spans the appends to both tables, and is committed after the last customer.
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
    // The buffer is resized and zeroed because Customers has a record layout, and so a size, of
    // its own.
    record.assign(static_cast<size_t>(cust->GetRecordSize()), 0);
    for (int32_t id = 1; id <= customers; ++id) {
      // The text is at most 18 characters, 8 for the word and 10 for the largest int32_t, so it
      // fits the 20 of the name field.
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

  // Prepares the text once, as the query component does for a detail query.
  void Prepare(const std::string& sql) {
    statement_ = std::make_unique<TQueryStatement>(base_.directory);
    statement_->Prepare(sql);
  }

  // Runs the prepared statement with the integer arguments bound to its
  // markers; every row of the result read, the integer and float columns
  // summed.
  Read Run(const std::vector<int32_t>& args) {
    // Both buffers are rebuilt on each run but are members, so their capacity is reused and
    // repeated runs rarely allocate inside the timed loop.
    descriptors_.clear();
    values_.clear();
    for (const int32_t value : args) {
      TFieldDescriptor d{};
      d.FieldNumber = static_cast<int16_t>(descriptors_.size() + 1);
      d.DataType = kFieldInteger;
      d.DataSize = 4;
      // Taken before the value is appended, so it points at the leading byte of this parameter's
      // slot. A slot takes 5 bytes, one set to 1 and four of integer: two arguments get offsets 0
      // and 5, and values_ ends 10 bytes long.
      d.Offset = static_cast<uint16_t>(values_.size());
      descriptors_.push_back(d);
      values_.push_back(1);
      values_.resize(values_.size() + 4);
      std::memcpy(values_.data() + values_.size() - 4, &value, 4);
    }
    TStatementExecuteOptions options;
    options.ParamCount = static_cast<int32_t>(descriptors_.size());
    // Points into descriptors_, which must not grow or be cleared until Execute has returned.
    options.ParamDescriptors = descriptors_.data();
    options.ParamValues = values_;
    TDataCursor* result = nullptr;
    std::string plan;
    statement_->Execute(options, result, plan);
    Read read;
    // Without a result cursor the run counts as zero rows with a zero checksum.
    if (result == nullptr) return read;
    record_.resize(static_cast<size_t>(result->GetRecordSize()));
    uint8_t* record = record_.data();
    const int fields = result->GetFieldCount();
    result->SetToBegin();
    while (result->GetNextRecord(record) == kReadOK) {
      ++read.rows;
      // Field numbers start at 1 here, whereas SQLite's columns are counted from 0 in
      // SqliteSql::Run.
      for (int f = 1; f <= fields; ++f) {
        const TFieldDescriptor& d = result->GetFieldDesc(f);
        bool is_null = true;
        double number = 0;
        if (d.DataType == kFieldInteger) {
          int32_t v = 0;
          result->GetField(f, record, is_null, &v);
          number = v;
        } else if (d.DataType == kFieldFloat) {
          result->GetField(f, record, is_null, &number);
        } else {
          // Zero-filled and longer than the widest string field of the two tables (20), so strlen
          // finds an end. A 12-letter note adds 12 to the checksum, as the byte count does on the
          // SQLite side.
          char text[64] = {};
          result->GetField(f, record, is_null, text);
          number = static_cast<double>(std::strlen(text));
        }
        // A null adds nothing, which agrees with the default case of the SQLite switch.
        if (!is_null) read.checksum += number;
      }
    }
    return read;
  }

  void Unprepare() { statement_.reset(); }

 private:
  OursCursor base_;
  std::unique_ptr<TQueryStatement> statement_;
  std::vector<TFieldDescriptor> descriptors_;
  std::vector<uint8_t> values_;
  std::vector<uint8_t> record_;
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
    // A single transaction around the inserts spares SQLite a commit, with its sync to disk, per
    // row.
    db_.Exec("BEGIN");
    sqlite3_stmt* insert = db_.Prepare("INSERT INTO Orders VALUES (?, ?, ?, ?)");
    for (const Order& o : orders) {
      sqlite3_bind_int(insert, 1, o.id);
      sqlite3_bind_int(insert, 2, o.cust);
      sqlite3_bind_double(insert, 3, o.amount);
      // SQLITE_STATIC makes SQLite use the caller's bytes without a copy; that holds because
      // orders outlives the step.
      sqlite3_bind_text(insert, 4, o.note, -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) db_.Fail("insert");
      // A stepped statement has to be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    insert = db_.Prepare("INSERT INTO Customers VALUES (?, ?)");
    for (int id = 1; id <= customers; ++id) {
      const std::string name = "Customer" + std::to_string(id);
      sqlite3_bind_int(insert, 1, id);
      // SQLITE_TRANSIENT has SQLite copy the text, since name is destroyed at the end of each
      // iteration.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) db_.Fail("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    db_.Exec("COMMIT");
  }
  void Close() {
    // The statement is finalized before the connection closes, because SQLite will not fully close
    // a connection that still has live statements.
    Unprepare();
    db_.Close({});
  }

  void Prepare(const std::string& sql) {
    // Releases a statement left from an earlier Prepare, as happens when a timing threw before its
    // own Unprepare.
    Unprepare();
    statement_ = db_.Prepare(sql.c_str());
  }

  Read Run(const std::vector<int32_t>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      // SQLite numbers its markers from 1, hence the shift from the zero-based index.
      sqlite3_bind_int(statement_, static_cast<int>(i + 1), args[i]);
    }
    Read read;
    const int columns = sqlite3_column_count(statement_);
    while (sqlite3_step(statement_) == SQLITE_ROW) {
      ++read.rows;
      for (int c = 0; c < columns; ++c) {
        // Chosen by the type of the stored value in this row, not by the declared column type, so
        // a null falls to the default case.
        switch (sqlite3_column_type(statement_, c)) {
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            read.checksum += sqlite3_column_double(statement_, c);
            break;
          case SQLITE_TEXT:
            // Byte length without the terminator, the counterpart of strlen in OursSql::Run.
            read.checksum += sqlite3_column_bytes(statement_, c);
            break;
          default:
            break;
        }
      }
    }
    // Rewinds the statement so that the next run can bind its arguments and step from the first
    // row.
    sqlite3_reset(statement_);
    return read;
  }

  void Unprepare() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    // Cleared so that a second call, such as the one from Close, does not finalize the same
    // statement twice.
    statement_ = nullptr;
  }

 private:
  SqliteConnection db_;
  sqlite3_stmt* statement_ = nullptr;
};

// An empty rate means the timing failed; an empty read means the rows cannot be compared, because
// the timing failed or the time cap cut it short.
struct Figures {
  std::optional<double> rate;
  std::optional<Read> read;
};

// The faster of two timings of one line; a failed timing (no rate) is never
// the faster, and the rows read are the same in each.
Figures Faster(const Figures& best, const Figures& next) {
  // When neither has a rate, next is returned, which is just as empty. On a tie the earlier timing
  // stays: rates of 500 and 500 keep best.
  if (!next.rate) return best.rate ? best : next;
  if (best.rate && *best.rate >= *next.rate) return best;
  return next;
}

// One line's work: a statement prepared once and the arguments of each run.
struct Workload {
  // One text serves all the runs, and its markers are filled in order from the argument set of
  // each.
  std::string sql;
  std::vector<std::vector<int32_t>> runs;
};

// Prepares the statement on one side and runs it once per argument set, op
// counting as `per_statement` asks (true: one op per run, false: one op per
// row).
template <typename Side>
Figures Time(Side& side, const Workload& work, bool per_statement, double cap,
             const char* side_name, const char* operation, int& problems) {
  Figures figures;
  try {
    side.Prepare(work.sql);
    // Warm up the caches on the first run, untimed.
    side.Run(work.runs.front());
    Read total;
    const BenchClock::time_point start = BenchClock::now();
    size_t done = 0;
    for (const std::vector<int32_t>& args : work.runs) {
      const Read read = side.Run(args);
      total.rows += read.rows;
      total.checksum += read.checksum;
      ++done;
      // Checked after a run, never during one, so a timing can exceed the cap by the length of its
      // last run, and at least one run is always counted.
      if (Since(start) > cap) break;
    }
    const double seconds = Since(start);
    const double ops = per_statement ? static_cast<double>(done) : static_cast<double>(total.rows);
    figures.rate = seconds > 0 ? ops / seconds : 0;
    // Totals are comparable only if the whole workload ran: two sides stopped by the cap after
    // different numbers of runs would differ in rows without disagreeing.
    if (done == work.runs.size()) figures.read = total;
    side.Unprepare();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "  note: %s %s: failed: %s\n", side_name, operation, error.what());
    // The timing ends without a rate, and the caller carries on with the other side and the
    // remaining lines.
    ++problems;
  }
  return figures;
}

}  // namespace

int RunSqlBench(const std::filesystem::path& folder, const SqlBenchSizes& sizes) {
  int problems = 0;
  // A fixed seed gives the same rows and arguments on each execution with the same sizes, so
  // figures from separate executions can be compared.
  std::mt19937_64 random(20'261'213);
  std::vector<Order> orders(static_cast<size_t>(sizes.orders));
  for (int i = 0; i < sizes.orders; ++i) {
    Order& o = orders[static_cast<size_t>(i)];
    o.id = i + 1;
    // Falls in 1 to sizes.customers, the ids both Create methods insert, so each order has exactly
    // one customer and the join drops no order.
    o.cust = 1 + static_cast<int32_t>(random() % static_cast<uint64_t>(sizes.customers));
    // Whole cents from 0.00 to 999.99.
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

  // One percent of the orders, but at least one row: 100000 orders give 1000, and 50 orders give
  // 1.
  const int span = std::max(sizes.orders / 100, 1);
  Workload lookups{"SELECT id, cust, amount, note FROM Orders WHERE id = ?", {}};
  for (int i = 0; i < sizes.lookups; ++i) {
    lookups.runs.push_back(
        {1 + static_cast<int32_t>(random() % static_cast<uint64_t>(sizes.orders))});
  }
  Workload ranges{"SELECT id, cust, amount, note FROM Orders WHERE id BETWEEN ? AND ?", {}};
  Workload joins{
      "SELECT o.id, o.amount, c.name FROM Orders o INNER JOIN Customers c ON o.cust = c.id "
      "WHERE o.id BETWEEN ? AND ?",
      {}};
  for (int i = 0; i < sizes.ranges; ++i) {
    // Keeps the range inside the table; sizes.orders must exceed span, or the modulus is zero.
    // With 100000 orders low is 1 to 99000, and the widest reach is 99000 + 999 = 99999.
    const int low = 1 + static_cast<int>(random() % static_cast<uint64_t>(sizes.orders - span));
    ranges.runs.push_back({low, low + span - 1});
    // The same bounds as the range line, so the two lines differ by the cost of the join and not
    // by the rows chosen.
    joins.runs.push_back({low, low + span - 1});
  }
  // The text has no markers, so each run is an empty argument set and only their number matters.
  const Workload sorts{"SELECT id, note FROM Orders ORDER BY note",
                       std::vector<std::vector<int32_t>>(static_cast<size_t>(sizes.sorts))};

  struct Line {
    const char* operation;
    const Workload* work;
    bool per_statement;
  };
  const Line lines[] = {{"sql_select_pk", &lookups, true},
                        {"sql_range_1pct", &ranges, false},
                        {"sql_join_indexed", &joins, false},
                        {"sql_order_noindex", &sorts, false}};
  // KT7_SQL_LINE=<operation> times that line alone (for a profile of one line).
  const char* only = std::getenv("KT7_SQL_LINE");
  for (const Line& line : lines) {
    if (only != nullptr && *only != '\0' && std::strcmp(only, line.operation) != 0) continue;
    // Each side times the line kRuns times in turn and its fastest counts: a
    // quick line lasts milliseconds, so one scheduler or page-fault burst
    // would otherwise decide the ratio.
    constexpr int kRuns = 3;
    Figures a;
    Figures b;
    // The sides alternate within the loop, so a slow spell of the machine is less likely to fall
    // on one side alone.
    for (int run = 0; run < kRuns; ++run) {
      a = Faster(a, Time(ours, *line.work, line.per_statement, sizes.time_cap, "ours",
                         line.operation, problems));
      b = Faster(b, Time(sqlite, *line.work, line.per_statement, sizes.time_cap, "sqlite",
                         line.operation, problems));
    }
    ReportRates(line.operation, a.rate, b.rate, 0);
    // Compared only when both kept timings ran to the end. The tolerance is relative plus a small
    // absolute part, for sums added in a different row order: a checksum of 5000000 allows a
    // difference of about 5.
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
