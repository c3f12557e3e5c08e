// company_bench: creating a company's tables and opening its company table,
// our engine against SQLite, in one process. Lines as engine_bench prints
// them:
//
//   company_create   one company: CreateAllTables into an empty folder (the
//                    60 tables, 133 files, synced to disk with their folder),
//                    through the session "mySession" and the database
//                    "myDatabase" as the program does it; SQLite
//                    (synchronous=FULL): a new database file and the same 60
//                    tables with their indexes (DDL made from
//                    CompanyTables()) in one transaction
//   company_open     a cold open of the company table: the database
//                    component connected, the table component on
//                    "Company.DAT" opened, both closed again (nothing of the
//                    company stays open between two opens; the files are in
//                    the system's cache); SQLite: the database file opened,
//                    the schema read by a first SELECT of Company, closed
//   company_pack     one pack of a company whose GLHist holds 200,000 rows
//                    (20,000 with --quick): the 60 tables repaired, rebuilt
//                    and synced as the Pack/Repair window does it; SQLite
//                    (synchronous=FULL): "VACUUM; REINDEX;" on the same rows
//   import_rows      rows per second of an import's copy of GLHist from an
//                    old company folder into an emptied current one
//                    (TImportCopier, as the Import window does it); SQLite
//                    (synchronous=FULL): INSERT ... SELECT between two
//                    attached files in one transaction
//
// Every created company is checked (133 files; SQLite: 60 tables). The
// folders live under /tmp and are removed at the end. Exit status: 0, or 1
// when a step failed. Needs the windows layer only for the hourglass that
// CreateAllTables shows; it runs on the offscreen platform.
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/company_schema.h"
#include "app/shell/company_create.h"
#include "app/shell/company_import.h"
#include "app/shell/pack.h"
#include "bench/bench_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int kCompanyFileCount = 133;

void Report(const char* operation, std::optional<double> ours, std::optional<double> sqlite) {
  ReportRates(operation, ours, sqlite, 1);
}

int g_problems = 0;

// KT7_COMPANY_LINES=<line>[,<line>...] runs only the named lines (company_open
// takes the companies company_create makes), so that a profile holds one line.
bool Chosen(std::string_view line) {
  return LineChosen("KT7_COMPANY_LINES", line);
}

// Runs a measurement; a failure is noted and gives n/a.
template <typename Run>
std::optional<double> Measure(const char* engine, const char* operation, Run&& run) {
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "  note: %s %s: failed: %s\n", engine, operation, error.what());
    ++g_problems;
    return std::nullopt;
  }
}

// ---- Ours --------------------------------------------------------------------------------------

// The engine component with the program's session and database components.
class OursCompany {
 public:
  OursCompany() {
    TMOVARIEngine* engine = GetEngineComponent();
    if (!engine->Active()) engine->SetMaxTableIndexBufferSize(kProgramIndexBufferSize);
    owner_ = std::make_unique<TComponent>();
    auto* session = new TMOVARISession(owner_.get());
    session->SetSessionName(kCompanySessionName);
    database_ = new TMOVARIDatabase(owner_.get());
    database_->SetSessionName(kCompanySessionName);
    database_->SetDatabaseName(kCompanyDatabaseName);
  }
  ~OursCompany() {
    owner_.reset();
    FreeEngineComponent();
  }
  OursCompany(const OursCompany&) = delete;
  OursCompany& operator=(const OursCompany&) = delete;

  void Create(const fs::path& folder) {
    database_->Close();
    database_->SetDirectory(folder.string());
    CreateAllTables();
    database_->Close();
  }

  void UseFolder(const fs::path& folder) {
    database_->Close();
    database_->SetDirectory(folder.string());
  }

  // Appends `rows` rows to the GLHist table of the folder in use.
  void FillHistory(int rows) {
    TMOVARITable table;
    table.SetSessionName(kCompanySessionName);
    table.SetDatabaseName(kCompanyDatabaseName);
    table.SetTableName("GLHist.DAT");
    table.Open();
    for (int i = 0; i < rows; ++i) {
      table.Append();
      table.FieldByName("GLAccountID")->SetAsInteger(i % 50 + 1);
      table.FieldByName("GLYear")->SetAsInteger(2008);
      table.FieldByName("GLPeriod")->SetAsInteger(i % 12 + 1);
      table.FieldByName("Source")->SetAsString("GL");
      table.FieldByName("TransType")->SetAsString("JV");
      table.FieldByName("JVNumber")->SetAsInteger(i);
      table.FieldByName("TransDate")->SetAsDateTime(39448 + i % 365);
      table.FieldByName("Amount")->SetAsFloat((i % 1000) * 1.25);
      table.FieldByName("TransDescription")->SetAsString("Journal entry " + std::to_string(i));
      table.Post();
    }
    table.Close();
    database_->Close();
  }

  // The rows of a table of the folder in use.
  int Count(const char* table_name) {
    TMOVARITable table;
    table.SetSessionName(kCompanySessionName);
    table.SetDatabaseName(kCompanyDatabaseName);
    table.SetTableName(table_name);
    table.Open();
    const int rows = table.RecordCount();
    table.Close();
    database_->Close();
    return rows;
  }

  // Every table of the folder in use repaired, rebuilt and synced, as the
  // Pack/Repair window does it.
  void Pack(const fs::path& folder) {
    TMOVARITable table;
    table.SetSessionName(kCompanySessionName);
    table.SetDatabaseName(kCompanyDatabaseName);
    PackTables(&table, [&](TMOVARITable* t) { RepairAndOptimize(t, folder.string()); });
    database_->Close();
  }

  // GLHist of `old_folder` copied into the emptied GLHist of the folder in use.
  void ImportHistory(const fs::path& old_folder) {
    TMOVARITable current;
    current.SetSessionName(kCompanySessionName);
    current.SetDatabaseName(kCompanyDatabaseName);
    TMOVARITable old;
    old.SetSessionName(kCompanySessionName);
    old.SetTableName((old_folder / "GLHist.DAT").string());
    TImportCopier copier(&current, &old);
    copier.EmptyCurrentTable("GLHist");
    if (!copier.CopyOldTable("GLHist")) throw std::runtime_error("the old GLHist is missing");
    database_->Close();
  }

  // The database connected, the company table opened and closed, the
  // database disconnected: nothing of the company stays open in between.
  void OpenCompanyTable() {
    database_->Open();
    {
      TMOVARITable table;
      table.SetSessionName(kCompanySessionName);
      table.SetDatabaseName(kCompanyDatabaseName);
      table.SetTableName("Company.DAT");
      table.Open();
      table.Close();
    }
    database_->Close();
  }

 private:
  std::unique_ptr<TComponent> owner_;
  TMOVARIDatabase* database_ = nullptr;
};

// ---- SQLite ------------------------------------------------------------------------------------

std::string Quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

const char* SqlType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return "TEXT";
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
      return "INTEGER";
    case ftFloat:
    case ftCurrency:
      return "FLOAT";
    case ftBCD:
    case ftFMTBcd:
      return "NUMERIC";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftDateTime:
    case ftTimeStamp:
      return "DATETIME";
    default:
      return "BLOB";
  }
}

// The columns of an index: each field with NOCASE when the index ignores
// case (texts only) and DESC when it is descending.
std::string IndexColumns(const TTableDef& table, const TSchemaIndex& index) {
  const bool no_case = index.Options.Contains(TIndexOption::ixCaseInsensitive);
  const bool descending = index.Options.Contains(TIndexOption::ixDescending);
  std::string columns;
  for (std::string_view name : index.FieldNames()) {
    if (!columns.empty()) columns += ", ";
    columns += Quoted(name);
    const TSchemaField* field = table.FindField(name);
    if (no_case && field != nullptr && field->DataType == ftString) columns += " COLLATE NOCASE";
    if (descending) columns += " DESC";
  }
  return columns;
}

// The company schema as SQLite DDL: a table per definition, its unique
// primary index as the PRIMARY KEY (a primary index that allows duplicates
// becomes an ordinary index), every other index a CREATE INDEX.
std::string CompanyDdl() {
  std::string ddl;
  for (const TTableDef& table : CompanyTables()) {
    ddl += "CREATE TABLE " + Quoted(table.Name) + "(";
    bool first = true;
    for (const TSchemaField& field : table.Fields) {
      if (!first) ddl += ", ";
      first = false;
      ddl += Quoted(field.Name);
      ddl += ' ';
      ddl += SqlType(field.DataType);
      if (field.Required) ddl += " NOT NULL";
    }
    const TSchemaIndex* primary = table.PrimaryIndex();
    const bool primary_key =
        primary != nullptr && primary->Options.Contains(TIndexOption::ixUnique);
    if (primary_key) ddl += ", PRIMARY KEY(" + IndexColumns(table, *primary) + ")";
    ddl += ");\n";
    int number = 0;
    for (const TSchemaIndex& index : table.Indexes) {
      ++number;
      if (&index == primary && primary_key) continue;
      const bool unique = index.Options.Contains(TIndexOption::ixUnique);
      const std::string name = std::string(table.Name) + "_" +
                               (*index.Name != '\0' ? index.Name : "Primary") + "_" +
                               std::to_string(number);
      ddl += std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + Quoted(name) +
             " ON " + Quoted(table.Name) + "(" + IndexColumns(table, index) + ");\n";
    }
  }
  return ddl;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  throw std::runtime_error(std::string("sqlite: ") + what + ": " +
                           (db != nullptr ? sqlite3_errmsg(db) : "?"));
}

class SqliteDatabase {
 public:
  explicit SqliteDatabase(const fs::path& file) {
    Check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          db_, "open");
  }
  ~SqliteDatabase() { sqlite3_close(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = std::string("sqlite: ") + (message ? message : "?");
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }
  // The first column of the first row of a query (0 without a row).
  int64_t Value(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), db_, sql);
    const int rc = sqlite3_step(statement);
    const int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    Check(rc, db_, sql);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

void SqliteCreate(const fs::path& file, const std::string& ddl) {
  SqliteDatabase db(file);
  db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  db.Exec("BEGIN;\n" + ddl + "COMMIT;");
}

// The GLHist columns every row sets (its autoincrement key numbers itself).
constexpr char kHistoryColumns[] =
    "\"GLAccountID\", \"GLYear\", \"GLPeriod\", \"Source\", \"TransType\", \"JVNumber\", "
    "\"TransDate\", \"Amount\", \"TransDescription\"";

// The same rows as OursCompany::FillHistory, in one transaction.
void SqliteFillHistory(SqliteDatabase& db, int rows) {
  std::string sql = "BEGIN;\n";
  for (int i = 0; i < rows; ++i) {
    sql += std::string("INSERT INTO \"GLHist\"(") + kHistoryColumns + ") VALUES(" +
           std::to_string(i % 50 + 1) + ", 2008, " + std::to_string(i % 12 + 1) + ", 'GL', 'JV', " +
           std::to_string(i) + ", " + std::to_string(39448 + i % 365) + ", " +
           std::to_string((i % 1000) * 1.25) + ", 'Journal entry " + std::to_string(i) + "');\n";
    if (sql.size() > (1u << 20)) {
      db.Exec(sql);
      sql.clear();
    }
  }
  db.Exec(sql + "COMMIT;");
}

// ---- The runs ----------------------------------------------------------------------------------

struct Sizes {
  int companies;  // companies created per engine
  int opens;      // opens of the company table per engine
  int history;    // GLHist rows of the pack and the import
};

// The table files of a folder (data, index and BLOB files; the engine's lock
// file beside them is not counted).
int CountTableFiles(const fs::path& folder) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    files += extension == ".dat" || extension == ".idx" || extension == ".blb" ? 1 : 0;
  }
  return files;
}

// Whether the process holds a file of that name (compared in lower case).
bool HoldsFileNamed(std::string_view lower_name) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
    std::string target = fs::read_symlink(entry.path(), ignored).filename().string();
    for (char& c : target)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (target == lower_name) return true;
  }
  return false;
}

void RunPackAndImport(const Sizes& sizes, const fs::path& root) {
  std::optional<double> ours_pack, ours_import, sqlite_pack, sqlite_import;
  {
    OursCompany ours;
    const fs::path packed = root / "ours_pack";
    const fs::path old = root / "ours_old";
    const fs::path current = root / "ours_current";
    for (const fs::path& folder : {packed, old, current}) {
      if (folder == packed ? !Chosen("company_pack") : !Chosen("import_rows")) continue;
      fs::create_directories(folder);
      ours.Create(folder);
    }
    if (Chosen("company_pack"))
      ours_pack = Measure("ours", "company_pack", [&] {
        ours.UseFolder(packed);
        ours.FillHistory(sizes.history);
        const Clock::time_point start = Clock::now();
        ours.Pack(packed);
        const double seconds = Since(start);
        if (ours.Count("GLHist.DAT") != sizes.history)
          throw std::runtime_error("the pack lost rows");
        return 1 / seconds;
      });
    if (Chosen("import_rows"))
      ours_import = Measure("ours", "import_rows", [&] {
        ours.UseFolder(old);
        ours.FillHistory(sizes.history);
        ours.UseFolder(current);
        const Clock::time_point start = Clock::now();
        ours.ImportHistory(old);
        const double seconds = Since(start);
        if (ours.Count("GLHist.DAT") != sizes.history)
          throw std::runtime_error("the import lost rows");
        return sizes.history / seconds;
      });
  }
  const std::string ddl = CompanyDdl();
  if (Chosen("company_pack"))
    sqlite_pack = Measure("sqlite", "company_pack", [&] {
      const fs::path file = root / "sqlite_pack.db";
      SqliteCreate(file, ddl);
      SqliteDatabase db(file);
      db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
      SqliteFillHistory(db, sizes.history);
      const Clock::time_point start = Clock::now();
      db.Exec("VACUUM; REINDEX;");
      const double seconds = Since(start);
      if (db.Value("SELECT count(*) FROM \"GLHist\"") != sizes.history)
        throw std::runtime_error("the vacuum lost rows");
      return 1 / seconds;
    });
  if (Chosen("import_rows"))
    sqlite_import = Measure("sqlite", "import_rows", [&] {
      const fs::path old = root / "sqlite_old.db";
      const fs::path current = root / "sqlite_current.db";
      SqliteCreate(old, ddl);
      SqliteCreate(current, ddl);
      {
        SqliteDatabase db(old);
        SqliteFillHistory(db, sizes.history);
      }
      SqliteDatabase db(current);
      db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
      db.Exec("ATTACH DATABASE '" + old.string() + "' AS old;");
      const Clock::time_point start = Clock::now();
      db.Exec(std::string("BEGIN; DELETE FROM main.\"GLHist\"; INSERT INTO main.\"GLHist\"(") +
              kHistoryColumns + ") SELECT " + kHistoryColumns + " FROM old.\"GLHist\"; COMMIT;");
      const double seconds = Since(start);
      if (db.Value("SELECT count(*) FROM main.\"GLHist\"") != sizes.history)
        throw std::runtime_error("the copy lost rows");
      return sizes.history / seconds;
    });
  if (Chosen("company_pack")) ReportRates("company_pack", ours_pack, sqlite_pack, 3);
  if (Chosen("import_rows")) Report("import_rows", ours_import, sqlite_import);
}

void Run(const Sizes& sizes, const fs::path& root) {
  std::optional<double> ours_create, ours_open, sqlite_create, sqlite_open;
  const bool create = Chosen("company_create") || Chosen("company_open");
  {
    OursCompany ours;
    if (create)
      ours_create = Measure("ours", "company_create", [&] {
        double seconds = 0;
        for (int i = 0; i < sizes.companies; ++i) {
          const fs::path folder = root / ("ours" + std::to_string(i));
          fs::create_directories(folder);
          const Clock::time_point start = Clock::now();
          ours.Create(folder);
          seconds += Since(start);
          if (const int files = CountTableFiles(folder); files != kCompanyFileCount) {
            throw std::runtime_error("a company has " + std::to_string(files) + " files, not " +
                                     std::to_string(kCompanyFileCount));
          }
        }
        return sizes.companies / seconds;
      });
    if (ours_create && Chosen("company_open")) {
      ours_open = Measure("ours", "company_open", [&] {
        ours.UseFolder(root / "ours0");
        ours.OpenCompanyTable();  // warm-up
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < sizes.opens; ++i) ours.OpenCompanyTable();
        const double rate = sizes.opens / Since(start);
        if (HoldsFileNamed("company.dat"))
          throw std::runtime_error("the company table stays open after its close");
        return rate;
      });
    }
  }
  const std::string ddl = CompanyDdl();
  if (create)
    sqlite_create = Measure("sqlite", "company_create", [&] {
      double seconds = 0;
      for (int i = 0; i < sizes.companies; ++i) {
        const fs::path file = root / ("sqlite" + std::to_string(i) + ".db");
        const Clock::time_point start = Clock::now();
        SqliteCreate(file, ddl);
        seconds += Since(start);
      }
      SqliteDatabase db(root / "sqlite0.db");
      const int64_t tables = db.Value("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
      if (tables != kCompanyTableCount)
        throw std::runtime_error("the database has " + std::to_string(tables) + " tables");
      return sizes.companies / seconds;
    });
  if (sqlite_create && Chosen("company_open")) {
    sqlite_open = Measure("sqlite", "company_open", [&] {
      const fs::path file = root / "sqlite0.db";
      auto open_once = [&] {
        SqliteDatabase db(file);
        db.Value("SELECT * FROM \"Company\"");
      };
      open_once();  // warm-up
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < sizes.opens; ++i) open_once();
      return sizes.opens / Since(start);
    });
  }
  if (Chosen("company_create")) Report("company_create", ours_create, sqlite_create);
  if (Chosen("company_open")) Report("company_open", ours_open, sqlite_open);
  RunPackAndImport(sizes, root);
}

int Main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--quick") {
      quick = true;
    } else {
      std::fprintf(stderr, "usage: company_bench [--quick]\n");
      return 2;
    }
  }
  // The hourglass of CreateAllTables needs an application object, not a screen.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  const Sizes sizes = quick ? Sizes{5, 200, 20'000} : Sizes{20, 1'000, 200'000};
  try {
    TempFolder folder("kt7companybench");
    Run(sizes, folder.Path());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "company_bench: %s\n", error.what());
    return 1;
  }
  return g_problems == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  return kt7::Main(argc, argv);
}
