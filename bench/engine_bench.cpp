// engine_bench: our engine against SQLite on the same work, in one process.
// Both engines get the same rows, the same random choices and the same
// operations, one operation at a time on each (ours first), and each
// operation prints one line:
//
//   <operation>: ours=<ops/s> sqlite=<ops/s> ratio=<ours/sqlite> ours_sys/row=<n>
//       sqlite_sys/row=<n> ours_ins/row=<n> sqlite_ins/row=<n>
//
// (on one line) with n/a where our engine cannot do the operation yet. The
// counts are system calls and user-mode instructions per op of each side's
// whole run, warm-up and commit included (n/a where the system refuses the
// counter; the SQL SELECT lines of sql_bench.h carry none). Operations and what
// one "op" is:
//
//   bulk_insert           a row inserted; all rows in one transaction
//   insert_commit         a row inserted and committed on its own (no sync)
//   insert_commit_fsync   the same, each commit synced to disk
//   lookup_pk             a row found by its ID and read
//   range_1pct            a row read in a Name range of 1% of the rows
//   range_20pct           the same for ranges of 20%
//   update_10pct          a row found by ID and its Amount changed; 10% of the
//                         rows in one transaction
//   delete_10pct          a row found by ID and deleted; 10% in one transaction
//   set_to_record_number  the cursor set to a random logical record number of
//                         a table of 1M rows (100k with --quick) in ID order,
//                         and the row read; ours only (SQLite has no such
//                         operation: OFFSET walks the rows before the place)
//   filter_unserved_10pct a filter "Amount > x" (no index; about 10% of the
//                         rows pass) applied to the whole table and the
//                         visible rows counted; SQLite: SELECT count(*) WHERE
//   filter_served         a filter "Name = 'X'" (case-insensitive option, so
//                         the Name index serves it) applied and counted;
//                         SQLite counts through its Name index
//   filter_served_noindex ours as above; SQLite without its index (NOT INDEXED)
//   table_append          a row of ten fields appended through the table
//                         component (Append, values, Post) to a table with a
//                         primary and two secondary indexes; all rows in one
//                         transaction; SQLite: a prepared INSERT
//   table_append_cursor   the same through a bare cursor
//   table_locate          Locate by ID through the table component and the
//                         ten values read; SQLite: a prepared SELECT by ID
//   table_locate_cursor   the same through a bare cursor (TDataCursor::Locate)
//   sql_insert_10k        a row inserted by a prepared INSERT with parameters;
//                         10,000 (1,000 with --quick) in one transaction
//   sql_group_sum         one "SELECT cust, SUM(amt), COUNT(*) FROM Orders
//                         GROUP BY cust" over 200k rows in 10k groups (20k in
//                         1k with --quick)
//   sql_update_10pct      a row changed by one UPDATE whose WHERE picks 10% of
//                         the orders
//   sql_delete_10pct      a row deleted by one DELETE whose WHERE picks 10%
//   sql_select_pk, sql_range_1pct, sql_join_indexed, sql_order_noindex
//                         SELECT statements on both engines (sql_bench.h)
//
// Each timed loop runs after an untimed warm-up on other rows, stops early at
// a time cap (the rate stays valid; a note goes to stderr), and the reads are
// cross-checked: both engines must return the same rows. The databases live
// in a folder under /tmp that is removed at the end, also after a failure.
// Exit status: 0, or 1 when the engines disagreed or a step failed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ours_engine.h"
#include "bench/ours_table.h"
#include "bench/sql_bench.h"
#include "bench/sql_sides.h"
#include "bench/sqlite_engine.h"
#include "bench/sqlite_table.h"
#include "bench/wide_row.h"
#include "engine/storage/data_table.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

// ---- Sizes -------------------------------------------------------------------------------------

struct Sizes {
  int32_t rows;            // bulk-inserted rows
  int32_t commit_inserts;  // rows inserted and committed one by one, per mode
  int32_t lookups;
  int32_t narrow_scans;    // ranges of 1%
  int32_t wide_scans;      // ranges of 20%
  int32_t position_rows;   // rows of the table set_to_record_number runs on
  int32_t positions;       // SetToRecordNumber calls
  int32_t amount_filters;  // filters "Amount > x"
  int32_t name_filters;    // filters "Name = 'X'" (and SQLite's indexed counts)
  int32_t name_scans;      // SQLite's counts by Name without the index
  int32_t wide_rows;       // rows appended to the ten-field table
  int32_t wide_locates;    // Locates by ID on it
  double time_cap;         // seconds per timed loop and engine
};

constexpr Sizes kFull = {200'000, 10'000, 100'000, 50,      5,       1'000'000, 100'000,
                         20,      1'000,  20,      100'000, 100'000, 60.0};
constexpr Sizes kQuick = {20'000, 1'000, 10'000, 20,     3,      100'000, 10'000,
                          20,     1'000, 20,     20'000, 20'000, 4.0};
// The rows of the positions table go in by transactions of this many rows.
constexpr int32_t kPositionBatch = 50'000;
// The durable commits of --quick are fewer: each waits for the disk.
constexpr int32_t kQuickDurableInserts = 200;

// Untimed operations before each timed loop: 1% of it, at least a few.
int32_t WarmUpCount(int32_t timed) {
  return std::max(timed / 100, 5);
}

// ---- Rows --------------------------------------------------------------------------------------

// Day number of 1 January 2020 (1 January of year 1 is day 1).
constexpr int32_t kFirstWorkDate = 737'425;

struct Row {
  int32_t id;
  double amount;
  int32_t work_date;
  std::array<char, 41> name;
};

// Names are letters of mixed case followed by the row's ID: unique even with
// letter case ignored, and ordered alike by both engines (digits and letters
// only, so SQLite's NOCASE and the engine's upper-casing agree).
Row MakeRow(int32_t id, std::mt19937_64& random) {
  Row row{};
  row.id = id;
  row.amount = static_cast<double>(random() % 1'000'000) / 100.0;
  row.work_date = kFirstWorkDate + static_cast<int32_t>(random() % 2'000);
  const std::string digits = std::to_string(id);
  const size_t letters = 6 + random() % (40 - 6 - digits.size() + 1);
  for (size_t i = 0; i < letters; ++i) {
    const char base = (random() & 1) ? 'a' : 'A';
    row.name[i] = static_cast<char>(base + random() % 26);
  }
  std::memcpy(row.name.data() + letters, digits.data(), digits.size());
  row.name[letters + digits.size()] = '\0';
  return row;
}

std::string UpperName(const Row& row) {
  std::string name(row.name.data());
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// ---- Measuring ---------------------------------------------------------------------------------

struct Timing {
  int64_t ops = 0;
  double seconds = 0;
  bool capped = false;
  double Rate() const { return seconds > 0 ? static_cast<double>(ops) / seconds : 0; }
};

// Runs body(i) for i in 0..count-1, timed, stopping at the cap (checked
// every 16 calls). body returns how many ops the call did.
template <typename Body>
Timing TimeLoop(int64_t count, double cap, Body&& body) {
  Timing timing;
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < count; ++i) {
    timing.ops += body(i);
    if ((i & 15) == 15 && Since(start) > cap) {
      timing.capped = i + 1 < count;
      break;
    }
  }
  timing.seconds = Since(start);
  return timing;
}

// One engine with the state the driver keeps about it.
template <typename Engine>
struct Side {
  Engine engine;
  bool usable = true;  // false after its table could not be built
};

int g_problems = 0;

void Note(const char* engine, const char* operation, const std::string& text) {
  std::fprintf(stderr, "  note: %s %s: %s\n", engine, operation, text.c_str());
}

// A side's figure for one operation: its rate and its work per op.
struct Measured {
  std::optional<double> rate;
  WorkPerOp work;
  explicit operator bool() const { return rate.has_value(); }
};

// Runs one operation on one side: nothing (n/a) when the side cannot do it or
// is unusable; a failure is reported and gives n/a. The work is counted over
// the whole run (its warm-up and commit too) and divided by the timed ops.
template <typename Engine, typename Run>
Measured Measure(Side<Engine>& side, const char* operation, bool available, Run&& run) {
  if (!side.usable || !available) return {};
  static WorkCounter counter;
  try {
    counter.Start();
    const Timing timing = run(side.engine);
    const WorkCounter::Counts counts = counter.Stop();
    if (timing.capped) {
      Note(Engine::kName, operation,
           "stopped at the time cap after " + std::to_string(timing.ops) + " ops");
    }
    return Measured{timing.Rate(), PerOp(counts, timing.ops)};
  } catch (const std::exception& error) {
    counter.Stop();
    Note(Engine::kName, operation, std::string("failed: ") + error.what());
    ++g_problems;
    return {};
  }
}

void Report(const char* operation, const Measured& ours, const Measured& sqlite) {
  PendingLineWork().ours = ours.work;
  PendingLineWork().sqlite = sqlite.work;
  ReportRates(operation, ours.rate, sqlite.rate, 0);
}

// What a read returned, to compare the engines.
struct ReadResult {
  int64_t rows = 0;
  double checksum = 0;
};

void Compare(const char* operation, const std::optional<ReadResult>& ours,
             const std::optional<ReadResult>& sqlite, int64_t expected_rows) {
  for (const auto& [name, result] : {std::pair{"ours", ours}, std::pair{"sqlite", sqlite}}) {
    if (result && result->rows != expected_rows) {
      Note(name, operation,
           "read " + std::to_string(result->rows) + " rows, expected " +
               std::to_string(expected_rows));
      ++g_problems;
    }
  }
  if (ours && sqlite && ours->rows == sqlite->rows && ours->checksum != sqlite->checksum) {
    Note("ours", operation, "rows differ from SQLite's");
    ++g_problems;
  }
}

// ---- The workload ------------------------------------------------------------------------------

class Workload {
 public:
  Workload(const Sizes& sizes, int32_t durable_inserts)
      : sizes_(sizes), durable_inserts_(durable_inserts), random_(20'260'101) {}

  // sql_only: the SQL lines alone, for work on the statement layer.
  void Run(const fs::path& folder, bool sql_only) {
    if (sql_only) {
      SqlStatements(folder / "sql");
      SqlChanges(folder / "sql_changes");
      return;
    }
    Side<OursEngine> ours;
    Side<SqliteEngine> sqlite;
    fs::create_directories(folder / "ours");
    fs::create_directories(folder / "sqlite");
    Prepare(ours, folder / "ours");
    Prepare(sqlite, folder / "sqlite");

    // The rows every later line reads go in whatever lines are chosen.
    BulkInsert(ours, sqlite);
    if (Chosen("insert_commit")) CommitInserts(ours, sqlite, false, "insert_commit");
    if (Chosen("insert_commit_fsync")) CommitInserts(ours, sqlite, true, "insert_commit_fsync");
    SortNames();
    if (Chosen("lookup_pk")) Lookups(ours, sqlite);
    if (Chosen("range_1pct")) Ranges(ours, sqlite, 0.01, sizes_.narrow_scans, "range_1pct");
    if (Chosen("range_20pct")) Ranges(ours, sqlite, 0.20, sizes_.wide_scans, "range_20pct");
    if (Chosen("filter_unserved_10pct")) AmountFilters(ours, sqlite);
    if (Chosen("filter_served")) NameFilters(ours, sqlite);
    if (Chosen("update_10pct")) Updates(ours, sqlite);
    if (Chosen("delete_10pct")) Deletes(ours, sqlite);
    // The process engine serves one OursEngine at a time.
    ours.engine.Close();
    if (Chosen("set_to_record_number")) Positions(folder / "positions");
    if (Chosen("table_append") || Chosen("table_locate")) TableComponent(folder / "wide");
    if (Chosen("sql")) {
      SqlStatements(folder / "sql");
      SqlChanges(folder / "sql_changes");
    }
  }

  // KT7_ENGINE_LINES=<line>[,<line>...] runs only those lines (after the bulk
  // insert, which the others read), for a profile of one line; "sql" stands
  // for the SQL lines, "table_append" and "table_locate" for the table lines.
  static bool Chosen(std::string_view line) { return LineChosen("KT7_ENGINE_LINES", line); }

 private:
  // The SQL lines (sql_bench.h), on as many Orders rows as the workload has.
  void SqlStatements(const fs::path& folder) {
    const bool quick = sizes_.rows < kFull.rows;
    const SqlBenchSizes sizes{sizes_.rows,     quick ? 500 : 2'000, quick ? 2'000 : 20'000,
                              quick ? 20 : 50, quick ? 2 : 3,       sizes_.time_cap};
    g_problems += RunSqlBench(folder, sizes);
  }

  template <typename Engine>
  void Prepare(Side<Engine>& side, const fs::path& folder) {
    try {
      side.engine.Create(folder.string());
    } catch (const std::exception& error) {
      Note(Engine::kName, "create", std::string("failed: ") + error.what());
      side.usable = false;
      ++g_problems;
    }
  }

  // Rows with IDs following the last one made.
  std::vector<Row> NewRows(int32_t count) {
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) rows.push_back(MakeRow(++last_id_, random_));
    all_rows_.insert(all_rows_.end(), rows.begin(), rows.end());
    return rows;
  }

  void BulkInsert(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite) {
    const int32_t warm = WarmUpCount(sizes_.rows);
    const std::vector<Row> rows = NewRows(warm + sizes_.rows);
    auto run = [&](auto& engine) {
      engine.BeginBatch();
      for (int32_t i = 0; i < warm; ++i) Insert(engine, rows[static_cast<size_t>(i)]);
      const Clock::time_point start = Clock::now();
      Timing timing = TimeLoop(sizes_.rows, 1e9, [&](int64_t i) {
        Insert(engine, rows[static_cast<size_t>(warm + i)]);
        return 1;
      });
      engine.CommitBatch();
      timing.seconds = Since(start);
      return timing;
    };
    const auto ours_rate = Measure(ours, "bulk_insert", true, run);
    // Without its rows the later operations would mean nothing.
    if (!ours_rate) ours.usable = false;
    const auto sqlite_rate = Measure(sqlite, "bulk_insert", true, run);
    if (!sqlite_rate) sqlite.usable = false;
    Report("bulk_insert", ours_rate, sqlite_rate);
  }

  template <typename Engine>
  static void Insert(Engine& engine, const Row& row) {
    engine.Insert(row.id, row.name.data(), row.amount, row.work_date);
  }

  // Rows committed one by one. A side stopped by the time cap inserted fewer
  // rows; those it skipped are inserted afterwards in one batch, untimed, so
  // that both tables hold the same rows for the reads that follow.
  void CommitInserts(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite, bool durable,
                     const char* operation) {
    const int32_t count = durable ? durable_inserts_ : sizes_.commit_inserts;
    const int32_t warm = WarmUpCount(count);
    const std::vector<Row> rows = NewRows(warm + count);
    auto run = [&](auto& engine) {
      engine.SetDurableCommits(durable);
      for (int32_t i = 0; i < warm; ++i) Insert(engine, rows[static_cast<size_t>(i)]);
      const Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
        Insert(engine, rows[static_cast<size_t>(warm + i)]);
        return 1;
      });
      engine.SetDurableCommits(false);
      if (timing.ops < count) {
        engine.BeginBatch();
        for (int64_t i = warm + timing.ops; i < warm + count; ++i)
          Insert(engine, rows[static_cast<size_t>(i)]);
        engine.CommitBatch();
      }
      return timing;
    };
    const auto ours_rate = Measure(ours, operation, true, run);
    const auto sqlite_rate = Measure(sqlite, operation, true, run);
    Report(operation, ours_rate, sqlite_rate);
  }

  void SortNames() {
    sorted_names_.clear();
    sorted_names_.reserve(all_rows_.size());
    for (const Row& row : all_rows_) sorted_names_.push_back(UpperName(row));
    std::sort(sorted_names_.begin(), sorted_names_.end());
  }

  int32_t RandomID() {
    return static_cast<int32_t>(1 + random_() % static_cast<uint64_t>(last_id_));
  }

  void Lookups(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite) {
    const int32_t count = sizes_.lookups;
    const int32_t warm = WarmUpCount(count);
    std::vector<int32_t> ids(static_cast<size_t>(warm + count));
    for (int32_t& id : ids) id = RandomID();
    std::optional<ReadResult> results[2];
    auto run_on = [&](int side) {
      return [&, side](auto& engine) {
        double ignored = 0;
        for (int32_t i = 0; i < warm; ++i) engine.LookupById(ids[static_cast<size_t>(i)], ignored);
        ReadResult result;
        const Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
          result.rows += engine.LookupById(ids[static_cast<size_t>(warm + i)], result.checksum);
          return 1;
        });
        if (!timing.capped) results[side] = result;
        return timing;
      };
    };
    const auto ours_rate = Measure(ours, "lookup_pk", true, run_on(0));
    const auto sqlite_rate = Measure(sqlite, "lookup_pk", true, run_on(1));
    Report("lookup_pk", ours_rate, sqlite_rate);
    Compare("lookup_pk", results[0], results[1], count);
  }

  // Scans of ranges holding `fraction` of the rows, at random places of the
  // Name order; ops are rows read.
  void Ranges(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite, double fraction, int32_t scans,
              const char* operation) {
    const size_t total = sorted_names_.size();
    const size_t span =
        std::max<size_t>(1, static_cast<size_t>(static_cast<double>(total) * fraction));
    struct Bounds {
      std::string low, high;
    };
    std::vector<Bounds> bounds;
    for (int32_t i = 0; i < scans + 1; ++i) {  // the first one warms up
      const size_t first = static_cast<size_t>(random_() % (total - span + 1));
      bounds.push_back({sorted_names_[first], sorted_names_[first + span - 1]});
    }
    std::optional<ReadResult> results[2];
    auto run_on = [&](int side) {
      return [&, side](auto& engine) {
        double ignored = 0;
        engine.ScanNameRange(bounds[0].low.c_str(), bounds[0].high.c_str(), ignored);
        ReadResult result;
        const Timing timing = TimeLoop(scans, sizes_.time_cap, [&](int64_t i) {
          const Bounds& b = bounds[static_cast<size_t>(i + 1)];
          const int64_t rows = engine.ScanNameRange(b.low.c_str(), b.high.c_str(), result.checksum);
          result.rows += rows;
          return rows;
        });
        if (!timing.capped) results[side] = result;
        return timing;
      };
    };
    const auto ours_rate = Measure(ours, operation, true, run_on(0));
    const auto sqlite_rate = Measure(sqlite, operation, true, run_on(1));
    Report(operation, ours_rate, sqlite_rate);
    Compare(operation, results[0], results[1], static_cast<int64_t>(span) * scans);
  }

  // 10% of the rows (and a warm-up share beside them), drawn without
  // repetition from the IDs not drawn before.
  std::vector<int32_t> DrawIDs(int32_t count) {
    if (undrawn_.empty()) {
      undrawn_.resize(static_cast<size_t>(last_id_));
      for (int32_t i = 0; i < last_id_; ++i) undrawn_[static_cast<size_t>(i)] = i + 1;
      std::shuffle(undrawn_.begin(), undrawn_.end(), random_);
    }
    const size_t n = std::min(undrawn_.size(), static_cast<size_t>(count));
    std::vector<int32_t> ids(undrawn_.end() - static_cast<ptrdiff_t>(n), undrawn_.end());
    undrawn_.resize(undrawn_.size() - n);
    return ids;
  }

  void Updates(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite) {
    const int32_t count = last_id_ / 10;
    const int32_t warm = WarmUpCount(count);
    const std::vector<int32_t> ids = DrawIDs(warm + count);
    auto run = [&](auto& engine) {
      int64_t changed = 0;
      engine.BeginBatch();
      for (int32_t i = 0; i < warm; ++i)
        changed += engine.UpdateAmount(ids[static_cast<size_t>(i)], 1.5);
      const Clock::time_point start = Clock::now();
      Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
        changed += engine.UpdateAmount(ids[static_cast<size_t>(warm + i)], static_cast<double>(i));
        return 1;
      });
      engine.CommitBatch();
      timing.seconds = Since(start);
      if (changed != warm + timing.ops) throw std::runtime_error("rows to update were missing");
      return timing;
    };
    const auto ours_rate = Measure(ours, "update_10pct", OursEngine::CanModify(), run);
    const auto sqlite_rate = Measure(sqlite, "update_10pct", true, run);
    Report("update_10pct", ours_rate, sqlite_rate);
  }

  void Deletes(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite) {
    const int32_t count = last_id_ / 10;
    const int32_t warm = WarmUpCount(count);
    const std::vector<int32_t> ids = DrawIDs(warm + count);
    auto run = [&](auto& engine) {
      int64_t deleted = 0;
      engine.BeginBatch();
      for (int32_t i = 0; i < warm; ++i) deleted += engine.DeleteById(ids[static_cast<size_t>(i)]);
      const Clock::time_point start = Clock::now();
      Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
        deleted += engine.DeleteById(ids[static_cast<size_t>(warm + i)]);
        return 1;
      });
      engine.CommitBatch();
      timing.seconds = Since(start);
      if (deleted != warm + timing.ops) throw std::runtime_error("rows to delete were missing");
      return timing;
    };
    const auto ours_rate = Measure(ours, "delete_10pct", OursEngine::CanDelete(), run);
    const auto sqlite_rate = Measure(sqlite, "delete_10pct", true, run);
    Report("delete_10pct", ours_rate, sqlite_rate);
  }

  // Our engine only: a table of its own, filled untimed in ID order, then
  // random logical record numbers; each read row must carry the ID n.
  void Positions(const fs::path& folder) {
    Side<OursEngine> ours;
    fs::create_directories(folder);
    Prepare(ours, folder);
    const int32_t rows = sizes_.position_rows;
    Measured rate;
    if (ours.usable) {
      rate = Measure(ours, "set_to_record_number", true, [&](OursEngine& engine) {
        std::mt19937_64 random(7);
        for (int32_t first = 1; first <= rows; first += kPositionBatch) {
          engine.BeginBatch();
          const int32_t last = std::min(rows, first + kPositionBatch - 1);
          for (int32_t id = first; id <= last; ++id) Insert(engine, MakeRow(id, random));
          engine.CommitBatch();
        }
        const int32_t count = sizes_.positions;
        const int32_t warm = WarmUpCount(count);
        std::vector<int32_t> places(static_cast<size_t>(warm + count));
        for (int32_t& n : places) n = static_cast<int32_t>(1 + random_() % rows);
        double checksum = 0;
        int64_t wrong = 0;
        for (int32_t i = 0; i < warm; ++i)
          engine.ReadAtPosition(places[static_cast<size_t>(i)], checksum);
        const Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
          const int32_t n = places[static_cast<size_t>(warm + i)];
          if (engine.ReadAtPosition(n, checksum) != n) ++wrong;
          return 1;
        });
        if (wrong > 0) {
          throw std::runtime_error(std::to_string(wrong) + " positions read the wrong row");
        }
        return timing;
      });
    }
    Report("set_to_record_number", rate, {});
  }

  // Filters "Amount > x" with x about the 90th percentile of the amounts (a
  // different x each time); the count must equal the rows made with such
  // amounts (the filters run before any row is changed or deleted).
  void AmountFilters(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite) {
    const int32_t count = sizes_.amount_filters;
    std::vector<double> limits(static_cast<size_t>(count + 1));  // the first one warms up
    std::vector<int64_t> expected(limits.size(), 0);
    for (size_t i = 0; i < limits.size(); ++i) {
      // Amounts are whole cents: a limit half a cent off never equals one.
      limits[i] = 8'990.005 + static_cast<double>(random_() % 20);
      for (const Row& row : all_rows_) expected[i] += row.amount > limits[i] ? 1 : 0;
    }
    const char* operation = "filter_unserved_10pct";
    auto run = [&](auto& engine) {
      int64_t wrong = 0;
      uint8_t level = 0;
      auto count_rows = [&](size_t i) {
        if constexpr (std::is_same_v<std::decay_t<decltype(engine)>, OursEngine>) {
          char text[64];
          std::snprintf(text, sizeof text, "Amount > %.3f", limits[i]);
          return engine.CountFiltered(text, false, level);
        } else {
          return engine.CountAmountAbove(limits[i]);
        }
      };
      count_rows(0);
      const Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
        const size_t n = static_cast<size_t>(i + 1);
        if (count_rows(n) != expected[n]) ++wrong;
        return 1;
      });
      CheckFilter(std::decay_t<decltype(engine)>::kName, operation, wrong, level, 0);
      return timing;
    };
    const auto ours_rate = Measure(ours, operation, true, run);
    const auto sqlite_rate = Measure(sqlite, operation, true, run);
    Report(operation, ours_rate, sqlite_rate);
  }

  // Filters "Name = 'X'" for names of random rows (each name is unique, so
  // each count must be 1), on our side with the case-insensitive option that
  // lets the case-insensitive Name index serve the filter. SQLite counts
  // through its Name index and, on the second line, without it.
  void NameFilters(Side<OursEngine>& ours, Side<SqliteEngine>& sqlite) {
    const int32_t count = sizes_.name_filters;
    std::vector<std::string> names(static_cast<size_t>(count + 1));  // the first one warms up
    for (std::string& name : names)
      name = all_rows_[static_cast<size_t>(RandomID() - 1)].name.data();
    const char* operation = "filter_served";
    auto run_with = [&](int32_t runs, bool use_index) {
      return [&, runs, use_index](auto& engine) {
        int64_t wrong = 0;
        uint8_t level = 0;
        auto count_rows = [&](size_t i) {
          if constexpr (std::is_same_v<std::decay_t<decltype(engine)>, OursEngine>) {
            return engine.CountFiltered("Name = '" + names[i] + "'", true, level);
          } else {
            return engine.CountName(names[i].c_str(), use_index);
          }
        };
        count_rows(0);
        const Timing timing = TimeLoop(runs, sizes_.time_cap, [&](int64_t i) {
          if (count_rows(static_cast<size_t>(i + 1)) != 1) ++wrong;
          return 1;
        });
        CheckFilter(std::decay_t<decltype(engine)>::kName, operation, wrong, level, 2);
        return timing;
      };
    };
    const auto ours_rate = Measure(ours, operation, true, run_with(count, true));
    const auto sqlite_rate = Measure(sqlite, operation, true, run_with(count, true));
    const auto sqlite_scan_rate =
        Measure(sqlite, "filter_served_noindex", true, run_with(sizes_.name_scans, false));
    Report(operation, ours_rate, sqlite_rate);
    Report("filter_served_noindex", ours_rate, sqlite_scan_rate);
  }

  // Wrong counts are failures; our filter served less (or more) by the
  // indexes than intended only a note, as the figure then means less.
  static void CheckFilter(const char* engine, const char* operation, int64_t wrong, uint8_t level,
                          uint8_t intended_level) {
    if (wrong > 0) {
      Note(engine, operation, std::to_string(wrong) + " filters counted the wrong rows");
      ++g_problems;
    }
    if (std::string_view(engine) == OursEngine::kName && level != intended_level) {
      Note(engine, operation,
           "the indexes served the filter at level " + std::to_string(level) + ", not " +
               std::to_string(intended_level));
    }
  }

  // The ten-field table, three times: through the table component, through a
  // bare cursor, in SQLite; the same rows and IDs for each. Ours go one after
  // the other, as the process engine serves one of them at a time.
  void TableComponent(const fs::path& folder) {
    std::mt19937_64 random(20'260'111);
    const int32_t count = sizes_.wide_rows;
    const int32_t warm = WarmUpCount(count);
    std::vector<WideRow> rows;
    rows.reserve(static_cast<size_t>(warm + count));
    for (int32_t id = 1; id <= warm + count; ++id) rows.push_back(MakeWideRow(id, random));
    const int32_t locates = sizes_.wide_locates;
    const int32_t locate_warm = WarmUpCount(locates);
    std::vector<int32_t> ids(static_cast<size_t>(locate_warm + locates));
    for (int32_t& id : ids) id = static_cast<int32_t>(1 + random() % (warm + count));

    TableFigures component, cursor, sqlite;
    RunTable<OursComponentTable>(folder / "component", rows, warm, ids, locate_warm, component);
    RunTable<OursCursorTable>(folder / "cursor", rows, warm, ids, locate_warm, cursor);
    RunTable<SqliteTable>(folder / "sqlite", rows, warm, ids, locate_warm, sqlite);
    Report("table_append", component.append, sqlite.append);
    Report("table_append_cursor", cursor.append, sqlite.append);
    Report("table_locate", component.locate, sqlite.locate);
    Report("table_locate_cursor", cursor.locate, sqlite.locate);
    Compare("table_locate", component.read, sqlite.read, locates);
    Compare("table_locate_cursor", cursor.read, sqlite.read, locates);
  }

  // SQL statements that change or group a table of orders, one customer for
  // every 20 orders.
  void SqlChanges(const fs::path& folder) {
    std::mt19937_64 random(20'260'121);
    const int32_t count = sizes_.rows;
    const int32_t customers = std::max(count / 20, 10);
    const int32_t inserts = sizes_.commit_inserts;
    auto order = [&](int32_t id) {
      return OrderRow{id, (id - 1) % customers, static_cast<double>(random() % 100'000) / 100.0};
    };
    std::vector<OrderRow> rows;
    for (int32_t id = 1; id <= count; ++id) rows.push_back(order(id));
    std::vector<OrderRow> added;
    for (int32_t id = count + 1; id <= count + inserts; ++id) added.push_back(order(id));
    const int32_t tenth = customers / 10;
    const std::string group = "SELECT cust, SUM(amt), COUNT(*) FROM Orders GROUP BY cust";
    std::optional<ReadResult> ours_groups, sqlite_groups;
    const std::string update =
        "UPDATE Orders SET amt = amt + 1 WHERE cust < " + std::to_string(tenth);
    const std::string remove =
        "DELETE FROM Orders WHERE cust >= " + std::to_string(customers - tenth);

    Side<OursSql> ours;
    Side<SqliteSql> sqlite;
    auto create = [&](auto& side, const char* name) {
      fs::create_directories(folder / name);
      try {
        side.engine.Create((folder / name).string());
        side.engine.Fill(rows);
      } catch (const std::exception& error) {
        Note(name, "sql_create", std::string("failed: ") + error.what());
        side.usable = false;
        ++g_problems;
      }
    };
    create(ours, "ours");
    create(sqlite, "sqlite");

    auto insert = [&](auto& engine) {
      const Clock::time_point start = Clock::now();
      engine.BeginBatch();
      Timing timing = TimeLoop(inserts, sizes_.time_cap, [&](int64_t i) {
        engine.Insert(added[static_cast<size_t>(i)]);
        return 1;
      });
      engine.CommitBatch();
      timing.seconds = Since(start);
      return timing;
    };
    Report("sql_insert_10k", Measure(ours, "sql_insert_10k", true, insert),
           Measure(sqlite, "sql_insert_10k", true, insert));
    if (ours.usable && sqlite.usable && ours.engine.CountRows() != sqlite.engine.CountRows()) {
      Note("ours", "sql_insert_10k",
           "row count " + std::to_string(ours.engine.CountRows()) + ", SQLite's " +
               std::to_string(sqlite.engine.CountRows()));
      ++g_problems;
    }

    std::optional<ReadResult> ours_rows, sqlite_rows;
    auto statement = [&](const std::string& sql, std::optional<ReadResult>& read, bool per_row) {
      return [&, per_row](auto& engine) {
        const Clock::time_point start = Clock::now();
        const int64_t affected = engine.Execute(sql);
        Timing timing;
        timing.seconds = Since(start);
        timing.ops = per_row ? affected : 1;
        read = ReadResult{affected, 0};
        return timing;
      };
    };
    Report(
        "sql_group_sum",
        Measure(ours, "sql_group_sum", OursSql::CanSelect(), statement(group, ours_groups, false)),
        Measure(sqlite, "sql_group_sum", true, statement(group, sqlite_groups, false)));
    Compare("sql_group_sum", ours_groups, sqlite_groups, customers);
    for (const auto& [operation, sql] :
         {std::pair{"sql_update_10pct", update}, std::pair{"sql_delete_10pct", remove}}) {
      ours_rows.reset();
      sqlite_rows.reset();
      const auto ours_rate = Measure(ours, operation, true, statement(sql, ours_rows, true));
      const auto sqlite_rate = Measure(sqlite, operation, true, statement(sql, sqlite_rows, true));
      Report(operation, ours_rate, sqlite_rate);
      if (ours_rows && sqlite_rows && ours_rows->rows != sqlite_rows->rows) {
        Note("ours", operation,
             "changed " + std::to_string(ours_rows->rows) + " rows, SQLite " +
                 std::to_string(sqlite_rows->rows));
        ++g_problems;
      }
    }
    ours.engine.Close();
    sqlite.engine.Close();
  }

  struct TableFigures {
    Measured append, locate;
    std::optional<ReadResult> read;
  };

  template <typename Table>
  void RunTable(const fs::path& folder, const std::vector<WideRow>& rows, int32_t warm,
                const std::vector<int32_t>& ids, int32_t locate_warm, TableFigures& figures) {
    Side<Table> side;
    fs::create_directories(folder);
    Prepare(side, folder);
    figures.append = Measure(side, "table_append", true, [&](Table& table) {
      table.BeginBatch();
      for (int32_t i = 0; i < warm; ++i) table.Append(rows[static_cast<size_t>(i)]);
      const Clock::time_point start = Clock::now();
      const int64_t count = static_cast<int64_t>(rows.size()) - warm;
      Timing timing = TimeLoop(count, 1e9, [&](int64_t i) {
        table.Append(rows[static_cast<size_t>(warm + i)]);
        return 1;
      });
      table.CommitBatch();
      timing.seconds = Since(start);
      return timing;
    });
    if (!figures.append) side.usable = false;
    figures.locate = Measure(side, "table_locate", true, [&](Table& table) {
      double ignored = 0;
      for (int32_t i = 0; i < locate_warm; ++i) table.Locate(ids[static_cast<size_t>(i)], ignored);
      ReadResult result;
      const int64_t count = static_cast<int64_t>(ids.size()) - locate_warm;
      const Timing timing = TimeLoop(count, sizes_.time_cap, [&](int64_t i) {
        result.rows += table.Locate(ids[static_cast<size_t>(locate_warm + i)], result.checksum);
        return 1;
      });
      if (!timing.capped) figures.read = result;
      return timing;
    });
    try {
      side.engine.Close();
    } catch (const std::exception& error) {
      Note(Table::kName, "close", std::string("failed: ") + error.what());
      ++g_problems;
    }
  }

  Sizes sizes_;
  int32_t durable_inserts_;
  std::mt19937_64 random_;
  int32_t last_id_ = 0;
  std::vector<Row> all_rows_;
  std::vector<std::string> sorted_names_;  // upper-cased, sorted
  std::vector<int32_t> undrawn_;
};

int Main(int argc, char** argv) {
  bool quick = false;
  bool sql_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--sql") {
      sql_only = true;
    } else if (arg == "--no-journal") {
      // What commits cost without their rollback journal, for comparison.
      TDataTable::SetCommitJournal(false);
    } else {
      std::fprintf(stderr, "usage: engine_bench [--quick] [--sql] [--no-journal]\n");
      return 2;
    }
  }
  const Sizes& sizes = quick ? kQuick : kFull;
  PendingLineWork().counted = true;
  std::fprintf(stderr, "engine_bench: %d rows%s\n", sizes.rows, quick ? " (quick)" : "");
  try {
    TempFolder folder("kt7bench");
    Workload workload(sizes, quick ? kQuickDurableInserts : sizes.commit_inserts);
    workload.Run(folder.Path(), sql_only);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_bench: %s\n", error.what());
    return 1;
  }
  return g_problems == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  return kt7::Main(argc, argv);
}
