// TConfiguration: the server's persistent policy - users and their
// passwords, address lists, published databases with their user rights,
// server procedures, scheduled events and the numeric settings - and the
// encrypted file it lives in.
//
// Every operation takes the configuration's one re-entrant lock for its whole
// run, so any connection thread may call it; a change writes the file before
// it returns (a failed write is logged, never raised). Names are unique and
// compared without regard to case. User passwords are kept as salted hashes
// (password_hash.h); a plain password read from an older file is hashed and
// the file rewritten at once.
//
// Must never: take the server's session locks while holding this lock (the
// log callback is the only thing called out under it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "platform/core/datetime.h"

namespace kt7 {

class TDataEngine;

// Database rights, bits 0 to 10 of an int32; procedures use bit 0 (execute).
enum : int32_t {
  kRightRead = 1 << 0,
  kRightInsert = 1 << 1,
  kRightUpdate = 1 << 2,
  kRightDelete = 1 << 3,
  kRightCreate = 1 << 4,
  kRightAlter = 1 << 5,
  kRightDrop = 1 << 6,
  kRightRename = 1 << 7,
  kRightMaintain = 1 << 8,
  kRightBackup = 1 << 9,
  kRightRestore = 1 << 10,
  kAllRights = 2047,
  kRightExecute = 1,
};

inline constexpr int64_t kConfigFileVersion = 42600;

// Names of users, databases, procedures, events and computers compare
// without regard to case.
bool SameNameIgnoreCase(std::string_view a, std::string_view b);

// A list of records sorted by name without regard to case; a second entry
// with an existing name is not added.
template <typename T>
class TConfigList {
 public:
  using Entry = std::pair<std::string, std::unique_ptr<T>>;
  T* Find(std::string_view name) const;
  // The new record, or null when the name exists.
  T* Add(std::string_view name);
  bool Remove(std::string_view name);
  void Clear() { entries_.clear(); }
  const std::vector<Entry>& Entries() const { return entries_; }
  std::vector<std::string> Names() const;

 private:
  std::vector<Entry> entries_;
};

struct TConfigUser {
  std::string Reserved;
  std::string Password;  // the stored hash
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  uint16_t CurrentConnections = 0;  // in memory only
};

struct TConfigDatabaseUser {
  int32_t Rights = kRightRead;
};

struct TConfigDatabase {
  std::string Directory;
  std::string Description;
  TConfigList<TConfigDatabaseUser> Users;
  // The rights of the first entry whose name, as a pattern, matches the user.
  int32_t GetUserRights(std::string_view user) const;
};

struct TConfigProcedureUser {
  int32_t Rights = kRightExecute;
};

struct TConfigProcedure {
  std::string Description;
  TConfigList<TConfigProcedureUser> Users;
  int32_t GetUserRights(std::string_view user) const;
};

struct TConfigEventData {
  std::string Description;
  uint8_t RunKind = 0;
  TDateTime StartDate = 0, EndDate = 0, StartTime = 0, EndTime = 0;
  uint16_t Interval = 0;
  std::array<uint8_t, 7> Weekdays{};  // Sunday first
  uint8_t Day = 0;
  uint8_t OrdinalWeekday = 0;
  std::array<uint8_t, 12> Months{};  // January first
};

struct TConfigEvent : TConfigEventData {
  TDateTime LastRun = 0;
  bool Running = false;      // in memory only
  TDateTime PendingRun = 0;  // in memory only
};

struct TConfigSettings {
  bool DenyLogins = false;
  uint16_t MaxConnections = 100;
  uint16_t ConnectionTimeout = 300;    // seconds
  uint16_t DeadSessionInterval = 30;   // seconds
  uint16_t DeadSessionExpiry = 43200;  // seconds; 0 = no age limit
  uint16_t MaxDeadSessions = 64;
  std::string TempDirectory;
  std::vector<std::string> AllowedAddresses;
  std::vector<std::string> BlockedAddresses;
};

class TConfiguration {
 public:
  // Log entries of the configuration (category 14): kind, message.
  using LogHandler = std::function<void(uint8_t kind, const std::string& message)>;

  // Empty lists, default settings, the engine's default encryption password.
  explicit TConfiguration(TDataEngine& engine);
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  LogHandler OnLog;
  // The default administrator's password (a setting; the engine's default
  // remote password unless the host changes it).
  std::string DefaultAdminPassword;

  void SetFileName(std::string_view name);
  const std::string& FileName() const { return file_name_; }
  // Takes a password that differs from the current one other than in the
  // case of its letters, and keys the file cipher with its MD5 digest.
  void SetPassword(std::string_view password);

  // ---- File
  // A missing file gives the defaults. False (with the category-14 entry)
  // for a file that cannot be read: wrong password, damage, a layout older
  // than 40000; the configuration is then left at its defaults and the file
  // untouched.
  bool LoadFromFile();
  // Writes the whole configuration while modified, first copying the old
  // file to the backup; both written 0600 through a temporary file and a
  // rename. A failure is logged, never raised; modified stays set.
  void SaveToFile();
  void LoadDefaults();
  bool Modified() const { return modified_; }
  // The backup name: ".scf" replaced by ".scb", else ".scb" appended.
  static std::string BackupFileName(std::string_view file_name);
  // The plain body as the current layout writes it (for tests and the file).
  std::vector<uint8_t> SaveToBuffer() const;

  // ---- Checks used by connections
  bool IsAddressAllowed(std::string_view address) const;
  bool CheckUserPassword(std::string_view name, std::string_view password) const;
  bool IsAdminUser(std::string_view name) const;
  bool AddUserConnection(std::string_view name);
  void RemoveUserConnection(std::string_view name);
  int32_t GetDatabaseRights(std::string_view user, std::string_view database) const;
  // The directory expanded to a full path, for an administrator or a holder
  // of the read right on a known database.
  bool GetDatabaseDirectory(std::string_view user, std::string_view database,
                            std::string& directory) const;
  bool CanExecuteProcedure(std::string_view user, std::string_view procedure) const;
  std::vector<std::string> GetDatabaseNames(std::string_view user, bool only_accessible) const;
  std::vector<std::string> GetProcedureNames(std::string_view user, bool only_executable) const;

  // ---- Users (the password is given plain and stored hashed)
  std::vector<std::string> GetUserNames() const;
  bool AddUser(std::string_view name, std::string_view password, uint16_t max_connections,
               bool administrator, std::string_view description);
  bool ModifyUser(std::string_view name, std::string_view password, uint16_t max_connections,
                  bool administrator, std::string_view description);
  bool ModifyUserPassword(std::string_view name, std::string_view password);
  bool DeleteUser(std::string_view name);
  // A copy of the user; false when unknown. The password is the stored hash.
  bool GetUser(std::string_view name, TConfigUser& user) const;

  // ---- Databases
  bool AddDatabase(std::string_view name, std::string_view description, std::string_view directory,
                   bool& directory_failed);
  bool ModifyDatabase(std::string_view name, std::string_view description,
                      std::string_view directory, bool& directory_failed);
  bool DeleteDatabase(std::string_view name);
  bool GetDatabase(std::string_view name, std::string& description, std::string& directory) const;
  bool GetDatabaseUserNames(std::string_view database, std::vector<std::string>& list) const;
  bool AddDatabaseUser(std::string_view database, std::string_view user, int32_t rights);
  bool ModifyDatabaseUser(std::string_view database, std::string_view user, int32_t rights);
  bool DeleteDatabaseUser(std::string_view database, std::string_view user);
  bool GetDatabaseUser(std::string_view database, std::string_view user, int32_t& rights) const;

  // ---- Procedures
  bool AddProcedure(std::string_view name, std::string_view description);
  bool ModifyProcedure(std::string_view name, std::string_view description);
  bool DeleteProcedure(std::string_view name);
  bool GetProcedure(std::string_view name, std::string& description) const;
  bool GetProcedureUserNames(std::string_view procedure, std::vector<std::string>& list) const;
  bool AddProcedureUser(std::string_view procedure, std::string_view user, int32_t rights);
  bool ModifyProcedureUser(std::string_view procedure, std::string_view user, int32_t rights);
  bool DeleteProcedureUser(std::string_view procedure, std::string_view user);
  bool GetProcedureUser(std::string_view procedure, std::string_view user, int32_t& rights) const;

  // ---- Events
  std::vector<std::string> GetEventNames() const;
  bool AddEvent(std::string_view name, const TConfigEventData& data);
  bool ModifyEvent(std::string_view name, const TConfigEventData& data);
  bool DeleteEvent(std::string_view name);
  bool GetEvent(std::string_view name, TConfigEvent& event) const;
  // In memory only; a set flag fixes the pending run time from `now`.
  bool SetEventRunning(std::string_view name, bool running, TDateTime now);
  bool SetEventCompleted(std::string_view name);

  // ---- Settings
  TConfigSettings GetSettings() const;
  // Single settings, without copying the address lists.
  bool DenyLogins() const;
  uint16_t MaxConnections() const;
  uint16_t ConnectionTimeout() const;
  uint16_t DeadSessionInterval() const;
  uint16_t DeadSessionExpiry() const;
  uint16_t MaxDeadSessions() const;
  void SetSettings(const TConfigSettings& settings);
  // Creates a missing temporary folder; when that fails, or when it is the
  // system's own, a private 0700 folder beneath the system's stands in.
  void CheckTempDirectory();
  // The folder the data sessions use (a full path with a trailing "\").
  std::string EffectiveTempDirectory() const;

 private:
  void Changed();
  // Saves after a change that happened; passes the result on.
  bool Commit(bool changed);
  void ParseBody(int64_t version);
  void Clear();

  TDataEngine& engine_;
  mutable std::recursive_mutex lock_;
  std::string file_name_ = "qthost.scf";
  std::string password_;
  TCipherContext cipher_;
  bool modified_ = false;
  // Set when plain passwords were hashed on load: the backup is rewritten too.
  bool rewrite_backup_ = false;
  TConfigSettings settings_;
  std::string effective_temp_;
  TConfigList<TConfigUser> users_;
  TConfigList<TConfigDatabase> databases_;
  TConfigList<TConfigProcedure> procedures_;
  TConfigList<TConfigEvent> events_;
  // The plain body while it is read.
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
};

}  // namespace kt7
