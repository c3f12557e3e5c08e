// What the module benchmarks share: a company of our engine in a scratch
// folder with the tables a run needs, a SQLite file beside it, and the
// program frame (--quick, the error line, the exit status).
// Threads: one at a time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/shell/company_create.h"
#include "bench/bench_support.h"
#include "bench/sqlite_sync_count.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/storage/data_table.h"
#include "engine/support/os_layer.h"

namespace kt7 {

// The engine over a new company folder holding the tables `names`; the
// engine is freed with the object, so a run that holds tables must go first.
class TOurCompany {
 public:
  TOurCompany(const std::string& prefix, std::initializer_list<const char*> names)
      : folder_(prefix) {
    // The program's index cache (the shell sets it when it starts).
    TMOVARIEngine* engine = GetEngineComponent();
    if (!engine->Active()) engine->SetMaxTableIndexBufferSize(kProgramIndexBufferSize);
    owner_ = std::make_unique<TComponent>();
    auto* session = new TMOVARISession(owner_.get());
    session->SetSessionName(kCompanySessionName);
    // As the program's session: every write reaches the disk before it returns.
    session->SetForceBufferFlush(true);
    auto* database = new TMOVARIDatabase(owner_.get());
    database->SetSessionName(kCompanySessionName);
    database->SetDatabaseName(kCompanyDatabaseName);
    database->SetDirectory(folder_.Path().string());
    for (const char* name : names) CreateCompanyTable(*FindCompanyTable(name));
  }
  ~TOurCompany() {
    owner_.reset();
    FreeEngineComponent();
  }
  TOurCompany(const TOurCompany&) = delete;
  TOurCompany& operator=(const TOurCompany&) = delete;
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  // An open table component of the company, owned by `owner` (by default the
  // company itself).
  TMOVARITable* Open(const char* name, TComponent* owner = nullptr) {
    TMOVARITable* t = NewCompanyTable(owner ? owner : owner_.get(), name, kCompanySessionName,
                                      kCompanyDatabaseName);
    t->Open();
    return t;
  }

 private:
  TempFolder folder_;
  std::unique_ptr<TComponent> owner_;
};

// With KT7_BENCH_MARK set, a phase of a run is framed by look-ups of names
// no one has, so that a system call trace can count that phase alone.
// Syncs (fdatasync, fsync) our engine made between the last "...-begin" and
// "...-end" phase marks: the posting's own.
struct TPhaseSyncs {
  int64_t at_begin = 0;
  int64_t made = 0;
};
inline TPhaseSyncs& PhaseSyncs() {
  static TPhaseSyncs syncs;
  return syncs;
}

// Whether a run is being counted by strace (TTracedCalls): the marks are
// then made for it to find.
inline bool& TracingCalls() {
  static bool tracing = false;
  return tracing;
}

inline void MarkPhase(const char* name) {
  if (TracingCalls() || std::getenv("KT7_BENCH_MARK") != nullptr) ::access(name, F_OK);
  const std::string_view phase = name;
  if (phase.ends_with("-begin")) PhaseSyncs().at_begin = FileSyncCount();
  if (phase.ends_with("-end")) PhaseSyncs().made = FileSyncCount() - PhaseSyncs().at_begin;
}

// Syncs SQLite made from the first document transaction of a run to the
// end of its last commit (its checkpoints included, which run inside a
// commit): the posting's own, as the phase marks give ours.
struct TDocumentSyncs {
  int64_t at_begin = -1;
  int64_t made = 0;
};
inline TDocumentSyncs& DocumentSyncs() {
  static TDocumentSyncs syncs;
  return syncs;
}

inline void SqliteExec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("sqlite: " + text);
  }
}

inline sqlite3_stmt* SqlitePrepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  return statement;
}

// The SQLite side keeps the indexes our company table keeps, so that both
// sides maintain as many B-trees of as many key parts a row: one SQLite
// index for each index of the table's definition (each descending or
// case-insensitive as ours), skipping the one that is SQLite's own key. A
// field the SQLite table leaves out stands in its index as NULL, the value
// our rows hold there: the entry is still made and ordered, as ours is.
inline void SqliteIndexAsCompanyTable(sqlite3* db, const char* table) {
  const TTableDef* def = FindCompanyTable(table);
  if (def == nullptr) throw std::runtime_error(std::string("no company table ") + table);
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::vector<std::string> columns;
  std::vector<std::pair<int, std::string>> key;  // SQLite's key columns by position
  sqlite3_stmt* info = SqlitePrepare(db, std::string("PRAGMA table_info(") + table + ")");
  while (sqlite3_step(info) == SQLITE_ROW) {
    const std::string name = lower(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    columns.push_back(name);
    if (const int position = sqlite3_column_int(info, 5); position > 0)
      key.emplace_back(position, name);
  }
  sqlite3_finalize(info);
  std::sort(key.begin(), key.end());
  int made = 0;
  for (const TSchemaIndex& index : def->Indexes) {
    const bool descending = index.Options.Contains(TIndexOption::ixDescending);
    const bool caseless = index.Options.Contains(TIndexOption::ixCaseInsensitive);
    std::string list;
    std::vector<std::string> kept;
    bool stands_in = false;
    for (const std::string_view field : index.FieldNames()) {
      const std::string name = lower(field);
      if (!list.empty()) list += ", ";
      if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
        stands_in = true;
        list += "NULL";
        continue;
      }
      kept.push_back(name);
      list += name;
      if (caseless) list += " COLLATE NOCASE";
      if (descending) list += " DESC";
    }
    const bool is_key =
        !stands_in && kept.size() == key.size() &&
        std::equal(kept.begin(), kept.end(), key.begin(),
                   [](const std::string& a, const auto& b) { return a == b.second; });
    if (is_key && !descending && !caseless) continue;
    const std::string sql = "CREATE INDEX " + std::string(table) + "_kt7_" +
                            std::to_string(++made) + " ON " + table + "(" + list + ")";
    SqliteExec(db, sql.c_str());
  }
}

// A SQLite database file `file_name` in a new scratch folder, closed and
// removed with the object (after its statements are finalized).
class TSqliteFile {
 public:
  TSqliteFile(const std::string& prefix, const char* file_name) : folder_(prefix) {
    CountSqliteSyncs();
    const std::string file = (folder_.Path() / file_name).string();
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("sqlite: open");
    }
  }
  ~TSqliteFile() { sqlite3_close(db_); }
  TSqliteFile(const TSqliteFile&) = delete;
  TSqliteFile& operator=(const TSqliteFile&) = delete;
  sqlite3* Db() const { return db_; }

 private:
  TempFolder folder_;
  sqlite3* db_ = nullptr;
};

// The transactions of a posting run's SQLite side, one per document as our
// runs commit them: Begin takes the write lock first (BEGIN IMMEDIATE, as our
// run's transaction takes its tables' transaction bytes), Commit and Rollback
// end it. Our postings commit durably (on the disk before the commit
// returns, whatever a power cut does after), so the connection is put at the
// same level: a WAL journal with synchronous=FULL (the WAL synced at every
// commit, and at its checkpoints). ANALYZE gives SQLite's planner the
// statistics of the rows set up, so that it picks its best index among ours.
// The statements are prepared once.
class TSqliteDocumentTransactions {
 public:
  explicit TSqliteDocumentTransactions(sqlite3* db) : db_(db) {
    SqliteExec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; ANALYZE");
    begin_ = SqlitePrepare(db_, "BEGIN IMMEDIATE");
    commit_ = SqlitePrepare(db_, "COMMIT");
    rollback_ = SqlitePrepare(db_, "ROLLBACK");
  }
  ~TSqliteDocumentTransactions() {
    for (sqlite3_stmt* s : {begin_, commit_, rollback_}) sqlite3_finalize(s);
  }
  TSqliteDocumentTransactions(const TSqliteDocumentTransactions&) = delete;
  TSqliteDocumentTransactions& operator=(const TSqliteDocumentTransactions&) = delete;

  void Begin() {
    if (DocumentSyncs().at_begin < 0) DocumentSyncs().at_begin = SqliteSyncCount();
    if (TracingCalls()) ::access("/kt7-bench-mark/document-begin", F_OK);
    Run(begin_);
  }
  void Commit() {
    Run(commit_);
    DocumentSyncs().made = SqliteSyncCount() - DocumentSyncs().at_begin;
    if (TracingCalls()) ::access("/kt7-bench-mark/document-end", F_OK);
  }
  void Rollback() { Run(rollback_); }

 private:
  void Run(sqlite3_stmt* statement) {
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (status != SQLITE_DONE)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
};

// The system calls of this process, counted by strace attached to it from
// Start to Stop (-f: threads too): for a run that is counted, not timed, as
// a traced call costs tens of microseconds. Within the trace, the calls
// between the first "...-begin" mark and the last "...-end" mark (MarkPhase
// and the document transactions make them while TracingCalls is set),
// the marks themselves left out. Where strace is missing or may not attach,
// Start says so and the figures print n/a.
class TTracedCalls {
 public:
  TTracedCalls() = default;
  ~TTracedCalls() { Stop(); }
  TTracedCalls(const TTracedCalls&) = delete;
  TTracedCalls& operator=(const TTracedCalls&) = delete;

  bool Start() {
    char name[] = "/tmp/kt7-bench-trace-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return false;
    ::close(fd);
    path_ = name;
    const std::string self = std::to_string(::getpid());
    child_ = ::fork();
    if (child_ == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
      }
      ::execlp("strace", "strace", "-f", "-qq", "-y", "-o", name, "-p", self.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child_ < 0) return false;
    // Attached once this process shows strace as its tracer.
    for (int i = 0; i < 10000; ++i) {
      if (TracerPid() == child_) {
        TracingCalls() = true;
        return true;
      }
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        return false;
      }
      ::usleep(1000);
    }
    Stop();
    return false;
  }

  // Detaches; the calls between the marks and the documents (pairs of
  // "document-begin" and "document-end" marks) among them.
  struct TCounted {
    int64_t calls = 0;
    int64_t documents = 0;
  };
  TCounted Stop() {
    TCounted counted;
    TracingCalls() = false;
    if (child_ > 0) {
      ::kill(child_, SIGINT);
      int status = 0;
      ::waitpid(child_, &status, 0);
      child_ = -1;
    }
    if (path_.empty()) return counted;
    std::ifstream trace(path_);
    std::vector<int64_t> at_mark;  // calls counted before each end mark
    int64_t calls = 0;
    bool begun = false;
    for (std::string line; std::getline(trace, line);) {
      if (line.find("/kt7-bench-mark/") != std::string::npos) {
        if (line.find("-begin\"") != std::string::npos) begun = true;
        if (begun && line.find("-end\"") != std::string::npos) at_mark.push_back(calls);
        if (begun && line.find("document-end") != std::string::npos) ++counted.documents;
        continue;
      }
      // One line a call; a call another thread cut in two counts at its start.
      if (!begun || line.find("resumed>") != std::string::npos ||
          line.find("--- ") != std::string::npos || line.find("+++ ") != std::string::npos)
        continue;
      ++calls;
    }
    if (!at_mark.empty()) counted.calls = at_mark.back();
    // KT7_BENCH_KEEP_TRACE keeps each counted run's trace for reading.
    if (std::getenv("KT7_BENCH_KEEP_TRACE") != nullptr)
      std::fprintf(stderr, "trace kept: %s\n", path_.c_str());
    else
      std::remove(path_.c_str());
    path_.clear();
    return counted;
  }

 private:
  static pid_t TracerPid() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 10));
    return 0;
  }

  pid_t child_ = -1;
  std::string path_;
};

// Calls a document of each side, counted by strace in runs of their own
// after the timed ones: ours over `documents` documents and over one (the
// first: tables opened, journals made), the others being (all - first) /
// (documents - 1); SQLite's over its document transactions.
struct TCallsPerDocument {
  std::optional<double> ours, ours_first, sqlite;
};
inline TCallsPerDocument CountCallsPerDocument(const std::function<void(int)>& ours,
                                               const std::function<void(int)>& sqlite,
                                               int documents) {
  TCallsPerDocument result;
  const auto counted = [](const std::function<void(int)>& run, int n) {
    std::optional<TTracedCalls::TCounted> calls;
    TTracedCalls trace;
    if (!trace.Start()) return calls;
    run(n);
    calls = trace.Stop();
    return calls;
  };
  if (documents >= 2) {
    const auto first = counted(ours, 1);
    const auto all = counted(ours, documents);
    if (first && all) {
      result.ours_first = static_cast<double>(first->calls);
      result.ours = static_cast<double>(all->calls - first->calls) / (documents - 1);
    }
  }
  if (const auto side = counted(sqlite, documents); side && side->documents > 0)
    result.sqlite = static_cast<double>(side->calls) / static_cast<double>(side->documents);
  return result;
}

// A posting line: each side runs `runs` times, in turn (ours, SQLite, ours,
// ...), each time on a company of its own, and the fastest run of each is
// reported. A run at the quick size lasts a fraction of a second, so one
// burst of the machine's own disk work would otherwise decide the ratio.
// With `documents` > 0 a second line gives the syncs a document's posting
// made on each side, from its last run: ours counted by the file layer
// between the posting's phase marks, SQLite's by its counting layer over
// its document transactions.
//
// With `counted` (each side's run over n documents), the line carries the
// system calls a document of each side beside the ratio
// (CountCallsPerDocument, over `counted_documents` documents):
//
//   ... ratio=<r> ours_sys/doc=<n> sqlite_sys/doc=<n> ours_sys_first=<n>
struct TCountedRuns {
  std::function<void(int)> ours, sqlite;
  int documents = 0;
};
inline void ReportFastestInTurn(const char* operation, int runs,
                                const std::function<double()>& ours,
                                const std::function<double()>& sqlite, int documents = 0,
                                const TCountedRuns& counted = {}) {
  double ours_best = 0;
  double sqlite_best = 0;
  TPhaseSyncs ours_syncs;
  TDocumentSyncs sqlite_syncs;
  for (int i = 0; i < runs; ++i) {
    PhaseSyncs() = {};
    ours_best = std::max(ours_best, ours());
    ours_syncs = PhaseSyncs();
    DocumentSyncs() = {};
    sqlite_best = std::max(sqlite_best, sqlite());
    sqlite_syncs = DocumentSyncs();
  }
  std::optional<TCallsPerDocument> calls;
  if (counted.ours && counted.sqlite && std::getenv("KT7_BENCH_NO_TRACE") == nullptr)
    calls = CountCallsPerDocument(counted.ours, counted.sqlite, counted.documents);
  PhaseSyncs() = ours_syncs;
  DocumentSyncs() = sqlite_syncs;
  if (calls) {
    // Printed with the rates' line, beside the ratio.
    const auto text = [](std::optional<double> value) {
      char out[32] = "n/a";
      if (value) std::snprintf(out, sizeof out, "%.1f", *value);
      return std::string(out);
    };
    char ratio[32] = "n/a";
    if (sqlite_best > 0) std::snprintf(ratio, sizeof ratio, "%.3f", ours_best / sqlite_best);
    std::printf(
        "%s: ours=%.1f sqlite=%.1f ratio=%s ours_sys/doc=%s sqlite_sys/doc=%s "
        "ours_sys_first=%s\n",
        operation, ours_best, sqlite_best, ratio, text(calls->ours).c_str(),
        text(calls->sqlite).c_str(), text(calls->ours_first).c_str());
    std::fflush(stdout);
  } else {
    ReportRates(operation, ours_best, sqlite_best, 1);
  }
  if (documents <= 0) return;
  std::printf("%s: ours_syncs/doc=%.2f sqlite_syncs/doc=%.2f\n", operation,
              static_cast<double>(PhaseSyncs().made) / documents,
              static_cast<double>(DocumentSyncs().made) / documents);
  std::fflush(stdout);
}

// The runs of each side a posting line takes its fastest of.
constexpr int kPostingRuns = 3;
// The documents of a run whose system calls are counted (TCountedRuns).
constexpr int kCountedDocuments = 50;

// The program: `measure` runs with `full` units of work, or `quick` ones
// after --quick (--no-journal: commits without their rollback journal); an
// error prints "<program>: <what>" and ends with status 1.
inline int RunModuleBench(int argc, char** argv, const char* program, int full, int quick,
                          const std::function<void(int)>& measure) {
  bool is_quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      is_quick = true;
    } else if (std::strcmp(argv[i], "--no-journal") == 0) {
      // What commits cost without their rollback journal, for comparison.
      TDataTable::SetCommitJournal(false);
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--no-journal]\n", program);
      return 2;
    }
  }
  try {
    measure(is_quick ? quick : full);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
  return 0;
}

}  // namespace kt7
