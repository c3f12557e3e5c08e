// The remote body of a directory: each table-level request and each
// transaction step is one request to the server, which keeps the database's
// locks (a start goes with the request after it where the server can take
// it so); the client's tables follow the transaction only for their own
// state.
//
// Relies on: the session's exchange and the directory's server handle.
// Must never: take a lock-file lock, or touch a file, on the client.
#include "engine/core/data_session.h"
#include "engine/storage/backup.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_directory.h"

namespace kt7 {

class TRemoteDirectoryAccess final : public TDirectoryAccess {
 public:
  explicit TRemoteDirectoryAccess(TDataDirectory& directory) : directory_(directory) {}

  void Open() override {}
  void Close() override {}

  std::string DatabaseName() const override { return directory_.name_; }

  void GetTableNames(std::vector<std::string>& list, bool /*variant*/) override {
    TRemoteCall call(*directory_.session_, REQUEST_GETTABLENAMES);
    call.Out().WriteInt32(directory_.RemoteHandle);
    ReadRemoteNameList(call.Send(), list);
  }

  bool TableExists(std::string_view name, std::string_view /*table_name*/,
                   bool /*temporary*/) override {
    TRemoteCall call(*directory_.session_, REQUEST_TABLEEXISTS);
    call.Out().WriteInt32(directory_.RemoteHandle);
    call.Out().WriteText(name);
    return call.Send().ReadBool();
  }

  void SetServerReadOnly(bool value) override { directory_.read_only_ = value; }

  void AnnounceStart(const std::vector<std::string>* table_names) override {
    TDataSession& session = *directory_.session_;
    // A failure of an earlier transaction's writes is not this one's.
    session.DropRidingWrites(directory_.RemoteHandle);
    const auto write_items = [&](TFrameWriter& out) {
      out.WriteInt32(directory_.RemoteHandle);
      if (session.ServerVersion() >= kVersionStartTransTables) {
        const size_t count = table_names == nullptr ? 0 : table_names->size();
        out.WriteInt32(static_cast<int32_t>(count));
        for (size_t i = 0; i < count; ++i) out.WriteText((*table_names)[i]);
      }
    };
    // The start goes with the next request, which the caller makes at once:
    // its error comes with that request's reply, and the server refuses
    // every write until this transaction's commit or rollback.
    if ((session.ServerFeatures() & kFeatureStartRides) != 0) {
      SectionLockGuard guard(session.SessionLock());
      if (session.RideStart(write_items)) return;
    }
    TRemoteCall call(session, REQUEST_STARTTRANS);
    write_items(call.Out());
    call.Send();
  }

  void AnnounceCommit(bool flush, bool end) override {
    TDataSession& session = *directory_.session_;
    // The transaction's writes that wait go in the commit's own write where
    // the server refuses a commit behind a write it refused.
    if ((session.ServerFeatures() & kFeatureCommitAfterWrites) != 0 &&
        CommitBehindWrites(flush, end))
      return;
    // Otherwise they go first and alone: the server would commit whatever of
    // them it could do, and the commit must not report done one that failed.
    session.SendRidingWrites();
    session.CheckRiddenWrites(directory_.RemoteHandle);
    TRemoteCall call(session, REQUEST_COMMITTRANS);
    call.Out().WriteInt32(directory_.RemoteHandle);
    call.Out().WriteBool(end);
    call.Out().WriteBool(flush);
    call.Send();
  }

  bool CommitBehindWrites(bool flush, bool end) {
    TDataSession& session = *directory_.session_;
    // Made first: an owed request it pays may take the writes with it.
    TRemoteCall call(session, REQUEST_COMMITTRANS);
    // Another directory's write refused would refuse this commit too.
    const int32_t ahead = session.RidingWritesOnlyOf(directory_.RemoteHandle);
    if (ahead < 0) return false;
    session.CheckRiddenWrites(directory_.RemoteHandle);
    call.Out().WriteInt32(directory_.RemoteHandle);
    call.Out().WriteBool(end);
    call.Out().WriteBool(flush);
    // Without writes ahead the request stays as it always was.
    if (ahead > 0) call.Out().WriteInt32(ahead);
    call.Send();
    return true;
  }

  void AnnounceRollback() override {
    // The writes that wait go first, so that the rollback moves the server's
    // cursors as it moves the client's; what they failed of is undone anyway.
    directory_.session_->SendRidingWrites(false);
    directory_.session_->DropRidingWrites(directory_.RemoteHandle);
    TRemoteCall call(*directory_.session_, REQUEST_ROLLBACKTRANS);
    call.Out().WriteInt32(directory_.RemoteHandle);
    call.Send(directory_.ProgressCallbacks());
  }

  void LockTransaction() override {}
  void UnlockTransaction() override {}
  void LockCommit() override {}
  void UnlockCommit() override {}
  void TakeTransBytesAhead(const std::vector<TDataTable*>& /*tables*/) override {}
  void GiveBackTransBytesAhead() override {}
  // The server commits its tables' journals; the client's tables commit
  // only their own state, one by one.
  void FindCommitGroup(const std::vector<TDataTable*>& /*tables*/,
                       std::vector<TDataTable*>& /*group*/) override {}

  std::unique_ptr<TTableAccess> MakeTableAccess(TDataTable& table) override {
    return MakeRemoteTableAccess(table);
  }
  std::unique_ptr<TCursorAccess> MakeCursorAccess(TDataCursor& cursor) override {
    return std::make_unique<TRemoteCursorAccess>(cursor);
  }

  bool Backup(std::string_view backup_file_name, std::string_view description, bool want_log,
              bool want_progress, const std::vector<std::string>& table_names,
              uint8_t compression_level) override {
    return RemoteBackup(directory_, backup_file_name, description, want_log, want_progress,
                        table_names, compression_level);
  }
  bool BackupInfo(std::string_view backup_file_name, std::string& description,
                  std::vector<std::string>& table_names, TDateTime& backup_time) override {
    return RemoteBackupInfo(directory_, backup_file_name, description, table_names, backup_time);
  }
  bool Restore(std::string_view backup_file_name, const std::vector<std::string>& table_names,
               bool want_log, bool want_progress) override {
    return RemoteRestore(directory_, backup_file_name, table_names, want_log, want_progress);
  }
  // The server labels the files itself.
  void FileProgress(std::string_view file_name, int percent) override {
    directory_.OnProgress(file_name, percent);
  }
  // No work files on the client.
  std::string WorkFolder() const override { return {}; }

 private:
  TDataDirectory& directory_;
};

std::unique_ptr<TDirectoryAccess> MakeRemoteDirectoryAccess(TDataDirectory& directory) {
  return std::make_unique<TRemoteDirectoryAccess>(directory);
}

TRemoteCallbackHandler TDataDirectory::ProgressCallbacks() {
  // Backup and restore report their steps (text, percent) and log lines.
  return [this](int16_t kind, TFrameReader& reply, TFrameWriter& /*answer*/) {
    if (kind == kCallbackStepProgress) {
      const std::string step = reply.ReadText();
      const int percent = static_cast<int>(reply.ReadInteger());
      if (OnProgress) OnProgress(step, percent);
      return false;
    }
    if (kind == kCallbackLog) {
      const std::string text = reply.ReadText();
      if (OnLog) OnLog(text);
      return false;
    }
    if (kind == kCallbackProgress) return false;
    EndUnknownCallback(kind);
  };
}

}  // namespace kt7
