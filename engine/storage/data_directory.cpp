// Database directories: the open tables of one database, the guards around
// creating, renaming and deleting tables, temporary table names, and
// transactions over the whole database or over listed tables.
//
// Relies on: the shared open table (data_table.h) for every file operation,
// the folder's lock file (lock_file.h) for the database-wide transaction and
// commit locks, the file registry for existence checks and listings, and the
// session for settings.
// Must never: free a table that a cursor uses or that a transaction holds,
// replace a table when asked for a new one, or leave a transaction half
// started (a failure rolls every table back and releases the locks).
#include "engine/storage/data_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/storage/backup.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/group_journal.h"
#include "engine/storage/journal_io.h"
#include "engine/storage/table_operations.h"
#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxObjectName = 60;
// A temporary table name starts with this many digits of the thread's
// identifier.
constexpr size_t kTempNameDigits = 5;

std::string CutName(std::string_view text) {
  return Trim(text).substr(0, kMaxObjectName);
}

// Sessions sit below this layer and make their directories through this.
[[maybe_unused]] const bool kMakesSessionDirectories = [] {
  StorageOps().make_directory = [](TDataSession* session, std::string_view path,
                                   std::string_view name) -> std::unique_ptr<TSessionDirectory> {
    return std::make_unique<TDataDirectory>(session, path, name);
  };
  return true;
}();

// The journal files a durable group commit makes for its tables that have
// none yet, as each journal would make its own, so that one folder sync
// after them all makes their names durable rather than a sync of its own
// for each. A name taken meanwhile (by this table's journal in another
// process, or removed again by one closing the table elsewhere) is left to
// the journal, which then makes and syncs it itself.
class TJournalNames {
 public:
  explicit TJournalNames(const std::vector<TDataTable*>& group) {
    for (TDataTable* table : group) {
      // One only read gets no journal: making and removing a name for it at
      // every commit would cost two changes to its folder.
      if (!table->MayHaveChanges()) continue;
      // A journal this process keeps has its name already.
      if (table->KeepsRedoJournal()) continue;
      const std::string& path = table->CommitJournalPath();
      const FileHandle made = CreateNewScratchFile(path, false);
      if (made == kNoFileHandle) continue;
      struct stat st {};
      const bool known = ::fstat(made, &st) == 0;
      // Closed at once: the journal opens it shared, as everyone's.
      const bool ordinary = SetOrdinaryFileMode(made);
      CloseFileHandle(made);
      if (!known || !ordinary) {
        DeleteDiskFile(path);
        continue;
      }
      made_.push_back({path, st.st_dev, st.st_ino});
    }
  }

  // After the tables' journals were written: one still empty belongs to a
  // table the transaction only read, whose journal begins only if it writes
  // (and then makes its file itself); it goes, as such a table gets no
  // journal. The folders of the names that stay, each once.
  std::vector<std::string> Folders() const {
    std::vector<std::string> folders;
    for (const TMade& made : made_) {
      struct stat st {};
      // Still the file made here (the table's write lock keeps other
      // writers from making one anew), and nothing written to it.
      if (::lstat(NativePath(made.path).c_str(), &st) == 0 && st.st_dev == made.device &&
          st.st_ino == made.inode && st.st_size == 0) {
        DeleteDiskFile(made.path);
        continue;
      }
      std::string folder = journal_io::FolderOf(made.path);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(std::move(folder));
    }
    return folders;
  }

 private:
  struct TMade {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  std::vector<TMade> made_;
};

}  // namespace

TDataDirectory::TDataDirectory(TDataSession* session, std::string_view path, std::string_view name,
                               TFileRegistry* registry)
    : TSessionDirectory(std::string(name.substr(0, kMaxObjectName)), std::string(path)),
      session_(session),
      registry_(registry != nullptr ? registry : &FileRegistry()) {
  // The one place the session's kind is asked: everything that differs
  // goes through the body from here on.
  access_ =
      session->IsRemote() ? MakeRemoteDirectoryAccess(*this) : MakeLocalDirectoryAccess(*this);
  access_->Open();
}

TDataDirectory::~TDataDirectory() {
  access_->Close();
  // Cursors and statements use the tables, and the tables the lock file. A
  // statement leaves the list before it is freed: freeing it frees its
  // cursors and gives back its directories, which may look here again.
  while (std::unique_ptr<TSafeObject> statement = TakeStatement()) statement.reset();
  kept_group_.reset();
  cursors_.clear();
  transaction_tables_.clear();
  tables_.clear();
  // After the tables: their closes empty the journals that name it.
  redo_group_.reset();
  TablesChanged();
  locks_.reset();
}

void TDataDirectory::RaiseTableError(uint16_t code, std::string_view table_name) const {
  RaiseError(code, ErrorContext{.database_name = GetDatabaseName(),
                                .table_name = std::string(table_name)});
}

// ---- Cursors and statements ----------------------------------------------------------

void TDataDirectory::AddCursor(std::unique_ptr<TSafeObject> cursor) {
  cursors_.push_back(std::move(cursor));
}

std::unique_ptr<TSafeObject> TDataDirectory::RemoveCursor(TSafeObject* cursor) {
  auto it = std::find_if(cursors_.begin(), cursors_.end(),
                         [&](const auto& c) { return c.get() == cursor; });
  if (it == cursors_.end()) return nullptr;
  std::unique_ptr<TSafeObject> removed = std::move(*it);
  cursors_.erase(it);
  return removed;
}

void TDataDirectory::AddStatement(std::unique_ptr<TSafeObject> statement) {
  statements_.push_back(std::move(statement));
}

std::unique_ptr<TSafeObject> TDataDirectory::TakeStatement() {
  if (statements_.empty()) return nullptr;
  std::unique_ptr<TSafeObject> taken = std::move(statements_.back());
  statements_.pop_back();
  return taken;
}

std::unique_ptr<TSafeObject> TDataDirectory::RemoveStatement(TSafeObject* statement) {
  auto it = std::find_if(statements_.begin(), statements_.end(),
                         [&](const auto& s) { return s.get() == statement; });
  if (it == statements_.end()) return nullptr;
  std::unique_ptr<TSafeObject> removed = std::move(*it);
  statements_.erase(it);
  return removed;
}

// ---- Names ------------------------------------------------------------------------------

std::string TDataDirectory::GetDatabaseName() const {
  return access_->DatabaseName();
}

bool TDataDirectory::IsInMemory() const {
  return SameText(name_, "Memory");
}

void TDataDirectory::GetTableNames(std::vector<std::string>& list, bool variant) {
  list.clear();
  access_->GetTableNames(list, variant);
}

std::string TDataDirectory::TableNameOf(std::string_view name) const {
  const TDataEngine& engine = Engine();
  std::string file = ExtractFileNameWithoutExtension(Trim(name), engine.TableDataExtension);
  if (engine.TableDataTempExtension != engine.TableDataExtension)
    file = RemoveFileExtension(file, engine.TableDataTempExtension);
  return CutName(file);
}

bool TDataDirectory::FindTable(std::string_view name, size_t& index) const {
  auto it = std::lower_bound(tables_.begin(), tables_.end(), name, [](const auto& table, auto n) {
    return CompareNamesNoCase(table->TableName(), n) < 0;
  });
  index = static_cast<size_t>(it - tables_.begin());
  return it != tables_.end() && CompareNamesNoCase((*it)->TableName(), name) == 0;
}

TDataTable* TDataDirectory::FindOpenTable(std::string_view name) const {
  size_t index;
  return FindTable(TableNameOf(name), index) ? tables_[index].get() : nullptr;
}

// ---- Guards -------------------------------------------------------------------------------

void TDataDirectory::CheckWritable(std::string_view table_name) const {
  if (read_only_) RaiseTableError(MOVARI_OSEACCES, table_name);
}

bool TDataDirectory::TableBusy(const TDataTable& table) const {
  return table.RefCount() > 0 || table.InTransaction() ||
         std::find(transaction_tables_.begin(), transaction_tables_.end(), &table) !=
             transaction_tables_.end();
}

void TDataDirectory::RemoveTable(TDataTable* table) {
  auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  if (it != tables_.end()) {
    tables_.erase(it);
    TablesChanged();
  }
}

// ---- Tables ---------------------------------------------------------------------------------

TDataTable* TDataDirectory::CreateTableFiles(std::string_view name,
                                             const TTableDefinition& definition, bool create_new,
                                             bool temporary) {
  const std::string table_name = TableNameOf(name);
  CheckWritable(table_name);
  size_t index;
  TDataTable* table = nullptr;
  if (FindTable(table_name, index)) {
    table = tables_[index].get();
    if (TableBusy(*table)) RaiseTableError(MOVARI_OSEACCES, table_name);
    // Kept open but idle: it exists, and its files must be closed before
    // they can be created again.
    if (create_new) RaiseTableError(MOVARI_TABLEEXISTS, table_name);
    table->Close(false, true, true);
    table->Exclusive = true;
    table->ReadOnly = false;
    table->Temporary = temporary;
    try {
      table->CreateFiles(definition, create_new);
    } catch (...) {
      RemoveTable(table);
      throw;
    }
  } else {
    auto made = std::make_unique<TDataTable>(this);
    made->SetTableName(table_name);
    made->Exclusive = true;
    made->Temporary = temporary;
    made->CreateFiles(definition, create_new);
    table = made.get();
    tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
    TablesChanged();
  }
  table->AddRef();
  return table;
}

// Every cursor of this directory shares one table object, so a cursor's
// read-only wish stays with the cursor: were the shared files opened for
// reading only, every later writer would be refused. Only an exclusive
// user owns the table alone and may have it opened for reading only. A
// file that cannot be written still opens read-only (and so does every
// cursor on it), as does every table of a read-only directory.
bool TDataDirectory::SharedTableReadOnly(const TTableOpenOptions& options) const {
  return read_only_ || (options.ReadOnly && options.Exclusive);
}

TDataTable* TDataDirectory::OpenTable(std::string_view name, const TTableOpenOptions& options) {
  const std::string table_name = TableNameOf(name);
  size_t index;
  TDataTable* table = nullptr;
  if (FindTable(table_name, index)) {
    table = tables_[index].get();
    if (table->RefCount() > 0) {
      if (table->Exclusive || options.Exclusive) RaiseTableError(MOVARI_OSEACCES, table_name);
      table->Open(false, options.VerifyHeaders);
    } else {
      // An idle table kept open serves a new user only in the mode asked
      // for: an exclusive user must not get a table others may still write.
      const bool read_only = SharedTableReadOnly(options);
      if (table->Exclusive != options.Exclusive || table->ReadOnly != read_only ||
          table->Temporary != options.Temporary) {
        if (table->InTransaction()) RaiseTableError(MOVARI_OSEACCES, table_name);
        table->Close(false, true, true);
        table->Exclusive = options.Exclusive;
        table->ReadOnly = read_only;
        table->Temporary = options.Temporary;
      }
      try {
        table->Open(false, options.VerifyHeaders);
      } catch (...) {
        if (!table->IsOpen()) RemoveTable(table);
        throw;
      }
    }
  } else {
    auto made = std::make_unique<TDataTable>(this);
    made->SetTableName(table_name);
    made->Exclusive = options.Exclusive;
    made->ReadOnly = SharedTableReadOnly(options);
    made->Temporary = options.Temporary;
    made->Open(false, options.VerifyHeaders);
    table = made.get();
    tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
    TablesChanged();
  }
  table->AddRef();
  // A table opened during a whole-database transaction joins it.
  if (transaction_active_ && !transaction_restricted_ && !table->InTransaction()) {
    try {
      table->BeginTransaction();
    } catch (...) {
      ReleaseTable(table);
      throw;
    }
  }
  return table;
}

void TDataDirectory::ReleaseTable(TDataTable* table, bool drop_temporary) {
  auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  // A table the directory does not hold may be gone: it is never read.
  if (table == nullptr || it == tables_.end()) RaiseTableError(MOVARI_OSENOENT, {});
  table->Release();
  table->Close(drop_temporary, false);
  // Still in use, kept open, or held by a transaction: it stays, idle.
  if (table->IsOpen()) return;
  tables_.erase(it);
  TablesChanged();
}

void TDataDirectory::RenameTable(std::string_view name, TDataDirectory* target, bool to_backup,
                                 std::string_view new_name) {
  const std::string table_name = TableNameOf(name);
  CheckWritable(table_name);
  if (target == nullptr) target = this;
  if (TDataTable* open = FindOpenTable(table_name)) {
    if (TableBusy(*open)) RaiseTableError(MOVARI_OSEACCES, table_name);
    open->Close(false, true, true);
    RemoveTable(open);
  }
  TDataTable table(this);
  table.SetTableName(table_name);
  table.RenameFiles(target, new_name, to_backup);
}

void TDataDirectory::DeleteTable(std::string_view name) {
  const std::string table_name = TableNameOf(name);
  CheckWritable(table_name);
  if (TDataTable* open = FindOpenTable(table_name)) {
    if (TableBusy(*open)) RaiseTableError(MOVARI_OSEACCES, table_name);
    open->Close(false, true, true);
    RemoveTable(open);
  }
  TDataTable table(this);
  table.SetTableName(table_name);
  table.DeleteFiles();
}

bool TDataDirectory::TableExists(std::string_view name, bool open_only, bool temporary) {
  const std::string table_name = TableNameOf(name);
  size_t index;
  if (FindTable(table_name, index)) return true;
  if (open_only) return false;
  return access_->TableExists(name, table_name, temporary);
}

std::string TDataDirectory::GetTempTableName() {
  const int64_t id = static_cast<int32_t>(CurrentThreadID());
  const std::string digits = std::to_string(id < 0 ? -id : id).substr(0, kTempNameDigits);
  if (digits != temp_digits_) {
    temp_digits_ = digits;
    temp_counter_ = 0;
  }
  // Every name is still checked, so a name freed below the start is only
  // skipped, never given twice.
  for (uint32_t counter = temp_counter_;; ++counter) {
    std::string name = digits + std::to_string(counter) + Engine().TableDataExtension;
    if (!TableExists(name, false, true)) {
      temp_counter_ = counter;
      TCommitJournal::NoteScratchTable(path_ + name);
      return name;
    }
  }
}

// ---- The local body ------------------------------------------------------------------------

// The folder's files and its lock file.
class TLocalDirectoryAccess final : public TDirectoryAccess {
 public:
  explicit TLocalDirectoryAccess(TDataDirectory& directory) : directory_(directory) {}

  void Open() override {
    TDataDirectory& d = directory_;
    d.locks_ = std::make_unique<TDataDirectoryLocks>(d.Engine(), &d, d.path_, d.IsInMemory(),
                                                     d.GetDatabaseName(), d.registry_);
    try {
      d.locks_->OpenLockFile();
    } catch (const EMOVARIEngineError& e) {
      if (e.ErrorCode != MOVARI_READERR || !d.locks_->RebuildDamagedLockFile()) throw;
      d.locks_->OpenLockFile();
    }
    d.read_only_ = d.locks_->Disabled();
    if (d.read_only_ || d.IsInMemory()) return;
    // A writer killed past the commit point of its last group, with no
    // journal left to recover, leaves its group file zeroed: it goes with the
    // next opener (one a live writer holds stays).
    try {
      TGroupJournal::RemoveUnneeded(d.path_);
    } catch (...) {
    }
  }

  void Close() override {
    if (!directory_.transaction_active_) return;
    try {
      directory_.RollbackTransaction(true);
    } catch (...) {
    }
  }

  std::string DatabaseName() const override {
    if (directory_.session_->IsServerSession()) return directory_.name_;
    return RemoveTrailingBackslash(directory_.path_);
  }

  void GetTableNames(std::vector<std::string>& list, bool variant) override {
    const TDataDirectory& d = directory_;
    const std::string& extension = d.Engine().TableDataExtension;
    const std::string mask =
        variant ? RemoveTrailingBackslash(d.path_) + "*\\*" + extension : d.path_ + "*" + extension;
    d.registry_->ListFiles(d.IsInMemory(), mask, list, false);
  }

  bool TableExists(std::string_view /*name*/, std::string_view table_name,
                   bool temporary) override {
    const TDataDirectory& d = directory_;
    const TDataEngine& engine = d.Engine();
    const std::string file = ReplaceOrAppendFileExtension(
        d.path_ + std::string(table_name), engine.TableDataExtension,
        temporary ? engine.TableDataTempExtension : engine.TableDataExtension);
    return d.registry_->FileExists(file, d.IsInMemory());
  }

  void SetServerReadOnly(bool /*value*/) override {}

  void AnnounceStart(const std::vector<std::string>* /*table_names*/) override {}
  void AnnounceCommit(bool /*flush*/, bool /*end*/) override {}
  void AnnounceRollback() override {}

  void LockTransaction() override { directory_.locks_->LockTransaction(); }
  void UnlockTransaction() override { directory_.locks_->UnlockTransaction(); }
  void LockCommit() override { directory_.locks_->LockCommit(); }
  void UnlockCommit() override { directory_.locks_->UnlockCommit(); }

  void TakeTransBytesAhead(const std::vector<TDataTable*>& tables) override {
    // Tables opened together mostly have neighbouring slots, hence
    // neighbouring transaction bytes: each run of them is tried with one
    // call. Whatever that cannot take, each table takes as it begins.
    trans_entries_.clear();
    for (TDataTable* table : tables)
      if (!table->ReadOnly && !table->InTransaction() && table->Slot() != nullptr)
        trans_entries_.push_back(table->Slot());
    if (trans_entries_.size() > 1) directory_.locks_->TakeTransBytesAhead(trans_entries_);
  }

  void GiveBackTransBytesAhead() override { directory_.locks_->GiveBackTransBytesAhead(); }

  void FindCommitGroup(const std::vector<TDataTable*>& tables,
                       std::vector<TDataTable*>& group) override {
    for (TDataTable* table : tables)
      if (table->InTransaction() && !table->ReadOnly && table->IsOpen() &&
          table->UsesCommitJournal())
        group.push_back(table);
  }

  std::unique_ptr<TTableAccess> MakeTableAccess(TDataTable& table) override {
    return MakeLocalTableAccess(table);
  }
  std::unique_ptr<TCursorAccess> MakeCursorAccess(TDataCursor& cursor) override {
    return std::make_unique<TLocalCursorAccess>(cursor);
  }

  bool Backup(std::string_view backup_file_name, std::string_view description, bool want_log,
              bool want_progress, const std::vector<std::string>& table_names,
              uint8_t compression_level) override {
    return LocalBackup(directory_, backup_file_name, description, want_log, want_progress,
                       table_names, compression_level);
  }
  bool BackupInfo(std::string_view backup_file_name, std::string& description,
                  std::vector<std::string>& table_names, TDateTime& backup_time) override {
    return LocalBackupInfo(directory_, backup_file_name, description, table_names, backup_time);
  }
  bool Restore(std::string_view backup_file_name, const std::vector<std::string>& table_names,
               bool want_log, bool want_progress) override {
    return LocalRestore(directory_, backup_file_name, table_names, want_log, want_progress);
  }
  void FileProgress(std::string_view file_name, int percent) override {
    LocalFileProgress(directory_, file_name, percent);
  }
  std::string WorkFolder() const override { return LocalWorkFolderOf(&directory_); }

 private:
  TDataDirectory& directory_;
  std::vector<TDataTableLocks*> trans_entries_;  // scratch of TakeTransBytesAhead
};

std::unique_ptr<TDirectoryAccess> MakeLocalDirectoryAccess(TDataDirectory& directory) {
  return std::make_unique<TLocalDirectoryAccess>(directory);
}

// ---- Transactions ----------------------------------------------------------------------------

bool TDataDirectory::ListedTablesKnown(const std::vector<std::string>& names) const {
  if (!listed_.valid || listed_.generation != tables_generation_ || listed_.names != names)
    return false;
  const TDataEngine& engine = Engine();
  return listed_.extension == engine.TableDataExtension &&
         listed_.temp_extension == engine.TableDataTempExtension;
}

void TDataDirectory::StartTransaction(bool skip_remote,
                                      const std::vector<std::string>* table_names) {
  if (read_only_ || transaction_active_) return;
  if (!skip_remote) access_->AnnounceStart(table_names);
  const bool listed = table_names != nullptr && !table_names->empty();
  transaction_restricted_ = listed;
  transaction_tables_.clear();
  if (listed && ListedTablesKnown(*table_names)) {
    transaction_tables_.assign(listed_.tables.begin(), listed_.tables.end());
  } else if (listed) {
    listed_.valid = false;
    // Held by the transaction, not by a use: each table not yet open is
    // opened idle and goes when the transaction ends.
    // Each listed name is derived once: a posting step lists many tables and
    // the directory may hold many more open.
    std::vector<std::string> wanted;
    wanted.reserve(table_names->size());
    for (const std::string& listed_name : *table_names) wanted.push_back(TableNameOf(listed_name));
    try {
      for (const std::string& table_name : wanted) {
        size_t index;
        if (FindTable(table_name, index)) continue;
        TDataTable* table = OpenTable(table_name, TTableOpenOptions{});
        table->Release();
        table->DecrementOpenCount();
      }
    } catch (...) {
      transaction_restricted_ = false;
      ReleaseIdleTables();
      throw;
    }
    // The open list is sorted by name, so every transaction over the same
    // tables locks them in the same order.
    std::vector<size_t> listed_at;
    listed_at.reserve(wanted.size());
    for (const std::string& table_name : wanted) {
      size_t index;
      if (FindTable(table_name, index)) listed_at.push_back(index);
    }
    std::sort(listed_at.begin(), listed_at.end());
    listed_at.erase(std::unique(listed_at.begin(), listed_at.end()), listed_at.end());
    for (const size_t index : listed_at) transaction_tables_.push_back(tables_[index].get());
    const TDataEngine& engine = Engine();
    listed_.names = *table_names;
    listed_.extension = engine.TableDataExtension;
    listed_.temp_extension = engine.TableDataTempExtension;
    listed_.tables = transaction_tables_;
    listed_.generation = tables_generation_;
    listed_.valid = true;
  }
  if (listed) {
    access_->TakeTransBytesAhead(transaction_tables_);
    size_t begun = 0;
    try {
      for (TDataTable* table : transaction_tables_) {
        table->BeginTransaction();
        ++begun;
      }
      access_->GiveBackTransBytesAhead();
    } catch (...) {
      access_->GiveBackTransBytesAhead();
      for (size_t i = 0; i < begun; ++i) {
        try {
          transaction_tables_[i]->RollbackTransaction();
        } catch (...) {
        }
      }
      transaction_tables_.clear();
      transaction_restricted_ = false;
      ReleaseIdleTables();
      throw;
    }
  } else {
    access_->LockTransaction();
    try {
      for (const auto& table : tables_) table->BeginTransaction();
    } catch (...) {
      for (const auto& table : tables_) {
        try {
          table->RollbackTransaction();
        } catch (...) {
        }
      }
      try {
        access_->UnlockTransaction();
      } catch (...) {
      }
      throw;
    }
  }
  transaction_active_ = true;
}

void TDataDirectory::CommitTransaction(bool flush, bool end, bool skip_remote) {
  if (read_only_ || !transaction_active_) return;
  if (!skip_remote) access_->AnnounceCommit(flush, end);
  commit_order_.clear();
  if (transaction_restricted_) {
    commit_order_.assign(transaction_tables_.rbegin(), transaction_tables_.rend());
    CommitTables(commit_order_, flush, end);
  } else {
    access_->LockCommit();
    try {
      for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
        commit_order_.push_back(it->get());
      CommitTables(commit_order_, flush, end);
    } catch (...) {
      try {
        access_->UnlockCommit();
      } catch (...) {
      }
      throw;
    }
    access_->UnlockCommit();
    if (end) access_->UnlockTransaction();
  }
  if (end) {
    transaction_active_ = false;
    transaction_restricted_ = false;
    transaction_tables_.clear();
    ReleaseIdleTables();
  }
}

void TDataDirectory::CommitTables(const std::vector<TDataTable*>& tables, bool flush, bool end) {
  commit_group_.clear();
  access_->FindCommitGroup(tables, commit_group_);
  if (commit_group_.size() < 2) {
    for (TDataTable* table : tables) table->CommitTransaction(flush, end);
    return;
  }
  const std::vector<TDataTable*> group = commit_group_;
  CommitGroup(group, flush, end);
  for (TDataTable* table : tables)
    if (std::find(group.begin(), group.end(), table) == group.end())
      table->CommitTransaction(flush, end);
}

void TDataDirectory::CommitGroup(const std::vector<TDataTable*>& group, bool flush, bool end) {
  size_t prepared = 0;
  // The group's name goes into each journal with its records: a journal
  // naming a group whose file is not there yet (or not whole) is stale, and
  // rightly so, since no byte is written in place before the file is. A
  // commit made again keeps its group; any other writes over the kept file.
  const bool again = group_ != nullptr;
  const std::string group_name = again         ? group_->Name()
                                 : kept_group_ ? kept_group_->Name()
                                               : TGroupJournal::NewName();
  try {
    // All through the write-ahead journals, or none: one commit point.
    bool redo = !again;
    for (TDataTable* table : group) redo = redo && table->CanCommitThroughRedo(flush);
    // New journal names of a durable commit are made first and made durable
    // together, below, before its commit point.
    std::optional<TJournalNames> names;
    if (!again) {
      bool sync = flush;
      for (TDataTable* table : group) sync = sync || table->ForceBufferFlush();
      if (sync) names.emplace(group);
    }
    // Tables opened together mostly have neighbouring slots: the write
    // locks each table's commit takes are tried first with one call a run.
    if (locks_ && transaction_restricted_) {
      std::vector<TDataTableLocks*> entries;
      for (TDataTable* table : group)
        if (!table->ReadOnly && table->InTransaction() && table->Slot() != nullptr)
          entries.push_back(table->Slot());
      if (entries.size() > 1) locks_->TakeWriteLocksAhead(entries);
    }
    for (TDataTable* table : group) {
      table->PrepareCommit(flush, end, group_name, redo);
      ++prepared;
    }
    if (locks_) locks_->GiveBackWriteLocksAhead();
    bool waiting = false;
    for (TDataTable* table : group) {
      redo = redo && table->PreparedThroughRedo();
      waiting = waiting || table->PreparedThroughRedo();
    }
    // A table whose writes wait in its write-ahead journal has a commit
    // point of its own: beside rollback journals it would commit alone.
    if (waiting && !redo) RaiseTableError(MOVARI_WRITEERR, group.front()->TableName());
    if (redo) {
      // Every table's write-out waits in its write-ahead journal: each
      // journal synced, then one commit point.
      if (!redo_group_ || redo_group_->GivenUp()) {
        redo_group_ = std::make_unique<TGroupCommitFile>(
            journal_io::FolderOf(group.front()->CommitJournalPath()));
      }
      const uint64_t number = redo_group_->Next();
      for (TDataTable* table : group) table->WriteRedoCommit(*redo_group_, number);
      if (names) {
        for (const std::string& named : names->Folders()) {
          if (!SyncFolderToDisk(named)) {
            CaptureOSError();
            RaiseTableError(MOVARI_WRITEERR, named);
          }
        }
      }
      redo_group_->Commit(number);
    } else if (!group_) {
      std::vector<std::string> named_folders;
      if (names) named_folders = names->Folders();
      std::vector<std::string> journals;
      bool sync = flush;
      for (TDataTable* table : group) {
        if (!table->HasCommitJournal()) continue;
        journals.push_back(table->CommitJournalPath());
        sync = sync || table->ForceBufferFlush();
      }
      std::string folder = journal_io::FolderOf(journals.empty() ? path_ : journals.front());
      // A group file made now, under a name no journal knows yet, syncs its
      // folder after it is made, which takes the journal names made above
      // there with it. A kept one is written whole again under its old name
      // and then makes every journal naming it pending: the new journals'
      // names are durable before that, so that no older journal under one
      // of them comes back naming the group.
      const bool made = !kept_group_;
      if (made && sync) std::erase(named_folders, folder);
      for (const std::string& named : named_folders) {
        if (!SyncFolderToDisk(named)) {
          CaptureOSError();
          RaiseTableError(MOVARI_WRITEERR, named);
        }
      }
      if (made) {
        kept_group_ = std::make_unique<TGroupJournal>(folder, sync);
        kept_group_->UseName(group_name);
      }
      kept_group_->SetSync(sync);
      kept_group_->Begin(journals);
      group_ = std::move(kept_group_);
    }
    if (!redo) {
      for (TDataTable* table : group) table->JoinCommitGroup(group_->Name());
      for (TDataTable* table : group) table->WriteCommit();
      // A group that failed once is not kept: its file goes at the commit point.
      if (again) {
        group_->Commit();
      } else {
        group_->CommitKeeping();
      }
    }
  } catch (...) {
    if (locks_) locks_->GiveBackWriteLocksAhead();
    // Before the commit point. With nothing written in place the journals
    // and the group go, and the transaction stands as before the commit;
    // else they stay, so that a crash still puts every table back, until
    // the commit is made again or rolled back.
    bool written = false;
    for (size_t i = 0; i < prepared; ++i) written = written || group[i]->CommitWrittenInPlace();
    for (size_t i = 0; i < prepared; ++i) group[i]->AbandonCommit(!written);
    if (!written && group_) {
      group_->Abandon();
      group_.reset();
    }
    // Begin failed on it: its file is gone.
    kept_group_.reset();
    throw;
  }
  std::unique_ptr<TGroupJournal> committed = std::move(group_);
  // Committed: each table removes its journal and ends as a commit does.
  // Their write locks and transaction bytes go back after the last table's
  // writes in place, adjacent ones with one call (held a moment longer).
  std::exception_ptr error;
  TDataTable::TLocksToGiveBack give_back;
  for (TDataTable* table : group) {
    try {
      table->FinishCommit(locks_ ? &give_back : nullptr);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  try {
    if (locks_) locks_->GiveBackAfterCommit(give_back.write, give_back.trans);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  // A journal left whole names the file: it is not written whole again.
  if (error) std::rethrow_exception(error);
  if (committed && committed->Kept()) kept_group_ = std::move(committed);
}

void TDataDirectory::RollbackTransaction(bool skip_remote) {
  if (read_only_ || !transaction_active_) return;
  if (!skip_remote) access_->AnnounceRollback();
  // Every table is rolled back even when one fails; the first error passes on.
  std::exception_ptr error;
  auto roll_back = [&](TDataTable* table) {
    try {
      table->RollbackTransaction();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  };
  if (transaction_restricted_) {
    for (TDataTable* table : transaction_tables_) roll_back(table);
  } else {
    for (const auto& table : tables_) roll_back(table.get());
    try {
      access_->UnlockTransaction();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (group_) {
    // Its journals are put back (or stay, naming it, for the next opener).
    group_->Abandon();
    group_.reset();
  }
  transaction_active_ = false;
  transaction_restricted_ = false;
  transaction_tables_.clear();
  // The cursors settle now, so none keeps counting or showing a rolled-back
  // write until its next step.
  for (const auto& object : cursors_) {
    if (auto* cursor = dynamic_cast<TDataCursor*>(object.get())) {
      try {
        cursor->SettleAfterRollback();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
  }
  ReleaseIdleTables();
  if (error) std::rethrow_exception(error);
}

void TDataDirectory::CommitActiveTransaction() {
  if (transaction_active_) CommitTransaction(true, true, false);
}

void TDataDirectory::ReleaseIdleTables() {
  for (size_t i = tables_.size(); i-- > 0;) {
    TDataTable* table = tables_[i].get();
    if (table->RefCount() > 0) continue;
    table->Close(false, true);
    if (table->IsOpen()) continue;
    tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
    TablesChanged();
  }
}

}  // namespace kt7
