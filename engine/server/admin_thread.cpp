// The administration port: an administrator's program manages a running
// server here (users, databases and procedures with their rights, events,
// settings and address lists, the log, the main listener and the data
// sessions). Framing, encryption, error replies and the request loop are
// the connection thread's (server_thread.cpp); this adds the handshake,
// which always requires encryption, the administrator login and one
// handler per request code.
//
// Relies on: the configuration (its own lock) and the server object (its
// session and log locks). Must never: answer a request before the login of
// an administrator; log, store or answer a password in the clear.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/data_server.h"
#include "engine/server/log_record.h"
#include "engine/server/server_config.h"
#include "engine/server/server_thread.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Peer version from which a user's maximum connections travels.
constexpr int64_t kVersionUserMaxConnections = 40900;
// Error codes of the procedure and event requests.
constexpr uint16_t kInvalidProcedure = 11299;
// Raised when a modify, delete or read names a procedure the configuration lacks, and by the
// procedure user requests before they look at the user.
constexpr uint16_t kNoProcedure = 11300;
constexpr uint16_t kDuplicateProcedure = 11301;
constexpr uint16_t kInvalidProcedureUser = 11302;
constexpr uint16_t kNoProcedureUser = 11303;
constexpr uint16_t kDuplicateProcedureUser = 11304;
constexpr uint16_t kInvalidEvent = 11305;
constexpr uint16_t kNoEvent = 11306;
constexpr uint16_t kDuplicateEvent = 11307;
// A connection time-out below this is raised to it.
constexpr uint16_t kMinConnectionTimeout = 60;
// How long a removal waits for a session's thread to let go of it.
constexpr int kSessionReleaseWaitMs = 30000;

// Does not return, so a handler needs no return or else after it: whatever follows a failed check
// runs only when the check passed. The context carries the names for the error text and stays
// empty for errors about a missing name.
[[noreturn]] void Raise(uint16_t code, ErrorContext context = {}) {
  RaiseError(code, std::move(context));
}

// The comparison ignores case, so "MEMORY" and "remote_query" are refused as well. Only
// REQUEST_ADDDB asks this.
bool IsReservedDatabaseName(const std::string& name) {
  return SameNameIgnoreCase(name, "Memory") || SameNameIgnoreCase(name, "Remote_Query");
}

}  // namespace

// ---- Handshake and session

void TAdminThread::DispatchRequest(uint16_t code) {
  // The session steps come first: when they return false, the request goes no further and no
  // handler below sees it.
  if (!PassSessionSteps(code)) return;
  switch (code) {
    case REQUEST_LOGOUT:
      return Logout();
    case REQUEST_SESSIONPARAMS:
      BeginReply(0);
      PackReply();
      return;
    default:
      // A true result means that a handler has already packed its reply, so nothing may be added
      // here. Only a code that no group knows reaches the invalid-request reply.
      if (DispatchAdminRequest(code)) return;
      ReplyInvalidRequest();
  }
}

// Opens a new administration session. The checks run in the order version, encryption, address,
// and each refusal returns at once, so the server creates a session only for a peer that passed
// all three.
void TAdminThread::ConnectParams() {
  ReadConnectItems(nullptr);
  // Integer division keeps the major version: 40000 to 49999 give 4 and pass, while 39999 gives 3
  // and 50000 gives 5, and both are refused.
  if (client_version_ / 10000 != 4)
    return Refuse(MOVARI_REMOTEVERSION, 11, "Connection rejected, incorrect client version");
  // Administration always travels enciphered, whatever the data port asks.
  if (!encrypted_)
    return Refuse(MOVARI_REMOTEENCRYPTREQ, 11,
                  "Admin connection rejected, encrypted connection required");
  if (!server_.Configuration().IsAddressAllowed(remote_address_))
    return Refuse(MOVARI_REMOTEADDRESSBLOCK, 10, "Admin connection rejected, address is blocked");
  session_ = server_.AddAdminSession(this);
  Log(lkInformation, 3, "Admin connection accepted");
  ReplyConnected();
}

// Attaches this connection to a session that already exists, found by the id among the connect
// items. The user's connection slot does not survive a closed connection, because Finish gives it
// back, so a session with a user has to take one again here.
void TAdminThread::Reconnect() {
  int32_t id = 0;
  ReadConnectItems(&id);
  if (!encrypted_)
    return Refuse(MOVARI_REMOTEENCRYPTREQ, 11,
                  "Admin re-connection rejected, encrypted connection required");
  if (!server_.Configuration().IsAddressAllowed(remote_address_))
    return Refuse(MOVARI_REMOTEADDRESSBLOCK, 10,
                  "Admin re-connection rejected, address is blocked");
  TBaseSession* session = nullptr;
  for (;;) {
    // Cleared on every pass, so that an answer from an earlier try cannot keep the loop going.
    bool retry = false;
    session = server_.ReconnectAdminSession(this, id, retry);
    // The loop ends when the session is found, when the server sees no point in another try, or
    // when this connection is closing. Without the last two tests the thread could go on sleeping
    // and asking for a peer that has gone.
    if (session != nullptr || !retry || !open_ || terminated_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReconnectWaitMs));
  }
  if (session == nullptr)
    return Refuse(MOVARI_REMOTECONNECT, 9, "Admin re-connection rejected, session not found");
  session_ = session;
  // An empty name means that nobody has logged in on this session, so there is no user whose
  // connections need counting.
  if (!session->UserName.empty()) {
    if (!server_.Configuration().AddUserConnection(session->UserName)) {
      // The session stays attached: the client may log out.
      Log(lkWarning, 11, "Connection rejected, max user connections reached");
      BeginReply(MOVARI_REMOTEMAXCONNECT);
      PackReply();
      return;
    }
    // Set only after the slot was granted. On the refusal above it stays as it was, so
    // ReleaseUserSlot does not give back a slot that this thread never took.
    slot_user_ = session->UserName;
  }
  Log(lkInformation, 4, "Admin re-connection accepted");
  BeginReply(0);
  PackReply();
}

// Checks the password, then the administrator right, then the user's connection limit, and ties
// the session to the user only after all three. Each refusal leaves session_ attached, so the
// client can send another login on the same connection.
void TAdminThread::Login() {
  std::string user;
  std::string password;
  // A malformed block is not answered here. It waits its turn like any other login and then gets
  // the same reply as a wrong password.
  const bool well_formed = ReadLoginBlock(user, password);
  // Paced as the main port's logins, in the same turns: guesses at an
  // administrator's password are no faster here than there.
  TDataServer::LoginTurn turn = server_.TakeLoginTurn(remote_address_, user);
  // False means the wait was given up before the turn came. The password is wiped and the method
  // ends without checking it or building a reply.
  if (!AwaitLoginTurn([&] { return server_.LoginWaitMs(turn); })) {
    Wipe(password.data(), password.size());
    return;
  }
  TConfiguration& configuration = server_.Configuration();
  // The stored password is consulted only for a well-formed block. The clear text is wiped right
  // after this line, so nothing below may use it.
  const bool valid = well_formed && configuration.CheckUserPassword(user, password);
  Wipe(password.data(), password.size());
  // A wrong password and a user who is no administrator look the same in
  // the log.
  if (!valid || !configuration.IsAdminUser(user)) {
    Log(lkWarning, 12, "Invalid admin login", &user);
    BeginReply(valid ? MOVARI_REMOTENOTADMIN : MOVARI_REMOTEINVLOGIN);
    PackReply();
    // The name's next turn counts from the answer, so the guesser waits the
    // whole delay after it, however long the check and the log took.
    if (!valid) server_.LoginFailed(turn);
    return;
  }
  // The password was right and the user is an administrator, so the login counts as a success for
  // the pacing even if the connection limit refuses it below.
  server_.LoginSucceeded(remote_address_, user);
  // A repeated login under the same name, in any case of letters, keeps the slot it has: "admin"
  // after "Admin" is not counted twice.
  if (!SameNameIgnoreCase(slot_user_, user)) {
    // The new user's slot is taken before the old one is released. If the limit refuses it, the
    // thread still holds the previous user's slot and the counts stay right.
    if (!configuration.AddUserConnection(user)) {
      Log(lkWarning, 11, "Connection rejected, max user connections reached", &user);
      BeginReply(MOVARI_REMOTEMAXCONNECT);
      PackReply();
      return;
    }
    ReleaseUserSlot();
    slot_user_ = user;
  }
  server_.LoginAdminSession(session_, user);
  Log(lkInformation, 6, "Admin login", &user);
  BeginReply(0);
  PackReply();
}

// slot_user_ names the user whose connection this thread has counted, and empty means none.
// Clearing it makes a second call do nothing, so Logout and a later Finish lower the count only
// once.
void TAdminThread::ReleaseUserSlot() {
  if (slot_user_.empty()) return;
  server_.Configuration().RemoveUserConnection(slot_user_);
  slot_user_.clear();
}

// Ends the session for good: the server removes it, where Finish only disconnects it. The log
// entry comes first, while the session and its user are still in place.
void TAdminThread::Logout() {
  Log(lkInformation, 7, "Logout");
  ReleaseUserSlot();
  TBaseSession* session = session_;
  // Cleared before the server removes the session, so this thread keeps no pointer to it and
  // Finish returns early instead of handling it again.
  session_ = nullptr;
  server_.RemoveAdminSession(session);
  // No reply is begun or packed for a logout; this flag marks that as intended.
  no_reply_ = true;
}

// Runs the closing steps for a connection that ends with or without a logout. The log entry is
// written in both cases, the release and the disconnect only while a session is still attached.
void TAdminThread::Finish() {
  const uint16_t saved_code = request_code_;
  // The closing belongs to no request, so the entry is logged with code 0 instead of the code of
  // the last request. The saved code is put back afterwards.
  request_code_ = 0;
  Log(lkInformation, 5, "Admin connection closed");
  request_code_ = saved_code;
  if (session_ == nullptr) return;
  ReleaseUserSlot();
  TBaseSession* session = session_;
  session_ = nullptr;
  server_.DisconnectAdminSession(session);
}

// ---- Items

double TAdminThread::ReadDouble() {
  double value = 0;
  const std::string_view item = ReadItem();
  // The item must be exactly the eight bytes of a double. A shorter one would make the copy below
  // read past its end, so any other size is rejected as an invalid request.
  if (item.size() != sizeof value) RaiseInvalidRequest();
  std::memcpy(&value, item.data(), sizeof value);
  return value;
}

void TAdminThread::WriteDouble(double value) {
  writer_.WriteParam(&value, sizeof value);
}

// Writes the count and then each text, so an empty list is just a count of 0. REQUEST_MODIFYCONFIG
// reads its address lists in this same form.
void TAdminThread::WriteList(const std::vector<std::string>& list) {
  writer_.WriteInt32(static_cast<int32_t>(list.size()));
  for (const std::string& text : list) writer_.WriteText(text);
}

// ---- The request table

bool TAdminThread::DispatchAdminRequest(uint16_t code) {
  // The groups are tried in turn until one returns true. A group that does not know the code
  // returns false before it reads an item or begins a reply, so the next one starts with the
  // request untouched.
  return UserRequest(code) || DatabaseRequest(code) || ProcedureRequest(code) ||
         EventRequest(code) || ServerRequest(code) || SessionRequest(code);
}

// The pattern of all the groups: read the items in the order they were sent, do the work, raise on
// failure, and only then begin the reply. A failed request therefore never leaves a half-written
// success reply.
bool TAdminThread::UserRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETUSERNAMES:
      BeginReply(0);
      WriteList(config.GetUserNames());
      break;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      const std::string name = ReadText();
      // Only an add needs this test. A modify with an empty name goes on to the configuration, and
      // a failure there is reported as an unknown user.
      if (code == REQUEST_ADDUSER && name.empty()) Raise(MOVARI_REMOTEINVUSER);
      std::string password = ReadText();
      const std::string description = ReadText();
      const bool administrator = ReadBool();
      // An older client does not send this item, so it must not be read: 40899 gets the fixed 100,
      // 40900 supplies its own number. REQUEST_GETUSER applies the same limit to its reply.
      const auto max_connections = static_cast<uint16_t>(
          client_version_ >= kVersionUserMaxConnections ? ReadInteger(2) : 100);
      bool done = false;
      if (code == REQUEST_ADDUSER) {
        done = config.AddUser(name, password, max_connections, administrator, description);
      } else {
        // An empty password keeps the stored one: the client never sees it.
        done = config.ModifyUser(name, password, max_connections, administrator, description);
      }
      // Wiped before the result is looked at, because Raise leaves the function and would skip a
      // wipe placed after it.
      Wipe(password.data(), password.size());
      if (!done)
        Raise(code == REQUEST_ADDUSER ? MOVARI_REMOTEDUPUSER : MOVARI_REMOTENOUSER,
              {.user_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_DELETEUSER: {
      const std::string name = ReadText();
      if (!config.DeleteUser(name)) Raise(MOVARI_REMOTENOUSER, {.user_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_GETUSER: {
      const std::string name = ReadText();
      TConfigUser user;
      if (!config.GetUser(name, user)) Raise(MOVARI_REMOTENOUSER, {.user_name = name});
      BeginReply(0);
      // Passwords are kept as hashes: the reply keeps its layout, empty.
      writer_.WriteText("");
      writer_.WriteText(user.Description);
      writer_.WriteBool(user.Administrator);
      if (client_version_ >= kVersionUserMaxConnections)
        writer_.WriteInt16(static_cast<int16_t>(user.MaxConnections));
      break;
    }
    default:
      return false;
  }
  PackReply();
  return true;
}

bool TAdminThread::DatabaseRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETDBNAMES:
      BeginReply(0);
      WriteList(config.GetDatabaseNames(GetUserName(), false));
      break;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const std::string name = ReadText();
      const std::string description = ReadText();
      const std::string directory = ReadText();
      if (code == REQUEST_ADDDB && (name.empty() || IsReservedDatabaseName(name)))
        Raise(MOVARI_REMOTEINVDB);
      // Tells the two reasons for a false result apart: set, the directory was the problem; clear,
      // the name already exists on an add or is unknown on a modify.
      bool directory_failed = false;
      const bool done = code == REQUEST_ADDDB
                            ? config.AddDatabase(name, description, directory, directory_failed)
                            : config.ModifyDatabase(name, description, directory, directory_failed);
      if (!done) {
        if (directory_failed) Raise(MOVARI_REMOTEINVDB);
        Raise(code == REQUEST_ADDDB ? MOVARI_REMOTEDUPDB : MOVARI_REMOTENODB,
              {.database_name = name});
      }
      BeginReply(0);
      break;
    }
    case REQUEST_DELETEDB: {
      const std::string name = ReadText();
      if (!config.DeleteDatabase(name)) Raise(MOVARI_REMOTENODB, {.database_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_GETDB: {
      const std::string name = ReadText();
      std::string description;
      std::string directory;
      if (!config.GetDatabase(name, description, directory))
        Raise(MOVARI_REMOTENODB, {.database_name = name});
      BeginReply(0);
      writer_.WriteText(description);
      writer_.WriteText(directory);
      break;
    }
    case REQUEST_GETDBUSERNAMES: {
      const std::string name = ReadText();
      std::vector<std::string> list;
      if (!config.GetDatabaseUserNames(name, list))
        Raise(MOVARI_REMOTENODB, {.database_name = name});
      BeginReply(0);
      WriteList(list);
      break;
    }
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER:
    case REQUEST_GETDBUSER: {
      const std::string database = ReadText();
      const std::string user = ReadText();
      if (code == REQUEST_ADDDBUSER && user.empty()) Raise(MOVARI_REMOTEINVDBUSER);
      std::string description;
      std::string directory;
      // Called only to learn whether the database exists; the two texts are not used. It lets an
      // unknown database be reported as such and not as a missing user.
      if (!config.GetDatabase(database, description, directory))
        Raise(MOVARI_REMOTENODB, {.database_name = database});
      const ErrorContext context{.user_name = user, .database_name = database};
      int32_t rights = 0;
      // Only add and modify carry a rights item. For REQUEST_GETDBUSER the variable is filled by
      // the configuration instead and written into the reply.
      if (code == REQUEST_ADDDBUSER || code == REQUEST_MODIFYDBUSER) rights = ReadInt32();
      bool done = false;
      switch (code) {
        case REQUEST_ADDDBUSER:
          done = config.AddDatabaseUser(database, user, rights);
          // An add fails for a different reason than the other three requests, so it raises here.
          // The shared check after the switch can then mean "no such user" for all that reach it.
          if (!done) Raise(MOVARI_REMOTEDUPDBUSER, context);
          break;
        case REQUEST_MODIFYDBUSER:
          done = config.ModifyDatabaseUser(database, user, rights);
          break;
        case REQUEST_DELETEDBUSER:
          done = config.DeleteDatabaseUser(database, user);
          break;
        default:
          done = config.GetDatabaseUser(database, user, rights);
          break;
      }
      if (!done) Raise(MOVARI_REMOTENODBUSER, context);
      BeginReply(0);
      if (code == REQUEST_GETDBUSER) writer_.WriteInt32(rights);
      break;
    }
    default:
      return false;
  }
  PackReply();
  return true;
}

// Built like DatabaseRequest, with a description as a procedure's only own item. A change to the
// rights handling in one usually belongs in the other too.
bool TAdminThread::ProcedureRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETPROCNAMES:
      BeginReply(0);
      WriteList(config.GetProcedureNames(GetUserName(), true));
      break;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
      const std::string name = ReadText();
      if (code == REQUEST_ADDPROC && name.empty()) Raise(kInvalidProcedure);
      const std::string description = ReadText();
      const bool done = code == REQUEST_ADDPROC ? config.AddProcedure(name, description)
                                                : config.ModifyProcedure(name, description);
      if (!done)
        Raise(code == REQUEST_ADDPROC ? kDuplicateProcedure : kNoProcedure,
              {.procedure_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_DELETEPROC: {
      const std::string name = ReadText();
      if (!config.DeleteProcedure(name)) Raise(kNoProcedure, {.procedure_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_GETPROC: {
      const std::string name = ReadText();
      std::string description;
      if (!config.GetProcedure(name, description)) Raise(kNoProcedure, {.procedure_name = name});
      BeginReply(0);
      writer_.WriteText(description);
      break;
    }
    case REQUEST_GETPROCUSERNAMES: {
      const std::string name = ReadText();
      std::vector<std::string> list;
      if (!config.GetProcedureUserNames(name, list)) Raise(kNoProcedure, {.procedure_name = name});
      BeginReply(0);
      WriteList(list);
      break;
    }
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER:
    case REQUEST_DELETEPROCUSER:
    case REQUEST_GETPROCUSER: {
      const std::string procedure = ReadText();
      const std::string user = ReadText();
      if (code == REQUEST_ADDPROCUSER && user.empty()) Raise(kInvalidProcedureUser);
      std::string description;
      // As with databases, the description is fetched only to prove that the procedure exists
      // before its users are touched.
      if (!config.GetProcedure(procedure, description))
        Raise(kNoProcedure, {.procedure_name = procedure});
      // The texts name the procedure where a database would stand.
      const ErrorContext context{
          .user_name = user, .database_name = procedure, .procedure_name = procedure};
      int32_t rights = 0;
      if (code == REQUEST_ADDPROCUSER || code == REQUEST_MODIFYPROCUSER) rights = ReadInt32();
      bool done = false;
      switch (code) {
        case REQUEST_ADDPROCUSER:
          done = config.AddProcedureUser(procedure, user, rights);
          // Raised inside the case, so that the check after the switch stands only for a user who
          // was not found.
          if (!done) Raise(kDuplicateProcedureUser, context);
          break;
        case REQUEST_MODIFYPROCUSER:
          done = config.ModifyProcedureUser(procedure, user, rights);
          break;
        case REQUEST_DELETEPROCUSER:
          done = config.DeleteProcedureUser(procedure, user);
          break;
        default:
          done = config.GetProcedureUser(procedure, user, rights);
          break;
      }
      if (!done) Raise(kNoProcedureUser, context);
      BeginReply(0);
      if (code == REQUEST_GETPROCUSER) writer_.WriteInt32(rights);
      break;
    }
    default:
      return false;
  }
  PackReply();
  return true;
}

// Event items, in order: text description; byte run kind; double start
// date, end date, start time, end time; uint16 interval; 7 bytes weekdays
// (Sunday first); byte day; byte ordinal weekday; 12 bytes months.
bool TAdminThread::EventRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETEVENTNAMES:
      BeginReply(0);
      WriteList(config.GetEventNames());
      break;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
      const std::string name = ReadText();
      if (code == REQUEST_ADDEVENT && name.empty()) Raise(kInvalidEvent);
      // The items fill a local record, and the configuration gets it only when all have been read.
      // A malformed item in the middle leaves the stored event as it was.
      TConfigEventData data;
      data.Description = ReadText();
      data.RunKind = ReadByte();
      data.StartDate = ReadDouble();
      data.EndDate = ReadDouble();
      data.StartTime = ReadDouble();
      data.EndTime = ReadDouble();
      data.Interval = static_cast<uint16_t>(ReadInteger(2));
      std::string_view item = ReadItem();
      // The array has a fixed size and the item's length comes from the client, so they must match
      // before the copy: 7 bytes here, 12 for the months below.
      if (item.size() != data.Weekdays.size()) RaiseInvalidRequest();
      std::memcpy(data.Weekdays.data(), item.data(), item.size());
      data.Day = ReadByte();
      data.OrdinalWeekday = ReadByte();
      item = ReadItem();
      if (item.size() != data.Months.size()) RaiseInvalidRequest();
      std::memcpy(data.Months.data(), item.data(), item.size());
      const bool done =
          code == REQUEST_ADDEVENT ? config.AddEvent(name, data) : config.ModifyEvent(name, data);
      if (!done) Raise(code == REQUEST_ADDEVENT ? kDuplicateEvent : kNoEvent, {.event_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_DELETEEVENT: {
      const std::string name = ReadText();
      if (!config.DeleteEvent(name)) Raise(kNoEvent, {.event_name = name});
      BeginReply(0);
      break;
    }
    case REQUEST_GETEVENT: {
      const std::string name = ReadText();
      TConfigEvent event;
      if (!config.GetEvent(name, event)) Raise(kNoEvent, {.event_name = name});
      BeginReply(0);
      writer_.WriteText(event.Description);
      writer_.WriteByte(event.RunKind);
      WriteDouble(event.StartDate);
      WriteDouble(event.EndDate);
      WriteDouble(event.StartTime);
      WriteDouble(event.EndTime);
      writer_.WriteInt16(static_cast<int16_t>(event.Interval));
      writer_.WriteParam(event.Weekdays.data(), event.Weekdays.size());
      writer_.WriteByte(event.Day);
      writer_.WriteByte(event.OrdinalWeekday);
      writer_.WriteParam(event.Months.data(), event.Months.size());
      // Follows the items that add and modify also use, in the same order. A client can read the
      // last run here but has no item to set it.
      WriteDouble(event.LastRun);
      break;
    }
    default:
      return false;
  }
  PackReply();
  return true;
}

bool TAdminThread::ServerRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  const TServerSettings& settings = server_.Settings();
  switch (code) {
    case REQUEST_MODIFYCONFIG: {
      TConfigSettings values;
      // All settings are collected first and applied by one SetSettings call, so a request that
      // breaks off or is malformed changes none of them.
      values.DenyLogins = ReadBool();
      values.MaxConnections = static_cast<uint16_t>(ReadInteger(2));
      // A client that sends 30 or 0 gets 60, and 300 stays 300. The raised value is the one
      // stored, so REQUEST_GETCONFIG may answer a different number than was sent.
      values.ConnectionTimeout =
          std::max(kMinConnectionTimeout, static_cast<uint16_t>(ReadInteger(2)));
      values.DeadSessionInterval = static_cast<uint16_t>(ReadInteger(2));
      values.DeadSessionExpiry = static_cast<uint16_t>(ReadInteger(2));
      values.MaxDeadSessions = static_cast<uint16_t>(ReadInteger(2));
      values.TempDirectory = ReadText();
      // The allowed list comes first, then the blocked one, the same order in which
      // REQUEST_GETCONFIG writes them. Swapping them on one side only would exchange the two
      // lists.
      for (auto* list : {&values.AllowedAddresses, &values.BlockedAddresses}) {
        const int32_t count = ReadInt32();
        // Bounds the count by what the request can hold, at four bytes for each text: with 400
        // bytes left, 100 is accepted and 101 is rejected before the loop starts.
        if (count < 0 || static_cast<size_t>(count) > reader_.Remaining() / 4)
          RaiseInvalidRequest();
        for (int32_t i = 0; i < count; ++i) list->push_back(ReadText());
      }
      // Compared before SetSettings, because afterwards the stored interval would already equal
      // the new one and the timer would not be told.
      const bool new_interval = values.DeadSessionInterval != config.DeadSessionInterval();
      config.SetSettings(values);
      // The sweep's timer takes a new interval at once.
      if (new_interval) server_.DeadSessionIntervalChanged();
      BeginReply(0);
      break;
    }
    case REQUEST_GETCONFIG: {
      const TConfigSettings values = config.GetSettings();
      BeginReply(0);
      writer_.WriteBool(values.DenyLogins);
      // The cast only fits the value to the writer and keeps its 16 bits: 40000 travels as -25536,
      // and the reader gets 40000 back by taking it as unsigned.
      writer_.WriteInt16(static_cast<int16_t>(values.MaxConnections));
      writer_.WriteInt16(static_cast<int16_t>(values.ConnectionTimeout));
      writer_.WriteInt16(static_cast<int16_t>(values.DeadSessionInterval));
      writer_.WriteInt16(static_cast<int16_t>(values.DeadSessionExpiry));
      writer_.WriteInt16(static_cast<int16_t>(values.MaxDeadSessions));
      writer_.WriteText(values.TempDirectory);
      WriteList(values.AllowedAddresses);
      WriteList(values.BlockedAddresses);
      break;
    }
    case REQUEST_GETLOGCOUNT:
      BeginReply(0);
      writer_.WriteInt32(server_.GetLogCount());
      break;
    case REQUEST_GETLOGRECORD: {
      // The number is read and the record fetched before the reply begins, so a missing or
      // malformed item is rejected with no reply started.
      const TLogRecordBytes record = server_.GetLogRecord(ReadInt32());
      BeginReply(0);
      writer_.WriteParam(record.data(), record.size());
      break;
    }
    case REQUEST_GETSERVERNAME:
      BeginReply(0);
      writer_.WriteText(settings.ServerName);
      break;
    case REQUEST_GETSERVERDESC:
      BeginReply(0);
      writer_.WriteText(settings.ServerDescription);
      break;
    case REQUEST_STARTSERVER:
      server_.StartServer();
      BeginReply(0);
      break;
    case REQUEST_STOPSERVER:
      server_.StopServer();
      BeginReply(0);
      break;
    case REQUEST_GETUPTIME:
      BeginReply(0);
      writer_.WriteInt64(server_.GetUptime());
      break;
    case REQUEST_GETMEMORYUSAGE:
      BeginReply(0);
      WriteDouble(0);
      break;
    case REQUEST_GETMAINPORT:
      BeginReply(0);
      writer_.WriteInt32(server_.MainPort());
      break;
    case REQUEST_GETADMINPORT:
      BeginReply(0);
      writer_.WriteInt32(server_.AdminPort());
      break;
    case REQUEST_GETMAINADDRESS:
      BeginReply(0);
      writer_.WriteText(settings.ServerMainAddress);
      break;
    case REQUEST_GETADMINADDRESS:
      BeginReply(0);
      writer_.WriteText(settings.ServerAdminAddress);
      break;
    case REQUEST_GETDATETIME:
      BeginReply(0);
      WriteDouble(Now());
      break;
    case REQUEST_GETUTCDATETIME:
      BeginReply(0);
      WriteDouble(TDataServer::GetUTCDateTime());
      break;
    default:
      return false;
  }
  PackReply();
  return true;
}

// Reports on sessions and closes them by id. An unknown id is no error in this group: the reply is
// a success that carries a false flag.
bool TAdminThread::SessionRequest(uint16_t code) {
  switch (code) {
    case REQUEST_GETSESSIONS:
      BeginReply(0);
      writer_.WriteInt32(server_.GetSessionCount());
      break;
    case REQUEST_GETCONNECTEDSESSIONS:
      BeginReply(0);
      writer_.WriteInt32(server_.GetConnectedSessionCount());
      break;
    case REQUEST_GETSESSIONINFO: {
      TDataServer::TSessionInfo info;
      const bool found = server_.GetSessionInfo(ReadInt32(), info);
      BeginReply(0);
      writer_.WriteBool(found);
      // The details follow only a true flag, so a client has to read the flag before it expects
      // more items.
      if (found) {
        writer_.WriteInt32(info.ID);
        WriteDouble(info.CreateTime);
        WriteDouble(info.LastChangeTime);
        writer_.WriteText(info.UserName);
        writer_.WriteText(info.RemoteAddress);
        writer_.WriteBool(info.Encrypted);
        writer_.WriteText(info.LastAddress);
      }
      break;
    }
    case REQUEST_DISCONNECTSESSION:
    case REQUEST_REMOVESESSION: {
      const int32_t id = ReadInt32();
      // One call serves both requests, and the second argument tells a removal from a mere
      // disconnect. The wait limit is 30 seconds, and the reply begins only after the call
      // returns, so the administrator's connection may be silent that long.
      const bool found =
          server_.CloseSessionByID(id, code == REQUEST_REMOVESESSION, kSessionReleaseWaitMs);
      BeginReply(0);
      writer_.WriteBool(found);
      break;
    }
    default:
      return false;
  }
  PackReply();
  return true;
}

}  // namespace kt7
