// TDataSession: the engine-side session. It is the unit of settings for
// locking and progress, owns the table passwords that unlock encrypted tables
// and names the private folder for temporary tables. A local session works on
// folders through the file and lock layers; a remote session (its connection
// settings are kept here) sends its work to a database server instead.
//
// The session owns the database directories it opened (data_directory.h, in
// the storage layer above, which makes them for the session; what the session
// reads of one is session_directory.h): opening a folder that is already open
// shares its directory through a use count, and the directory goes when the
// last user closes it.
//
// Threads: a session is used by one thread at a time (on a server, by its
// connection's thread). Its critical section serialises the remote exchanges,
// the keep-alive ping and the session-parameter updates.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/remote_protocol.h"
#include "engine/core/session_directory.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "engine/support/os_sync.h"
#include "engine/support/thread_timer.h"

namespace kt7 {

class TDataSession;
class TDataDirectory;

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };
enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// One trace record of a remote session, handed to the trace hook. Fields
// that do not apply to the kind are 0 or empty; it never holds a password.
struct TTraceRecord {
  double TimeStamp = 0;   // date-time, days since 30 December 1899
  uint8_t Kind = 0;       // 0 connect, 1 reconnect, 2 disconnect, 3 request, 4 reply
  uint32_t Duration = 0;  // milliseconds
  uint8_t Encryption = 0;
  uint8_t Compression = 0;
  std::string Host;
  std::string Address;
  int32_t Port = 0;
  std::string Service;
  std::string User;
  uint16_t RequestCode = 0;
  std::string RequestName;
  int32_t RequestSize = 0;
  uint16_t ReplyCode = 0;
  std::string ReplyName;
  int32_t ReplySize = 0;
  // A request that went ahead of the next one with no reply of its own: it
  // is no round trip of its own.
  bool Rides = false;
};

// Answers a server callback (reply code 11284) of an exchange: `kind` has
// been read; the handler reads the rest of `reply` and, when it returns
// true, the items it wrote to `answer` go back as the callback response.
using TRemoteCallbackHandler =
    std::function<bool(int16_t kind, TFrameReader& reply, TFrameWriter& answer)>;

// Thrown by a handler for a callback kind it does not know: the exchange
// ends with the callback's code (11284) unanswered. The server still waits
// for an answer, so the connection starts afresh; the request is not sent
// again.
struct TUnknownRemoteCallback {
  int16_t kind;
};
[[noreturn]] inline void EndUnknownCallback(int16_t kind) {
  throw TUnknownRemoteCallback{kind};
}

// One table password of a session: its text, the MD5 digest of the text and
// the cipher context keyed with that digest. Owned by its session's active or
// released list.
class TDataPassword {
 public:
  explicit TDataPassword(TDataSession* session) : session_(session) {}
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  TDataSession* Session() const { return session_; }
  const std::string& Password() const { return password_; }
  const TMD5Digest& Digest() const { return digest_; }
  // The context that enciphers with this password; null before SetPassword.
  TCipherContext* Context() const { return context_; }

  // Stores the text (cut to 255 characters), its digest and a context made
  // from the digest. A failure to make the context passes on and leaves the
  // password as it was.
  void SetPassword(std::string_view text);
  // Copies text and digest and refers to the other's context without owning
  // it. Requires: `other` outlives this password's use of the context.
  void Assign(const TDataPassword& other);
  // Whether the 16-byte check value, deciphered with this password's context,
  // equals this password's digest (a table keeps its password's digest
  // enciphered with that password as its check value).
  bool MatchesCheckValue(const uint8_t* check_value) const;

 private:
  TDataSession* session_;
  std::string password_;
  TMD5Digest digest_{};
  TCipherContext own_context_;         // the context this password made
  TCipherContext* context_ = nullptr;  // own_context_, or an assigned one
};

class TDataSession {
 public:
  // A local session with the default settings. Sessions are made through
  // CreateSession below, which registers them with the engine.
  explicit TDataSession(TDataEngine* engine);
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine* Engine() const { return engine_; }
  std::string SessionName;  // set by the session component

  // ---- Settings. A setter stores a changed value; a remote session that is
  // logged in hands the new settings to its server.
  uint16_t ProgressSteps() const { return progress_steps_; }
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  bool StrictChangeDetection() const { return strict_change_detection_; }
  // No retries at all once the session's waits are stopped.
  uint8_t LockRetryCount() const {
    return stop_waiting_.load(std::memory_order_relaxed) ? 0 : lock_retry_count_;
  }
  // From any thread: a server session whose client has gone stops waiting
  // for record, table and lock-file locks (its next retry fails), so that its thread
  // and connection slot are not held for a reply no one reads; a
  // reconnection lets it wait again.
  void StopWaiting(bool value) { stop_waiting_.store(value, std::memory_order_relaxed); }
  bool WaitsStopped() const { return stop_waiting_.load(std::memory_order_relaxed); }
  uint16_t LockWaitTime() const { return lock_wait_time_; }  // milliseconds
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetProgressSteps(uint16_t value);
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetLockRetryCount(uint8_t value);
  void SetLockWaitTime(uint16_t value);
  void SetLockProtocol(TLockProtocol value);
  // 100 div ProgressSteps; 100 when ProgressSteps is 0.
  int GetProgressStepPercent() const;

  // ---- The last autoincrement value: after every append to a table with
  // an autoincrement field the cursor sets it to that table's last
  // autoincrement value; SELECT @@IDENTITY reads it. 0 in a new session.
  int32_t LastAutoInc() const { return last_auto_inc_; }
  void SetLastAutoInc(int32_t value) { last_auto_inc_ = value; }

  // ---- Private folder for temporary tables (engine form, trailing "\").
  const std::string& PrivateDir() const { return private_dir_; }
  // Empty stays empty; anything else is trimmed and given a trailing "\".
  void SetPrivateDir(std::string_view dir);
  // PrivateDir, or the current folder with a trailing "\" when it is empty.
  std::string GetPrivateDirectory() const;
  // Where a statement's result tables live: PrivateDir, else a folder of
  // this session that only its user may enter, made on first use and
  // removed with the session; never the current folder, which may be a
  // company's. Empty when no such folder can be made.
  std::string GetResultDirectory();

  // ---- Session type and remote connection settings. The type, the
  // encryption flag and the encryption password change only while the
  // session is not connected; other attempts are ignored.
  TSessionType SessionType() const { return remote_ ? stRemote : stLocal; }
  bool IsRemote() const { return remote_; }
  void SetSessionType(TSessionType type);
  bool RemoteEncryption() const { return remote_encryption_; }
  void SetRemoteEncryption(bool value);
  const std::string& RemoteEncryptionPassword() const { return remote_encryption_password_; }
  void SetRemoteEncryptionPassword(std::string_view password);  // never logged

  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  int32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;       // never logged or traced
  uint8_t RemoteCompression = 0;    // 0-9
  int32_t RemoteTimeout = 300;      // seconds
  bool RemotePing = false;          // set through SetRemotePing once logged in
  int32_t RemotePingInterval = 60;  // seconds
  bool RemoteTrace = false;
  // Milliseconds per unit of RemoteTimeout and RemotePingInterval (seconds);
  // tests shorten it.
  int32_t RemoteTimeoutUnitMs = 1000;
  bool Connected() const { return connected_; }
  bool LoggedIn() const { return logged_in_; }
  // Switch the keep-alive ping or change its interval, restarting it.
  void SetRemotePing(bool value);
  void SetRemotePingInterval(int32_t seconds);
  // RemoteHost, else RemoteAddress; empty for a local session. Named in
  // every error of the connection.
  std::string GetRemoteName() const;
  int32_t RemoteSessionID() const { return session_id_; }
  int64_t ServerVersion() const { return server_version_; }
  int32_t ServerExtra() const { return server_extra_; }
  // The protocol features (kFeature... bits) both this client and the
  // server speak: 0 with servers that do not say.
  int32_t ServerFeatures() const { return server_features_; }

  // A request a cursor put off until its next read carries it: any other
  // request of the session sends it first. One at a time; `owner` names
  // whose it is, so that a cursor going away can drop its own.
  void OweRequest(const void* owner, std::function<void()> pay);
  void ForgetOwedRequest(const void* owner);
  // Sends the owed request, if any (the first step of every request).
  void PayOwedRequest();

  // A transaction's start that goes with the next request sent (servers
  // that speak kFeatureStartRides): `write_items` writes the STARTTRANS
  // items, the ride marker is added here. The start's error is raised by
  // that request's exchange. False, and nothing kept, when one rides
  // already: the caller sends its start as a request of its own.
  bool RideStart(const std::function<void(TFrameWriter& items)>& write_items);
  bool StartRides() const { return start_rides_; }

  // Writes that go with the next request sent (servers that speak
  // kFeatureWritesRide), in the same write and in the order made: each is
  // served and answered in turn before that request. Made inside a
  // TRemoteCall in place of its Send (TRemoteCall::Ride). `owner` is the
  // cursor, `directory` the server handle of the directory whose transaction
  // holds the write; `answered` reads the reply, or gets nullptr when the
  // write failed or was dropped unsent (a rollback of its directory).
  using TRideAnswer = std::function<void(TFrameReader* reply)>;
  void RideWrite(const void* owner, int32_t directory, TRideAnswer answered);
  bool HasRidingWrites() const { return !riding_.empty(); }
  // A request that rode was served but its answer is not the one the
  // client went on with: refused as a write that failed is.
  void RefuseRiddenRequest(int32_t directory, uint16_t code);
  // How many writes wait for the next request, when every one of them is
  // `directory`'s; -1 when another directory's waits among them.
  int32_t RidingWritesOnlyOf(int32_t directory) const;
  // Sends the writes waiting for a request as an exchange of their own and
  // reads their replies (a cursor that needs the state they bring). A
  // rollback sends them too, without raising what they failed of: the
  // server's cursors must stand where the client's do (on a row appended in
  // the transaction) when the rollback takes the rows away.
  void SendRidingWrites(bool raise_failure = true);
  // Forgets the directory's writes not yet sent and any failure of those
  // sent: a new transaction, or a rollback once they were sent.
  void DropRidingWrites(int32_t directory);
  // The owner goes: its writes still go, their replies are read for nobody.
  void ForgetRidingWrites(const void* owner);
  // Raises the first error of a write of the directory that rode since its
  // transaction began: its commit must not report a transaction whole.
  void CheckRiddenWrites(int32_t directory);
  // Raises the first failure of a write that rode with the last exchange.
  void RaiseFreshRideFailure();

  // ---- Remote connection. Opening: mark remote, Connect, set the hooks,
  // Login, SendSessionParams. Closing: Logout.
  // Opens the socket (11280 when it cannot) and exchanges the connect
  // parameters (the server's refusal disconnects and raises its code).
  void Connect();
  void SendConnectParams();
  // Logs in with RemoteUser and RemotePassword, asking the login hook when
  // either is empty or refused; three refusals, or no answer, raise 11287.
  void Login();
  void SendSessionParams();
  // Never raises.
  void Logout();
  void Disconnect();
  // Asks the reconnect hook (declined: silent abort), reopens the socket and
  // resumes the session on the server under the same identifier.
  void Reconnect();
  void ReopenSocket();
  void SendReconnect();
  void EnsureConnected();

  // ---- One exchange, between Lock and Unlock (RemoteExchange below does
  // all of it): SetRequestCode, BeginRequest, items, PackRequest, then
  // WaitForReply and CheckReply, then the reply's items from Reply().
  void Lock();
  // Leaves the lock and gives the buffers back to one step.
  void Unlock();
  void SetRequestCode(uint16_t code) {
    request_code_ = code;
    request_once_ = false;
    ++requests_;
    if (RequestChangesStoredData(code)) ++change_requests_;
  }
  // The pending request, once fully sent, is not sent again after a lost
  // reply (its items make it change the server's state, as a locking read
  // does): the loss is reported instead.
  void SendRequestOnlyOnce() { request_once_ = true; }
  uint16_t RequestCode() const { return request_code_; }
  // Requests begun on this session, and those of them that change stored
  // data: a record block read ahead is stale once the latter moved.
  uint64_t RequestCount() const { return requests_; }
  uint64_t ChangeRequestCount() const { return change_requests_; }
  void BeginRequest() { request_.Begin(); }
  void WriteParam(const void* data, size_t length) { request_.WriteParam(data, length); }
  TFrameWriter& Request() { return request_; }
  void PackRequest();
  // Sends the packed request; 11276 when not every byte went.
  void SendRequest();
  // Moves the start and the writes that ride into `frames`, in the order
  // they are served, and counts their bytes.
  void TakeRidingFrames(std::vector<uint8_t>& frames, size_t& start_length, size_t& ride_length);
  // Waits for the reply, answering the password (0) and procedure-progress
  // (7) callbacks itself. Returns the reply code; 11284 with the kind set
  // for callbacks the caller answers. Lost connection or time-out: 11276.
  uint16_t ProcessReply(int16_t& callback_kind);
  // Sends the packed request and processes the reply, handing other
  // callbacks to `handler`. A failure reconnects once and sends again,
  // except a fully sent request that changes stored data: that is never
  // sent twice, and raises 11276 after the reconnection.
  void WaitForReply(const TRemoteCallbackHandler& handler = {});
  // Raises the error reply of a non-zero reply code.
  void CheckReply();
  TFrameReader& Reply() { return reply_; }
  uint16_t GetReplyCode() const { return reply_.Code(); }

  // ---- Hooks of the remote connection.
  std::function<void(TDataSession& session, std::string& user, std::string& password,
                     bool& proceed)>
      OnRemoteLogin;
  std::function<void(TDataSession& session, bool& stay_connected)> OnRemoteTimeout;
  // A login waits for its turn at the server (its name or address has made
  // too many attempts): the milliseconds left, at intervals while it waits.
  std::function<void(TDataSession& session, int32_t left_ms)> OnLoginWait;
  std::function<void(TDataSession& session, bool& proceed, bool& stop_asking)> OnRemoteReconnect;
  std::function<void(TDataSession& session, int64_t done, int percent)> OnSendProgress;
  std::function<void(TDataSession& session, int64_t done, int percent)> OnReceiveProgress;
  std::function<void(TDataSession& session, TTraceRecord record)> OnRemoteTrace;
  std::function<void(TDataSession& session, std::string_view status, int percent, bool& abort)>
      OnProcedureProgress;

  // ---- Table passwords (local sessions keep the lists).
  // An empty text, or one already active (case-sensitive), changes nothing;
  // a released password with the text is reused, else a new one is made.
  void AddPassword(std::string_view text);
  // Moves the first active password with the text to the released list.
  void RemovePassword(std::string_view text);
  void RemoveAllPasswords();
  bool HasPassword(std::string_view text) const;
  // The first active password with the text; null when none.
  TDataPassword* FindPassword(std::string_view text) const;
  // The first active password that matches the 16-byte check value.
  TDataPassword* FindPasswordByDigest(const uint8_t* check_value) const;
  // The password hook's continue result; false without a hook.
  bool DoPassword();
  const std::vector<std::unique_ptr<TDataPassword>>& ActivePasswords() const { return passwords_; }
  const std::vector<std::unique_ptr<TDataPassword>>& ReleasedPasswords() const {
    return released_passwords_;
  }

  // ---- Hooks, set by the session component or, on a server, by the server.
  // Asked for a table password: add one and leave `proceed` true to try again.
  std::function<void(TDataSession& session, bool& proceed)> OnPassword;
  // Server sessions: the directory of a database name, the rights of a
  // database, and the check of one right (0-10), which raises 11288 when the
  // right is missing.
  std::function<TDataDirectory*(TDataSession& session, std::string_view database_name)>
      OnDatabaseDirectory;
  std::function<void(TDataSession& session, std::string_view database_name, uint32_t& rights)>
      OnDatabaseRights;
  std::function<void(TDataSession& session, TDataDirectory* directory, int right)>
      OnCheckDatabaseRight;
  // Server sessions: the full path of a file name a client's statement gave,
  // within the database folder; raises 11013 for anything outside it.
  std::function<std::string(TDataSession& session, std::string_view folder, std::string_view name)>
      OnResolveFilePath;

  // On while an engine callback (trigger, trigger error, server procedure)
  // runs for this session.
  bool InsideCallback = false;
  // True when the engine runs as a server and no callback is running.
  bool IsServerSession() const { return engine_->IsServer && !InsideCallback; }
  // The engine's server procedure call, for this session.
  void CallServerProcedure(std::string_view procedure_name, const std::vector<uint8_t>& params_in,
                           std::vector<uint8_t>& params_out);

  // One remote exchange at a time (enter with SectionLockGuard).
  CriticalSectionRecord* SessionLock() const { return lock_; }

  // ---- Database directories (owned).
  // The directory of a database: a local session finds an open one with the
  // same folder (folders told apart as the file system tells them, so "Co"
  // and "co" are two) and, with match_name, the same name, and raises its use
  // count, or creates one ("Memory" is the in-memory database; an empty path
  // names the current folder). A remote session looks it up by name on the
  // server side, or asks its server. A failure to open leaves nothing behind.
  TDataDirectory* OpenDirectory(std::string_view name, std::string_view path, bool match_name,
                                bool server_side, bool keep_tables_open);
  // Lowers the use count of a directory of this session; at 0 the directory
  // is freed (a remote one closed on the server first, unless skipped, with
  // every error swallowed). Other directories are left alone.
  void CloseDirectory(TDataDirectory* directory, bool skip_remote);
  const std::vector<TOwnedDirectory>& Directories() const { return directories_; }
  // The server's database names; a local session leaves the list empty.
  void GetDatabaseNames(std::vector<std::string>& list);
  // Starts the server of a remote session; nothing for a local session.
  void StartServer();

 private:
  // Frees every directory with the session: first the statements still
  // allocated on them, then the directories one at a time.
  void CloseAllDirectories();
  // Hands changed settings to the server of a logged-in remote session.
  void SettingsChanged();
  [[noreturn]] void RaiseConnectionLost();
  // Opens the socket and makes the cipher context; trace kind 0 or 1.
  void OpenSocket(uint8_t trace_kind);
  // Sends a control frame (reconnect, callback answer, ping) of `control_`.
  bool SendControl(uint16_t code, bool plain);
  void Trace(uint8_t kind, uint32_t duration, uint16_t request_code, int32_t request_size,
             uint16_t reply_code, int32_t reply_size, bool rides = false);
  TTransferProgress Progress(bool send);
  void StartPing();
  void StopPing();
  void PingTimerTick();
  void PingThreadExecute();
  void SendPing();
  void SendDirectoryClose(const TSessionDirectory& directory);
  TDataDirectory* OpenRemoteDirectory(std::string_view name, bool keep_tables_open);
  void GetRemoteDatabaseNames(std::vector<std::string>& list);
  void SendStartServer();
  void SendPassword(uint16_t code, std::string_view text);

  TDataEngine* engine_;
  uint16_t progress_steps_ = 20;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  uint8_t lock_retry_count_ = 15;
  std::atomic<bool> stop_waiting_{false};  // see StopWaiting
  uint16_t lock_wait_time_ = 100;
  TLockProtocol lock_protocol_ = lpPessimistic;
  std::string private_dir_;
  std::string result_dir_;  // made by GetResultDirectory, removed with the session
  int32_t last_auto_inc_ = 0;

  bool remote_ = false;
  bool remote_encryption_ = false;
  std::string remote_encryption_password_;
  bool connected_ = false;
  bool logged_in_ = false;
  std::unique_ptr<TDataSocket> socket_;
  TFrameWriter request_;  // the pending request, kept for a resend
  TFrameWriter control_;  // reconnect frames and callback answers
  TFrameReader reply_;
  uint16_t request_code_ = 0;
  uint64_t requests_ = 0;
  uint64_t change_requests_ = 0;
  bool request_sent_ = false;  // every byte of the pending request went
  bool request_once_ = false;  // see SendRequestOnlyOnce
  int32_t session_id_ = 0;
  int64_t server_version_ = 0;
  int32_t server_extra_ = 0;  // the further int32 of servers from 42300
  int32_t server_features_ = 0;
  const void* owed_owner_ = nullptr;
  std::function<void()> owed_;
  TFrameWriter start_;         // the STARTTRANS that goes with the next request
  bool start_rides_ = false;   // start_ waits for its request
  bool start_went_ = false;    // start_ went (or began to) with this exchange
  std::vector<uint8_t> both_;  // start_'s frame and the request's, one write
  struct TRidingWrite {
    std::vector<uint8_t> frame;  // packed
    uint16_t code = 0;
    const void* owner = nullptr;
    int32_t directory = 0;
    TRideAnswer answered;
  };
  std::vector<TRidingWrite> riding_;  // waiting for the next request
  std::vector<TRidingWrite> ridden_;  // went with the pending request, replies unread
  bool writes_went_ = false;          // ridden_ went (or began to) with this exchange
  // The first failure of a write that rode, by directory, until its
  // transaction ends: code and context as the reply gave them.
  struct RideFailure {
    int32_t directory = 0;
    uint16_t code = 0;
    ErrorContext context;
  };
  std::vector<RideFailure> ride_failures_;
  std::optional<RideFailure> fresh_failure_;  // the first of this exchange, raised by it
  void NoteRideFailure(int32_t directory, uint16_t code, ErrorContext context);
  // Reads a reply, answering its callbacks (`handler`, else a plain "no"
  // where one is waited for); its code.
  uint16_t AwaitReply(const TRemoteCallbackHandler& handler);
  // Reads the replies of ridden_, in turn, ahead of the request's.
  void ReadRiddenReplies();
  // The connection failed with ridden_ unanswered.
  void AbandonRidden();
  TCipherContext cipher_;       // from the digest of RemoteEncryptionPassword
  bool no_encryption_ = false;  // on while connect and reconnect frames go
  bool stop_asking_ = false;    // the reconnect hook asked not to be asked again
  std::atomic<bool> ping_in_progress_{false};
  bool pinging_ = false;  // the ping thread holds the lock: no progress events
  TThreadTimer ping_timer_;
  std::thread ping_thread_;
  std::mutex ping_mutex_;
  std::condition_variable ping_signal_;
  bool ping_wanted_ = false;
  bool ping_terminate_ = false;

  std::vector<std::unique_ptr<TDataPassword>> passwords_;           // active
  std::vector<std::unique_ptr<TDataPassword>> released_passwords_;  // kept for reuse
  CriticalSectionRecord* lock_ = nullptr;
  std::vector<TOwnedDirectory> directories_;
};

// One remote request of a session, its directories or its cursors: holds
// the session lock for its life (reconnecting first when the connection is
// down), collects the items in Out(), and Send exchanges the request with
// one reconnection, raises an error reply and gives the reply to read.
class TRemoteCall {
 public:
  TRemoteCall(TDataSession& session, uint16_t code);
  ~TRemoteCall();
  TRemoteCall(const TRemoteCall&) = delete;
  TRemoteCall& operator=(const TRemoteCall&) = delete;

  TFrameWriter& Out() { return session_.Request(); }
  TFrameReader& Send(const TRemoteCallbackHandler& handler = {});
  // In place of Send: the request waits for the next one sent and goes with
  // it (TDataSession::RideWrite).
  void Ride(const void* owner, int32_t directory, TDataSession::TRideAnswer answered);
  // See TDataSession::SendRequestOnlyOnce.
  void OnlyOnce() { session_.SendRequestOnlyOnce(); }

 private:
  TDataSession& session_;
};

// Answers a data-lost callback (kind 6): reads the cause, the context text,
// continue and stop asking, lets `ask` change the two answers and writes
// them back (continue, then stop asking).
void AnswerDataLostCallback(TFrameReader& in, TFrameWriter& answer,
                            const std::function<void(uint8_t cause, std::string_view context,
                                                     bool& stop_asking, bool& proceed)>& ask);

// Reads an int32 count and that many text items (a list of names).
void ReadRemoteNameList(TFrameReader& reply, std::vector<std::string>& list);

// Makes a session of the engine and registers it; the engine frees it
// (TDataEngine::FreeSession, or when the engine goes).
TDataSession* CreateSession(TDataEngine& engine);

}  // namespace kt7
