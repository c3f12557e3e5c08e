// Backup, backup information and restore of a remote directory: each is one
// request to the server, which runs the operation on its own folder and
// sends its log lines and file progress back as callbacks on the way.
//
// Relies on: the session's exchange and the directory's callback handler.
// Must never: raise for a failure of the operation itself (the server answers
// false); only a failure of the exchange passes on.
#include "engine/core/data_session.h"
#include "engine/storage/backup.h"
#include "engine/storage/data_directory.h"

namespace kt7 {
namespace {

void WriteNames(TFrameWriter& out, const std::vector<std::string>& names) {
  out.WriteInt32(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) out.WriteText(name);
}

}  // namespace

bool RemoteBackup(TDataDirectory& directory, std::string_view backup_file_name,
                  std::string_view description, bool want_log, bool want_progress,
                  const std::vector<std::string>& table_names, uint8_t compression_level) {
  TRemoteCall call(*directory.Session(), REQUEST_BACKUP);
  TFrameWriter& out = call.Out();
  out.WriteInt32(directory.RemoteHandle);
  out.WriteText(backup_file_name);
  out.WriteText(description);
  out.WriteByte(compression_level);
  WriteNames(out, table_names);
  out.WriteBool(want_progress);
  out.WriteBool(want_log);
  return call.Send(directory.ProgressCallbacks()).ReadBool();
}

bool RemoteBackupInfo(TDataDirectory& directory, std::string_view backup_file_name,
                      std::string& description, std::vector<std::string>& table_names,
                      TDateTime& backup_time) {
  TRemoteCall call(*directory.Session(), REQUEST_BACKUPINFO);
  call.Out().WriteInt32(directory.RemoteHandle);
  call.Out().WriteText(backup_file_name);
  TFrameReader& in = call.Send(directory.ProgressCallbacks());
  if (!in.ReadBool()) return false;
  description = in.ReadText();
  double time = 0;
  if (in.ReadParam(&time, sizeof time) != sizeof time) RaiseError(MOVARI_UNCOMPRESS);
  std::vector<std::string> names;
  ReadRemoteNameList(in, names);
  backup_time = time;
  table_names = std::move(names);
  return true;
}

bool RemoteRestore(TDataDirectory& directory, std::string_view backup_file_name,
                   const std::vector<std::string>& table_names, bool want_log, bool want_progress) {
  TRemoteCall call(*directory.Session(), REQUEST_RESTORE);
  TFrameWriter& out = call.Out();
  out.WriteInt32(directory.RemoteHandle);
  out.WriteText(backup_file_name);
  WriteNames(out, table_names);
  out.WriteBool(want_progress);
  out.WriteBool(want_log);
  return call.Send(directory.ProgressCallbacks()).ReadBool();
}

}  // namespace kt7
