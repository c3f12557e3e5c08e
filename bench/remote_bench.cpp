// remote_bench: what the network costs. The same work runs on a table of our
// engine opened locally, on the same table served by a qthost child process
// over loopback and opened through a remote session, and on SQLite, one
// operation at a time; each operation prints
//
//   <operation>: local=<ops/s> remote=<ops/s> sqlite=<ops/s> remote/local=<r> remote/sqlite=<r>
//
// Operations (one op each):
//   lookup_pk          a row found by its ID (FindKey on the primary index) and read
//   range_1pct         a row read in a Name range of 1% of the rows (SetRange, then
//                      GetNextRecord; the remote cursor reads ahead 64 records)
//   append_autocommit  a row appended, each its own write (no transaction)
//
// A list window over a table of 1,000 rows through the table component
// (rows a second; requests per row counted on the remote session):
//   list_open          the window opened: the table opened and its 25 grid
//                      rows filled, then closed again
//   list_page          the whole list paged through in the grid, 25 rows a page
//                      (ten times a run)
//   list_read_blocks   the whole list read row by row with BlockReadSize 100,
//                      as a report reads it (ten times a run)
//
// Table Bench(ID integer, Name string(20), Amount integer), primary index on
// ID, secondary "ByName" on Name; the rows are loaded before the timing on
// every side. The three sides read the same rows for the same random choices;
// their checksums must agree, else the program exits with status 1. Every
// line but append_autocommit prints each side's fastest of three runs in turn.
//
// Usage: remote_bench [--quick]   (20,000 rows, or 5,000 with --quick)
// KT7_REMOTE_LINES=<line>[,<line>...] runs only the named lines (the rows are
// loaded all the same), so one line can be traced or profiled alone.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ours_cursor.h"
#include "bench/served_folder.h"
#include "bench/sqlite_connection.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/server/server_config.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

constexpr int kFieldID = 1;
constexpr int kFieldName = 2;
constexpr int kFieldAmount = 3;
constexpr int kRemoteReadAhead = 64;
// The runs of each side a line that can run again takes its fastest of.
constexpr int kRuns = 3;

struct Sizes {
  int32_t rows;
  int32_t lookups;
  int32_t ranges;
  int32_t appends;
  int32_t opens;
};

bool Chosen(std::string_view line) {
  return LineChosen("KT7_REMOTE_LINES", line);
}

std::string NameOf(int32_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "N%08d", n);
  return text;
}

// One side of our engine: a cursor on Bench in a directory of a session.
class OursSide {
 public:
  explicit OursSide(TDataDirectory* directory) {
    const std::array<TFieldDescriptor, 3> fields = {
        MakeField(kFieldID, "ID", kFieldInteger, 0),
        MakeField(kFieldName, "Name", kFieldString, 20),
        MakeField(kFieldAmount, "Amount", kFieldInteger, 0)};
    const std::array<TIndexDescriptor, 2> indexes = {MakeIndex("", kFieldID, true, false),
                                                     MakeIndex("ByName", kFieldName, false, false)};
    cursor_ = CreateSharedTable(directory, "Bench", fields, indexes);
    record_.resize(static_cast<size_t>(cursor_->GetRecordSize()));
    key_.resize(record_.size());
    end_.resize(record_.size());
  }
  ~OursSide() { TDataCursor::Free(cursor_); }

  void Append(int32_t id) {
    cursor_->ClearRecordBuffer(record_.data());
    const std::string name = NameOf(id);
    cursor_->PutField(kFieldID, record_.data(), false, false, &id);
    cursor_->PutField(kFieldName, record_.data(), false, false, name.c_str());
    cursor_->PutField(kFieldAmount, record_.data(), false, false, &id);
    cursor_->AppendRecord(record_.data());
  }
  int64_t Lookup(int32_t id) {
    if (cursor_->GetActiveIndex() != 0) cursor_->SetActiveIndex(0);
    cursor_->ClearRecordBuffer(key_.data());
    cursor_->PutField(kFieldID, key_.data(), false, false, &id);
    if (!cursor_->FindKey(false, key_.data(), record_.data(), 0, false, 0)) return -1;
    return Amount();
  }
  // The rows of the range and the sum of their amounts.
  int64_t Range(int32_t low, int32_t high, int64_t& sum) {
    if (cursor_->GetActiveIndex() != 1) cursor_->SetActiveIndex(1);
    const std::string from = NameOf(low);
    const std::string to = NameOf(high);
    cursor_->ClearRecordBuffer(key_.data());
    cursor_->PutField(kFieldName, key_.data(), false, false, from.c_str());
    cursor_->ClearRecordBuffer(end_.data());
    cursor_->PutField(kFieldName, end_.data(), false, false, to.c_str());
    cursor_->SetRange(false, key_.data(), 1, end_.data(), 1);
    cursor_->SetToBegin();
    cursor_->RemoteReadSize = kRemoteReadAhead;
    int64_t rows = 0;
    while (cursor_->GetNextRecord(record_.data()) == kReadOK) {
      sum += Amount();
      ++rows;
    }
    cursor_->RemoteReadSize = 1;
    cursor_->ResetRange();
    return rows;
  }

 private:
  int64_t Amount() const {
    bool is_null = true;
    int32_t amount = 0;
    cursor_->GetField(kFieldAmount, record_.data(), is_null, &amount);
    return amount;
  }

  TDataCursor* cursor_ = nullptr;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> end_;
};

class SqliteSide {
 public:
  explicit SqliteSide(const std::string& file) {
    db_.Create(file,
               "CREATE TABLE Bench(ID INTEGER PRIMARY KEY, Name TEXT, Amount INTEGER);"
               "CREATE INDEX ByName ON Bench(Name);");
    insert_ = db_.Prepare("INSERT INTO Bench VALUES(?, ?, ?)");
    lookup_ = db_.Prepare("SELECT Amount FROM Bench WHERE ID = ?");
    range_ = db_.Prepare("SELECT Amount FROM Bench WHERE Name BETWEEN ? AND ? ORDER BY Name");
  }
  ~SqliteSide() { db_.Close({&insert_, &lookup_, &range_}); }

  void Append(int32_t id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert_, 1, id);
    sqlite3_bind_text(insert_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert_, 3, id);
    if (sqlite3_step(insert_) != SQLITE_DONE) db_.Fail("insert");
    sqlite3_reset(insert_);
  }
  int64_t Lookup(int32_t id) {
    sqlite3_bind_int(lookup_, 1, id);
    const int64_t amount =
        sqlite3_step(lookup_) == SQLITE_ROW ? sqlite3_column_int(lookup_, 0) : -1;
    sqlite3_reset(lookup_);
    return amount;
  }
  int64_t Range(int32_t low, int32_t high, int64_t& sum) {
    const std::string from = NameOf(low);
    const std::string to = NameOf(high);
    sqlite3_bind_text(range_, 1, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(range_, 2, to.c_str(), -1, SQLITE_TRANSIENT);
    int64_t rows = 0;
    while (sqlite3_step(range_) == SQLITE_ROW) {
      sum += sqlite3_column_int(range_, 0);
      ++rows;
    }
    sqlite3_reset(range_);
    return rows;
  }
  void Begin() { db_.Exec("BEGIN"); }
  void Commit() { db_.Exec("COMMIT"); }

 private:
  SqliteConnection db_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
};

constexpr int kListRows = 1'000;
// A pass over the whole list takes a few milliseconds: a run makes ten, so
// that one late wake-up does not decide it.
constexpr int kListPasses = 10;
constexpr int kGridRows = 25;

// One side of the list window: a session and database component named
// after the side, and the list table "List" (ID primary, Name, Amount).
class ListSide {
 public:
  ListSide(TComponent* owner, const std::string& name,
           const std::function<void(TMOVARISession*)>& setup, const std::string& directory)
      : name_(name) {
    session_ = new TMOVARISession(owner);
    session_->SetSessionName(name);
    setup(session_);
    auto* database = new TMOVARIDatabase(owner);
    database->SetSessionName(name);
    database->SetDatabaseName(name);
    if (!directory.empty()) database->SetDirectory(directory);
    if (directory.empty()) database->SetRemoteDatabase("Bench");
    table_ = std::make_unique<TMOVARITable>();
    table_->SetSessionName(name);
    table_->SetDatabaseName(name);
    table_->SetTableName("List.DAT");
    table_->FieldDefs().Add("ID", ftInteger, 0, true);
    table_->FieldDefs().Add("Name", ftString, 20);
    table_->FieldDefs().Add("Amount", ftInteger);
    table_->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    table_->CreateTable();
    table_->Open();
    for (int id = 1; id <= kListRows; ++id) {
      table_->Append();
      table_->FieldByName("ID")->SetAsInteger(id);
      table_->FieldByName("Name")->SetAsString(NameOf(id));
      table_->FieldByName("Amount")->SetAsInteger(id);
      table_->Post();
    }
    table_->Close();
    source_.SetDataSet(table_.get());
    grid_.SetBufferCount(kGridRows);
  }
  ~ListSide() {
    grid_.SetDataSource(nullptr);
    table_->Close();
  }

  // The grid over the table, or none (a report's single buffer).
  void ShowGrid(bool on) { grid_.SetDataSource(on ? &source_ : nullptr); }
  TMOVARITable& Table() { return *table_; }
  uint64_t Requests() const {
    const TDataSession* core = session_->Core();
    return core != nullptr ? core->RequestCount() : 0;
  }
  // The sum of the amounts in the grid's rows, as painting reads them.
  int64_t GridSum() {
    int64_t sum = 0;
    const int active = grid_.ActiveRecord();
    for (int i = 0; i < grid_.RecordCount(); ++i) {
      grid_.SetActiveRecord(i);
      sum += table_->FieldByName("Amount")->AsInteger();
    }
    grid_.SetActiveRecord(active);
    return sum;
  }

 private:
  std::string name_;
  TMOVARISession* session_ = nullptr;
  std::unique_ptr<TMOVARITable> table_;
  TDataSource source_;
  TDataLink grid_;
};

void ReportList(const char* operation, double local, double remote, double requests_per_row) {
  std::printf("%s: local=%.0f remote=%.0f remote/local=%.3f requests/row=%.4f\n", operation, local,
              remote, remote / local, requests_per_row);
  std::fflush(stdout);
}

// The list window lines; false when the sides disagree.
bool RunListWindow(const std::filesystem::path& local_folder, int port, int opens) {
  TMOVARIEngine* engine = GetEngineComponent();
  if (!engine->Active()) engine->SetMaxTableIndexBufferSize(kProgramIndexBufferSize);
  bool agree = true;
  {
    TComponent owner;
    ListSide local(
        &owner, "ListLocal", [](TMOVARISession*) {}, local_folder.string());
    ListSide remote(
        &owner, "ListServed",
        [port](TMOVARISession* s) {
          s->SetSessionType(stRemote);
          s->SetRemoteAddress("127.0.0.1");
          s->SetRemotePort(port);
          s->SetRemoteUser("Bench");
          s->SetRemotePassword("bench");
        },
        "");
    struct Figures {
      double rate = 0;
      uint64_t requests = 0;
      int64_t check = 0;
    };
    // rows_of: the rows one pass shows or reads; pass: one pass, its check.
    const auto measure = [](ListSide& side, int passes, int64_t rows_per_pass, auto&& pass) {
      Figures f;
      const uint64_t before = side.Requests();
      const auto start = BenchClock::now();
      for (int i = 0; i < passes; ++i) f.check += pass(side);
      f.rate = static_cast<double>(rows_per_pass) * passes / Since(start);
      f.requests = side.Requests() - before;
      return f;
    };
    // Each side's fastest of kRuns, run in turn.
    const auto both = [&](const char* operation, int passes, int64_t rows_per_pass, auto&& pass) {
      if (!Chosen(operation)) return;
      Figures l;
      Figures r;
      for (int run = 0; run < kRuns; ++run) {
        const Figures next_l = measure(local, passes, rows_per_pass, pass);
        const Figures next_r = measure(remote, passes, rows_per_pass, pass);
        if (next_l.rate > l.rate) l = next_l;
        if (next_r.rate > r.rate) r = next_r;
      }
      ReportList(operation, l.rate, r.rate,
                 static_cast<double>(r.requests) / (static_cast<double>(rows_per_pass) * passes));
      if (l.check != r.check) {
        std::fprintf(stderr, "%s: the sides disagree (%lld, %lld)\n", operation,
                     static_cast<long long>(l.check), static_cast<long long>(r.check));
        agree = false;
      }
    };

    local.ShowGrid(true);
    remote.ShowGrid(true);
    both("list_open", opens, kGridRows, [](ListSide& side) {
      side.Table().Open();
      const int64_t sum = side.GridSum();
      side.Table().Close();
      return sum;
    });
    both("list_page", kListPasses, kListRows, [](ListSide& side) {
      TMOVARITable& t = side.Table();
      t.Open();
      int64_t sum = side.GridSum();
      // Each page brings up to kGridRows new rows into the grid.
      while (t.MoveBy(kGridRows) != 0) sum += side.GridSum();
      t.Close();
      return sum;
    });
    local.ShowGrid(false);
    remote.ShowGrid(false);
    both("list_read_blocks", kListPasses, kListRows, [](ListSide& side) {
      TMOVARITable& t = side.Table();
      t.SetBlockReadSize(100);
      t.Open();
      int64_t sum = 0;
      for (t.First(); !t.Eof(); t.Next()) sum += t.FieldByName("Amount")->AsInteger();
      t.Close();
      t.SetBlockReadSize(0);
      return sum;
    });
  }
  FreeEngineComponent();
  return agree;
}

void Report(const char* operation, double local, double remote, double sqlite) {
  std::printf("%s: local=%.0f remote=%.0f sqlite=%.0f remote/local=%.3f remote/sqlite=%.3f\n",
              operation, local, remote, sqlite, remote / local, remote / sqlite);
  std::fflush(stdout);
}

bool checks_agree = true;

void Agree(const char* operation, int64_t a, int64_t b, int64_t c) {
  if (a == b && b == c) return;
  std::fprintf(stderr, "%s: the sides disagree (%lld, %lld, %lld)\n", operation,
               static_cast<long long>(a), static_cast<long long>(b), static_cast<long long>(c));
  checks_agree = false;
}

int Run(const Sizes& sizes) {
  TempFolder work("kt7remotebench");
  const std::filesystem::path local_folder = work.Path() / "local";
  const std::filesystem::path served_folder = work.Path() / "served";
  std::filesystem::create_directory(local_folder);
  std::filesystem::create_directory(served_folder);
  ServedFolder served(served_folder);

  TDataEngine& engine = Engine();
  engine.MaxTableIndexBufferSize = kProgramIndexBufferSize;
  engine.Startup(engine.LockFileName, engine.DefaultServerSettings());
  TDataSession* local_session = CreateSession(engine);
  std::string path = local_folder.string() + "/";
  std::replace(path.begin(), path.end(), '/', '\\');
  TDataDirectory* local_directory =
      local_session->OpenDirectory("Bench", path, false, false, false);
  TDataSession* remote_session = CreateSession(engine);
  remote_session->SetSessionType(stRemote);
  remote_session->RemoteAddress = "127.0.0.1";
  remote_session->RemotePort = served.Port();
  remote_session->RemoteUser = "Bench";
  remote_session->RemotePassword = "bench";
  remote_session->Connect();
  remote_session->Login();
  TDataDirectory* remote_directory =
      remote_session->OpenDirectory("Bench", "", false, false, false);
  {
    OursSide local(local_directory);
    OursSide remote(remote_directory);
    SqliteSide sqlite((work.Path() / "bench.db").string());

    // The rows, in one transaction per side where it has one.
    local_directory->StartTransaction(false);
    for (int32_t id = 1; id <= sizes.rows; ++id) local.Append(id);
    local_directory->CommitTransaction(false, true, false);
    remote_directory->StartTransaction(false);
    for (int32_t id = 1; id <= sizes.rows; ++id) remote.Append(id);
    remote_directory->CommitTransaction(false, true, false);
    sqlite.Begin();
    for (int32_t id = 1; id <= sizes.rows; ++id) sqlite.Append(id);
    sqlite.Commit();

    const auto timed = [](auto&& work_of, int32_t ops, int64_t& check) {
      const auto start = BenchClock::now();
      check = work_of();
      return ops / Since(start);
    };
    // A line that can run again takes each side's fastest of kRuns, run in
    // turn: one run is a fraction of a second, which one burst of the
    // machine's other work can decide.
    const auto fastest = [](double& best, double rate) { best = std::max(best, rate); };

    // Lookups: the same random IDs on every side.
    std::array<double, 3> rates{};
    std::array<int64_t, 3> checks{};
    const auto lookups = [&](auto& side) {
      return [&] {
        std::mt19937 random(11);
        int64_t sum = 0;
        for (int32_t i = 0; i < sizes.lookups; ++i)
          sum += side.Lookup(static_cast<int32_t>(random() % sizes.rows) + 1);
        return sum;
      };
    };
    if (Chosen("lookup_pk")) {
      rates = {};
      for (int run = 0; run < kRuns; ++run) {
        fastest(rates[0], timed(lookups(local), sizes.lookups, checks[0]));
        fastest(rates[1], timed(lookups(remote), sizes.lookups, checks[1]));
        fastest(rates[2], timed(lookups(sqlite), sizes.lookups, checks[2]));
      }
      Report("lookup_pk", rates[0], rates[1], rates[2]);
      Agree("lookup_pk", checks[0], checks[1], checks[2]);
    }

    // Ranges of 1%: rows read per second.
    const int32_t width = std::max(1, sizes.rows / 100);
    std::array<int64_t, 3> rows{};
    const auto ranges = [&](auto& side, int64_t& read) {
      return [&] {
        std::mt19937 random(13);
        int64_t sum = 0;
        read = 0;
        for (int32_t i = 0; i < sizes.ranges; ++i) {
          const auto low = static_cast<int32_t>(random() % (sizes.rows - width)) + 1;
          read += side.Range(low, low + width - 1, sum);
        }
        return sum;
      };
    };
    const auto range_rate = [&](auto& side, int i) {
      const auto start = BenchClock::now();
      checks[i] = ranges(side, rows[i])();
      fastest(rates[i], rows[i] / Since(start));
    };
    if (Chosen("range_1pct")) {
      rates = {};
      for (int run = 0; run < kRuns; ++run) {
        range_rate(local, 0);
        range_rate(remote, 1);
        range_rate(sqlite, 2);
      }
      Report("range_1pct", rates[0], rates[1], rates[2]);
      Agree("range_1pct", checks[0], checks[1], checks[2]);
      Agree("range_1pct rows", rows[0], rows[1], rows[2]);
    }

    // Appends, each its own write.
    const auto appends = [&](auto& side) {
      return [&] {
        for (int32_t i = 1; i <= sizes.appends; ++i) side.Append(sizes.rows + i);
        return int64_t{sizes.appends};
      };
    };
    if (Chosen("append_autocommit")) {
      rates[0] = timed(appends(local), sizes.appends, checks[0]);
      rates[1] = timed(appends(remote), sizes.appends, checks[1]);
      rates[2] = timed(appends(sqlite), sizes.appends, checks[2]);
      Report("append_autocommit", rates[0], rates[1], rates[2]);
    }
  }
  local_session->CloseDirectory(local_directory, false);
  remote_session->CloseDirectory(remote_directory, false);
  remote_session->Logout();
  engine.FreeSession(remote_session);
  engine.FreeSession(local_session);
  // The list window's components end the engine they open when they go, so
  // the bare sessions above are freed first.
  if (!RunListWindow(local_folder, served.Port(), sizes.opens)) checks_agree = false;
  return checks_agree ? 0 : 1;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const kt7::Sizes sizes = quick ? kt7::Sizes{5'000, 5'000, 50, 1'000, 200}
                                 : kt7::Sizes{20'000, 20'000, 200, 5'000, 1'000};
  try {
    return kt7::Run(sizes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "remote_bench: %s\n", e.what());
    return 1;
  }
}
