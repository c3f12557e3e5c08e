// TMOVARISession: the component face of one core session (data_session.h).
// It holds the session's settings, opens and closes the core session, and
// keeps the list of database components that belong to it. Every dataset
// and database component reaches the engine through the session its
// SessionName names; an empty name means the engine component's default
// session ("Default").
//
// Settings are "live" (handed to the core session at once while active) or
// "inactive only" (a different value on an active session raises "Cannot
// perform this operation on an active session"). A remote session connects
// to its database server, logs in and sends its settings when it opens, and
// logs out when it closes.
//
// Password and remote-login prompts are hooks the widget layer installs
// (PasswordDialog, RemoteLoginDialog); with none installed the answer is
// "no". The component is used from the thread that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/query_params.h"
#include "engine/core/data_session.h"
#include "platform/core/component.h"
#include "platform/core/string_list.h"

namespace kt7 {

class TMOVARIDatabase;
class TMOVARIEngine;

using TPasswordEvent = std::function<void(TObject* Sender, bool& Continue)>;
using TLoginEvent = std::function<void(TObject* Sender, std::string& UserName,
                                       std::string& Password, bool& Continue)>;
using TTimeoutEvent = std::function<void(TObject* Sender, bool& StayConnected)>;
using TSendReceiveProgressEvent =
    std::function<void(TObject* Sender, int32_t NumBytes, uint16_t PercentDone)>;
using TReconnectEvent = std::function<void(TObject* Sender, bool& Continue, bool& StopAsking)>;
using TTraceEvent = std::function<void(TObject* Sender, const TTraceRecord& TraceRecord)>;
using TProcedureProgressEvent = std::function<void(TObject* Sender, const std::string& Status,
                                                   uint16_t PercentDone, bool& Abort)>;

class TMOVARISession : public TComponent {
 public:
  // Registers with the engine component (made when none exists). An owner
  // that already holds a session with AutoSessionName on raises
  // "This auto-session already exists".
  explicit TMOVARISession(TComponent* owner = nullptr);
  // Closes, releases the auto-session number, frees the databases it owns,
  // unbinds the others and leaves the engine's list.
  ~TMOVARISession() override;
  std::string ClassName() const override { return "TMOVARISession"; }
  // Renaming repeats the automatic session name while AutoSessionName is on.
  void SetName(const std::string& name) override;

  // Installed by the widget layer. PasswordDialog gets the session (whose
  // AddPassword the dialog calls) and answers whether to try again;
  // RemoteLoginDialog may change the user name and password and answers
  // whether to try again.
  static inline std::function<bool(TMOVARISession& session)> PasswordDialog;
  static inline std::function<bool(std::string& user_name, std::string& password)>
      RemoteLoginDialog;

  // ---- State
  bool Active() const { return core_ != nullptr; }
  // Opens or closes the core session (see the source); while loading only
  // the value is remembered (applied by Loaded). A failed open leaves the
  // session inactive.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The core session; nullptr while inactive.
  TDataSession* Core() const { return core_; }
  std::string EngineVersion() const { return "4.26 Build 3"; }

  // ---- Settings: "live" ones reach the core session at once.
  bool AutoSessionName() const { return auto_session_name_; }
  // Inactive only; turning it on is refused with "The active auto-session can
  // be the only active session" when the owner holds another session.
  void SetAutoSessionName(bool value);
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool value);  // live
  // Read when a temporary database is made.
  bool KeepConnections = true;
  uint8_t LockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(uint8_t value);  // live
  uint16_t LockWaitTime() const { return lock_wait_time_; }
  void SetLockWaitTime(uint16_t value);  // live, milliseconds
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(TLockProtocol value);  // live
  const std::string& PrivateDir() const { return private_dir_; }
  void SetPrivateDir(const std::string& value);  // live
  uint16_t ProgressSteps() const { return progress_steps_; }
  void SetProgressSteps(uint16_t value);  // live; above 100 ignored
  const std::string& SessionName() const { return session_name_; }
  // Refused on the active auto-session, on an active session, and for a
  // name another session bears ("Session name '%s' already exists").
  void SetSessionName(const std::string& value);
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool value);  // live

  TSessionType SessionType() const { return session_type_; }
  void SetSessionType(TSessionType value);  // inactive only
  bool RemoteEncryption() const { return remote_encryption_; }
  void SetRemoteEncryption(bool value);  // inactive only
  // Defaults to the engine's default encryption password; never logged.
  const std::string& RemoteEncryptionPassword() const { return remote_encryption_password_; }
  void SetRemoteEncryptionPassword(const std::string& value);  // inactive only
  uint8_t RemoteCompression() const { return remote_compression_; }
  void SetRemoteCompression(uint8_t value);  // live
  const std::string& RemoteHost() const { return remote_host_; }
  void SetRemoteHost(const std::string& value);  // inactive only
  const std::string& RemoteAddress() const { return remote_address_; }
  void SetRemoteAddress(const std::string& value);  // inactive only
  int32_t RemotePort() const { return remote_port_; }
  void SetRemotePort(int32_t value);  // inactive only
  const std::string& RemoteService() const { return remote_service_; }
  void SetRemoteService(const std::string& value);  // inactive only
  bool RemoteTrace() const { return remote_trace_; }
  void SetRemoteTrace(bool value);  // live
  const std::string& RemoteUser() const { return remote_user_; }
  void SetRemoteUser(const std::string& value);  // inactive only
  // Never logged or traced.
  const std::string& RemotePassword() const { return remote_password_; }
  void SetRemotePassword(const std::string& value);  // inactive only
  uint16_t RemoteTimeout() const { return remote_timeout_; }
  void SetRemoteTimeout(uint16_t value);  // live, seconds; below 60 becomes 60
  bool RemotePing() const { return remote_ping_; }
  void SetRemotePing(bool value);  // live
  uint16_t RemotePingInterval() const { return remote_ping_interval_; }
  void SetRemotePingInterval(uint16_t value);  // live, seconds; below 30 becomes 30

  // ---- Events
  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  TLoginEvent OnRemoteLogin;
  TTimeoutEvent OnRemoteTimeout;
  TSendReceiveProgressEvent OnRemoteSendProgress;
  TSendReceiveProgressEvent OnRemoteReceiveProgress;
  TReconnectEvent OnRemoteReconnect;
  TTraceEvent OnRemoteTrace;
  TProcedureProgressEvent OnRemoteProcedureProgress;

  // Parameters of a server procedure, handed between the engine component
  // and the procedure's handler.
  TMOVARIParams& ProcedureParams() { return procedure_params_; }

  // ---- Databases
  // Activates the session, finds the database component of that name or
  // makes a temporary one (owned by the session), opens it and counts one
  // more use. A temporary database made here is freed again on failure.
  TMOVARIDatabase* OpenDatabase(const std::string& name);
  // One use less; at 0 a database without KeepConnection is closed, or
  // freed when temporary.
  void CloseDatabase(TMOVARIDatabase* database);
  // The first database of the session with that name: paths compared as
  // paths, other names and "Memory" ignoring case; nullptr when none.
  TMOVARIDatabase* FindDatabase(const std::string& name) const;
  TMOVARIDatabase* Databases(int index) const { return databases_.at(index); }
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }

  // ---- Table passwords; "Cannot perform this operation on an inactive
  // session" while inactive. Texts are cut to 255 characters.
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // The server's database names (empty for a local session); active only.
  void GetRemoteDatabaseNames(TStrings& list);
  // Starts the server of a remote session; active only.
  void StartServer();

  // Binds the component to a core session it does not own (the engine
  // component's wrapper for trigger and procedure handlers), taking over
  // its name and settings.
  void AttachCoreSession(TDataSession* core);

  // ---- Bridges the core session calls.
  // Whether to try again after a table password was asked for.
  bool DoPassword();
  // Whether to try the remote login again (with the values written back).
  bool DoRemoteLogin();
  void DoRemoteTimeout(bool& stay_connected);
  void DoRemoteSendProgress(int32_t num_bytes, uint16_t percent_done);
  void DoRemoteReceiveProgress(int32_t num_bytes, uint16_t percent_done);
  void DoRemoteReconnect(bool& continue_, bool& stop_asking);
  void DoRemoteTrace(const TTraceRecord& record);
  void DoRemoteProcedureProgress(const std::string& status, uint16_t percent_done, bool& abort);

 protected:
  void Loaded() override;

 private:
  friend class TMOVARIDatabase;
  void AddDatabase(TMOVARIDatabase* database);
  void RemoveDatabase(TMOVARIDatabase* database);
  void OpenSession();
  void CloseSession();
  // Raises "Cannot perform this operation on an active session" for a
  // different value on an active session.
  template <typename T>
  bool ChangingInactiveOnly(const T& current, const T& value) const;
  void CheckActive() const;
  void MakeAutoSessionName();
  void PropagateSessionName();
  void InstallPasswordBridge();
  // Connects the core session, bridges its remote hooks to the events, logs
  // in (the login bridge only meanwhile) and sends the session settings.
  void OpenRemote();
  void RemoveRemoteBridges();

  TMOVARIEngine* engine_;
  TDataSession* core_ = nullptr;
  bool core_borrowed_ = false;
  bool loaded_active_ = false;
  bool making_auto_name_ = false;
  int auto_session_number_ = -1;
  std::vector<TMOVARIDatabase*> databases_;  // not owned
  TMOVARIParams procedure_params_;

  bool auto_session_name_ = false;
  bool force_buffer_flush_ = false;
  uint8_t lock_retry_count_ = 15;
  uint16_t lock_wait_time_ = 100;
  TLockProtocol lock_protocol_ = lpPessimistic;
  std::string private_dir_;
  uint16_t progress_steps_ = 20;
  std::string session_name_;
  bool strict_change_detection_ = false;
  TSessionType session_type_ = stLocal;
  bool remote_encryption_ = false;
  std::string remote_encryption_password_;
  uint8_t remote_compression_ = 0;
  std::string remote_host_;
  std::string remote_address_ = "127.0.0.1";
  int32_t remote_port_ = 12005;
  std::string remote_service_;
  bool remote_trace_ = false;
  std::string remote_user_;
  std::string remote_password_;
  uint16_t remote_timeout_ = 300;
  bool remote_ping_ = false;
  uint16_t remote_ping_interval_ = 60;
};

}  // namespace kt7
