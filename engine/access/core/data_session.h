// TDataSession: the engine-side session. It is the unit of settings for
// locking and progress, owns the table passwords that unlock encrypted tables
// and names the private folder for temporary tables. A local session works on
// folders through the file and lock layers; a remote session (its connection
// settings are kept here) sends its work to a database server instead.
//
// The session owns the database directories it opened (data_directory.h):
// opening a folder that is already open shares its directory through a use
// count, and the directory goes when the last user closes it.
//
// Threads: a session is used by one thread at a time (on a server, by its
// connection's thread). Its critical section serialises the remote exchanges,
// the keep-alive ping and the session-parameter updates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/core/data_engine.h"
#include "engine/access/core/engine_hooks.h"
#include "engine/access/support/md5.h"
#include "engine/access/support/os_sync.h"

namespace kt7 {

class TDataSession;
class TDataDirectory;

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };
enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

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
  uint8_t LockRetryCount() const { return lock_retry_count_; }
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
  std::string RemotePassword;     // never logged or traced
  uint8_t RemoteCompression = 0;  // 0-9
  int32_t RemoteTimeout = 300;    // seconds
  bool RemotePing = false;
  int32_t RemotePingInterval = 60;  // seconds
  bool RemoteTrace = false;
  bool Connected() const { return connected_; }
  bool LoggedIn() const { return logged_in_; }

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
  // same folder (and, with match_name, the same name) and raises its use
  // count, or creates one ("Memory" is the in-memory database; an empty path
  // names the current folder). A remote session looks it up by name on the
  // server side, or asks its server. A failure to open leaves nothing behind.
  TDataDirectory* OpenDirectory(std::string_view name, std::string_view path, bool match_name,
                                bool server_side, bool keep_tables_open);
  // Lowers the use count of a directory of this session; at 0 the directory
  // is freed (a remote one closed on the server first, unless skipped, with
  // every error swallowed). Other directories are left alone.
  void CloseDirectory(TDataDirectory* directory, bool skip_remote);
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return directories_; }
  // The server's database names; a local session leaves the list empty.
  void GetDatabaseNames(std::vector<std::string>& list);
  // Starts the server of a remote session; nothing for a local session.
  void StartServer();

 private:
  // Hands changed settings to the server of a logged-in remote session; the
  // remote connection fills this in.
  void SettingsChanged() {}

  TDataEngine* engine_;
  uint16_t progress_steps_ = 20;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  uint8_t lock_retry_count_ = 15;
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

  std::vector<std::unique_ptr<TDataPassword>> passwords_;           // active
  std::vector<std::unique_ptr<TDataPassword>> released_passwords_;  // kept for reuse
  CriticalSectionRecord* lock_ = nullptr;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
};

// Makes a session of the engine and registers it; the engine frees it
// (TDataEngine::FreeSession, or when the engine goes).
TDataSession* CreateSession(TDataEngine& engine);

}  // namespace kt7
