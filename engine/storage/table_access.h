// TTableAccess: what a shared open table (data_table.h) does with its
// files and their locks. The local body works on the table's files and its
// region of the lock file (table_transaction.cpp, data_table.cpp); the
// remote body leaves both to the server, which holds the files, their locks
// and the transaction (data_table_remote.cpp). The table gets its body from
// its directory's when it is made; what both share (open counts, the record
// locks held through this object, the transaction's state) stays in the
// table.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace kt7 {

class TDataDirectory;
struct TTableDefinition;

class TTableAccess {
 public:
  virtual ~TTableAccess() = default;

  // Whether this object writes the table's files (a remote table's are the
  // server's): flushing and commit journals ask it.
  virtual bool WritesFiles() const = 0;

  // ---- The files, each step as its public namesake on TDataTable says,
  // after the table's own bookkeeping.
  virtual void Open(bool verify_headers) = 0;
  virtual void CloseNow(bool drop_temporary) = 0;
  virtual void CreateFiles(const TTableDefinition& definition, bool create_new) = 0;
  virtual void DeleteFiles() = 0;
  virtual void RenameFiles(TDataDirectory* target, std::string_view new_name, bool to_backup) = 0;
  virtual void ReplaceFilesWith(std::string_view temp, bool keep_backup) = 0;
  virtual void ReplaceUpgradedFiles(std::string_view temp) = 0;
  virtual void FinishInterruptedReplace() = 0;
  virtual void MarkScratchTable(std::string_view temp, std::string_view work_folder) = 0;
  virtual bool SalvageIndexFile() = 0;

  // ---- Locks held in the files. LockRecord and LockTable answer whether
  // the table changed on disk meanwhile; a refusal raises. The semaphore
  // calls answer whether the lock was had or given back.
  virtual bool LockRecord(int32_t record) = 0;
  virtual void UnlockRecord(int32_t record) = 0;
  virtual bool LockTable() = 0;
  virtual void UnlockTable() = 0;
  virtual bool LockSemaphore(int32_t semaphore) = 0;
  virtual bool UnlockSemaphore(int32_t semaphore) = 0;

  // ---- Writes and the transaction's steps on the files.
  virtual void FlushOSBuffers() = 0;
  virtual void BeginTransaction() = 0;
  // The transaction's writes go: called as it rolls back.
  virtual void DropTransactionWrites() = 0;
  // The transaction's writes go to the files; a failure leaves the
  // transaction going on (the table's flag set again).
  virtual void CommitWrites(bool flush_to_disk, bool end) = 0;
};

class TDataTable;

std::unique_ptr<TTableAccess> MakeLocalTableAccess(TDataTable& table);
std::unique_ptr<TTableAccess> MakeRemoteTableAccess(TDataTable& table);

}  // namespace kt7
