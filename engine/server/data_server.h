// TDataServer: the engine's server object. It holds the two listeners (the
// main port for data requests, the administration port), the data and
// administration session lists with their counters, the configuration, the
// dead-session sweep and the funnel through which log entries and session
// events reach the host program (the engine's server hooks).
//
// Locks: the data-session lock (re-entrant: the host's session handlers run
// under it and may call back), the administration-session lock and the log
// lock. A session lock or the configuration's lock may be held when the log
// lock is taken, never the reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/server/log_record.h"
#include "engine/server/scheduled_events.h"
#include "engine/server/server_config.h"
#include "engine/server/server_handles.h"
#include "engine/server/server_listener.h"

namespace kt7 {

class TBaseThread;
class TDataSession;
class TDataServer;

// Limits of the server beyond the configuration file's; the host program
// reads them from its own settings.
struct TServerLimits {
  size_t MaxFrameBeforeLogin = 64 * 1024;
  size_t MaxFrameAfterLogin = 64 * 1024 * 1024;
  // Failed logins an address may make within the window before each further
  // LOGIN from it is answered late.
  int LoginFailuresAllowed = 5;
  int LoginFailureWindowSeconds = 60;
  int LoginDelayFirstMs = 1000;
  int LoginDelayMaxMs = 30000;
  // Sockets a port serves beyond the maximum connections.
  int ExtraSockets = 10;
  // Seconds a connection may take to log in before it is closed, and the
  // connections not yet logged in that one remote address may hold once
  // half the port's connections are taken (0: no limit).
  int PreLoginSeconds = 15;
  int PreLoginPerAddress = 32;
  // Seconds a session whose connection dropped keeps its transactions and
  // open cursors (with their locks and exclusive opens) for its client to
  // reconnect; then it goes, so that a dead client holds no other user up.
  // 0: at once. At most kMaxDeadSessionGraceSeconds.
  int DeadSessionGraceSeconds = 10;
  static constexpr int kMaxDeadSessionGraceSeconds = 60;
};

// One session of a server port. Owned by the server's list; used by the
// connection thread attached to it.
class TBaseSession {
 public:
  explicit TBaseSession(int32_t id) : ID(id) {}
  virtual ~TBaseSession() = default;
  TBaseSession(const TBaseSession&) = delete;
  TBaseSession& operator=(const TBaseSession&) = delete;

  virtual void Connected() {}
  virtual void Reconnected() {}
  virtual void LoggedIn() {}
  virtual void LoggedOut() {}
  virtual void Disconnected() {}

  const int32_t ID;  // random, never 0, unique among listed sessions
  TDateTime CreateTime = 0;
  TDateTime LastChangeTime = 0;   // last attach or detach
  TBaseThread* Thread = nullptr;  // none while disconnected
  std::string UserName;
  std::string RemoteAddress;  // cleared on detach
  std::string LastAddress;
  std::string ClientComputer;
  int32_t ClientProcess = 0;
  bool Encrypted = false;
};

// A data session: it owns its engine session.
class TServerSession : public TBaseSession {
 public:
  TServerSession(TDataServer& server, int32_t id);
  ~TServerSession() override;

  void Connected() override;
  void Reconnected() override;
  void LoggedIn() override;
  void LoggedOut() override;
  void Disconnected() override;

  TDataSession* EngineSession() const { return engine_session_; }
  // The handles its client holds on the engine session's objects.
  TServerHandles Handles;
  void* HostTag = nullptr;
  // Whether this session counts against its user's maximum connections, so
  // that the count is lowered exactly once for each time it was raised.
  bool HoldsUserSlot = false;
  std::string SlotUser;
  // A start that went with the next request and failed: its error, the
  // directory handle it named and whether a request heard the error yet.
  // Kept with the session, not the connection, so that a reconnection does
  // not let writes run outside the transaction the client thinks it has.
  std::exception_ptr RefusedStart;
  int32_t RefusedStartHandle = 0;
  bool RefusedStartHeard = false;

 private:
  TDataServer& server_;
  TDataSession* engine_session_ = nullptr;
};

class TDataServer : public TEngineServer {
 public:
  // Loads the configuration and prepares the listeners (not yet started).
  // Raises std::runtime_error when the configuration file cannot be read.
  TDataServer(TDataEngine& engine, const TServerSettings& settings,
              const TServerLimits& limits = {});
  ~TDataServer() override;

  // The configuration file's name: trimmed, ".scf" in any case becomes
  // ".scf", any other name gains it; empty gives "qthost.scf".
  static std::string ConfigFileName(std::string_view name);

  TDataEngine& Engine() const { return engine_; }
  TConfiguration& Configuration() { return configuration_; }
  // The scheduled events' minute check and their runs.
  TEventScheduler& Scheduler() { return *scheduler_; }
  const TServerSettings& Settings() const { return settings_; }
  const TServerLimits& Limits() const { return limits_; }
  // The prepared cipher of the encryption password; threads take copies.
  const TMD5Digest& CipherKey() const { return cipher_key_; }
  // The clock of session times and the sweep; tests replace it.
  std::function<TDateTime()> Clock;

  // ---- Listeners (std::runtime_error after the internal-error entry)
  void StartAdminListener() override { StartAdminServer(); }
  void StartMainListener() override { StartServer(); }
  void StartAdminServer();
  void StopAdminServer();
  void StartServer();
  void StopServer();
  bool Stopped() const { return stopped_; }
  int32_t MainPort() const { return main_.Port(); }
  int32_t AdminPort() const { return admin_.Port(); }
  int64_t GetUptime() const;

  // ---- The server's own files (its settings, its configuration file and
  // that file's backup, password files): no client request reads or writes
  // them, whatever database folder it names. Files are known by their real
  // path and, once they exist, by their device and inode, so that another
  // name of the same file (a hard link) is refused too.
  void ProtectFile(const std::string& file_name);
  // A client's file name resolved within the folder as ResolveClientPath
  // does; 11013 also for one of the server's own files.
  std::string ClientFilePath(std::string_view folder, std::string_view name) const;

  // ---- Log
  void LogEvent(TLogEntry entry);
  // A connection a listener refused before it could log in, by the rule's
  // text; `more` the refusals the rule made since its last entry.
  void LogRefusal(const std::string& rule, const std::string& address, size_t more);
  // One more entry of a kind a client can repeat at will (`text`): the
  // number of those not logged since the kind's last entry when this one is
  // to be logged (at most one a second), kBurstQuiet when it is to be left
  // out.
  size_t CountBurst(const std::string& text);
  static constexpr size_t kBurstQuiet = static_cast<size_t>(-1);
  int32_t GetLogCount();
  TLogRecordBytes GetLogRecord(int32_t number);

  // ---- Data sessions (under the data-session lock)
  // A listed, attached session for the thread (null thread: listed only).
  TServerSession* AddSession(TBaseThread* thread);
  void LoginSession(TServerSession* session, const std::string& user_name);
  // The session with the id, computer and process, attached to the thread;
  // null with `retry` set when another thread still holds it.
  TServerSession* ReconnectSession(TBaseThread* thread, int32_t id, bool& retry);
  bool DisconnectSession(TServerSession* session);
  bool RemoveSession(TServerSession* session);
  // An administrator's disconnect (remove false) or removal of the data
  // session with the id. A session never goes while its thread is inside a
  // request: an attached session's connection is closed, and its thread
  // detaches (or frees) it when the request ends; this waits for that
  // (at most `wait_ms`), then removes the session when asked. False when no
  // listed data session has the id.
  bool CloseSessionByID(int32_t id, bool remove, int wait_ms);
  int32_t GetSessionCount() const;
  int32_t GetConnectedSessionCount() const;
  bool CanAcceptConnection() const;
  // Whether the session is listed (a handle check).
  bool HasSession(const TServerSession* session) const;
  // The session at a 1-based place in list order; false outside the list.
  struct TSessionInfo {
    int32_t ID = 0;
    TDateTime CreateTime = 0;
    TDateTime LastChangeTime = 0;
    std::string UserName;
    std::string RemoteAddress;
    bool Encrypted = false;
    std::string LastAddress;
  };
  bool GetSessionInfo(int32_t number, TSessionInfo& info) const;

  // ---- Administration sessions (under their own lock; no counters, no
  // sweep). The matching of a reconnection is that of data sessions.
  TBaseSession* AddAdminSession(TBaseThread* thread);
  void LoginAdminSession(TBaseSession* session, const std::string& user_name);
  TBaseSession* ReconnectAdminSession(TBaseThread* thread, int32_t id, bool& retry);
  bool DisconnectAdminSession(TBaseSession* session);
  bool RemoveAdminSession(TBaseSession* session);
  int32_t GetAdminSessionCount() const;

  // ---- Figures of the administration requests
  static double GetMemoryUsage() { return 0.0; }
  static TDateTime GetUTCDateTime();
  // Removes dead sessions over the count (once past the grace) or the age
  // limit, and those past the grace that hold what can keep other users
  // waiting.
  void RemoveDeadSessions();
  // Only the latter.
  void RemoveHeldDeadSessions();
  // A session's thread that waits for a lock while its client has gone
  // stops waiting (TDataSession::StopWaiting).
  void StopWaitsOfGoneClients();
  // The sweep's interval changed: its current wait starts over with it.
  void DeadSessionIntervalChanged();

  // ---- Login rate limit
  // A LOGIN checks its password only in its turn. Beyond the allowed checks
  // within the window, the checks of one user name follow each other at
  // doubling delays, from whatever addresses they come, and parallel
  // connections share that pace. An address is slowed only when it tries
  // more user names than allowed (trying names rather than passwords), so
  // guessing one name does not hold up another user at that address.
  // A turn is taken only when it has come and the password is checked then:
  // an attempt that waits takes nothing, so a connection that leaves before
  // its turn costs the name nothing, and attempts waiting while a correct
  // login of their name goes through find the name's count cleared (a
  // shared account logging in from many desktops at once is not paced as
  // guesses are).
  struct LoginTurn {
    std::string user_key;
    std::string name;  // the name as an address's list holds it
    std::string address_key;
    bool taken = false;
  };
  // Names the attempt; takes no turn.
  LoginTurn TakeLoginTurn(const std::string& address, const std::string& user);
  // 0: the attempt's turn has come and is now its own (its password is
  // checked at once); else the milliseconds until it may come.
  int LoginWaitMs(LoginTurn& turn);
  // A wrong password was checked in the turn: the next turn of the name (and
  // of the address, for a new name) counts from now, the end of the check.
  void LoginFailed(const LoginTurn& turn);
  // A correct login clears the user's count and the name from the address's.
  void LoginSucceeded(const std::string& address, const std::string& user);
  // The clock of the pace (tests move their own).
  std::function<std::chrono::steady_clock::time_point()> PaceClock = [] {
    return std::chrono::steady_clock::now();
  };

  // Re-entrant: the session hooks may call back into the list.
  std::recursive_mutex& SessionLock() const { return session_lock_; }

 private:
  // Requires: the list's lock is held.
  template <typename Session>
  static int32_t NewSessionID(const std::vector<std::unique_ptr<Session>>& sessions);
  template <typename Session>
  static Session* FindSession(const std::vector<std::unique_ptr<Session>>& sessions,
                              TBaseThread* thread, int32_t id);
  void AttachLocked(TBaseSession* session, TBaseThread* thread, bool whole);
  void FreeAdminLocked(TBaseSession* session);
  // Lets go of the session's connection (closing it); true when it had one.
  bool DetachLocked(TBaseSession* session);
  void FreeSessionLocked(TServerSession* session, uint8_t category, const char* what);
  // Logs a dead session's removal and frees it. Requires: session_lock_ held.
  void RemoveDeadSessionLocked(TServerSession* victim);
  // Whether a session holds what can keep another user waiting: a
  // transaction or an open cursor (its record and table locks, an
  // exclusive open).
  static bool HoldsOthersUp(const TServerSession& session);
  int DeadSessionGraceSeconds() const;
  void SweepLoop();
  // Logs the start (and a failure, raised again) of one listener.
  void StartListener(TServerListener& listener, const char* which, const std::string& address,
                     int32_t port);

  TDataEngine& engine_;
  TServerSettings settings_;
  TServerLimits limits_;
  TMD5Digest cipher_key_{};
  TConfiguration configuration_;
  TServerListener main_;
  TServerListener admin_;
  // Start and stop of the main listener come from the owner and from
  // administrators' connection threads: one at a time.
  std::mutex listener_lock_;
  std::atomic<bool> stopped_{true};
  std::atomic<TDateTime> start_time_{0};

  mutable std::mutex own_files_lock_;
  std::vector<std::string> own_paths_;  // real paths

  mutable std::recursive_mutex session_lock_;
  std::vector<std::unique_ptr<TServerSession>> sessions_;
  int32_t connected_count_ = 0;
  mutable std::mutex admin_lock_;
  std::vector<std::unique_ptr<TBaseSession>> admin_sessions_;
  std::mutex log_lock_;
  struct BurstCount {
    std::chrono::steady_clock::time_point told{};
    size_t unreported = 0;
  };
  std::mutex burst_lock_;
  std::map<std::string, BurstCount> bursts_;  // by the entry's text
  std::mutex rate_lock_;
  struct LoginAttempts {
    std::chrono::steady_clock::time_point first;  // start of the window
    std::chrono::steady_clock::time_point turn;   // when the next check may be
    int count = 0;                                // checks of a user name
    std::set<std::string> names;                  // names an address tried
  };
  // The wait before check number `count` of an entry, after the one before.
  std::chrono::milliseconds DelayBefore(int count) const;
  LoginAttempts& LoginEntry(const std::string& key, std::chrono::steady_clock::time_point now);
  std::map<std::string, LoginAttempts> login_attempts_;  // "u:" user name, "a:" address

  std::mutex sweep_lock_;
  std::condition_variable sweep_wake_;
  bool sweep_stop_ = false;
  bool sweep_reset_ = false;  // the interval changed: the wait starts over
  std::thread sweep_thread_;
  std::unique_ptr<TEventScheduler> scheduler_;  // goes first: its runs use the server
};

// Installs the server object's factory on the engine.
void InstallServerFactory(TDataEngine& engine, const TServerLimits& limits = {});

}  // namespace kt7
