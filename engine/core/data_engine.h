// TDataEngine: the one core engine object of a process. It holds the
// process-wide settings (signature, file extensions, buffer limits, lock
// timing, large-file support), the constants of the byte-range lock layout,
// the list of locales, the registry of sessions, the hook slots through which
// the engine component's events are called, and, on a server engine, the
// server object. Every engine object reaches it through Engine().
//
// Threads: settings are written only while the engine is inactive and then
// read without locks. The session registry is guarded by its own lock; the
// hooks run on the calling thread. Errors are raised through engine_error.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/compression.h"
#include "engine/core/engine_hooks.h"
#include "engine/support/format_settings.h"
#include "engine/support/locales.h"
#include "engine/support/md5.h"
#include "engine/support/os_sync.h"
#include "engine/support/record_buffer.h"
#include "engine/support/text_index_words.h"

namespace kt7 {

class TDataEngine;
class TSessionDirectory;

// The settings a server engine hands to its server object at start-up.
// TDataEngine::DefaultServerSettings() gives the defaults, both passwords
// being the engine's default encryption password.
struct TServerSettings {
  std::string ServerName = "QTHOST";
  std::string ServerDescription = "MOVARI Database Server";
  std::string ServerMainAddress;
  int32_t ServerMainPort = 12005;
  int32_t ServerMainThreadCacheSize = 10;
  std::string ServerAdminAddress;
  int32_t ServerAdminPort = 12006;
  int32_t ServerAdminThreadCacheSize = 1;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword;  // never logged or traced
  std::string ServerConfigFileName = "qthost.scf";
  std::string ServerConfigPassword;  // never logged or traced
};

// What the engine needs of its server object. The server module sits above
// the engine core, so it implements this and installs a factory.
class TEngineServer {
 public:
  virtual ~TEngineServer() = default;
  virtual void StartAdminListener() = 0;
  virtual void StartMainListener() = 0;
};
using TEngineServerFactory =
    std::function<std::unique_ptr<TEngineServer>(TDataEngine& engine, const TServerSettings&)>;

// What the engine needs of a session object, supplied by the session unit
// (which sits above this one) before it registers sessions.
struct TSessionOps {
  void (*free)(TDataSession* session) = nullptr;  // frees a registered session
  // The session's "inside an engine callback" mark.
  bool* (*callback_mark)(TDataSession* session) = nullptr;
};

// What the engine and its sessions need of the storage layer above them,
// filled in by the storage units as the program loads: a unit that is not
// linked in has nothing to give (no files, no directories).
struct TStorageOps {
  // Makes a directory of a session (data_directory.h).
  std::unique_ptr<TSessionDirectory> (*make_directory)(TDataSession* session, std::string_view path,
                                                       std::string_view name) = nullptr;
  // Frees the process file registry's in-memory files that are not open.
  void (*free_idle_files)() = nullptr;
};
// The process's one set.
TStorageOps& StorageOps();

class TDataEngine {
 public:
  // Inactive, with every default; the locale list is empty until LoadLocales.
  TDataEngine();
  // Shuts down and frees every registered session.
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- State
  bool Active() const { return active_; }
  // True when the component's engine type is server. Set while inactive.
  bool IsServer = false;
  // Always false here: the old consumer platform never runs this engine.
  bool IsWindows95() const { return is_windows95_; }
  // The server object; null until a server engine starts up.
  TEngineServer* Server() const { return server_.get(); }
  // Makes the server object at start-up; installed by the server module.
  TEngineServerFactory ServerFactory;

  // ---- Signature: a counted text and its MD5 digest, which heads table
  // files, backups, streams and network frames.
  const std::string& EngineSignature() const { return engine_signature_; }
  const TMD5Digest& EngineSignatureDigest() const { return engine_signature_digest_; }
  // Stores the text (cut to 255 characters) and recomputes the digest.
  void SetEngineSignature(std::string_view signature);

  // ---- Settings
  std::string LockFileName = "movari.lck";
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";

  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;

  uint16_t TableReadLockWaitTime = 3;  // milliseconds
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;  // milliseconds
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;  // milliseconds
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableMaxReadLockCount = 100;
  uint8_t TableFilterIndexThreshhold = 1;  // percent
  bool CreateTempTablesInDatabase = false;
  bool LargeFileSupport = false;  // takes effect at Startup

  // The largest buffer DecompressBuffer yields; longer data fails with 15002.
  size_t MaxDecompressedSize = kDefaultMaxDecompressedSize;
  // The largest network frame (and decompressed payload) a peer may send;
  // a header claiming more is a lost connection.
  size_t MaxRemoteFrameSize = 64 * 1024 * 1024;
  // The engine's default encryption password: the default of the server's
  // encryption and configuration passwords and of a remote session's
  // encryption password. Never logged or traced.
  std::string DefaultEncryptionPassword;
  // The session component's default remote password, which a new server
  // configuration gives its default administrator. Never logged or traced.
  std::string DefaultRemotePassword;
  // The key bytes of the byte scrambler's callers (record_buffer.h). Never
  // logged or traced.
  TScramblerSettings Scramblers;

  // The server settings with their defaults.
  TServerSettings DefaultServerSettings() const;

  // ---- Lock layout (set by Startup from LargeFileSupport; before the first
  // start-up they hold the values without it). Ranges built from them are the
  // lock file's.
  int64_t MaxFileSize;
  int32_t RecordLockRange;
  int64_t LockTop;      // top of the lock file's lock space
  int64_t DataLockTop;  // top of a data file's lock space
  int64_t LockFileControlSize;
  int64_t MaxDatabaseTables;
  int64_t TableLockSize;
  int64_t TableLockRegionsSize;
  int64_t LockFileControlStart;
  int64_t TransLockBase;
  int64_t LockTableStart;
  int32_t MaxSemaphores;

  // ---- Locales: "ANSI Standard" (identifier 0) first, the rest by name.
  void LoadLocales();
  const std::vector<std::unique_ptr<TDataLocale>>& Locales() const { return locales_; }
  // True for 0 or an identifier the system has installed.
  bool IsValidLocaleID(LocaleID id) const;
  bool LocaleExists(std::string_view name) const;           // ignoring case
  LocaleID GetLocaleIDByName(std::string_view name) const;  // 0 when absent
  // The character order of the first locale with the identifier, else of the
  // first entry (code order while the list is empty).
  const std::array<uint8_t, 256>& FindLocaleData(LocaleID id) const;

  // ---- Start-up and shut-down
  // Seeds the random generator, copies the lock file name, sets the lock
  // layout, loads the custom functions and, on a server engine without a
  // server object, makes one with the settings (texts cut to 255).
  void Startup(std::string_view lock_file_name, const TServerSettings& server_settings);
  // Frees the custom functions, the server object and, of a started engine,
  // every in-memory file no table holds open; inactive again.
  void Shutdown();
  // Start the server's listeners; nothing on a client engine.
  void StartAdminListener();
  void StartMainListener();

  // ---- Sessions (owned). The session unit creates a session and registers it.
  TSessionOps SessionOps;
  void RegisterSession(TDataSession* session);
  // Removes the session from the registry and frees it; a session not
  // registered is left alone.
  void FreeSession(TDataSession* session);
  bool HasSession(TDataSession* session) const;
  size_t SessionCount() const;

  // ---- Format settings. FormatSettingsLock guards the process-wide
  // FormatSettings; it is the process's one format-settings section
  // (FormatSettingsSection), the same for every engine object, and outlives
  // them. It is re-entrant.
  CriticalSectionRecord* const FormatSettingsLock = FormatSettingsSection();
  void LockFormatSettings() const;
  // Requires: the calling thread holds the lock.
  void UnlockFormatSettings() const;
  // A copy of the process-wide settings.
  void SaveFormatSettings(TLocaleSettings& settings) const;
  // Installs settings process-wide; a caller that works with them holds the
  // lock until it has restored the saved ones.
  void RestoreFormatSettings(const TLocaleSettings& settings) const;
  // Locale 0: fixed settings; any other: the system's locale data with US
  // defaults (format_settings.h).
  void GetLocaleFormatSettings(LocaleID locale, TLocaleSettings& settings) const;

  // ---- Hooks
  TEngineHooks Hooks;

  // The constant name of a network request code; empty for any other code.
  static std::string_view RequestName(uint16_t code);

  // The engine version that wrote a table of format version `version` (data
  // header byte 8), "1.00" .. "4.00" (the current 6); empty for any other.
  static std::string_view GetTableVersionText(uint8_t version);

  // Custom functions: the table the loader hook filled at start-up.
  const std::vector<TCustomFunctionDescriptor>& CustomFunctions() const {
    return custom_functions_;
  }
  const TCustomFunctionDescriptor* FindCustomFunction(std::string_view name) const;
  // Clears `value`, then calls the hook when set; false for NULL (or no hook).
  bool DoCustomFunction(std::string_view name, int param_count, uint8_t result_type,
                        const void* values, const void* param_descriptors, size_t capacity,
                        std::vector<uint8_t>& value) const;

  // Triggers: call the hook when set, the session marked as inside an engine
  // callback meanwhile (the previous mark restored afterwards).
  void DoTrigger(uint8_t kind, TDataSession* session, uint8_t* old_record, uint8_t* new_record,
                 int32_t record_number, TDataCursor* cursor, TDataDirectory* directory) const;
  void DoTriggerError(uint8_t kind, TDataSession* session, uint8_t& action,
                      const std::exception_ptr& error, uint8_t* record, int32_t record_number,
                      TDataCursor* cursor, TDataDirectory* directory) const;

  // Server events: each calls its hook only on a server engine with the hook set.
  void DoServerStart() const;
  void DoServerStop() const;
  void DoServerLogEvent(const TLogRecordBytes& record) const;             // the hook gets a copy
  int32_t DoServerLogCount() const;                                       // 0 without a hook
  void DoServerLogRecord(int32_t number, TLogRecordBytes& record) const;  // zeroed first
  void* DoServerConnect(bool encrypted, std::string_view address) const;  // null without hook
  void DoServerReconnect(bool encrypted, std::string_view address, void* user_data) const;
  void DoServerLogin(std::string_view user_name, void* user_data) const;
  void DoServerLogout(void*& user_data) const;
  void DoServerDisconnect(void* user_data, std::string_view last_address) const;
  void DoServerScheduledEvent(std::string_view event_name, bool& completed) const;
  // The outputs are cleared first; the session is marked as inside a callback.
  void DoServerProcedure(TDataSession* session, std::string_view procedure_name,
                         const std::vector<uint8_t>& params_in,
                         std::vector<uint8_t>& params_out) const;

  // ---- Cipher, compression and text-index services (engine_hooks.cpp):
  // the hook when set, else the built-in routine.

  // A keyed cipher context; every caller passes a 16-byte MD5 digest as key.
  TCipherContext CryptoInit(const uint8_t* key, size_t key_length) const;
  // One 8-byte block in place, chained. Requires: a context from CryptoInit.
  void EncryptBlock(TCipherContext& context, uint8_t* block) const;
  void DecryptBlock(TCipherContext& context, uint8_t* block) const;
  void CryptoReset(TCipherContext& context) const;
  // Whole 8-byte blocks in place, a shorter tail left plain, then the context
  // reset (also when a block operation raises).
  void EncryptBuffer(TCipherContext& context, uint8_t* buffer, size_t length) const;
  void DecryptBuffer(TCipherContext& context, uint8_t* buffer, size_t length) const;

  // `out` receives the result. Any failure raises 15001 (compress) or 15002
  // (decompress, also for data longer than MaxDecompressedSize) with `out`
  // emptied.
  void CompressBuffer(const void* in, size_t in_length, uint8_t level,
                      std::vector<uint8_t>& out) const;
  void DecompressBuffer(const void* in, size_t in_length, std::vector<uint8_t>& out) const;

  // The 22 default stop words and the default space and include sets.
  void GetDefaultTextIndexParams(std::vector<std::string>& stop_words, CharSet& space,
                                 CharSet& include) const;
  // The words of a text (text_index_words.h), each offered to the token filter.
  void SplitTextIndexWords(std::string_view table_name, std::string_view field_name, bool wildcard,
                           bool count, const CharSet& include, const CharSet& space,
                           TTextIndexWordList& words, std::string_view text) const;
  // The text to index: the hook's replacement (held in `storage`), or the
  // incoming text itself without a hook or when the hook raises.
  std::string_view DoTextIndexFilter(std::string_view table_name, std::string_view field_name,
                                     std::string_view text, std::string& storage) const;
  // Whether the word goes into the index: true without a hook or when it raises.
  bool DoTextIndexTokenFilter(std::string_view table_name, std::string_view field_name,
                              std::string_view word) const;

 private:
  void SetLockLayout(bool large_file_support);
  // Frees the process registry's in-memory files that are not open.
  void FreeIdleFiles();

  bool active_ = false;
  bool is_windows95_ = false;
  std::unique_ptr<TEngineServer> server_;
  std::string engine_signature_;
  TMD5Digest engine_signature_digest_{};
  std::vector<std::unique_ptr<TDataLocale>> locales_;
  std::vector<TCustomFunctionDescriptor> custom_functions_;

  CriticalSectionRecord* sessions_lock_ = nullptr;
  std::vector<TDataSession*> sessions_;
};

// The process's one engine, made on first use with its locales loaded.
TDataEngine& Engine();
// Frees the process's engine; the next Engine() makes a new one. Requires:
// no other thread uses the engine.
void FreeEngine();

}  // namespace kt7
