// The remote body of a shared open table: the server holds the table's
// files, their locks and the transaction, and the cursors' requests carry
// each step there; on the client the table keeps only its own bookkeeping
// (open counts, the records locked through it), so each step here does
// nothing more, and a lock asked for is had.
#include "engine/storage/data_table.h"

namespace kt7 {

class TRemoteTableAccess final : public TTableAccess {
 public:
  explicit TRemoteTableAccess(TDataTable& table) : table_(table) {}

  bool WritesFiles() const override { return false; }

  void Open(bool /*verify_headers*/) override { table_.open_ = true; }

  void CloseNow(bool /*drop_temporary*/) override {
    try {
      table_.UnlockAllRecords(false);
    } catch (...) {
    }
    table_.open_ = false;
  }

  void CreateFiles(const TTableDefinition& /*definition*/, bool /*create_new*/) override {}
  void DeleteFiles() override {}
  void RenameFiles(TDataDirectory* /*target*/, std::string_view /*new_name*/,
                   bool /*to_backup*/) override {}
  void ReplaceFilesWith(std::string_view /*temp*/, bool /*keep_backup*/) override {}
  void ReplaceUpgradedFiles(std::string_view /*temp*/) override {}
  void FinishInterruptedReplace() override {}
  void MarkScratchTable(std::string_view /*temp*/, std::string_view /*work_folder*/) override {}
  bool SalvageIndexFile() override { return false; }

  bool LockRecord(int32_t /*record*/) override { return false; }
  void UnlockRecord(int32_t /*record*/) override {}
  bool LockTable() override { return false; }
  void UnlockTable() override {}
  bool LockSemaphore(int32_t /*semaphore*/) override { return true; }
  bool UnlockSemaphore(int32_t /*semaphore*/) override { return true; }

  void FlushOSBuffers() override {}
  void BeginTransaction() override {}
  void DropTransactionWrites() override {}
  void CommitWrites(bool /*flush_to_disk*/, bool /*end*/) override {}

 private:
  TDataTable& table_;
};

std::unique_ptr<TTableAccess> MakeRemoteTableAccess(TDataTable& table) {
  return std::make_unique<TRemoteTableAccess>(table);
}

}  // namespace kt7
