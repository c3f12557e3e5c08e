// Data requests on a logged-in session's engine session and its database
// directories: opening and closing databases, table names, table passwords,
// transactions, backup and restore, and what the client may ask of the
// server itself.
//
// Each handler reads its items, checks handles and the right it needs,
// calls one engine operation and writes its reply; a failure becomes the
// error reply of the connection thread.
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/data_server.h"
#include "engine/server/procedure_params.h"
#include "engine/server/server_thread.h"
#include "engine/storage/backup.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Serves the database requests of a logged-in session. DispatchDatabaseRequest reads items from
// reader_, turns handles into directories, calls the engine session, the directory or the server
// configuration, and fills writer_ between BeginReply and PackReply; a code it does not know gives
// false. Opening a directory and the backup group have functions of their own, which pack their
// own replies. A transaction start may ride unanswered ahead of the next request: its failure is
// then parked in the session, AnswerRefusedStart reports it to later requests, and EndRefusedStart
// drops it at commit, rollback or close.
void WriteNameList(TFrameWriter& out, const std::vector<std::string>& names) {
  out.WriteInt32(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) out.WriteText(name);
}

void WriteDouble(TFrameWriter& out, double value) {
  out.WriteParam(&value, sizeof value);
}

// Raised whenever CanExecuteProcedure says no, so the client gets this one code whatever the
// reason was.
constexpr uint16_t kNoSuchProcedure = 11300;

}  // namespace

// Parameter block on the wire: int16 count n; n 768-byte descriptors; per
// parameter a value item (its value size, see procedure_params.h), a BLOB
// value followed by an item with its data.
std::vector<uint8_t> TServerThread::ReadProcedureParams() {
  const int16_t count = ReadInt16();
  // Each parameter is at least its descriptor and its value item.
  if (count < 0 || count > kMaxProcedureParams ||
      static_cast<size_t>(count) > reader_.Remaining() / (kFieldDescriptorSize + 8))
    RaiseInvalidRequest();
  // The count was held against the bytes left before anything is allocated. With 768-byte
  // descriptors and 2000 bytes left, 2000 / 776 gives 2, so a count of 3 is refused.
  std::vector<TFieldDescriptor> descriptors(static_cast<size_t>(count));
  for (TFieldDescriptor& d : descriptors) ReadExactItem(&d, sizeof d);
  // These views do not own their bytes; the owned result is the block that BuildProcedureParams
  // fills.
  std::vector<std::string_view> values;
  std::vector<std::string_view> blobs;
  // All descriptors come before the first value, so each value is read by a type already known.
  // `blobs` gets an entry for BLOB parameters only, so its indexes do not match those of `values`.
  for (const TFieldDescriptor& d : descriptors) {
    values.push_back(ReadItem());
    if (d.DataType == kFieldBlob) blobs.push_back(ReadItem());
  }
  std::vector<uint8_t> params;
  if (!BuildProcedureParams(descriptors, values, blobs, params)) RaiseInvalidRequest();
  return params;
}

// The reverse of ReadProcedureParams: the same order of count, descriptors and values goes out,
// taken from a parsed view of the block.
void TServerThread::WriteProcedureParams(const std::vector<uint8_t>& params) {
  TProcedureParamsView view;
  if (!ParseProcedureParams(params, view)) RaiseInvalidRequest();
  writer_.WriteInt16(static_cast<int16_t>(view.descriptors.size()));
  for (const TFieldDescriptor& d : view.descriptors) writer_.WriteParam(&d, sizeof d);
  // Counts BLOB parameters only, as view.blobs has no entry for the others. For the types integer,
  // BLOB, integer, BLOB, the parameter at i = 3 takes blobs[1].
  size_t blob = 0;
  for (size_t i = 0; i < view.descriptors.size(); ++i) {
    if (view.descriptors[i].DataType != kFieldBlob) {
      writer_.WriteParam(view.values[i].data(), view.values[i].size());
      continue;
    }
    // The place of the data's address goes empty: it means nothing elsewhere.
    std::array<uint8_t, 9> value{};
    // Bytes 5 to 8 keep the zeros of the initialiser, so the client still gets a value item of the
    // full 9 bytes.
    std::memcpy(value.data(), view.values[i].data(), 5);
    writer_.WriteParam(value.data(), value.size());
    writer_.WriteParam(view.blobs[blob].data(), view.blobs[blob].size());
    ++blob;
  }
}

TServerHandles& TServerThread::Handles() {
  return Session()->Handles;
}

TDataSession& TServerThread::EngineSession() {
  return *Session()->EngineSession();
}

// True means that the request has been answered with the parked error and must not be carried out
// as well. The refusal stays parked, because only EndRefusedStart or a new start clears it.
bool TServerThread::AnswerRefusedStart(uint16_t code) {
  TServerSession& session = *Session();
  if (!session.RefusedStart) return false;
  // These end the refusal themselves (or start afresh).
  if (code == REQUEST_STARTTRANS || code == REQUEST_COMMITTRANS || code == REQUEST_ROLLBACKTRANS ||
      code == REQUEST_CLOSEDATADIR)
    return false;
  // The first request after the refusal hears of it whatever it asks. After that, reading goes on
  // as usual, while each request that changes stored data is refused again, since it would
  // otherwise run outside the transaction the client believes it has.
  if (session.RefusedStartHeard && !RequestChangesStoredData(code)) return false;
  session.RefusedStartHeard = true;
  ReplyError(session.RefusedStart);
  return true;
}

// A refusal belongs to the directory handle its start named; ending a transaction on another
// handle leaves it parked.
void TServerThread::EndRefusedStart(uint16_t code, int32_t handle) {
  TServerSession& session = *Session();
  if (!session.RefusedStart || session.RefusedStartHandle != handle) return;
  // Cleared before the rethrow, so a commit reports the refusal once and the session can start
  // afresh. Rollback and close drop it silently.
  const std::exception_ptr refused = std::exchange(session.RefusedStart, nullptr);
  // No transaction began: a commit must not report one done.
  if (code == REQUEST_COMMITTRANS) std::rethrow_exception(refused);
}

TDataDirectory* TServerThread::ReadDirectory() {
  return Handles().Directory(ReadInt32());
}

// `right` must be a mask with a single bit set, as the handler takes the bit's number: a mask of 8
// is passed as 3. Without a handler nothing is checked. No result is read here, so a handler can
// refuse only by throwing.
void TServerThread::CheckRight(TDataDirectory* directory, int32_t right) {
  TDataSession& session = EngineSession();
  if (session.OnCheckDatabaseRight)
    session.OnCheckDatabaseRight(session, directory,
                                 std::countr_zero(static_cast<uint32_t>(right)));
}

bool TServerThread::MayWrite(TDataDirectory* directory) {
  TDataSession& session = EngineSession();
  if (!session.OnDatabaseRights) return true;
  // Starts at 0, so a handler that leaves it untouched grants nothing. Any one of the three rights
  // is enough to count as a writer.
  uint32_t rights = 0;
  session.OnDatabaseRights(session, directory->GetDatabaseName(), rights);
  return (rights & (kRightInsert | kRightUpdate | kRightDelete)) != 0;
}

void TServerThread::CheckWriteRight(TDataDirectory* directory) {
  // MayWrite only answers yes or no. When it says no, the update right is among those missing, so
  // asking for it lets the handler raise its usual error.
  if (!MayWrite(directory)) CheckRight(directory, kRightUpdate);
}

std::vector<std::string> TServerThread::ReadNameList() {
  const int32_t count = ReadInt32();
  // Each name is at least its 4-byte length.
  if (count < 0 || static_cast<size_t>(count) > reader_.Remaining() / 4)
    RaiseError(MOVARI_REMOTEINVREQUEST);
  std::vector<std::string> names;
  // The count is bounded by now, so the reservation stays in proportion to the request: with 10
  // bytes left, 10 / 4 gives 2 and a count of 3 has been refused.
  names.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) names.push_back(ReadText());
  return names;
}

std::string TServerThread::BackupPath(TDataDirectory* directory, std::string_view name) {
  return server_.ClientFilePath(directory->Path(), name);
}

void TServerThread::CheckTableFiles(TDataDirectory* directory, std::string_view name) {
  CheckClientTableFiles(server_.Engine(), directory->Path(), name);
}

// Cases that break reach the PackReply at the end; those that return true have called a function
// that packs its own reply, and must not come past it a second time.
bool TServerThread::DispatchDatabaseRequest(uint16_t code) {
  switch (code) {
    case REQUEST_GETTABLENAMES: {
      TDataDirectory* directory = ReadDirectory();
      std::vector<std::string> names;
      // Gathered before the reply is begun, so a failure raises while no success reply is open.
      directory->GetTableNames(names, false);
      BeginReply(0);
      WriteNameList(writer_, names);
      break;
    }
    case REQUEST_OPENDATADIR:
      OpenDataDir();
      return true;
    case REQUEST_DELALLMEMTABLES: {
      // Only this session's in-memory tables: the name a client gives could
      // be another session's.
      ReadText();
      const TDataEngine& engine = server_.Engine();
      // Must give the same folder that OpenDataDir builds for an in-memory database, or the tables
      // of this session would not be found.
      const std::string folder = AddTrailingBackslash(MemoryFolder());
      std::vector<std::string> names;
      for (const std::string* extension :
           {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension,
            &engine.TableDataBackupExtension, &engine.TableIndexBackupExtension,
            &engine.TableBlobBackupExtension, &engine.TableDataUpgradeExtension,
            &engine.TableIndexUpgradeExtension, &engine.TableBlobUpgradeExtension,
            &engine.TableDataTempExtension, &engine.TableIndexTempExtension,
            &engine.TableBlobTempExtension}) {
        // The pattern selects one extension inside the session's folder; the names are joined to
        // that folder again for the deletion.
        FileRegistry().ListFiles(true, folder + "*" + *extension, names, true);
        for (const std::string& name : names)
          FileRegistry().DeleteFile(folder + name, true);  // a file in use stays
      }
      BeginReply(0);
      break;
    }
    case REQUEST_CLOSEDATADIR: {
      const int32_t handle = ReadInt32();
      EndRefusedStart(code, handle);
      // The pointer is fetched while the handle still exists; an unknown handle raises here. The
      // handles must go before CloseDirectory, because RemoveDirectory asks the cursors and
      // statements which directory they are on and so needs them alive.
      TDataDirectory* directory = Handles().Directory(handle);
      // Its cursors go with it.
      Handles().RemoveDirectory(handle);
      EngineSession().CloseDirectory(directory, true);
      BeginReply(0);
      break;
    }
    case REQUEST_ADDPASSWORD:
      EngineSession().AddPassword(ReadText());
      BeginReply(0);
      break;
    case REQUEST_DELPASSWORD:
      EngineSession().RemovePassword(ReadText());
      BeginReply(0);
      break;
    case REQUEST_DELALLPASSWORDS:
      EngineSession().RemoveAllPasswords();
      BeginReply(0);
      break;
    case REQUEST_STARTTRANS: {
      const int32_t handle = ReadInt32();
      std::vector<std::string> names;
      // Clients older than this version send no list, and reading one would take the items that
      // follow for it.
      if (client_version_ >= kVersionStartTransTables) names = ReadNameList();
      // The flag byte is optional: at the end of the request the test stops before ReadByte, and
      // the start is answered in the ordinary way.
      const bool rides = !reader_.AtEnd() && (ReadByte() & kStartRides) != 0;
      TServerSession& session = *Session();
      // A new start replaces any parked refusal, even one for another directory handle.
      session.RefusedStart = nullptr;
      // The handle, the right, the names and the start itself all fail inside this block, so a
      // riding start parks each of these errors. A request that cannot be read fails above it and
      // raises at once.
      try {
        TDataDirectory* directory = Handles().Directory(handle);
        // A transaction holds writers back: a user who may only read starts none.
        CheckWriteRight(directory);
        for (const std::string& name : names) CheckClientTableName(name);
        // An empty list is passed as null, just as for a client that sends no list.
        directory->StartTransaction(true, names.empty() ? nullptr : &names);
      } catch (...) {
        if (!rides) throw;
        session.RefusedStart = std::current_exception();
        session.RefusedStartHandle = handle;
        // Makes the very next request hear of the refusal, whether it writes or not.
        session.RefusedStartHeard = false;
      }
      // A start that rides is answered by the request after it.
      if (rides)
        no_reply_ = true;
      else
        BeginReply(0);
      break;
    }
    case REQUEST_COMMITTRANS: {
      const int32_t handle = ReadInt32();
      // Comes before the directory is used: a parked refusal for this handle is rethrown here, so
      // CommitTransaction is not reached.
      EndRefusedStart(code, handle);
      TDataDirectory* directory = Handles().Directory(handle);
      ReadBool();  // the client's own "end" flag: a remote commit always ends
      const bool flush = ReadBool();
      // The writes that came just ahead of it were answered, but the client
      // has not read those answers yet: one refused refuses the commit.
      if (!reader_.AtEnd()) {
        const int32_t ahead = ReadInt32();
        // With ahead = 3 and answered_in_a_row_ = 1 the commit is refused, with the last error if
        // one is kept and as an invalid request otherwise. With 3 or more in a row it goes on, and
        // an `ahead` of 0 or less asks for no check.
        if (ahead > 0 && answered_in_a_row_ < ahead) {
          if (last_error_) std::rethrow_exception(last_error_);
          RaiseError(MOVARI_REMOTEINVREQUEST);
        }
      }
      directory->CommitTransaction(flush, true, true);
      BeginReply(0);
      break;
    }
    case REQUEST_ROLLBACKTRANS: {
      const int32_t handle = ReadInt32();
      // Does not throw for a rollback; it only drops a parked refusal, and the directory's own
      // rollback is still called.
      EndRefusedStart(code, handle);
      Handles().Directory(handle)->RollbackTransaction(true);
      BeginReply(0);
      break;
    }
    case REQUEST_BACKUP:
    case REQUEST_BACKUPINFO:
    case REQUEST_RESTORE:
      BackupRequest(code);
      return true;
    case REQUEST_TABLEEXISTS: {
      TDataDirectory* directory = ReadDirectory();
      const std::string name = ReadText();
      // Must come before TableExists, so that a name with path parts never reaches the engine.
      CheckClientTableName(name);
      const bool exists = directory->TableExists(name, false, false);
      BeginReply(0);
      writer_.WriteBool(exists);
      break;
    }
    case 840: {
      const std::string user = ReadText();
      std::string password = ReadText();
      const bool own = SameNameIgnoreCase(user, Session()->UserName);
      // Users change only their own password: for another name the test stops before
      // ModifyUserPassword. A foreign name and a failed change give the same error.
      const bool changed = own && server_.Configuration().ModifyUserPassword(user, password);
      // Stands ahead of the raise below, so a refused change clears the text as well.
      std::fill(password.begin(), password.end(), '\0');
      if (!changed) RaiseError(MOVARI_REMOTENOUSER, ErrorContext{.user_name = user});
      BeginReply(0);
      break;
    }
    case REQUEST_GETDBNAMES:
      BeginReply(0);
      WriteNameList(writer_, server_.Configuration().GetDatabaseNames(Session()->UserName, true));
      break;
    case REQUEST_GETPROCNAMES:
      BeginReply(0);
      WriteNameList(writer_, server_.Configuration().GetProcedureNames(Session()->UserName, true));
      break;
    case REQUEST_GETDBUSER: {
      const std::string database = ReadText();
      const std::string user = ReadText();
      // One context for both raises, so asking about someone else looks the same as a user the
      // database does not know.
      const ErrorContext missing_user{.user_name = user, .database_name = database};
      if (!SameNameIgnoreCase(user, Session()->UserName))
        RaiseError(MOVARI_REMOTENODBUSER, missing_user);
      // Only there to receive GetDatabase's output; the call serves to tell a missing database
      // from a missing user.
      std::string description, directory;
      if (!server_.Configuration().GetDatabase(database, description, directory))
        RaiseError(MOVARI_REMOTENODB, ErrorContext{.database_name = database});
      int32_t rights = 0;
      if (!server_.Configuration().GetDatabaseUser(database, user, rights))
        RaiseError(MOVARI_REMOTENODBUSER, missing_user);
      BeginReply(0);
      writer_.WriteInt32(rights);
      break;
    }
    case REQUEST_GETSERVERNAME:
      BeginReply(0);
      writer_.WriteText(server_.Settings().ServerName);
      break;
    case REQUEST_GETSERVERDESC:
      BeginReply(0);
      writer_.WriteText(server_.Settings().ServerDescription);
      break;
    case REQUEST_GETDATETIME:
      BeginReply(0);
      WriteDouble(writer_, Now());
      break;
    case REQUEST_GETUTCDATETIME:
      BeginReply(0);
      WriteDouble(writer_, TDataServer::GetUTCDateTime());
      break;
    case REQUEST_PROCEDURE: {
      const std::string name = ReadText();
      if (!server_.Configuration().CanExecuteProcedure(GetUserName(), name))
        RaiseError(kNoSuchProcedure, ErrorContext{.procedure_name = name});
      // Read only after the right to execute is settled, so a caller without it gets that error
      // even when the parameters are malformed.
      const std::vector<uint8_t> params = ReadProcedureParams();
      std::vector<uint8_t> results;
      EngineSession().CallServerProcedure(name, params, results);
      BeginReply(0);
      WriteProcedureParams(results);
      break;
    }
    default:
      return false;
  }
  PackReply();
  return true;
}

std::string TServerThread::MemoryFolder() const {
  // Without a session there is no ID to add. With one, computer "PC" and ID 7 give "PC_7".
  if (session_ == nullptr) return client_computer_;
  return client_computer_ + "_" + std::to_string(session_->ID);
}

void TServerThread::OpenDataDir() {
  const std::string name = ReadText();
  // Older clients do not send the flag; for them it counts as false and no byte is read.
  const bool option = client_version_ >= kVersionKeepTablesOpen ? ReadBool() : false;
  TDataSession& session = EngineSession();
  const bool in_memory = IsMemoryDatabaseName(name);
  // Each session's in-memory database is its own: a client's computer text
  // alone could be repeated or forged.
  const std::string folder =
      in_memory ? client_computer_ + "_" + std::to_string(Session()->ID) : DatabaseDirectory(name);
  TDataDirectory* directory = session.OpenDirectory(name, folder, true, false, option);
  // The client cannot close a directory whose handle it never received, so a failure before the
  // reply is packed closes it here.
  try {
    const int32_t handle = Handles().AddDirectory(directory);
    BeginReply(0);
    writer_.WriteInt32(handle);
    writer_.WriteBool(directory->ReadOnly());
    PackReply();
  } catch (...) {
    session.CloseDirectory(directory, true);
    throw;
  }
}

void TServerThread::BackupRequest(uint16_t code) {
  TDataDirectory* directory = ReadDirectory();
  // Reading a backup's information needs the restore right, like restoring itself.
  CheckRight(directory, code == REQUEST_BACKUP ? kRightBackup : kRightRestore);
  const std::string file = BackupPath(directory, ReadText());
  // Only a backup writes to the file; the other two requests read it. The check comes before the
  // engine call, so a refused file is left as it was.
  if (code == REQUEST_BACKUP) CheckOverwrite(server_.Engine(), file, TClientFileKind::kBackup);
  if (code == REQUEST_BACKUPINFO) {
    std::string description;
    std::vector<std::string> names;
    TDateTime time = 0;
    const bool result = BackupInfo(*directory, file, description, names, time);
    BeginReply(0);
    writer_.WriteBool(result);
    writer_.WriteText(description);
    WriteDouble(writer_, time);
    WriteNameList(writer_, names);
    PackReply();
    return;
  }
  // Only a backup sends a description and a level. A restore goes straight on to the names, so
  // reading either here would shift every later item.
  const std::string description = code == REQUEST_BACKUP ? ReadText() : std::string();
  const uint8_t level = code == REQUEST_BACKUP ? ReadByte() : 0;
  const std::vector<std::string> names = ReadNameList();
  // All the names are checked before the engine starts, so one refused table stops the request
  // with nothing yet copied or restored.
  for (const std::string& name : names) CheckTableFiles(directory, name);
  const bool progress = ReadBool();
  const bool log = ReadBool();
  // The engine reports each table file and log line; the client hears of
  // them without being waited for.
  directory->OnProgress = nullptr;
  directory->OnLog = nullptr;
  if (progress)
    directory->OnProgress = [this](std::string_view step, int percent) {
      ServerCallback(kCallbackStepProgress, [&](TFrameWriter& w) {
        w.WriteText(step);
        w.WriteInt16(static_cast<int16_t>(percent));
      });
    };
  if (log)
    directory->OnLog = [this](std::string_view text) {
      ServerCallback(kCallbackLog, [&](TFrameWriter& w) { w.WriteText(text); });
    };
  bool result = false;
  try {
    result = code == REQUEST_BACKUP
                 ? Backup(*directory, file, description, log, progress, names, level)
                 : Restore(*directory, file, names, log, progress);
  } catch (...) {
    // The callbacks capture this thread, while the directory lives on after the request. They are
    // therefore taken off on both ways out, so that a later operation does not call into them.
    directory->OnProgress = nullptr;
    directory->OnLog = nullptr;
    throw;
  }
  directory->OnProgress = nullptr;
  directory->OnLog = nullptr;
  BeginReply(0);
  writer_.WriteBool(result);
  PackReply();
}

}  // namespace kt7
