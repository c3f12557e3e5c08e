// TMOVARIDatabase: the component face of one open database directory
// (data_directory.h) of a session: a folder of table files, the in-memory
// database "Memory", or (later) a database of a server. Datasets name it by
// DatabaseName; a session makes a temporary one when a dataset names a
// database for which none exists.
//
// It carries its own small connection part (Open, Close, Connected, the
// Before/After events and the list of attached datasets) in the manner of
// the platform's connection components, which the dataset framework lacks.
//
// Misuse raises EDatabaseError with the texts of component_messages.h;
// errors of the directory pass on unchanged and leave the database closed.
// Used from the thread that owns it; one transaction at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/query_params.h"
#include "engine/storage/data_directory.h"
#include "platform/core/component.h"

namespace kt7 {

class TDataSet;
class TMOVARIQuery;
class TMOVARISession;

class TMOVARIDatabase : public TComponent {
 public:
  // Binds the owner when it is a session component, else the default
  // session, takes its SessionName and joins its list.
  explicit TMOVARIDatabase(TComponent* owner = nullptr);
  // Closes and leaves the session's list.
  ~TMOVARIDatabase() override;
  std::string ClassName() const override { return "TMOVARIDatabase"; }

  // ---- Connection
  bool Connected() const { return directory_ != nullptr; }
  void SetConnected(bool value);
  // BeforeConnect, open (see the source), AfterConnect; nothing when open.
  void Open() { SetConnected(true); }
  // BeforeDisconnect, close every attached dataset (last first) and release
  // the directory, AfterDisconnect; nothing when closed.
  void Close() { SetConnected(false); }
  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;
  // Datasets attach and detach themselves.
  void AttachDataSet(TDataSet* dataset);
  void DetachDataSet(TDataSet* dataset);
  TDataSet* DataSets(int index) const { return datasets_.at(index); }
  int DataSetCount() const { return static_cast<int>(datasets_.size()); }

  // ---- Properties
  std::string EngineVersion() const { return "4.26 Build 3"; }
  const std::string& DatabaseName() const { return database_name_; }
  // "/" becomes "\"; refused on an open database, as a path unless the
  // database is temporary ("Database name '%s' is not valid"), and when
  // another database of the session bears it ("Database name '%s' already
  // exists"; a temporary one not in use is freed instead).
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return directory_path_; }
  // "/" becomes "\", trailing "\" removed; refused on an open database.
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return remote_database_; }
  // Leading and trailing "\" removed; refused on an open database.
  void SetRemoteDatabase(const std::string& value);
  bool KeepConnection() const { return keep_connection_; }
  // Turning it off while no session use is counted closes the database.
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return keep_tables_open_; }
  // Refused on an open database, even for an equal value.
  void SetKeepTablesOpen(bool value);
  const std::string& SessionName() const { return session_name_; }
  // Refused on an open database; binds the session without activating it.
  void SetSessionName(const std::string& value);

  TMOVARISession* Session() const { return session_; }
  // The directory; nullptr while closed.
  TDataDirectory* Handle() const { return directory_; }
  bool Temporary() const { return temporary_; }
  int UseCount() const { return use_count_; }

  // ---- Transactions
  // "Cannot perform this operation on a closed database"; "Database '%s'
  // already has an active transaction". Without a list, all tables.
  void StartTransaction(const std::vector<std::string>* table_names = nullptr);
  // "Database '%s' has no active transaction" without one; a flush writes
  // the buffers to disk first.
  void Commit(bool flush = true);
  void Rollback();
  bool InTransaction() const;

  // Opens the database and runs the SQL text through the given query (closed
  // and pointed at this database first) or a temporary one; the parameter
  // values are copied by name when given. Returns the rows affected.
  int64_t Execute(const std::string& sql, const TMOVARIParams* params = nullptr,
                  TMOVARIQuery* query = nullptr);

  // Binds the component to a directory it does not own (the engine
  // component's wrapper for trigger handlers), taking its name and path.
  void AttachDirectory(TDataDirectory* directory);

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TMOVARISession;
  void DoConnect();
  void DoDisconnect();
  void CloseDataSets();
  // Looks the session up by SessionName and joins it; with activate, a
  // missing session raises "Session name '%s' is not valid" and the session
  // is opened.
  void BindSession(bool activate);
  void CheckNameUnique(const std::string& name);
  void CheckInactive() const;
  void CheckConnected() const;
  // The session is going away: close and forget it.
  void SessionDestroyed();

  TMOVARISession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  bool directory_borrowed_ = false;
  bool temporary_ = false;
  int use_count_ = 0;
  std::vector<TDataSet*> datasets_;  // attached, not owned

  std::string database_name_;
  std::string directory_path_;
  std::string remote_database_;
  bool keep_connection_ = true;
  bool keep_tables_open_ = false;
  std::string session_name_;
  bool loaded_connected_ = false;
};

}  // namespace kt7
