// Table maintenance requests: create, alter, repair, upgrade, empty,
// delete, rename, optimize and copy tables, import and export text, load
// and save streams and maintain indexes, each on a cursor of the client's
// session. The right each needs is checked right after the cursor handle,
// before any other item is read. Long operations report to the client
// through callbacks when it asks for them.
#include <exception>
#include <memory>
#include <vector>

#include "engine/server/data_server.h"
#include "engine/server/server_handles.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/table_operations.h"
#include "engine/storage/table_stream.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"

namespace kt7 {
namespace {

// Bounds every field count read here, for table definitions and for text import and export. The
// count is checked before the list is resized, so an absurd one is refused without reserving
// memory for it.
constexpr int kMaxFieldDescriptors = 1023;
constexpr int kMaxIndexDescriptors = 31;
// From this client version an add-index request ends with a flag asking for data-lost callbacks.
// For an older client the flag is not read and counts as false.
constexpr int64_t kVersionIndexDataLost = 42500;
// From this client version a record error callback says whether it is a
// retry.
constexpr int64_t kVersionCachedUpdateRetry = 41900;

// The right each maintenance request needs; 0 for none beyond reading.
int32_t RightOf(uint16_t code) {
  switch (code) {
    case REQUEST_CREATETABLE:
    // A copy needs the create right on the source's directory too. That covers the case of a blank
    // destination database, where the copy lands in that same directory and no second check is
    // made.
    case REQUEST_COPYTABLE:
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX:
      return kRightCreate;
    case REQUEST_ALTERTABLE:
      return kRightAlter;
    case REQUEST_REPAIRTABLE:
    case REQUEST_UPGRADETABLE:
    case REQUEST_OPTIMIZETABLE:
      return kRightMaintain;
    case REQUEST_EMPTYTABLE:
      return kRightDelete;
    case REQUEST_DELETETABLE:
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES:
      return kRightDrop;
    case REQUEST_RENAMETABLE:
      return kRightRename;
    case REQUEST_IMPORTTABLE:
    case REQUEST_LOADFROMSTREAM:
    // An export writes a file into the database's folder: only a user who
    // may change the database may do that.
    case REQUEST_EXPORTTABLE:
      return kRightInsert;
    // REQUEST_SAVETOSTREAM ends up here, as does a code the dispatcher has no case for. The
    // dispatcher skips CheckRight on 0.
    default:
      return 0;
  }
}

// Requests that name a table run on it closed, exclusively and writable.
void NameClosedTable(TDataCursor* cursor, const std::string& name) {
  // Callers come here only after reading their last item, so a malformed request raises while the
  // cursor still has its old name and modes. Nothing puts the old settings back after the
  // operation.
  cursor->SetTableName(name);
  cursor->Exclusive = true;
  cursor->ReadOnly = false;
}

}  // namespace

// Reads the tail of a create or alter request in wire order: fields, indexes, then the text index
// definition. Each descriptor is filled as a whole struct, so the size and layout of these structs
// are part of the protocol and cannot change without breaking clients.
void TServerThread::ReadDescriptors(TDefinitionItems& items) {
  const int16_t field_count = ReadInt16();
  // The sign is tested before the cast: a count of -1 would otherwise turn into the largest size_t
  // in the resize.
  if (field_count < 0 || field_count > kMaxFieldDescriptors) RaiseInvalidRequest();
  items.fields.resize(static_cast<size_t>(field_count));
  for (TFieldDescriptor& d : items.fields) ReadExactItem(&d, sizeof d);
  // The byte holds the count less one, so a definition has at least one index descriptor. A byte
  // of 30 gives 31, which passes; 31 gives 32 and is refused. The sum is an int, so 255 becomes
  // 256 and does not wrap to 0.
  const int index_count = ReadByte() + 1;
  if (index_count > kMaxIndexDescriptors) RaiseInvalidRequest();
  items.indexes.resize(static_cast<size_t>(index_count));
  for (TIndexDescriptor& d : items.indexes) ReadExactItem(&d, sizeof d);
  ReadExactItem(&items.text, sizeof items.text);
}

// One-way: ServerCallback does not wait for an answer to this kind, and its result is dropped. If
// the send fails, the connection is closed but the running operation is not told through this
// call.
void TServerThread::SendProgress(int percent) {
  ServerCallback(kCallbackProgress,
                 [&](TFrameWriter& w) { w.WriteInt16(static_cast<int16_t>(percent)); });
}

void TServerThread::SendStepProgress(std::string_view step, int percent) {
  ServerCallback(kCallbackStepProgress, [&](TFrameWriter& w) {
    w.WriteText(step);
    w.WriteInt16(static_cast<int16_t>(percent));
  });
}

void TServerThread::SendLog(std::string_view message) {
  ServerCallback(kCallbackLog, [&](TFrameWriter& w) { w.WriteText(message); });
}

// Asks the client whether an operation may go on although data will be lost. The current values of
// both flags are sent and the client's answer replaces them. On the wire proceed comes before
// stop_asking, the reverse of the parameter order; as both are bools, a swap would compile
// unnoticed. While it waits, ServerCallback also serves other requests the client makes.
void TServerThread::AskDataLost(uint8_t cause, std::string_view context, bool& stop_asking,
                                bool& proceed) {
  const bool answered = ServerCallback(
      kCallbackDataLost,
      [&](TFrameWriter& w) {
        w.WriteByte(cause);
        w.WriteText(context);
        w.WriteBool(proceed);
        w.WriteBool(stop_asking);
      },
      [&](TFrameReader& answer) {
        proceed = answer.ReadBool();
        stop_asking = answer.ReadBool();
      });
  // With no answer, because the connection broke or the thread is ending, the loss is refused.
  // This overrides whatever value proceed came in with; stop_asking stays as it was.
  if (!answered) proceed = false;
}

// Describes a record that could not be stored to the client and returns the action byte it answers
// with, unchecked. It is the target of the callback that REQUEST_LOADFROMSTREAM installs.
uint8_t TServerThread::AskCachedUpdateError(TDataCursor* cursor, int32_t record_number,
                                            const uint8_t* record, bool retry, uint8_t kind,
                                            const std::exception_ptr& error,
                                            const uint8_t* current) {
  // Rethrowing is the way to look inside an exception_ptr. The exception is caught here only to
  // describe it; an error that is not an engine error leaves the context empty, and the client is
  // asked all the same.
  ErrorContext context;
  try {
    std::rethrow_exception(error);
  } catch (const EMOVARIEngineError& e) {
    context = ClientErrorContext(e, server_.Engine().TableDataExtension);
  } catch (...) {
  }
  // Both record images are sent with this one length, so record and current must each span a full
  // record of this cursor.
  const size_t size = static_cast<size_t>(cursor->GetRecordSize());
  uint8_t action = kCachedUpdateFail;
  const bool answered = ServerCallback(
      kCallbackCachedUpdateError,
      [&](TFrameWriter& w) {
        w.WriteParam(record, size);
        w.WriteParam(current, size);
        w.WriteInt32(record_number);
        w.WriteByte(kind);
        // The flag sits ahead of the error context, so sending it to an older client would shift
        // everything that follows.
        if (client_version_ >= kVersionCachedUpdateRetry) w.WriteBool(retry);
        WriteErrorReply(w, context, client_version_);
      },
      [&](TFrameReader& answer) { action = answer.ReadByte(); });
  return answered ? action : kCachedUpdateFail;
}

// Sets all four callbacks on every call: a false flag installs an empty one, so nothing survives
// from an earlier call and four false flags clear the cursor. The lambdas hold this thread's
// pointer and must not outlive the request.
void TServerThread::SetCursorCallbacks(TDataCursor* cursor, bool progress, bool step, bool log,
                                       bool data_lost) {
  cursor->SetProgressCallback(!progress ? TDataCursor::TProgressCallback()
                                        : [this](int percent) { SendProgress(percent); });
  cursor->SetStepProgressCallback(!step ? TDataCursor::TStepProgressCallback()
                                        : [this](std::string_view message, int percent) {
                                            SendStepProgress(message, percent);
                                          });
  cursor->SetLogCallback(!log ? TDataCursor::TLogCallback()
                              : [this](std::string_view message) { SendLog(message); });
  cursor->SetDataLostCallback(
      !data_lost ? TDataCursor::TDataLostCallback()
                 : [this](uint8_t cause, std::string_view context, bool& stop_asking,
                          bool& proceed) { AskDataLost(cause, context, stop_asking, proceed); });
}

// Returns false for a code outside its range, so that DispatchRequest goes on to the SQL requests,
// and true once a reply is packed. Each case reads its items in wire order, runs the operation and
// only then begins the reply. Failures leave as exceptions, which the request loop turns into
// error replies, so no case handles them itself.
bool TServerThread::DispatchTableRequest(uint16_t code) {
  // Relies on the table request codes being numbered without others in between: a code inside the
  // range never reaches the dispatchers after this one.
  if (code < REQUEST_CREATETABLE || code > REQUEST_DELETEALLINDEXES) return false;
  int32_t handle = 0;
  TDataCursor* cursor = ReadCursor(&handle);
  if (const int32_t right = RightOf(code); right != 0) CheckRight(cursor->Directory(), right);
  // The callbacks reach this connection only while the request runs.
  SetCursorCallbacks(cursor, false, false, false, false);
  // A destructor does the clearing so that it also happens when an operation or a read throws.
  struct ClearCallbacks {
    TServerThread& thread;
    TDataCursor* cursor;
    ~ClearCallbacks() { thread.SetCursorCallbacks(cursor, false, false, false, false); }
  } clear_callbacks{*this, cursor};
  // Set by the cases that work on the cursor's open table, whose reply ends with the cursor's
  // state. The requests that name a closed table leave it false.
  bool state = false;
  switch (code) {
    case REQUEST_CREATETABLE:
    case REQUEST_ALTERTABLE: {
      const std::string name = ReadText();
      CheckTableFiles(cursor->Directory(), name);
      // Only a create request carries this item; reading it for an alter would take a byte of the
      // next one.
      const bool temporary = code == REQUEST_CREATETABLE ? ReadBool() : false;
      TCreateTableParams create;
      TAlterTableParams alter;
      TDefinitionItems items;
      // One reader for both parameter types, which share these member names. The last item, the
      // auto-increment value, is returned instead of stored because the two requests treat it
      // differently.
      const auto options = [&](auto& params) {
        params.Locale = static_cast<LocaleID>(ReadInt32());
        params.UserMajorVersion = static_cast<uint16_t>(ReadInt16());
        params.UserMinorVersion = static_cast<uint16_t>(ReadInt16());
        params.Encrypted = ReadBool();
        params.Password = ReadText();
        params.Description = ReadText();
        params.IndexPageSize = static_cast<uint32_t>(ReadInt32());
        params.BlobBlockSize = static_cast<uint32_t>(ReadInt32());
        return ReadInt32();
      };
      const int32_t last_auto_inc = code == REQUEST_CREATETABLE ? options(create) : options(alter);
      const int32_t words = ReadInt32();
      // Limits the count to a quarter of the bytes left, so a short frame cannot announce a huge
      // list: with 40 bytes left, 10 words pass and 11 are refused. The test for a positive count
      // keeps -1 out of the cast; the loop below then runs zero times.
      if (words < -1 || (words > 0 && static_cast<size_t>(words) > reader_.Remaining() / 4))
        RaiseInvalidRequest();
      for (int32_t i = 0; i < words; ++i) items.stop_words.push_back(ReadText());
      items.space = TextToCharSet(ReadItem());
      items.include = TextToCharSet(ReadItem());
      // The same item means replacing an existing table for a create and going without a backup
      // for an alter.
      const bool option = ReadBool();
      bool progress = false;
      bool data_lost = false;
      if (code == REQUEST_ALTERTABLE) {
        progress = ReadBool();
        data_lost = ReadBool();
      }
      ReadDescriptors(items);
      NameClosedTable(cursor, name);
      if (code == REQUEST_CREATETABLE) {
        cursor->TemporaryTable = temporary;
        // The create parameter is unsigned, so the client's -1 becomes 0. An alter passes the
        // value on as it came, -1 included.
        create.LastAutoInc = last_auto_inc == -1 ? 0 : static_cast<uint32_t>(last_auto_inc);
        create.ReplaceExisting = option;
        // -1: the engine's default stop words.
        create.StopWords = words == -1 ? nullptr : &items.stop_words;
        // The parameters point into items, which must stay alive and unchanged until the operation
        // returns.
        create.SpaceChars = &items.space;
        create.IncludeChars = &items.include;
        create.Fields = items.fields;
        create.Indexes = items.indexes;
        create.TextIndex = &items.text;
        cursor->CreateTable(create);
      } else {
        alter.LastAutoInc = last_auto_inc;
        alter.NoBackup = option;
        alter.StopWords = words == -1 ? nullptr : &items.stop_words;
        alter.SpaceChars = &items.space;
        alter.IncludeChars = &items.include;
        alter.Fields = items.fields;
        alter.Indexes = items.indexes;
        alter.TextIndex = &items.text;
        SetCursorCallbacks(cursor, progress, false, false, data_lost);
        cursor->AlterTable(alter);
      }
      BeginReply(0);
      break;
    }
    case REQUEST_REPAIRTABLE: {
      const std::string name = ReadText();
      CheckTableFiles(cursor->Directory(), name);
      // Of these five flags, step and log only choose which callbacks are installed; the other
      // three go to RepairTable.
      const bool verify = ReadBool();
      const bool foreign_owners = ReadBool();
      const bool step = ReadBool();
      const bool log = ReadBool();
      const bool undelete = ReadBool();
      NameClosedTable(cursor, name);
      SetCursorCallbacks(cursor, false, step, log, false);
      const bool sound = cursor->RepairTable(verify, foreign_owners, undelete);
      BeginReply(0);
      // Results are written after BeginReply, which starts the writer afresh.
      writer_.WriteBool(sound);
      break;
    }
    case REQUEST_UPGRADETABLE: {
      const std::string name = ReadText();
      CheckTableFiles(cursor->Directory(), name);
      const bool step = ReadBool();
      const bool log = ReadBool();
      NameClosedTable(cursor, name);
      SetCursorCallbacks(cursor, false, step, log, false);
      cursor->UpgradeTable();
      BeginReply(0);
      break;
    }
    // Works on the table the cursor already has, so no name is read.
    case REQUEST_EMPTYTABLE:
      cursor->EmptyTable();
      BeginReply(0);
      state = true;
      break;
    case REQUEST_DELETETABLE:
    case REQUEST_RENAMETABLE: {
      const std::string name = ReadText();
      CheckTableFiles(cursor->Directory(), name);
      std::string new_name;
      if (code == REQUEST_RENAMETABLE) {
        new_name = ReadText();
        // The new name passes the same check as the old one, and both pass before the cursor is
        // touched.
        CheckTableFiles(cursor->Directory(), new_name);
      }
      NameClosedTable(cursor, name);
      if (code == REQUEST_DELETETABLE)
        cursor->DeleteTable();
      else
        cursor->RenameTable(new_name);
      BeginReply(0);
      break;
    }
    case REQUEST_OPTIMIZETABLE: {
      const std::string name = ReadText();
      CheckTableFiles(cursor->Directory(), name);
      const std::string index = ReadText();
      const bool delete_old = ReadBool();
      const bool progress = ReadBool();
      NameClosedTable(cursor, name);
      SetCursorCallbacks(cursor, progress, false, false, false);
      // The progress flag is used twice, to install the callback and to tell the operation to
      // report.
      const int32_t written = cursor->OptimizeTable(index, delete_old, progress);
      BeginReply(0);
      writer_.WriteInt32(written);
      break;
    }
    case REQUEST_COPYTABLE: {
      const std::string database = ReadText();
      const std::string name = ReadText();
      CheckClientTableName(name);
      const bool copy_indexes = ReadBool();
      const bool progress = ReadBool();
      // The destination is a database the user may create tables in.
      std::string folder;
      // A blank database name leaves the folder empty and means the cursor's own directory. A
      // memory database has no configured rights to look up. For others the right is checked
      // before the directory is resolved, so a user without it gets the authorisation error.
      if (!Trim(database).empty()) {
        if (!IsMemoryDatabaseName(database) &&
            (server_.Configuration().GetDatabaseRights(Session()->UserName, database) &
             kRightCreate) == 0)
          RaiseError(MOVARI_REMOTENOTAUTH,
                     ErrorContext{.user_name = Session()->UserName, .database_name = database});
        folder =
            IsMemoryDatabaseName(database) ? std::string("Memory") : DatabaseDirectory(database);
      }
      // Checks the name against the folder the copy will land in, which may not be the source's.
      CheckClientTableFiles(server_.Engine(), folder.empty() ? cursor->Directory()->Path() : folder,
                            name);
      SetCursorCallbacks(cursor, progress, false, false, false);
      cursor->CopyTable(folder, name, 0, copy_indexes);
      BeginReply(0);
      state = true;
      break;
    }
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE: {
      // Brings the cursor in step with the client before the operation runs. Every request here
      // that needs this does it before reading its own items, and that order should be kept.
      SyncClientPosition(handle, cursor);
      TDataCursor::TTextTransferOptions options;
      options.FileName = server_.ClientFilePath(cursor->Directory()->Path(), ReadText());
      // Only an export writes the file, so only an export is checked for what it would overwrite.
      if (code == REQUEST_EXPORTTABLE)
        CheckOverwrite(server_.Engine(), options.FileName, TClientFileKind::kText);
      options.Delimiter = static_cast<char>(ReadByte());
      const int16_t count = ReadInt16();
      if (count < 0 || count > kMaxFieldDescriptors) RaiseInvalidRequest();
      options.Fields.resize(static_cast<size_t>(count));
      for (TFieldDescriptor& d : options.Fields) ReadExactItem(&d, sizeof d);
      options.DateFormat = ReadText();
      options.TimeFormat = ReadText();
      options.DecimalSeparator = static_cast<char>(ReadByte());
      options.HeaderLine = ReadBool();
      options.Progress = ReadBool();
      SetCursorCallbacks(cursor, options.Progress, false, false, false);
      if (code == REQUEST_IMPORTTABLE)
        cursor->ImportTable(options);
      else
        cursor->ExportTable(options);
      BeginReply(0);
      state = true;
      break;
    }
    case REQUEST_LOADFROMSTREAM: {
      SyncClientPosition(handle, cursor);
      const int32_t size = ReadInt32();
      const std::string_view block = ReadItem();
      // The length arrives twice, as a number and as the item's own size, and the two must agree.
      // The sign is tested first so that the cast is meaningful.
      if (size < 0 || block.size() != static_cast<size_t>(size)) RaiseInvalidRequest();
      // Older clients send neither the mode nor the errors flag. The two lie on either side of
      // progress, so the order for newer clients is mode, progress, errors.
      const bool newer = client_version_ >= kVersionKeepTablesOpen;
      const int mode = newer ? ReadByte() : 0;
      const bool progress = ReadBool();
      const bool errors = newer ? ReadBool() : false;
      SetCursorCallbacks(cursor, progress, false, false, false);
      // A mode-2 load asks the client about each record it fails to store;
      // without the callback (or an answer) the failure passes on.
      struct ClearErrorCallback {
        // SetCursorCallbacks does not touch this callback, so it needs its own guard, declared
        // before the callback is installed.
        TDataCursor* cursor;
        ~ClearErrorCallback() { cursor->SetCachedUpdateErrorCallback({}); }
      } clear_error_callback{cursor};
      if (mode == kStreamCacheTable && errors)
        cursor->SetCachedUpdateErrorCallback([this, cursor](int32_t record_number, uint8_t* record,
                                                            bool retry, uint8_t kind,
                                                            std::exception_ptr error,
                                                            uint8_t* current) {
          return AskCachedUpdateError(cursor, record_number, record, retry, kind, error, current);
        });
      cursor->LoadFromStream(reinterpret_cast<const uint8_t*>(block.data()),
                             static_cast<int64_t>(block.size()), progress, mode);
      BeginReply(0);
      state = true;
      break;
    }
    case REQUEST_SAVETOSTREAM: {
      SyncClientPosition(handle, cursor);
      const int mode = client_version_ >= kVersionKeepTablesOpen ? ReadByte() : 0;
      const bool progress = ReadBool();
      SetCursorCallbacks(cursor, progress, false, false, false);
      const std::vector<uint8_t> block = cursor->SaveToStream(mode, progress);
      BeginReply(0);
      // Length, then block: the same pair that a load request carries.
      writer_.WriteInt32(static_cast<int32_t>(block.size()));
      writer_.WriteParam(block.data(), block.size());
      state = true;
      break;
    }
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX: {
      SyncClientPosition(handle, cursor);
      TIndexDescriptor desc{};
      ReadExactItem(&desc, sizeof desc);
      const bool progress = ReadBool();
      const bool data_lost = client_version_ >= kVersionIndexDataLost ? ReadBool() : false;
      SetCursorCallbacks(cursor, progress, false, false, data_lost);
      if (code == REQUEST_ADDPRIMARYINDEX)
        cursor->AddPrimaryIndex(desc, false, data_lost, progress);
      else
        cursor->AddSecondaryIndex(desc, false, data_lost, progress);
      BeginReply(0);
      state = true;
      break;
    }
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES:
      SyncClientPosition(handle, cursor);
      // Only the single-index request carries a name.
      if (code == REQUEST_DELETEINDEX)
        cursor->DeleteIndex(ReadText());
      else
        cursor->DeleteAllIndexes();
      BeginReply(0);
      state = true;
      break;
    default:
      RaiseInvalidRequest();
  }
  // The state follows any result the case wrote, and must be added before the reply is packed.
  // PackReply only builds the frame; FinishRequest sends it.
  if (state) cursor->WriteStateReply(writer_);
  PackReply();
  return true;
}

}  // namespace kt7
