// TDirectoryAccess: how a directory (data_directory.h) reaches its
// database. The local body works on the folder's files and its lock file
// (data_directory.cpp); the remote body sends the directory's requests to the
// server (data_directory_remote.cpp). The directory picks one when it is
// made, from its session's kind, and keeps it; what both share (the open
// tables, the transaction's state, cursors and statements) stays in the
// directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

namespace kt7 {

class TCursorAccess;
class TDataCursor;
class TDataDirectory;
class TDataTable;
class TTableAccess;

class TDirectoryAccess {
 public:
  virtual ~TDirectoryAccess() = default;

  // Readies the database once the body is in place: the local one opens the
  // folder's lock file and settles whether the database may be written.
  virtual void Open() = 0;
  // At the directory's close, before its tables go: the local body rolls
  // back a transaction still active; the server ends a remote one itself
  // when it closes its handle.
  virtual void Close() = 0;

  // The database in messages.
  virtual std::string DatabaseName() const = 0;
  virtual void GetTableNames(std::vector<std::string>& list, bool variant) = 0;
  // Whether a table not open here exists: `name` as the caller gave it,
  // `table_name` the table name it stands for.
  virtual bool TableExists(std::string_view name, std::string_view table_name, bool temporary) = 0;
  // The server's word on whether a remote database may be written; a local
  // one's lock file decides that.
  virtual void SetServerReadOnly(bool value) = 0;

  // ---- Transactions. The server runs the same transaction on its side: it
  // hears of each step before the client's tables take it, unless the
  // caller says it already knows.
  virtual void AnnounceStart(const std::vector<std::string>* table_names) = 0;
  virtual void AnnounceCommit(bool flush, bool end) = 0;
  virtual void AnnounceRollback() = 0;
  // The lock file's steps: the database-wide transaction and commit locks,
  // and the transaction bytes of listed tables taken in runs ahead of their
  // begins. A remote client holds none of them; the server does.
  virtual void LockTransaction() = 0;
  virtual void UnlockTransaction() = 0;
  virtual void LockCommit() = 0;
  virtual void UnlockCommit() = 0;
  virtual void TakeTransBytesAhead(const std::vector<TDataTable*>& tables) = 0;
  virtual void GiveBackTransBytesAhead() = 0;
  // The tables of `tables` that commit as one group through their journals.
  virtual void FindCommitGroup(const std::vector<TDataTable*>& tables,
                               std::vector<TDataTable*>& group) = 0;
  // The body of a table of this database.
  virtual std::unique_ptr<TTableAccess> MakeTableAccess(TDataTable& table) = 0;
  // The body of a cursor of this database.
  virtual std::unique_ptr<TCursorAccess> MakeCursorAccess(TDataCursor& cursor) = 0;

  // ---- Whole-database work, as backup.h and table_operations.h say: the
  // server runs a remote database's on its own folder.
  virtual bool Backup(std::string_view backup_file_name, std::string_view description,
                      bool want_log, bool want_progress,
                      const std::vector<std::string>& table_names, uint8_t compression_level) = 0;
  virtual bool BackupInfo(std::string_view backup_file_name, std::string& description,
                          std::vector<std::string>& table_names, TDateTime& backup_time) = 0;
  virtual bool Restore(std::string_view backup_file_name,
                       const std::vector<std::string>& table_names, bool want_log,
                       bool want_progress) = 0;
  // File progress of a backup or restore to the directory's OnProgress hook.
  virtual void FileProgress(std::string_view file_name, int percent) = 0;
  // The folder a rewrite of a table makes its work files in.
  virtual std::string WorkFolder() const = 0;
};

std::unique_ptr<TDirectoryAccess> MakeLocalDirectoryAccess(TDataDirectory& directory);
std::unique_ptr<TDirectoryAccess> MakeRemoteDirectoryAccess(TDataDirectory& directory);

}  // namespace kt7
