// The database component. It opens its directory through the core session of
// its session component (data_session.h) and runs transactions on it
// (data_directory.h). It must never hold a directory after a failed open,
// never release a directory it only borrowed, and never let a dataset stay
// open on a directory it released.
#include "engine/components/movari_database.h"

#include <algorithm>
#include <memory>

#include "engine/components/component_messages.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_session.h"
#include "engine/support/text_helpers.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"

namespace kt7 {

namespace msg = component_messages;

// A session component as owner takes precedence over the default session. With neither, session_
// stays null and the session name empty, and the session is then looked up by BindSession.
TMOVARIDatabase::TMOVARIDatabase(TComponent* owner) : TComponent(owner) {
  auto* session = dynamic_cast<TMOVARISession*>(owner);
  if (session == nullptr) session = GetDefaultSession();
  session_ = session;
  if (session_ != nullptr) {
    session_name_ = session_->SessionName();
    session_->AddDatabase(this);
  }
}

TMOVARIDatabase::~TMOVARIDatabase() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the directory is forgotten regardless.
    directory_ = nullptr;
  }
  // Leaving the list comes after Close because DoDisconnect reaches the core through session_ to
  // release a directory it owns.
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

// Closes while session_ is still set, since DoDisconnect needs its core, then leaves the list and
// forgets the session. A handler or dataset that throws during Close cannot stop the unbinding;
// the directory pointer is simply dropped.
void TMOVARIDatabase::SessionDestroyed() {
  try {
    Close();
  } catch (...) {
    directory_ = nullptr;
  }
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = nullptr;
  session_name_.clear();
}

// ---- Connection ----------------------------------------------------------------------

void TMOVARIDatabase::SetConnected(bool value) {
  // During loading the value is only recorded, because the names the open depends on may not have
  // been read yet. Loaded applies it.
  if (HasState(csLoading)) {
    loaded_connected_ = value;
    return;
  }
  if (value == Connected()) return;
  if (value) {
    // The handler runs before DoConnect checks anything, so it can still supply the database name.
    // If it or DoConnect throws, AfterConnect does not fire.
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

// Opening:
//   1. a database without a name is refused unless it is temporary;
//   2. the session is bound (by SessionName) and opened;
//   3. remote session: the directory of RemoteDatabase; "Memory": the
//      in-memory database; else the folder Directory under the trimmed name;
//      each with KeepTablesOpen. The directory is this component's own.
void TMOVARIDatabase::DoConnect() {
  if (Connected()) return;
  if (database_name_.empty() && !temporary_) DatabaseError(msg::kDatabaseNameMissing);
  BindSession(true);
  // session_ cannot be null here: BindSession(true) raises when the lookup finds no session.
  TDataSession* core = session_->Core();
  const std::string name = Trim(database_name_);
  if (core->IsRemote())
    directory_ = core->OpenDirectory(remote_database_, {}, true, false, keep_tables_open_);
  else if (IsMemoryDatabaseName(database_name_))
    directory_ = core->OpenDirectory(name, {}, true, false, keep_tables_open_);
  else
    directory_ = core->OpenDirectory(name, directory_path_, true, false, keep_tables_open_);
  // Reached only when OpenDirectory returned. If it threw, directory_ is still null and
  // Connected() stays false.
  directory_borrowed_ = false;
}

void TMOVARIDatabase::DoDisconnect() {
  if (!Connected()) return;
  // Datasets close while directory_ is still set. An exception from one of them leaves the
  // database connected.
  CloseDataSets();
  TDataDirectory* directory = directory_;
  // Cleared before the core is asked to close the directory, so the component already counts as
  // closed if that call throws.
  directory_ = nullptr;
  use_count_ = 0;
  if (directory_borrowed_) {
    directory_borrowed_ = false;
  } else if (session_ != nullptr && session_->Core() != nullptr) {
    session_->Core()->CloseDirectory(directory, false);
  }
}

void TMOVARIDatabase::CloseDataSets() {
  // Closing a dataset may detach it or others, so the loop runs backwards and rechecks the bound.
  // With three datasets, if closing index 2 removes two entries, the size is 1: index 1 is skipped
  // and index 0 still gets closed.
  for (size_t i = datasets_.size(); i-- > 0;) {
    if (i < datasets_.size()) datasets_[i]->Close();
  }
}

void TMOVARIDatabase::AttachDataSet(TDataSet* dataset) {
  // Each dataset is listed once; DetachDataSet erases a single entry, so a duplicate would leave a
  // stale pointer behind.
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end())
    datasets_.push_back(dataset);
}

void TMOVARIDatabase::DetachDataSet(TDataSet* dataset) {
  auto it = std::find(datasets_.begin(), datasets_.end(), dataset);
  if (it != datasets_.end()) datasets_.erase(it);
}

// The directory must not be null. The name is taken directly, without the path and uniqueness
// checks of SetDatabaseName, and no connect events fire. The borrowed flag makes DoDisconnect
// forget the directory instead of closing it.
void TMOVARIDatabase::AttachDirectory(TDataDirectory* directory) {
  directory_ = directory;
  directory_borrowed_ = true;
  database_name_ = directory->Name();
  directory_path_ = RemoveTrailingBackslashes(directory->Path());
}

// ---- Session binding ---------------------------------------------------------------

void TMOVARIDatabase::BindSession(bool activate) {
  TMOVARISession* session = GetEngineComponent()->FindSession(session_name_);
  // Without activate an unknown name is tolerated and the previous binding is kept. DoConnect
  // repeats the lookup, so the session may be created later.
  if (session == nullptr) {
    if (activate) DatabaseErrorFmt(msg::kSessionNameInvalid, {session_name_});
    return;
  }
  if (session != session_) {
    if (session_ != nullptr) {
      session_->RemoveDatabase(this);
      if (session_ != Owner()) RemoveFreeNotification(session_);
    }
    session_ = session;
    // Asks to be told when the session is freed, so that Notification can drop the pointer before
    // it dangles.
    FreeNotification(session_);
    session_->AddDatabase(this);
  }
  try {
    // The name may be new to this session, or was stored unchecked during loading. On a clash it
    // is cleared while the new binding stays, so a later open of a non-temporary database reports
    // a missing name. The check precedes activation, so a clash does not open the session.
    CheckNameUnique(database_name_);
  } catch (...) {
    database_name_.clear();
    throw;
  }
  if (activate) session_->SetActive(true);
}

void TMOVARIDatabase::CheckNameUnique(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  TMOVARIDatabase* other = session_->FindDatabase(name);
  if (other == nullptr || other == this) return;
  if (!other->temporary_ || other->use_count_ > 0)
    DatabaseErrorFmt(msg::kDatabaseNameExists, {name});
  // Only a temporary database with a use count of 0 gets here; with a count of 1 the name is
  // refused. Its destructor closes it and takes it off the session's list, so pointers to it end
  // here.
  delete other;
}

void TMOVARIDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The session normally unbinds its databases itself before it goes.
  if (operation == TOperation::opRemove && component == session_) SessionDestroyed();
}

void TMOVARIDatabase::Loaded() {
  // The inherited call comes first because it ends the loading state; until then SetConnected
  // would only record the value again.
  TComponent::Loaded();
  if (loaded_connected_)
    SetConnected(true);
  else
    BindSession(false);
}

// ---- Properties ----------------------------------------------------------------------

void TMOVARIDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(msg::kDatabaseOpen);
}

void TMOVARIDatabase::CheckConnected() const {
  if (!Connected()) DatabaseError(msg::kDatabaseClosed);
}

void TMOVARIDatabase::SetDatabaseName(const std::string& value) {
  const std::string name = NormalizePathDelimiters(value);
  if (HasState(csLoading)) {
    database_name_ = name;
    return;
  }
  // Tested before CheckInactive, so assigning the current name to an open database is harmless.
  if (name == database_name_) return;
  CheckInactive();
  if (!name.empty() && !temporary_ && IsPathName(name))
    DatabaseErrorFmt(msg::kDatabaseNameInvalid, {name});
  // Checked before the assignment, so a refused name leaves the old one in place.
  CheckNameUnique(name);
  database_name_ = name;
}

void TMOVARIDatabase::SetDirectory(const std::string& value) {
  // Delimiters are converted first so that a trailing "/" is removed too: "data/sales/" becomes
  // "data\sales\" and then "data\sales".
  const std::string path = RemoveTrailingBackslashes(NormalizePathDelimiters(value));
  if (HasState(csLoading)) {
    directory_path_ = path;
    return;
  }
  if (path == directory_path_) return;
  CheckInactive();
  directory_path_ = path;
}

void TMOVARIDatabase::SetRemoteDatabase(const std::string& value) {
  const std::string name = TrimBackslashes(NormalizePathDelimiters(value));
  if (name == remote_database_) return;
  if (!HasState(csLoading)) CheckInactive();
  remote_database_ = name;
}

void TMOVARIDatabase::SetKeepConnection(bool value) {
  if (value == keep_connection_) return;
  keep_connection_ = value;
  // With a use count of 2 only the flag changes. At 0 the database closes at once, attached
  // datasets included, even if it was opened by a direct Open.
  if (!value && use_count_ == 0) Close();
}

void TMOVARIDatabase::SetKeepTablesOpen(bool value) {
  // DoConnect passes the setting on when it opens the directory, so a change afterwards would not
  // reach the open one.
  CheckInactive();
  keep_tables_open_ = value;
}

void TMOVARIDatabase::SetSessionName(const std::string& value) {
  if (HasState(csLoading)) {
    session_name_ = value;
    return;
  }
  if (value == session_name_) return;
  CheckInactive();
  // The name is kept even when no such session exists yet; the error then comes from DoConnect.
  session_name_ = value;
  BindSession(false);
}

// ---- Transactions --------------------------------------------------------------------

void TMOVARIDatabase::StartTransaction(const std::vector<std::string>* table_names) {
  // Must come first, because the next line dereferences directory_.
  CheckConnected();
  if (directory_->TransactionActive()) DatabaseErrorFmt(msg::kTransactionActive, {database_name_});
  directory_->StartTransaction(false, table_names);
}

void TMOVARIDatabase::Commit(bool flush) {
  CheckConnected();
  if (!directory_->TransactionActive()) DatabaseErrorFmt(msg::kNoTransaction, {database_name_});
  directory_->CommitTransaction(flush, true, false);
}

void TMOVARIDatabase::Rollback() {
  CheckConnected();
  if (!directory_->TransactionActive()) DatabaseErrorFmt(msg::kNoTransaction, {database_name_});
  directory_->RollbackTransaction(false);
}

bool TMOVARIDatabase::InTransaction() const {
  // A closed database answers false here instead of raising.
  return directory_ != nullptr && directory_->TransactionActive();
}

int64_t TMOVARIDatabase::Execute(const std::string& sql, const TMOVARIParams* params,
                                 TMOVARIQuery* query) {
  Open();
  std::unique_ptr<TMOVARIQuery> temporary;
  if (query == nullptr) {
    // The unique_ptr frees the temporary query on every way out, exceptions included. A query
    // passed in by the caller remains the caller's and stays pointed at this database.
    temporary = std::make_unique<TMOVARIQuery>();
    query = temporary.get();
  }
  query->Close();
  query->SetSessionName(session_name_);
  query->SetDatabaseName(database_name_);
  TStringList lines;
  lines.SetText(sql);
  query->SetSQL(lines);
  if (params != nullptr) query->SetParams(*params);
  query->ExecSQL();
  return query->RowsAffected();
}

}  // namespace kt7
