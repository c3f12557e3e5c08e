// TDataDirectory: one open database of a session - a folder, the in-memory
// database "Memory", or a database on a server. It keeps the sorted list of
// shared open tables (data_table.h) through which the cursors of the
// database read and write, owns the cursors and statements registered with
// it, answers table-level questions (names, existence, temporary names),
// guards creating, renaming and deleting tables, and runs transactions over
// the whole database or over listed tables.
//
// The session (data_session.h) creates directories on first open, through
// the factory this unit registers, shares them through their use count and
// frees them at 0; what it reads of a directory is its TSessionDirectory
// part (session_directory.h). Freeing a directory rolls back its active
// transaction, then frees its cursors, statements and tables and finally its
// lock file.
//
// What differs between a local and a remote database sits in the
// directory's body (directory_access.h), chosen when it is made: remote
// directories forward their table-level requests to the server through the
// session's connection.
//
// Threads: a directory and its tables are used by one thread at a time (the
// session's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/session_directory.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_access.h"
#include "engine/storage/lock_file.h"

namespace kt7 {

class TGroupJournal;
class TGroupCommitFile;

// How OpenTable opens a table.
struct TTableOpenOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;      // the temporary extensions and file attribute
  bool VerifyHeaders = false;  // run the header consistency checks
};

class TDataDirectory : public TSessionDirectory {
 public:
  // `path` ends with "\" (empty for remote directories); `name` is cut to 60
  // characters. A local directory opens its folder's lock file: a folder
  // whose lock file cannot be created or opened is a read-only database. A
  // damaged lock file raises 9217. Without a registry the process's one is
  // used.
  TDataDirectory(TDataSession* session, std::string_view path, std::string_view name,
                 TFileRegistry* registry = nullptr);
  ~TDataDirectory() override;

  TDataSession* Session() const { return session_; }
  TDataEngine& Engine() const { return *session_->Engine(); }
  TFileRegistry& Registry() const { return *registry_; }
  bool ReadOnly() const { return read_only_; }
  TDataDirectoryLocks* Locks() const { return locks_.get(); }
  // The local or remote body: tables get theirs from it, and backup and
  // table maintenance run their whole-database work through it.
  TDirectoryAccess& Access() const { return *access_; }
  bool TransactionActive() const { return transaction_active_; }
  bool TransactionRestricted() const { return transaction_restricted_; }

  // Backup and restore progress (step text, percent) and log hooks.
  std::function<void(std::string_view step, int percent)> OnProgress;
  std::function<void(std::string_view text)> OnLog;

  // ---- Cursors and statements, owned: freeing the directory frees them.
  void AddCursor(std::unique_ptr<TSafeObject> cursor);
  // Gives the cursor back to the caller (null when not registered).
  std::unique_ptr<TSafeObject> RemoveCursor(TSafeObject* cursor);
  void AddStatement(std::unique_ptr<TSafeObject> statement);
  std::unique_ptr<TSafeObject> RemoveStatement(TSafeObject* statement);
  std::unique_ptr<TSafeObject> TakeStatement() override;
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }

  // ---- Names
  // The name for a remote or server session, else the path without its
  // trailing "\": the database in messages.
  std::string GetDatabaseName() const;
  bool IsInMemory() const;
  // The session's kind: a statement chooses its body by it, and components
  // and the server ask it through a cursor. Storage asks the bodies instead.
  bool IsRemote() const { return session_->IsRemote(); }
  // The table names of the database (data files of the folder, without
  // extension). The variant lists the data files one folder level below.
  void GetTableNames(std::vector<std::string>& list, bool variant);
  // The table name a name stands for: its file part, trimmed, without the
  // data (or temporary data) extension, cut to 60 characters.
  std::string TableNameOf(std::string_view name) const;
  // Binary search of the open tables: found, and the index of the table or
  // of the place to insert it.
  bool FindTable(std::string_view name, size_t& index) const;
  const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return tables_; }
  TDataTable* FindOpenTable(std::string_view name) const;

  // ---- Tables
  // Creates the table's files and returns it open, exclusive and in use
  // (release it with ReleaseTable). 11013 in a read-only directory or for a
  // table in use or held by a transaction. With create_new (temporary tables
  // named by GetTempTableName) an existing table is never replaced: a name
  // that is taken raises 13060 (open here) or 11013 (its data file exists),
  // and the caller asks for the next name.
  TDataTable* CreateTableFiles(std::string_view name, const TTableDefinition& definition,
                               bool create_new, bool temporary = false);
  // The table's one shared object, opened and with one more use (one open
  // and one reference, which ReleaseTable gives back). 11013 when the table
  // is in use and it or the request is exclusive; an idle table kept open is
  // reopened when asked for another mode. A table opened during a
  // whole-database transaction joins it.
  TDataTable* OpenTable(std::string_view name, const TTableOpenOptions& options);
  // One use less; closes and frees the table unless it is still in use, kept
  // open by the directory or held by a transaction. 11010 for a table the
  // directory does not hold.
  void ReleaseTable(TDataTable* table, bool drop_temporary = false);
  // 11013 in a read-only directory or while the table is in use or held by a
  // transaction; an idle table kept open is closed first.
  void RenameTable(std::string_view name, TDataDirectory* target, bool to_backup,
                   std::string_view new_name);
  void DeleteTable(std::string_view name);
  // Open here, or (unless open_only) its data file exists; the temporary
  // flag looks for the temporary data extension.
  bool TableExists(std::string_view name, bool open_only, bool temporary);
  // The first five digits of the thread's identifier followed by 0, 1, 2 ...
  // and the data extension: the first such table that does not exist,
  // counting on from the last name given on this thread's digits (a run of
  // rewrites waiting to be swapped in together holds every name below).
  std::string GetTempTableName();

  // ---- Transactions (nothing in a read-only directory). A transaction over
  // listed tables opens each one that is not open and takes their
  // transaction bytes in name order; without a list the whole database is
  // locked. Starting while one is active, or ending without one, does
  // nothing.
  void StartTransaction(bool skip_remote, const std::vector<std::string>* table_names = nullptr);
  void CommitTransaction(bool flush, bool end, bool skip_remote);
  void RollbackTransaction(bool skip_remote);
  // A commit over two or more tables that keep journals is all or nothing
  // against a crash (group_journal.h); a failure before its commit point
  // leaves the transaction open with its changes, to be committed again or
  // rolled back.
  // Commits an active transaction with flush and end.
  void CommitActiveTransaction();
  const std::vector<TDataTable*>& TransactionTables() const { return transaction_tables_; }
  // Releases every open table that no cursor uses.
  void ReleaseIdleTables();

  int GetProgressStepPercent() const { return session_->GetProgressStepPercent(); }

  void SetRemoteReadOnly(bool value) override { access_->SetServerReadOnly(value); }
  TDataDirectory* Directory() override { return this; }
  // The callbacks of a remote directory request: backup and restore step
  // progress and log lines go to OnProgress and OnLog.
  TRemoteCallbackHandler ProgressCallbacks();

 private:
  friend class TLocalDirectoryAccess;
  friend class TRemoteDirectoryAccess;

  // Whether the shared table object opens for reading only: never for a
  // shared cursor's own read-only wish, which stays with that cursor.
  bool SharedTableReadOnly(const TTableOpenOptions& options) const;
  [[noreturn]] void RaiseTableError(uint16_t code, std::string_view table_name) const;
  // 11013 when the directory is read-only.
  void CheckWritable(std::string_view table_name) const;
  // In use, or held by a transaction.
  bool TableBusy(const TDataTable& table) const;
  void RemoveTable(TDataTable* table);
  // Every insertion into or removal from the open list goes through here.
  void TablesChanged() { ++tables_generation_; }
  // Whether the last resolved list of names still stands for the same tables.
  bool ListedTablesKnown(const std::vector<std::string>& names) const;
  // Commits the tables in the order given: those that keep journals as one
  // group when there are two or more, the others one by one.
  void CommitTables(const std::vector<TDataTable*>& tables, bool flush, bool end);
  void CommitGroup(const std::vector<TDataTable*>& group, bool flush, bool end);
  TDataSession* session_;
  TFileRegistry* registry_;
  std::unique_ptr<TDirectoryAccess> access_;  // the local or remote body, chosen once
  bool read_only_ = false;
  std::string temp_digits_;    // the digits of the last temporary name given
  uint32_t temp_counter_ = 0;  // and its counter, where the next search starts
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<std::unique_ptr<TDataTable>> tables_;  // sorted by table name, ignoring case
  std::vector<TDataTable*> transaction_tables_;      // of a transaction over listed tables
  uint64_t tables_generation_ = 0;  // raised whenever tables_ gains or loses a table
  // The last list of names a transaction over listed tables resolved, with
  // what it resolved to: a posting run starts one transaction a document over
  // the same names, and while the open list is unchanged (its generation) and
  // so are the extensions a name is cut by, the same names find the same
  // tables in the same order.
  struct TListedTables {
    bool valid = false;
    uint64_t generation = 0;
    std::vector<std::string> names;   // as the caller listed them
    std::string extension;            // the engine's data extension then
    std::string temp_extension;       // and its temporary data extension
    std::vector<TDataTable*> tables;  // in open-list order, each once
  };
  TListedTables listed_;
  std::vector<std::unique_ptr<TSafeObject>> cursors_;
  std::vector<std::unique_ptr<TSafeObject>> statements_;
  bool transaction_active_ = false;
  bool transaction_restricted_ = false;
  // The group of a commit that failed after writing in place: kept for the
  // commit made again, or removed after the rollback.
  std::unique_ptr<TGroupJournal> group_;
  // The group file the directory's group commits write over, kept between
  // them while each one commits and finishes whole; it goes with the
  // directory.
  std::unique_ptr<TGroupJournal> kept_group_;
  // The commit point of groups written through the tables' write-ahead
  // journals, made once and kept.
  std::unique_ptr<TGroupCommitFile> redo_group_;
  std::vector<TDataTable*> commit_order_;  // scratch of CommitTransaction
  std::vector<TDataTable*> commit_group_;  // scratch of CommitTables
};

}  // namespace kt7
