// The session component. It drives one core session (data_session.h) through
// the engine component, which registers it, and keeps its database
// components. It must never leave a core session behind after a failed
// open, never hand the core session a connection setting while it is active,
// and never log the remote passwords.
#include "engine/components/movari_session.h"

#include <algorithm>
#include <cstdint>

#include "engine/components/component_messages.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"
#include "platform/data/db_errors.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// In bytes. Longer texts are cut without an error before they reach the core session.
constexpr size_t kMaxCountedText = 255;

// A text of 300 bytes becomes its first 255. AddPassword and RemovePassword cut alike, so a long
// password can be removed by the same text that added it.
std::string Counted(const std::string& text) {
  return text.substr(0, std::min(text.size(), kMaxCountedText));
}

// A database name compared as a path: delimiters unified, trailing "\" dropped.
std::string PathKey(const std::string& name) {
  return RemoveTrailingBackslashes(NormalizePathDelimiters(name));
}

// Folders are told apart as the file system tells them: "Co" and "co" are
// two companies when both exist; a spelling that exists only in another case
// is resolved to that folder.
bool SameFolderPath(const std::string& a, const std::string& b) {
  // Equal texts, and texts that differ in more than case, are settled without asking the file
  // system. Only a pair such as "Co" and "co" needs NativePath.
  if (a == b) return true;
  if (!SameCp1252NoCase(a, b)) return false;
  return NativePath(a) == NativePath(b);
}

}  // namespace

TMOVARISession::TMOVARISession(TComponent* owner)
    : TComponent(owner), engine_(GetEngineComponent()), procedure_params_(this) {
  // An owner that already holds an automatically named session accepts no second one. The base
  // constructor has put this session in the owner's list by now, hence the test against itself.
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TMOVARISession*>(owner->Components(i));
      if (other != nullptr && other != this && other->AutoSessionName())
        DatabaseError(msg::kAutoSessionExists);
    }
  }
  remote_encryption_password_ = engine_->Core().DefaultEncryptionPassword;
  // Comes last: when the check above raises, the destructor does not run, and an earlier
  // registration would leave the engine with a dangling entry.
  engine_->RegisterSession(this);
}

TMOVARISession::~TMOVARISession() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the core session is released regardless.
  }
  if (auto_session_number_ >= 0) engine_->FreeSessionNumber(auto_session_number_);
  auto_session_number_ = -1;
  // Databases this session owns go with it; the others fall back to the
  // default session before this list is gone.
  while (!databases_.empty()) {
    // The loop ends only if each database takes itself out of the list, whether it is deleted or
    // told that its session is going.
    TMOVARIDatabase* database = databases_.back();
    if (database->Owner() == this)
      delete database;
    else
      database->SessionDestroyed();
  }
  engine_->UnregisterSession(this);
}

void TMOVARISession::SetName(const std::string& name) {
  TComponent::SetName(name);
  // The automatic name is built from the component's name, so a rename has to build it again.
  if (auto_session_name_) MakeAutoSessionName();
}

// ---- State ---------------------------------------------------------------------------

void TMOVARISession::SetActive(bool value) {
  // While properties are being read only the wish is noted. Loaded opens the session once they are
  // all in place, whatever order they came in.
  if (HasState(csLoading)) {
    loaded_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    OpenSession();
  else
    CloseSession();
}

// Opening:
//   1. a remote session on a server engine is refused;
//   2. the engine component is activated, OnStartup called;
//   3. a session without a name is refused; the default session opens first;
//   4. a new core session named SessionName + "_" + this component's identity
//      gets the settings (and, for a remote session, the connection settings);
//   5. a remote session then connects, logs in and sends its settings.
// A failure in 4 or 5 closes the session again.
void TMOVARISession::OpenSession() {
  if (engine_->EngineType() == etServer && session_type_ == stRemote)
    DatabaseError(msg::kRemoteSessionOnServer);
  engine_->SetActive(true);
  if (OnStartup) OnStartup(this);
  // Tested after OnStartup, which gives that handler the chance to supply the name.
  if (session_name_.empty()) DatabaseError(msg::kSessionNameMissing);
  TMOVARISession* default_session = engine_->DefaultSession();
  // The default session skips this step for itself, which ends the recursion.
  if (default_session != nullptr && default_session != this) default_session->SetActive(true);

  core_ = CreateSession(engine_->Core());
  // This core is made here, so CloseSession has to free it; AttachCoreSession is the opposite
  // case.
  core_borrowed_ = false;
  try {
    // Two live components cannot share an address, so adding it tells apart the core sessions of
    // components in this process.
    core_->SessionName =
        Counted(session_name_ + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    core_->SetPrivateDir(private_dir_);
    core_->SetStrictChangeDetection(strict_change_detection_);
    core_->SetForceBufferFlush(force_buffer_flush_);
    core_->SetLockRetryCount(lock_retry_count_);
    core_->SetLockWaitTime(lock_wait_time_);
    core_->SetLockProtocol(lock_protocol_);
    core_->SetProgressSteps(progress_steps_);
    InstallPasswordBridge();
    if (session_type_ == stRemote) {
      // The connection settings go in while the core is not yet connected. The type is switched
      // and OpenRemote called only when they are complete.
      core_->SetRemoteEncryption(remote_encryption_);
      core_->SetRemoteEncryptionPassword(Counted(remote_encryption_password_));
      core_->RemoteCompression = remote_compression_;
      core_->RemoteHost = Counted(remote_host_);
      core_->RemoteAddress = Counted(remote_address_);
      core_->RemotePort = remote_port_;
      core_->RemoteService = Counted(remote_service_);
      core_->RemoteTrace = remote_trace_;
      core_->RemoteUser = Counted(remote_user_);
      core_->RemotePassword = Counted(remote_password_);
      core_->RemoteTimeout = remote_timeout_;
      core_->RemotePing = remote_ping_;
      core_->RemotePingInterval = remote_ping_interval_;
      core_->SetSessionType(stRemote);
      OpenRemote();
    } else {
      core_->SetSessionType(stLocal);
    }
  } catch (...) {
    // CloseSession copes with a half-open session: core_ is already set, so it is freed and
    // cleared. It also calls OnShutdown, so a failed open can still be followed by that event.
    CloseSession();
    throw;
  }
}

void TMOVARISession::CloseSession() {
  // Goes backwards and tests the bound again, because closing or deleting one database may take
  // several out of the list. If handling index 4 of five leaves two entries, 3 and 2 are skipped
  // and 1 comes next.
  for (size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;
    TMOVARIDatabase* database = databases_[i];
    // Temporary databases were made by OpenDatabase and end with the session; the others are
    // closed but stay, ready to be opened again.
    if (database->Temporary())
      delete database;
    else
      database->Close();
  }
  if (core_ != nullptr) {
    // The bridge captures this component, so a borrowed core, which lives on after the session is
    // closed, has to lose it too.
    core_->OnPassword = nullptr;
    // A borrowed core belongs to whoever made it and is neither logged out nor freed here.
    if (core_borrowed_) {
      core_borrowed_ = false;
    } else {
      if (core_->IsRemote()) {
        core_->Logout();
        // Removed after Logout, so progress and trace events still reach the component while it
        // logs out.
        RemoveRemoteBridges();
      }
      engine_->Core().FreeSession(core_);
    }
  }
  core_ = nullptr;
  if (OnShutdown) OnShutdown(this);
}

void TMOVARISession::Loaded() {
  TComponent::Loaded();
  // Done before the session opens, so the owner's databases already name it by then.
  if (auto_session_name_) PropagateSessionName();
  if (loaded_active_) SetActive(true);
}

void TMOVARISession::CheckActive() const {
  if (!Active()) DatabaseError(msg::kSessionInactive);
}

void TMOVARISession::InstallPasswordBridge() {
  // What proceed held before does not matter: the answer of DoPassword replaces it.
  core_->OnPassword = [this](TDataSession& /*session*/, bool& proceed) { proceed = DoPassword(); };
}

void TMOVARISession::OpenRemote() {
  core_->Connect();
  core_->OnSendProgress = [this](TDataSession&, int64_t done, int percent) {
    DoRemoteSendProgress(static_cast<int32_t>(done), static_cast<uint16_t>(percent));
  };
  core_->OnReceiveProgress = [this](TDataSession&, int64_t done, int percent) {
    DoRemoteReceiveProgress(static_cast<int32_t>(done), static_cast<uint16_t>(percent));
  };
  core_->OnRemoteTrace = [this](TDataSession&, TTraceRecord record) { DoRemoteTrace(record); };
  core_->OnRemoteTimeout = [this](TDataSession&, bool& stay) { DoRemoteTimeout(stay); };
  core_->OnRemoteReconnect = [this](TDataSession&, bool& proceed, bool& stop_asking) {
    DoRemoteReconnect(proceed, stop_asking);
  };
  core_->OnProcedureProgress = [this](TDataSession&, std::string_view status, int percent,
                                      bool& abort) {
    DoRemoteProcedureProgress(std::string(status), static_cast<uint16_t>(percent), abort);
  };
  // DoRemoteLogin stores its answers in the core, cut to length. They are read back from there, so
  // the login uses the same texts that the core keeps.
  core_->OnRemoteLogin = [this](TDataSession& session, std::string& user, std::string& password,
                                bool& proceed) {
    proceed = DoRemoteLogin();
    user = session.RemoteUser;
    password = session.RemotePassword;
  };
  try {
    core_->Login();
  } catch (...) {
    // This bridge serves the one login below, so it goes after a failure as well as after success.
    core_->OnRemoteLogin = nullptr;
    throw;
  }
  core_->OnRemoteLogin = nullptr;
  core_->SendSessionParams();
}

// Drops each bridge that OpenRemote sets, so no function holding this component stays in the core.
// The password bridge is not among them, because CloseSession clears it for local and remote
// sessions alike.
void TMOVARISession::RemoveRemoteBridges() {
  core_->OnSendProgress = nullptr;
  core_->OnReceiveProgress = nullptr;
  core_->OnRemoteTrace = nullptr;
  core_->OnRemoteTimeout = nullptr;
  core_->OnRemoteReconnect = nullptr;
  core_->OnProcedureProgress = nullptr;
  core_->OnRemoteLogin = nullptr;
}

// Takes over a core session made elsewhere and copies its settings into this component, the
// reverse of OpenSession. The core must not be null and has to outlive its use here. The fields
// are set directly, since the setters would send the same values back to the core.
void TMOVARISession::AttachCoreSession(TDataSession* core) {
  // A core this component made must be closed first, or nothing would be left to free it.
  if (core_ != nullptr && !core_borrowed_) SetActive(false);
  core_ = core;
  core_borrowed_ = true;
  session_name_ = core->SessionName;
  private_dir_ = core->PrivateDir();
  strict_change_detection_ = core->StrictChangeDetection();
  force_buffer_flush_ = core->ForceBufferFlush();
  lock_retry_count_ = core->LockRetryCount();
  lock_wait_time_ = core->LockWaitTime();
  lock_protocol_ = core->LockProtocol();
  progress_steps_ = core->ProgressSteps();
  InstallPasswordBridge();
}

// ---- Settings ------------------------------------------------------------------------

template <typename T>
bool TMOVARISession::ChangingInactiveOnly(const T& current, const T& value) const {
  // The same value passes even on an active session, a different one raises. True tells the caller
  // to store the value.
  if (current == value) return false;
  if (Active()) DatabaseError(msg::kSessionActive);
  return true;
}

void TMOVARISession::SetAutoSessionName(bool value) {
  if (!ChangingInactiveOnly(auto_session_name_, value)) return;
  if (value) {
    if (TComponent* owner = Owner()) {
      for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TMOVARISession*>(owner->Components(i));
        // Automatic naming wants to be alone with its owner. The constructor keeps the rule from
        // the other side, refusing a new session beside an automatic one.
        if (other != nullptr && other != this) DatabaseError(msg::kAutoSessionOnlyActive);
      }
    }
    auto_session_number_ = engine_->AllocSessionNumber();
    auto_session_name_ = true;
    // SetSessionName can refuse the name, for instance when another session already has it. The
    // number then goes back and the flag falls, so the session is not left half automatic.
    try {
      MakeAutoSessionName();
    } catch (...) {
      auto_session_name_ = false;
      engine_->FreeSessionNumber(auto_session_number_);
      auto_session_number_ = -1;
      throw;
    }
  } else {
    // Only the number is returned; the name made from it stays until another is set.
    auto_session_name_ = false;
    engine_->FreeSessionNumber(auto_session_number_);
    auto_session_number_ = -1;
  }
}

void TMOVARISession::MakeAutoSessionName() {
  // Lets SetSessionName past its refusal to rename an automatic session, so it has to fall on
  // every way out, also when the name is refused.
  making_auto_name_ = true;
  try {
    // The number -1 stands for none and 0 is valid, so one is added: a component "Session1" with
    // number 0 gets "Session1_1".
    SetSessionName(Name() + "_" + std::to_string(auto_session_number_ + 1));
  } catch (...) {
    making_auto_name_ = false;
    throw;
  }
  making_auto_name_ = false;
  PropagateSessionName();
}

// Renames the databases of the same owner whatever session they named before. This fits automatic
// mode, where the owner is to hold no other session. Without an owner there is nothing to do.
void TMOVARISession::PropagateSessionName() {
  TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TMOVARIDatabase*>(owner->Components(i));
    if (database != nullptr && !SameText(database->SessionName(), session_name_))
      database->SetSessionName(session_name_);
  }
}

void TMOVARISession::SetSessionName(const std::string& value) {
  if (value == session_name_) return;
  if (auto_session_name_ && !making_auto_name_) DatabaseError(msg::kAutoSessionActive);
  if (Active()) DatabaseError(msg::kSessionActive);
  // Several sessions may be nameless, since OpenSession refuses to open one without a name. Other
  // names are compared without case, so "Main" and "main" clash.
  if (!value.empty()) {
    for (TMOVARISession* other : engine_->Sessions())
      if (other != this && SameText(other->SessionName(), value))
        DatabaseErrorFmt(msg::kSessionNameExists, {value});
  }
  session_name_ = value;
}

// This setter and those below down to SetStrictChangeDetection also work on an open session: the
// value is kept for the next opening and handed at once to a living core.
void TMOVARISession::SetForceBufferFlush(bool value) {
  if (value == force_buffer_flush_) return;
  force_buffer_flush_ = value;
  if (core_ != nullptr) core_->SetForceBufferFlush(value);
}

void TMOVARISession::SetLockRetryCount(uint8_t value) {
  if (value == lock_retry_count_) return;
  lock_retry_count_ = value;
  if (core_ != nullptr) core_->SetLockRetryCount(value);
}

void TMOVARISession::SetLockWaitTime(uint16_t value) {
  if (value == lock_wait_time_) return;
  lock_wait_time_ = value;
  if (core_ != nullptr) core_->SetLockWaitTime(value);
}

void TMOVARISession::SetLockProtocol(TLockProtocol value) {
  if (value == lock_protocol_) return;
  lock_protocol_ = value;
  if (core_ != nullptr) core_->SetLockProtocol(value);
}

void TMOVARISession::SetPrivateDir(const std::string& value) {
  if (value == private_dir_) return;
  private_dir_ = value;
  if (core_ != nullptr) core_->SetPrivateDir(value);
}

void TMOVARISession::SetProgressSteps(uint16_t value) {
  // A value above 100 is ignored without an error and the former one stays; 0 is accepted.
  if (value > 100 || value == progress_steps_) return;
  progress_steps_ = value;
  if (core_ != nullptr) core_->SetProgressSteps(value);
}

void TMOVARISession::SetStrictChangeDetection(bool value) {
  if (value == strict_change_detection_) return;
  strict_change_detection_ = value;
  if (core_ != nullptr) core_->SetStrictChangeDetection(value);
}

// Settings that go through ChangingInactiveOnly are read only when the session opens, so a change
// on an active session raises instead of being stored without effect.
void TMOVARISession::SetSessionType(TSessionType value) {
  if (ChangingInactiveOnly(session_type_, value)) session_type_ = value;
}

void TMOVARISession::SetRemoteEncryption(bool value) {
  if (ChangingInactiveOnly(remote_encryption_, value)) remote_encryption_ = value;
}

void TMOVARISession::SetRemoteEncryptionPassword(const std::string& value) {
  if (ChangingInactiveOnly(remote_encryption_password_, value)) remote_encryption_password_ = value;
}

void TMOVARISession::SetRemoteCompression(uint8_t value) {
  // Compression may change on an open session, unlike the host, the port and the login around it.
  if (value == remote_compression_) return;
  remote_compression_ = value;
  if (core_ != nullptr) core_->RemoteCompression = value;
}

void TMOVARISession::SetRemoteHost(const std::string& value) {
  if (ChangingInactiveOnly(remote_host_, value)) remote_host_ = value;
}

void TMOVARISession::SetRemoteAddress(const std::string& value) {
  if (ChangingInactiveOnly(remote_address_, value)) remote_address_ = value;
}

void TMOVARISession::SetRemotePort(int32_t value) {
  if (ChangingInactiveOnly(remote_port_, value)) remote_port_ = value;
}

void TMOVARISession::SetRemoteService(const std::string& value) {
  if (ChangingInactiveOnly(remote_service_, value)) remote_service_ = value;
}

void TMOVARISession::SetRemoteTrace(bool value) {
  if (value == remote_trace_) return;
  remote_trace_ = value;
  if (core_ != nullptr) core_->RemoteTrace = value;
}

void TMOVARISession::SetRemoteUser(const std::string& value) {
  if (ChangingInactiveOnly(remote_user_, value)) remote_user_ = value;
}

void TMOVARISession::SetRemotePassword(const std::string& value) {
  if (ChangingInactiveOnly(remote_password_, value)) remote_password_ = value;
}

void TMOVARISession::SetRemoteTimeout(uint16_t value) {
  // Raised to the minimum before the comparison, so asking for 10 on a session that has 60 counts
  // as no change.
  value = std::max<uint16_t>(value, 60);
  if (value == remote_timeout_) return;
  remote_timeout_ = value;
  if (core_ != nullptr) core_->RemoteTimeout = value;
}

void TMOVARISession::SetRemotePing(bool value) {
  if (value == remote_ping_) return;
  remote_ping_ = value;
  // An open session is told through the core's method, where OpenSession only fills in the plain
  // field before connecting.
  if (core_ != nullptr) core_->SetRemotePing(value);
}

void TMOVARISession::SetRemotePingInterval(uint16_t value) {
  // The same order as for the timeout: 5 becomes 30 first and is compared after that.
  value = std::max<uint16_t>(value, 30);
  if (value == remote_ping_interval_) return;
  remote_ping_interval_ = value;
  if (core_ != nullptr) core_->SetRemotePingInterval(value);
}

// ---- Databases -----------------------------------------------------------------------

void TMOVARISession::AddDatabase(TMOVARIDatabase* database) {
  // A database added twice keeps one entry, so RemoveDatabase, which erases a single one, leaves
  // none behind.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
    databases_.push_back(database);
}

void TMOVARISession::RemoveDatabase(TMOVARIDatabase* database) {
  auto it = std::find(databases_.begin(), databases_.end(), database);
  if (it != databases_.end()) databases_.erase(it);
}

// Finds the database by name or makes a temporary one, opens it and counts one user. Each
// successful call has to be matched by a CloseDatabase.
TMOVARIDatabase* TMOVARISession::OpenDatabase(const std::string& database_name) {
  const std::string name = NormalizePathDelimiters(database_name);
  SetActive(true);
  TMOVARIDatabase* database = FindDatabase(name);
  TMOVARIDatabase* made = nullptr;
  try {
    if (database == nullptr) {
      // Remembered apart from the database found, so that a failure below deletes only what this
      // call made; for an existing database the pointer stays null.
      made = new TMOVARIDatabase(this);
      made->temporary_ = true;
      made->SetDatabaseName(name);
      // In a remote session the name means a database on the server. In a local one only a real
      // path becomes the directory; a memory database or a plain name sets neither.
      if (session_type_ == stRemote)
        made->SetRemoteDatabase(name);
      else if (IsPathName(name) && !IsMemoryDatabaseName(name))
        made->SetDirectory(name);
      made->SetKeepConnection(KeepConnections);
      database = made;
    }
    database->Open();
  } catch (...) {
    delete made;
    throw;
  }
  // Counted only after Open has succeeded, so a failed call needs no CloseDatabase.
  ++database->use_count_;
  return database;
}

void TMOVARISession::CloseDatabase(TMOVARIDatabase* database) {
  if (database == nullptr) return;
  // Never goes below zero, so one close too many does not spoil the count for the next user.
  if (database->use_count_ > 0) --database->use_count_;
  // With two users the first close brings the count from 2 to 1 and ends here. KeepConnection
  // leaves the database open even at 0, until the session closes.
  if (database->use_count_ != 0 || database->KeepConnection()) return;
  // A temporary database that is already being destroyed may come through here on its way out and
  // must not be deleted a second time.
  if (!database->Temporary())
    database->Close();
  else if (!database->HasState(csDestroying))
    delete database;
}

TMOVARIDatabase* TMOVARISession::FindDatabase(const std::string& database_name) const {
  const std::string name = NormalizePathDelimiters(database_name);
  // The name looked for decides the comparison: a path follows the folder rules of SameFolderPath,
  // any other name is compared without case.
  const bool as_path = IsPathName(name) && !IsMemoryDatabaseName(name);
  const std::string key = as_path ? PathKey(name) : std::string();
  for (TMOVARIDatabase* database : databases_) {
    // A database without a name cannot be the one asked for, unless it is temporary.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (as_path ? SameFolderPath(PathKey(database->DatabaseName()), key)
                : SameText(database->DatabaseName(), name)) {
      return database;
    }
  }
  return nullptr;
}

// ---- Passwords and server requests ------------------------------------------------------

void TMOVARISession::AddPassword(const std::string& password) {
  // Has to come before the core is used, because core_ is null while the session is closed. The
  // other requests in this group keep the same order.
  CheckActive();
  core_->AddPassword(Counted(password));
}

void TMOVARISession::RemovePassword(const std::string& password) {
  CheckActive();
  core_->RemovePassword(Counted(password));
}

void TMOVARISession::RemoveAllPasswords() {
  CheckActive();
  core_->RemoveAllPasswords();
}

void TMOVARISession::GetRemoteDatabaseNames(TStrings& list) {
  CheckActive();
  // Emptied before the request, so a failure leaves an empty list and not the names of an earlier
  // call.
  list.Clear();
  std::vector<std::string> names;
  core_->GetDatabaseNames(names);
  for (const std::string& name : names) list.Add(name);
}

void TMOVARISession::StartServer() {
  CheckActive();
  core_->StartServer();
}

// ---- Bridges -------------------------------------------------------------------------

bool TMOVARISession::DoPassword() {
  // A handler takes the place of the dialog, and refusal is preset: one that leaves proceed alone
  // says no. Without a handler a server engine refuses at once, so no dialog comes up there.
  if (OnPassword) {
    bool proceed = false;
    OnPassword(this, proceed);
    return proceed;
  }
  if (engine_->EngineType() == etServer) return false;
  return PasswordDialog ? PasswordDialog(*this) : false;
}

bool TMOVARISession::DoRemoteLogin() {
  if (core_ == nullptr) return false;
  // Here consent is preset, unlike in DoPassword: a handler that only fills in the name and
  // password goes on with the login. With neither handler nor dialog the login is refused.
  bool proceed = true;
  std::string user = core_->RemoteUser;
  std::string password = core_->RemotePassword;
  if (OnRemoteLogin)
    OnRemoteLogin(this, user, password, proceed);
  else
    proceed = RemoteLoginDialog ? RemoteLoginDialog(user, password) : false;
  core_->RemoteUser = Counted(user);
  core_->RemotePassword = Counted(password);
  return proceed;
}

// Without a handler the value the core passed in stands as the answer. The same holds for the
// flags of the reconnect and procedure events.
void TMOVARISession::DoRemoteTimeout(bool& stay_connected) {
  if (OnRemoteTimeout) OnRemoteTimeout(this, stay_connected);
}

void TMOVARISession::DoRemoteSendProgress(int32_t num_bytes, uint16_t percent_done) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, num_bytes, percent_done);
}

void TMOVARISession::DoRemoteReceiveProgress(int32_t num_bytes, uint16_t percent_done) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, num_bytes, percent_done);
}

void TMOVARISession::DoRemoteReconnect(bool& continue_, bool& stop_asking) {
  if (OnRemoteReconnect) OnRemoteReconnect(this, continue_, stop_asking);
}

void TMOVARISession::DoRemoteTrace(const TTraceRecord& record) {
  if (OnRemoteTrace) OnRemoteTrace(this, record);
}

void TMOVARISession::DoRemoteProcedureProgress(const std::string& status, uint16_t percent_done,
                                               bool& abort) {
  if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(this, status, percent_done, abort);
}

}  // namespace kt7
