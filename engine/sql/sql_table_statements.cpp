// Runs the table and index statements through the table operations of the
// cursor layer.
//
// Relies on: the statement model for the clause values and the target
// cursor, the descriptors built at verification, the directory for the
// existence test. Must never: leave the target cursor open, or let a
// server-side client read or write a file outside its database's folder.
#include "engine/sql/sql_table_statements.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/sql/sql_table_definitions.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/locales.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

// The reference is only valid once the statement's target has been located; a missing cursor is
// reported as an internal error instead of being dereferenced.
TDataCursor& Target(const TDataQuery& q) {
  if (q.FResultCursor == nullptr) q.RaiseError("Internal error: the target table is not located");
  return *q.FResultCursor;
}

// The located directory comes first, then the cursor's, then the query's own. Once a cursor exists
// its answer is final, even a null one, so callers have to test the result.
TDataDirectory* TargetDirectory(const TDataQuery& q) {
  if (q.FResultDirectory != nullptr) return q.FResultDirectory;
  if (q.FResultCursor != nullptr) return q.FResultCursor->Directory();
  return q.GetDirectory();
}

// Without a directory the table counts as missing: IF EXISTS then skips the statement, and IF NOT
// EXISTS lets CREATE TABLE go on.
bool TargetExists(const TDataQuery& q) {
  TDataDirectory* directory = TargetDirectory(q);
  return directory != nullptr && directory->TableExists(Target(q).TableName(), false, false);
}

// IF EXISTS turns a missing table into a silent success.
bool SkipMissing(const TDataQuery& q) {
  // Without IF EXISTS no existence test is made here, and a missing table is left for the
  // operation itself to report.
  return q.FIfExists && !TargetExists(q);
}

// The open options of a table statement: exclusive as asked, every other
// mark of an earlier use cleared.
TDataCursor& PrepareTarget(const TDataQuery& q, bool exclusive) {
  TDataCursor& cursor = Target(q);
  // The options below are meant for the next opening, so a cursor still open from an earlier use
  // is closed before they change.
  if (cursor.IsOpen()) cursor.Close();
  cursor.Exclusive = exclusive;
  cursor.ReadOnly = false;
  cursor.ResultCursor = false;
  cursor.IsQueryResult = false;
  cursor.IsSqlSource = false;
  cursor.OpenInPhysicalOrder = false;
  cursor.TemporaryTable = false;
  return cursor;
}

// Open for the length of one operation, closed on every way out.
class OpenForOperation {
 public:
  // If Open throws, the object was never built and its destructor does not run, so Close is paired
  // only with an Open that succeeded.
  explicit OpenForOperation(TDataCursor& cursor) : cursor_(cursor) { cursor_.Open(); }
  ~OpenForOperation() {
    // A destructor is noexcept by default: an exception leaving it would end the program, also
    // while another error is already on its way out.
    try {
      cursor_.Close();
    } catch (...) {
      // The operation's own error, if any, is the one worth passing on.
    }
  }
  // A copy would close the same cursor a second time.
  OpenForOperation(const OpenForOperation&) = delete;
  OpenForOperation& operator=(const OpenForOperation&) = delete;

 private:
  TDataCursor& cursor_;
};

void RequireDescriptors(const TDataQuery& q) {
  // CollectDefinition reads all three buffers, and the GetQuery functions require them to exist,
  // so one missing buffer is enough to refuse.
  if (!q.FFieldDescs || !q.FIndexDescs || !q.FTextIndexDesc) {
    q.RaiseError("Internal error: the table definition was not verified");
  }
}

// The query's raw descriptor buffers as typed values. TextIndexOrNull returns a pointer into this
// object, so it has to outlive the CreateTable or AlterTable call that receives the pointer.
struct TDefinition {
  std::vector<TFieldDescriptor> fields;
  std::vector<TIndexDescriptor> indexes;
  TIndexDescriptor text_index{};
};

TDefinition CollectDefinition(const TDataQuery& q) {
  RequireDescriptors(q);
  TDefinition d;
  d.fields.reserve(q.FFieldDescCount);
  // Fields are numbered from 1, so the loop runs up to and including FFieldDescCount.
  for (int n = 1; n <= q.FFieldDescCount; ++n) d.fields.push_back(GetQueryFieldDesc(q, n));
  d.indexes.reserve(static_cast<size_t>(q.FIndexCount) + 1);
  // Index slots start at 0 and FIndexCount is the last slot, not the number of slots: with
  // FIndexCount 2, slots 0, 1 and 2 are read, three entries in all.
  for (int slot = 0; slot <= q.FIndexCount; ++slot) d.indexes.push_back(GetQueryIndexDesc(q, slot));
  d.text_index = GetQueryTextIndexDesc(q);
  return d;
}

// One given clause is enough to pass all three values on; with none given, the three pointers in
// the parameters are not set.
bool TextParametersGiven(const TDataQuery& q) {
  return q.FStopWordsGiven || q.FSpaceCharsGiven || q.FIncludeCharsGiven;
}

// The text index slot holds a definition only when it names the full-text
// flag; an empty slot leaves the engine's default "Sys Text".
const TIndexDescriptor* TextIndexOrNull(const TDefinition& d) {
  return d.text_index.TextIndex != 0 ? &d.text_index : nullptr;
}

// A COLUMNS list decides both the choice and the order of the columns, and a name written twice
// gives two entries. Both callers have the cursor open by the time this runs.
std::vector<TFieldDescriptor> TransferColumns(const TDataQuery& q, const TDataCursor& cursor) {
  std::vector<TFieldDescriptor> columns;
  if (q.FColumnNames) {
    columns.reserve(q.FColumnNames->size());
    for (const std::string& name : *q.FColumnNames) columns.push_back(cursor.FieldDescByName(name));
  } else {
    for (const TFieldDescriptor& d : cursor.FieldDescriptors()) {
      // Computed columns are left out of the default list only; a COLUMNS list is not filtered
      // here.
      if (d.Computed == 0) columns.push_back(d);
    }
  }
  // A longer list is cut to its first kSqlMaxFieldDescs entries without an error.
  if (columns.size() > kSqlMaxFieldDescs) columns.resize(kSqlMaxFieldDescs);
  return columns;
}

TDataCursor::TTextTransferOptions TransferOptions(const TDataQuery& q, const TDataCursor& cursor) {
  TDataCursor::TTextTransferOptions options;
  options.FileName = TransferFilePath(q);
  options.Delimiter = q.FDelimiter;
  options.Fields = TransferColumns(q, cursor);
  options.DateFormat = q.FDateFormat;
  options.TimeFormat = q.FTimeFormat;
  options.DecimalSeparator = q.FDecimalSeparator;
  options.HeaderLine = q.FWithHeaders;
  options.Progress = false;
  return options;
}

// Works on the text alone, so drive names are recognised on every platform. "\x", "/x" and "C:\x"
// count as absolute, and so does "C:x", which is relative to a drive's current folder.
bool IsAbsoluteName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '\\' || name[0] == '/') return true;
  return name.size() >= 2 && name[1] == ':';
}

// Compares whole parts between either kind of slash: "a/../b" splits into "a", ".." and "b" and is
// caught, while "a..b" is a single part and passes.
bool HasParentPart(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    // After the last part, start becomes name.size() + 1 and ends the loop. A trailing slash
    // leaves start equal to name.size(), where substr is still valid and gives an empty part.
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string TransferFilePath(const TDataQuery& q) {
  TDataSession* session = q.GetSession();
  // A query without a session is treated like a local one.
  if (session == nullptr || !session->IsServerSession()) return q.FFileName;
  const TDataDirectory* directory = TargetDirectory(q);
  const std::string folder = directory != nullptr ? directory->Path() : std::string();
  const std::string& name = q.FFileName;
  // With a handler connected and a folder known, the handler alone decides the path; the tests
  // below apply only when it is absent.
  if (session->OnResolveFilePath && !folder.empty())
    return session->OnResolveFilePath(*session, folder, name);
  if (folder.empty() || name.empty() || IsAbsoluteName(name) || HasParentPart(name)) {
    q.RaiseError("The file " + name + " must lie inside the database folder");
  }
  // The returned path keeps the engine's backslashes; only the file system calls below see the
  // NativePath form.
  std::string engine_path = AddTrailingBackslash(folder) + name;
  std::replace(engine_path.begin(), engine_path.end(), '/', '\\');

  // A symbolic link inside the folder may still point out of it.
  namespace fs = std::filesystem;
  // With an error_code the canonical calls report failure instead of throwing, and a path that
  // cannot be resolved is refused like one outside the folder.
  std::error_code error;
  // weakly_canonical resolves the part of a path that exists and normalises the rest, so an export
  // file that is not there yet can be tested too.
  const fs::path root = fs::weakly_canonical(fs::path(NativePath(folder)), error);
  const fs::path resolved =
      error ? fs::path() : fs::weakly_canonical(NativePath(engine_path), error);
  bool inside = !error && !root.empty();
  if (inside) {
    // The paths are compared part by part, not as strings: for the folder /data/db, the file
    // /data/db2/x differs at "db2", although the text starts the same.
    auto r = root.begin();
    auto p = resolved.begin();
    // A root ending in a slash yields an empty last part, which counts as the end of the root.
    for (; r != root.end() && !r->empty(); ++r, ++p) {
      if (p == resolved.end() || *p != *r) {
        inside = false;
        break;
      }
    }
  }
  if (!inside) q.RaiseError("The file " + name + " must lie inside the database folder");
  return engine_path;
}

void ExecuteCreateTable(TDataQuery& q) {
  // An existing table ends the statement before the target cursor is touched or the descriptors
  // are read.
  if (q.FIfNotExists && TargetExists(q)) return;
  TDataCursor& cursor = PrepareTarget(q, true);
  const TDefinition d = CollectDefinition(q);
  TCreateTableParams params;
  params.Locale = static_cast<LocaleID>(q.FLocaleID);
  params.UserMajorVersion = static_cast<uint16_t>(q.FUserMajorVersion);
  params.UserMinorVersion = q.FUserMinorVersion;
  params.Fields = d.fields;
  params.Indexes = d.indexes;
  params.TextIndex = TextIndexOrNull(d);
  // The parameters point at the query's own strings, which therefore must stay unchanged until
  // CreateTable returns.
  if (TextParametersGiven(q)) {
    params.IncludeChars = &q.FIncludeChars;
    params.SpaceChars = &q.FSpaceChars;
    params.StopWords = &q.FStopWords;
  }
  // All ones stands for no LAST AUTOINC clause.
  params.LastAutoInc = q.FLastAutoInc == 0xFFFFFFFFu ? 0 : q.FLastAutoInc;
  params.BlobBlockSize = q.FBlobBlockSize;
  params.IndexPageSize = q.FIndexPageSize;
  params.Description = q.FDescription;
  params.Password = q.FPassword;
  params.Encrypted = q.FEncrypted;
  cursor.CreateTable(params);
}

void ExecuteAlterTable(TDataQuery& q) {
  // When verification found no difference, the table is neither tested for existence nor opened.
  if (!q.FStructureChanged || SkipMissing(q)) return;
  TDataCursor& cursor = PrepareTarget(q, true);
  cursor.SetProgressCallback(q.ProgressAdapter());
  cursor.SetDataLostCallback(q.DataLostAdapter());
  const TDefinition d = CollectDefinition(q);
  TAlterTableParams params;
  params.Locale = static_cast<LocaleID>(q.FLocaleID);
  params.UserMajorVersion = static_cast<uint16_t>(q.FUserMajorVersion);
  params.UserMinorVersion = q.FUserMinorVersion;
  params.Encrypted = q.FEncrypted;
  params.Password = q.FPassword;
  params.Description = q.FDescription;
  params.IndexPageSize = q.FIndexPageSize;
  params.BlobBlockSize = q.FBlobBlockSize;
  // Unlike CREATE TABLE, a missing clause is passed as -1, which keeps it apart from an explicit
  // 0. The 64-bit cast keeps values above 2147483647 positive.
  params.LastAutoInc = q.FLastAutoInc == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(q.FLastAutoInc);
  if (TextParametersGiven(q)) {
    params.StopWords = &q.FStopWords;
    params.SpaceChars = &q.FSpaceChars;
    params.IncludeChars = &q.FIncludeChars;
  }
  params.NoBackup = q.FNoBackup;
  params.Fields = d.fields;
  params.Indexes = d.indexes;
  params.TextIndex = TextIndexOrNull(d);
  cursor.AlterTable(params);
}

void ExecuteEmptyTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  TDataCursor& cursor = PrepareTarget(q, true);
  OpenForOperation open(cursor);
  // Counted before the table is emptied, since the rows are gone afterwards.
  q.FRowsAffected = cursor.GetRecordCount();
  cursor.EmptyTable();
}

void ExecuteOptimizeTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  TDataCursor& cursor = PrepareTarget(q, true);
  cursor.SetProgressCallback(q.ProgressAdapter());
  // The cursor is handed over closed, without the guard that EMPTY TABLE uses.
  q.FRowsAffected = cursor.OptimizeTable(q.FIndexName, q.FNoBackup, true);
}

void ExecuteExportTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  TDataCursor& cursor = PrepareTarget(q, q.FExclusive);
  cursor.SetProgressCallback(q.ProgressAdapter());
  // The path is checked before the table or any file opens.
  TransferFilePath(q);
  OpenForOperation open(cursor);
  q.FRowsAffected = cursor.ExportTable(TransferOptions(q, cursor));
}

void ExecuteImportTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  TDataCursor& cursor = PrepareTarget(q, q.FExclusive);
  cursor.SetProgressCallback(q.ProgressAdapter());
  // Called only for its errors; TransferOptions works the path out again once the cursor is open.
  TransferFilePath(q);
  OpenForOperation open(cursor);
  TDataCursor::TTextTransferOptions options = TransferOptions(q, cursor);
  // Without a COLUMNS list the header line alone names the file's columns,
  // in the file's order; the table's own field list would stand before it.
  if (q.FWithHeaders && !q.FColumnNames) options.Fields.clear();
  q.FRowsAffected = cursor.ImportTable(options);
}

namespace {

// Shared by VERIFY, REPAIR and UPGRADE, which report steps and log lines. The cursor is returned
// closed and set to exclusive.
TDataCursor& PrepareMaintenance(TDataQuery& q) {
  TDataCursor& cursor = PrepareTarget(q, true);
  cursor.SetStepProgressCallback(q.StepProgressAdapter());
  cursor.SetLogCallback(q.LogAdapter());
  return cursor;
}

}  // namespace

void ExecuteVerifyTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  // VERIFY and REPAIR both run RepairTable; the first argument tells them apart.
  PrepareMaintenance(q).RepairTable(true);
}

void ExecuteRepairTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  PrepareMaintenance(q).RepairTable(false, false, false, q.FForceIndexRebuild);
}

void ExecuteUpgradeTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  PrepareMaintenance(q).UpgradeTable();
}

void ExecuteDropTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  PrepareTarget(q, true).DeleteTable();
}

void ExecuteRenameTable(TDataQuery& q) {
  if (SkipMissing(q)) return;
  PrepareTarget(q, true).RenameTable(q.FNewTableName);
}

void ExecuteCreateIndex(TDataQuery& q) {
  if (!q.FIndexDescs) q.RaiseError("Internal error: the index definition was not verified");
  // The new index stands in the last slot, FIndexCount. The query's other definition buffers are
  // not needed here.
  const TIndexDescriptor desc = GetQueryIndexDesc(q, q.FIndexCount);
  {
    // The existence test needs the table only shared.
    TDataCursor& cursor = PrepareTarget(q, false);
    // The guard's block ends before the second PrepareTarget, so the shared opening is closed
    // before the exclusive one and each guard closes only its own.
    OpenForOperation open(cursor);
    if (q.FIfNotExists && cursor.Table()->FindIndexByName(desc.Name.View()) >= 0) return;
  }
  TDataCursor& cursor = PrepareTarget(q, true);
  OpenForOperation open(cursor);
  cursor.SetProgressCallback(q.ProgressAdapter());
  cursor.SetDataLostCallback(q.DataLostAdapter());
  cursor.AddSecondaryIndex(desc, false);
}

// IF EXISTS is about the index here, not the table, so SkipMissing is not used and the table has
// to open.
void ExecuteDropIndex(TDataQuery& q) {
  TDataCursor& cursor = PrepareTarget(q, true);
  OpenForOperation open(cursor);
  // The word PRIMARY, in any letter case, means the primary index and takes the path below; other
  // names are looked up as index names.
  if (CompareNamesNoCase(q.FIndexName, "PRIMARY") != 0) {
    if (q.FIfExists && cursor.Table()->FindIndexByName(q.FIndexName) < 0) return;
    cursor.DeleteIndex(q.FIndexName);
    return;
  }
  // A default primary index counts as having none to drop.
  if (q.FIfExists && cursor.HasDefaultPrimaryIndex()) return;
  cursor.DeleteIndex("");
}

// True means the kind was handled, even if IF EXISTS or IF NOT EXISTS made the operation do
// nothing.
bool ExecuteTableStatement(TDataQuery& q) {
  switch (q.FStatementType) {
    case kSqlCreateTable:
      ExecuteCreateTable(q);
      return true;
    case kSqlAlterTable:
      ExecuteAlterTable(q);
      return true;
    case kSqlEmptyTable:
      ExecuteEmptyTable(q);
      return true;
    case kSqlOptimizeTable:
      ExecuteOptimizeTable(q);
      return true;
    case kSqlExportTable:
      ExecuteExportTable(q);
      return true;
    case kSqlImportTable:
      ExecuteImportTable(q);
      return true;
    case kSqlVerifyTable:
      ExecuteVerifyTable(q);
      return true;
    case kSqlRepairTable:
      ExecuteRepairTable(q);
      return true;
    case kSqlUpgradeTable:
      ExecuteUpgradeTable(q);
      return true;
    case kSqlDropTable:
      ExecuteDropTable(q);
      return true;
    case kSqlRenameTable:
      ExecuteRenameTable(q);
      return true;
    case kSqlCreateIndex:
      ExecuteCreateIndex(q);
      return true;
    case kSqlDropIndex:
      ExecuteDropIndex(q);
      return true;
    default:
      return false;
  }
}

}  // namespace kt7
