// Backup and restore of a database directory (layout in backup.h).
//
// Relies on: the directory (data_directory.h) for its tables, names, hooks
// and the folder's database-wide transaction and commit locks
// (lock_file.h); the shared open table for flushing and for its three files;
// stored copies (stored_copy.h) for the file contents; the file registry for
// temporary names, renames and deletes.
// Must never: raise out of Backup, BackupInfo or Restore; use a length, a
// count or a name read from a backup file before checking it; write a file
// outside the directory's folder or under a name that is not the requested
// table's; leave a table half restored (its files are read into temporary
// files first and moved into place together, or not at all); leave a
// half-written backup file behind.
#include "engine/storage/backup.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>

#include "engine/core/data_engine.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/stored_copy.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/md5.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxShortText = 255;
// Restore's files while they are read, and the table files they replace
// while the new ones move into place.
constexpr std::string_view kRestoreTempExtension = ".tmp";

// ---- Names

// The part after the last "\" or "/".
std::string_view FilePart(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file name without any path part: nothing that could lead out of a folder.
bool IsBareName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\\:\0", 4)) == name.npos &&
         name.find("..") == name.npos;
}

bool HasExtension(std::string_view name, std::string_view extension) {
  return !extension.empty() && name.size() > extension.size() &&
         SameText(name.substr(name.size() - extension.size()), extension);
}

// The stored name of one of the table's files: bare, the table's name and
// the engine's extension for its kind.
bool IsFileOfTable(std::string_view stored, std::string_view table, std::string_view extension) {
  return IsBareName(stored) && HasExtension(stored, extension) &&
         CompareNamesNoCase(stored.substr(0, stored.size() - extension.size()), table) == 0;
}

std::string CutText(std::string_view text) {
  return std::string(text.substr(0, kMaxShortText));
}

// The message of the exception being handled.
std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred";
  }
}

// ---- Items of the backup file

class ItemWriter {
 public:
  void Bytes(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
  }
  void U32(uint32_t value) { LittleEndian(value, 4); }
  void I64(int64_t value) { LittleEndian(static_cast<uint64_t>(value), 8); }
  void Float(double value) { LittleEndian(std::bit_cast<uint64_t>(value), 8); }
  void ShortText(std::string_view text) {
    const std::string cut = CutText(text);
    bytes_.push_back(static_cast<uint8_t>(cut.size()));
    Bytes(cut.data(), cut.size());
  }
  void WriteTo(TEngineFile& file) {
    file.Write(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    bytes_.clear();
  }

 private:
  void LittleEndian(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

// Reads items at the file's position; a short read raises 9217 naming it.
class ItemReader {
 public:
  explicit ItemReader(TEngineFile& file) : file_(file) {}
  void Bytes(void* data, int32_t count) { file_.Read(data, count, false); }
  uint32_t U32() { return static_cast<uint32_t>(LittleEndian(4)); }
  int64_t I64() { return static_cast<int64_t>(LittleEndian(8)); }
  double Float() { return std::bit_cast<double>(LittleEndian(8)); }
  std::string ShortText() {
    uint8_t length;
    Bytes(&length, 1);
    std::string text(length, '\0');
    if (length > 0) Bytes(text.data(), length);
    return text;
  }
  // A size of a stored file: never negative.
  int64_t Size() {
    const int64_t size = I64();
    if (size < 0) RaiseTableError(MOVARI_READERR, file_.GetFileName());
    return size;
  }

 private:
  uint64_t LittleEndian(int count) {
    uint8_t bytes[8];
    Bytes(bytes, count);
    uint64_t value = 0;
    for (int i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
  }
  TEngineFile& file_;
};

// Header items 1-5 checked and read; the names are read into `names` or
// passed over. Returns the table count.
uint32_t ReadBackupHeader(const TDataEngine& engine, TEngineFile& file, std::string* description,
                          TDateTime* time, std::vector<std::string>* names) {
  static const TMD5Digest kGenericSignature = MD5DigestOfString("MOVARI_SIG");
  ItemReader in(file);
  uint8_t signature[kMD5DigestSize];
  const int32_t got = file.Read(signature, static_cast<int32_t>(kMD5DigestSize), true);
  if (got != static_cast<int32_t>(kMD5DigestSize) ||
      (!SameMD5Digest(signature, engine.EngineSignatureDigest().data()) &&
       !SameMD5Digest(signature, kGenericSignature.data())))
    RaiseTableError(MOVARI_BADSIGNATURE, file.GetFileName());
  in.I64();  // the version is not checked
  const TDateTime stamp = in.Float();
  std::string text = in.ShortText();
  const uint32_t count = in.U32();
  // Each name takes at least its length byte.
  const int64_t position = file.Seek(1, 0);
  if (position < 0 || static_cast<int64_t>(count) > file.GetSize() - position)
    RaiseTableError(MOVARI_READERR, file.GetFileName());
  if (names != nullptr) names->clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = in.ShortText();
    if (names != nullptr) names->push_back(std::move(name));
  }
  if (description != nullptr) *description = std::move(text);
  if (time != nullptr) *time = stamp;
  return count;
}

// ---- One backup or restore run

class Run {
 public:
  Run(TDataDirectory& directory, bool want_log, bool want_progress)
      : directory_(directory),
        engine_(directory.Engine()),
        registry_(directory.Registry()),
        database_(directory.GetDatabaseName()),
        want_log_(want_log),
        want_progress_(want_progress),
        step_(directory.GetProgressStepPercent()) {}

  TDataDirectory& Directory() { return directory_; }
  const TDataEngine& Engine() const { return engine_; }
  TFileRegistry& Registry() { return registry_; }
  const std::string& Database() const { return database_; }
  int Step() const { return step_; }

  void Log(std::string_view text) {
    if (want_log_) DoLog(directory_, text);
  }
  // For the error line: a failing log hook must not raise out of the run.
  void LogQuietly(std::string_view text) {
    try {
      Log(text);
    } catch (...) {
    }
  }
  TCopyProgress ProgressFor(std::string file_name) {
    if (!want_progress_ || !directory_.OnProgress) return {};
    return [this, name = std::move(file_name)](int percent) {
      DoFileProgress(directory_, name, percent);
    };
  }

  [[noreturn]] void RaiseFor(int32_t code, std::string_view table) const {
    RaiseError(static_cast<uint16_t>(code < 0 ? -code : code),
               ErrorContext{.database_name = database_, .table_name = std::string(table)});
  }

 private:
  TDataDirectory& directory_;
  const TDataEngine& engine_;
  TFileRegistry& registry_;
  std::string database_;
  bool want_log_;
  bool want_progress_;
  int step_;
};

std::string TimeText() {
  return DateTimeToStr(Now());
}

// ---- Backup

// One table file: its name, the BLOB field count (data file only), its size
// and its stored copy. The file's section is held from the size to the end of
// the copy, so the two agree.
void BackupTableFile(Run& run, TEngineFile& out, uint8_t level, TEngineFile& file,
                     const uint32_t* blob_count, const std::string& table, const char* label) {
  FileAcquireGuard guard(file);
  const std::string name(FilePart(file.FileName));
  const int64_t size = file.GetSize();
  ItemWriter item;
  item.ShortText(name);
  if (blob_count != nullptr) item.U32(*blob_count);
  item.I64(size);
  item.WriteTo(out);
  run.Log("Backing up table " + table + label + std::to_string(size) + " bytes");
  AppendFileToStream(run.Engine(), file, level, out, run.ProgressFor(name), run.Step());
}

void BackupTable(Run& run, TEngineFile& out, uint8_t level, const std::string& table_name) {
  TDataDirectory& directory = run.Directory();
  run.Log("Starting backup of table " + table_name);
  TDataTable* table = directory.OpenTable(table_name, TTableOpenOptions{.VerifyHeaders = true});
  try {
    // What this process still holds in its caches belongs in the copy.
    table->FlushBuffers(false, false, false, false, false);
    const uint32_t blob_count = static_cast<uint32_t>(std::max(table->GetBlobFieldCount(), 0));
    BackupTableFile(run, out, level, table->DataFile(), &blob_count, table_name, " (data) ");
    BackupTableFile(run, out, level, table->IndexFile(), nullptr, table_name, " (index) ");
    if (blob_count > 0)
      BackupTableFile(run, out, level, table->BlobFile(), nullptr, table_name, " (BLOBs) ");
  } catch (...) {
    try {
      directory.ReleaseTable(table);
    } catch (...) {
    }
    throw;
  }
  directory.ReleaseTable(table);
  run.Log("Backup of table " + table_name + " completed");
}

// ---- Restore

// One file of a table read into a temporary file, and where it goes.
struct StagedFile {
  std::unique_ptr<TEngineFile> temp;  // temporary: deleted when closed
  std::string temp_name;
  std::string target;
};

// A new temporary file in the directory's folder, created new (never
// replacing a file, never through a symbolic link).
std::unique_ptr<TEngineFile> CreateTempFile(Run& run) {
  TDataDirectory& directory = run.Directory();
  const bool in_memory = directory.IsInMemory();
  for (int attempt = 0;; ++attempt) {
    auto file = std::make_unique<TEngineFile>(
        run.Registry().MakeUniqueFileName(directory.Path(), kRestoreTempExtension, in_memory),
        in_memory, &run.Registry());
    file->Temporary = true;
    try {
      file->CreateFile();
      return file;
    } catch (const EMOVARIEngineError& e) {
      // Taken meanwhile: the next name.
      if (e.ErrorCode != MOVARI_OSEACCES || attempt >= 100) throw;
    }
  }
}

// Moves the staged files into place together: the table files they replace
// go aside first and come back if any move fails.
void MoveIntoPlace(Run& run, std::vector<StagedFile>& staged, const std::string& table) {
  TDataDirectory& directory = run.Directory();
  TFileRegistry& registry = run.Registry();
  const bool in_memory = directory.IsInMemory();
  // Whole now: on the disk before anything moves, then closed as ordinary
  // files, so closing keeps them.
  for (StagedFile& file : staged) file.temp->Flush();
  for (StagedFile& file : staged) {
    file.temp_name = file.temp->FileName;
    if (file.temp->FileObject() != nullptr && !file.temp->FileObject()->MakePermanent())
      RaiseTableError(MOVARI_OSUNKNOWN, table);
    file.temp->Temporary = false;
    file.temp->Close();
  }
  std::vector<std::pair<std::string, std::string>> aside;  // target, its temporary name
  size_t placed = 0;
  try {
    for (const StagedFile& file : staged) {
      if (!registry.FileExists(file.target, in_memory)) continue;
      std::string name =
          registry.MakeUniqueFileName(directory.Path(), kRestoreTempExtension, in_memory);
      // An open table file refuses the move (11013).
      const int32_t result = registry.RenameFile(file.target, in_memory, name);
      if (result < 0) run.RaiseFor(result, table);
      aside.emplace_back(file.target, std::move(name));
    }
    for (const StagedFile& file : staged) {
      const int32_t result = registry.RenameFile(file.temp_name, in_memory, file.target);
      if (result < 0) run.RaiseFor(result, table);
      ++placed;
    }
  } catch (...) {
    for (size_t i = 0; i < staged.size(); ++i)
      registry.DeleteFile(i < placed ? staged[i].target : staged[i].temp_name, in_memory);
    for (auto it = aside.rbegin(); it != aside.rend(); ++it)
      registry.RenameFile(it->second, in_memory, it->first);
    throw;
  }
  for (const auto& [target, name] : aside) registry.DeleteFile(name, in_memory);
}

void SkipTableFiles(ItemReader& in, TEngineFile& backup, int64_t data_size, uint32_t blob_count) {
  SkipFileInStream(backup, data_size);
  in.ShortText();
  SkipFileInStream(backup, in.Size());
  if (blob_count > 0) {
    in.ShortText();
    SkipFileInStream(backup, in.Size());
  }
}

void RestoreTable(Run& run, TEngineFile& backup, const std::vector<std::string>& wanted) {
  const TDataEngine& engine = run.Engine();
  ItemReader in(backup);
  const std::string data_name = in.ShortText();
  const uint32_t blob_count = in.U32();
  const int64_t data_size = in.Size();

  if (!IsBareName(data_name)) {
    run.Log("Skipped the file " + data_name + " - not a valid table file name");
    SkipTableFiles(in, backup, data_size, blob_count);
    return;
  }
  const std::string table =
      HasExtension(data_name, engine.TableDataExtension)
          ? data_name.substr(0, data_name.size() - engine.TableDataExtension.size())
          : data_name;
  const bool is_wanted = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& name) {
    return CompareNamesNoCase(name, table) == 0;
  });
  if (!is_wanted) {
    SkipTableFiles(in, backup, data_size, blob_count);
    return;
  }

  run.Log("Starting restore of table " + table);
  const std::string folder = run.Directory().Path();
  std::vector<StagedFile> staged;
  std::string refused;  // the first stored name that is not one of the table's
  auto stage = [&](const std::string& stored, int64_t size, const std::string& extension,
                   const char* label) {
    if (!refused.empty() || !IsFileOfTable(stored, table, extension)) {
      if (refused.empty()) refused = stored;
      SkipFileInStream(backup, size);
      return;
    }
    StagedFile file;
    file.temp = CreateTempFile(run);
    file.target = folder + table + extension;
    run.Log("Restoring table " + table + label + std::to_string(size) + " bytes");
    ReadFileFromStream(engine, *file.temp, backup, size, run.ProgressFor(stored), run.Step());
    staged.push_back(std::move(file));
  };
  stage(data_name, data_size, engine.TableDataExtension, " (data) ");
  const std::string index_name = in.ShortText();
  stage(index_name, in.Size(), engine.TableIndexExtension, " (indexes) ");
  if (blob_count > 0) {
    const std::string blob_name = in.ShortText();
    stage(blob_name, in.Size(), engine.TableBlobExtension, " (BLOBs) ");
  }
  if (!refused.empty()) {
    // The temporary files go with `staged`.
    run.Log("Skipped the table " + table + " - the file " + refused +
            " is not a valid file of the table");
    return;
  }
  MoveIntoPlace(run, staged, table);
  run.Log("Restore of table " + table + " completed");
}

// Restore replaces files under the feet of nobody in this process: a listed
// table that is open here is refused before anything is read.
void CheckNotOpen(Run& run, const std::vector<std::string>& wanted) {
  TDataDirectory& directory = run.Directory();
  const bool in_memory = directory.IsInMemory();
  for (const std::string& table : wanted) {
    size_t index;
    const bool open = directory.FindOpenTable(table) != nullptr ||
                      (!in_memory && run.Registry().FindOpenFile(
                                         directory.Path() + table + run.Engine().TableDataExtension,
                                         false, index));
    if (open) run.RaiseFor(MOVARI_OSEACCES, table);
  }
}

}  // namespace

void DoLog(TDataDirectory& directory, std::string_view text) {
  if (directory.OnLog) directory.OnLog(text);
}

void DoFileProgress(TDataDirectory& directory, std::string_view file_name, int percent) {
  if (!directory.OnProgress) return;
  directory.Access().FileProgress(file_name, percent);
}

void LocalFileProgress(TDataDirectory& directory, std::string_view file_name, int percent) {
  const TDataEngine& engine = directory.Engine();
  const std::string_view name = FilePart(file_name);
  const std::pair<const std::string*, const char*> kinds[] = {
      {&engine.TableDataExtension, " (data)"},
      {&engine.TableIndexExtension, " (indexes)"},
      {&engine.TableBlobExtension, " (BLOBs)"}};
  for (const auto& [extension, label] : kinds) {
    if (HasExtension(name, *extension)) {
      directory.OnProgress(std::string(name.substr(0, name.size() - extension->size())) + label,
                           percent);
      return;
    }
  }
}

bool Backup(TDataDirectory& directory, std::string_view backup_file_name,
            std::string_view description, bool want_log, bool want_progress,
            const std::vector<std::string>& table_names, uint8_t compression_level) {
  return directory.Access().Backup(backup_file_name, description, want_log, want_progress,
                                   table_names, compression_level);
}

bool LocalBackup(TDataDirectory& directory, std::string_view backup_file_name,
                 std::string_view description, bool want_log, bool want_progress,
                 const std::vector<std::string>& table_names, uint8_t compression_level) {
  std::unique_ptr<Run> run;
  TEngineFile out(backup_file_name, false, &directory.Registry());
  TDataDirectoryLocks* locked = nullptr;
  bool created = false;
  try {
    run = std::make_unique<Run>(directory, want_log, want_progress);
    directory.CommitActiveTransaction();
    run->Log("Backup of database " + run->Database() + " started at " + TimeText());
    TDataDirectoryLocks* locks = directory.Locks();
    locks->LockTransaction();
    locked = locks;
    out.CreateFile();
    created = true;
    run->Log("Backup file " + std::string(backup_file_name) + " created");

    std::vector<std::string> names;
    names.reserve(table_names.size());
    for (const std::string& name : table_names) names.push_back(directory.TableNameOf(name));
    ItemWriter header;
    header.Bytes(run->Engine().EngineSignatureDigest().data(), kMD5DigestSize);
    header.I64(kBackupFileVersion);
    header.Float(Now());
    header.ShortText(description);
    header.U32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) header.ShortText(name);
    header.WriteTo(out);
    for (const std::string& name : names) BackupTable(*run, out, compression_level, name);

    out.Flush();
    out.Close();
    locked = nullptr;
    locks->UnlockTransaction();
    run->Log("Backup of database " + run->Database() + " completed at " + TimeText());
    return true;
  } catch (...) {
    const std::string message = CurrentErrorMessage();
    if (created) {
      out.Close();
      try {
        out.Delete();
      } catch (...) {
      }
    }
    if (locked != nullptr) {
      try {
        locked->UnlockTransaction();
      } catch (...) {
      }
    }
    if (run)
      run->LogQuietly("Error during backup of database " + run->Database() + " - " + message);
    return false;
  }
}

bool BackupInfo(TDataDirectory& directory, std::string_view backup_file_name,
                std::string& description, std::vector<std::string>& table_names,
                TDateTime& backup_time) {
  return directory.Access().BackupInfo(backup_file_name, description, table_names, backup_time);
}

bool LocalBackupInfo(TDataDirectory& directory, std::string_view backup_file_name,
                     std::string& description, std::vector<std::string>& table_names,
                     TDateTime& backup_time) {
  try {
    TEngineFile file(backup_file_name, false, &directory.Registry());
    file.Exclusive = true;
    file.ReadOnly = true;
    file.Open();
    std::string text;
    std::vector<std::string> names;
    TDateTime time = 0;
    ReadBackupHeader(directory.Engine(), file, &text, &time, &names);
    file.Close();
    description = std::move(text);
    table_names = std::move(names);
    backup_time = time;
    return true;
  } catch (...) {
    return false;
  }
}

bool Restore(TDataDirectory& directory, std::string_view backup_file_name,
             const std::vector<std::string>& table_names, bool want_log, bool want_progress) {
  return directory.Access().Restore(backup_file_name, table_names, want_log, want_progress);
}

bool LocalRestore(TDataDirectory& directory, std::string_view backup_file_name,
                  const std::vector<std::string>& table_names, bool want_log, bool want_progress) {
  std::unique_ptr<Run> run;
  TEngineFile backup(backup_file_name, false, &directory.Registry());
  backup.Exclusive = true;
  backup.ReadOnly = true;
  TDataDirectoryLocks* transaction_locked = nullptr;
  TDataDirectoryLocks* commit_locked = nullptr;
  try {
    run = std::make_unique<Run>(directory, want_log, want_progress);
    directory.CommitActiveTransaction();
    run->Log("Restore of database " + run->Database() + " started at " + TimeText());
    if (directory.ReadOnly()) run->RaiseFor(MOVARI_OSEACCES, run->Database());
    std::vector<std::string> wanted;
    wanted.reserve(table_names.size());
    for (const std::string& name : table_names) wanted.push_back(directory.TableNameOf(name));
    directory.ReleaseIdleTables();
    CheckNotOpen(*run, wanted);

    TDataDirectoryLocks* locks = directory.Locks();
    locks->LockTransaction();
    transaction_locked = locks;
    backup.Open();
    run->Log("Backup file " + std::string(backup_file_name) + " read");
    locks->LockCommit();
    commit_locked = locks;

    const uint32_t count = ReadBackupHeader(run->Engine(), backup, nullptr, nullptr, nullptr);
    for (uint32_t i = 0; i < count; ++i) RestoreTable(*run, backup, wanted);

    commit_locked = nullptr;
    locks->UnlockCommit();
    backup.Close();
    transaction_locked = nullptr;
    locks->UnlockTransaction();
    run->Log("Restore of database " + run->Database() + " completed at " + TimeText());
    return true;
  } catch (...) {
    const std::string message = CurrentErrorMessage();
    if (commit_locked != nullptr) {
      try {
        commit_locked->UnlockCommit();
      } catch (...) {
      }
    }
    backup.Close();
    if (transaction_locked != nullptr) {
      try {
        transaction_locked->UnlockTransaction();
      } catch (...) {
      }
    }
    if (run)
      run->LogQuietly("Error during restore of database " + run->Database() + " - " + message);
    return false;
  }
}

}  // namespace kt7
