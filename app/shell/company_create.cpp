// Company table creation: the schema's definitions become the table
// component's field and index definitions, and the engine creates the files.
//
// Relies on the schema list (constant data) and TMOVARITable.CreateTable.
// Nothing here writes a row, and an existing table is refused by the
// engine, so that a second run can never overwrite books. The one exception
// is a local folder that a run of CreateAllTables marked unfinished: its
// company tables are removed and creating starts over. The mark stays until
// the whole company is synced to disk.
#include "app/shell/company_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/shell/durable_files.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/core/data_engine.h"
#include "engine/storage/table_operations.h"
#include "engine/support/os_layer.h"
#include "platform/core/cp1252.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"

namespace kt7 {

void CreateCompanyTable(const TTableDef& table, const std::string& session_name,
                        const std::string& database_name) {
  const auto component = std::make_unique<TMOVARITable>();
  component->SetSessionName(session_name);
  component->SetDatabaseName(database_name);
  component->SetTableName(table.Name);

  TMOVARIFieldDefs& fields = component->FieldDefs();
  fields.Clear();
  for (const TSchemaField& field : table.Fields)
    fields.Add(field.Name, field.DataType, field.Size, field.Required);

  TMOVARIIndexDefs& indexes = component->IndexDefs();
  indexes.Clear();
  for (const TSchemaIndex& index : table.Indexes)
    indexes.Add(index.Name, index.Fields, index.Options, std::string(index.DescFields()));

  const TTableSettings& s = kCompanyTableSettings;
  component->CreateTable(
      static_cast<LocaleID>(s.LocaleID), static_cast<uint16_t>(s.UserMajorVersion),
      static_cast<uint16_t>(s.UserMinorVersion), s.Encrypted, s.Password, s.Description,
      static_cast<uint32_t>(s.IndexPageSize), static_cast<uint32_t>(s.BlobBlockSize),
      s.LastAutoIncValue, s.TextIndexFields, nullptr, s.TextIndexSpaceChars,
      s.TextIndexIncludeChars);
}

namespace {

std::string MarkPath(std::string_view folder) {
  return SystemFolderPath(folder) + "/" + kUnfinishedCompanyFile;
}

// The name without its extension and the extension, upper-cased.
std::pair<std::string, std::string> StemAndExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  Cp1252UpperCase(stem);
  Cp1252UpperCase(extension);
  return {stem, extension};
}

// The files of company tables in the folder: data, index and BLOB files
// whose names are a company table's, ignoring case.
std::vector<std::filesystem::path> CompanyTableFiles(std::string_view folder) {
  std::set<std::string> stems;
  for (const TTableDef& table : CompanyTables()) {
    std::string stem(table.Name);
    Cp1252UpperCase(stem);
    stems.insert(stem);
  }
  const TDataEngine& engine = GetEngineComponent()->Core();
  std::set<std::string> extensions;
  for (const std::string* extension :
       {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension}) {
    std::string upper = *extension;
    Cp1252UpperCase(upper);
    extensions.insert(upper);
  }
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(SystemFolderPath(folder), ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const auto [stem, extension] = StemAndExtension(entry.path().filename().string());
    if (stems.count(stem) != 0 && extensions.count(extension) != 0) files.push_back(entry.path());
  }
  return files;
}

// Removes the files of the company tables an unfinished run left; nothing
// else in the folder is touched.
void DiscardUnfinishedTables(std::string_view folder) {
  for (const auto& path : CompanyTableFiles(folder)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw Exception("The unfinished company in '" + std::string(folder) +
                      "' cannot be removed: " + std::strerror(errno));
    }
  }
}

// Creates the mark and makes it durable before any table is made. The
// folder's own name may become durable later: a folder lost to a power cut
// loses the mark and the tables together.
void MarkUnfinished(std::string_view folder) {
  const std::string path = MarkPath(folder);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    throw Exception("The company cannot be created in '" + std::string(folder) +
                    "': " + std::strerror(errno));
  }
  ::close(fd);
  SyncFile(path);
  SyncFolder(SystemFolderPath(folder));
}

}  // namespace

bool CompanyUnfinished(std::string_view folder) {
  if (folder.empty()) return false;
  struct stat st;
  return ::lstat(MarkPath(folder).c_str(), &st) == 0;
}

void CreateAllTables(const std::string& session_name, const std::string& database_name) {
  HourglassCursor wait;
  TMOVARISession* session = GetEngineComponent()->FindSession(session_name);
  TMOVARIDatabase* database = session != nullptr ? session->FindDatabase(database_name) : nullptr;
  const bool local = session != nullptr && database != nullptr &&
                     session->SessionType() == stLocal && !database->Directory().empty();
  const std::string folder = local ? database->Directory() : std::string();
  // Only a folder without company tables, or one this routine marked, is
  // claimed: tables of any other origin are never replaced, and the engine
  // refuses the first of them.
  bool marked = false;
  if (local) {
    if (CompanyUnfinished(folder)) {
      DiscardUnfinishedTables(folder);
      marked = true;
    } else if (CompanyTableFiles(folder).empty()) {
      MarkUnfinished(folder);
      marked = true;
    }
  }

  {
    // The tables are synced together below, not one by one. The folder is
    // this run's own (new, or marked by it), so its names are read once for
    // all the lookups of names about to be made.
    std::optional<THeldFolderListing> listing;
    std::optional<TTableSyncBatch> batch;
    if (local) {
      listing.emplace(folder);
      batch.emplace();
    }
    for (const TTableDef& table : CompanyTables())
      CreateCompanyTable(table, session_name, database_name);
  }
  if (!local) return;

  // A new company is synced once whole: one sync of the folder's file
  // system makes every table file and name durable, where a sync per file
  // would wait for the disk 133 times. The mark goes last.
  if (!SyncFolderWhole(SystemFolderPath(folder))) {
    // Not known to be on the disk: the company stays marked unfinished.
    throw Exception("The company cannot be created in '" + folder + "': " + std::strerror(errno));
  }
  SyncMadeFolders(folder);
  if (marked && ::unlink(MarkPath(folder).c_str()) == 0) SyncFolder(SystemFolderPath(folder));
}

}  // namespace kt7
