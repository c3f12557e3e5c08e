// TMOVARIEngine: the component through which the host program configures the
// engine and receives its events. There is one instance per process, counted:
// the data-access layer holds the first reference (GetEngineComponent, which
// also makes the default session "Default"), a second engine component of a
// window or module shares it (TMOVARIEngine::Create), and a third creation is
// refused ("An engine component already exists"). The instance mirrors its
// settings onto the core engine (data_engine.h), starts and stops it, keeps
// the registry of session components and bridges the core's hooks to its
// events. When the last reference goes, the engine stops and the session
// components, the declarations and the core engine are freed.
//
// Settings change only while the engine is inactive: a setter given a value
// different from the current one raises "Cannot perform this operation when
// the engine is active" on an active engine (never while loading). The
// server passwords are settings whose default is the engine's default
// encryption password; they are never logged or traced.
//
// Threads: settings and events belong to the thread that owns the engine.
// The session registry and session numbers are guarded by the registry lock
// (the outermost lock of the data-access layer); event handlers run on the
// thread that triggers them (a connection's thread in a server).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/custom_functions.h"
#include "engine/components/query_params.h"
#include "engine/core/data_engine.h"
#include "platform/core/component.h"
#include "platform/core/variant.h"

namespace kt7 {

class TMOVARISession;

enum TEngineType : uint8_t { etClient, etServer };

// Event types; every handler receives the engine component as Sender.
// A cipher init handler allocates its context block with std::malloc; the
// engine frees it with std::free.
using TCryptoInitEvent = std::function<void(TObject* Sender, const uint8_t* Key, size_t KeyLen,
                                            void*& OutData, size_t& OutDataBytes)>;
using TCryptoBlockEvent = std::function<void(TObject* Sender, void* Data, uint8_t* BlockBuffer)>;
using TCryptoResetEvent = std::function<void(TObject* Sender, void* Data)>;
// OutBuffer receives the result (its size is the result's byte count).
using TCompressEvent = std::function<void(TObject* Sender, const uint8_t* InBuffer, size_t InBytes,
                                          uint8_t Level, std::vector<uint8_t>& OutBuffer)>;
using TDecompressEvent = std::function<void(TObject* Sender, const uint8_t* InBuffer,
                                            size_t InBytes, std::vector<uint8_t>& OutBuffer)>;
using TTextIndexFilterEvent =
    std::function<void(TObject* Sender, const std::string& TableName, const std::string& FieldName,
                       std::string& TextToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TObject* Sender, const std::string& TableName, const std::string& FieldName,
                       const std::string& TextIndexToken, bool& Include)>;
// Result starts Unassigned; Unassigned or Null returns SQL NULL.
using TCustomFunctionEvent = std::function<void(TObject* Sender, const std::string& FunctionName,
                                                TMOVARIParams& FunctionParams, Variant& Result)>;
using TServerLogEvent = std::function<void(TObject* Sender, const TLogRecordBytes& LogRecord)>;
using TServerLogCountEvent = std::function<void(TObject* Sender, int32_t& LogCount)>;
using TServerLogRecordEvent =
    std::function<void(TObject* Sender, int32_t Number, TLogRecordBytes& LogRecord)>;
using TServerConnectEvent = std::function<void(TObject* Sender, bool IsEncrypted,
                                               const std::string& ConnectAddress, void*& UserData)>;
using TServerReconnectEvent = std::function<void(
    TObject* Sender, bool IsEncrypted, const std::string& ConnectAddress, void* UserData)>;
using TServerLoginEvent =
    std::function<void(TObject* Sender, const std::string& UserName, void* UserData)>;
using TServerLogoutEvent = std::function<void(TObject* Sender, void*& UserData)>;
using TServerDisconnectEvent =
    std::function<void(TObject* Sender, void* UserData, const std::string& LastConnectAddress)>;
using TServerScheduledEvent =
    std::function<void(TObject* Sender, const std::string& EventName, bool& Completed)>;

class TMOVARIEngine : public TComponent {
 public:
  // A reference to the one instance, made (with the default session) when
  // none exists; "An engine component already exists" when two references
  // are held already.
  static TMOVARIEngine* Create();
  // Drops one reference; the last one stops the engine and frees the session
  // components, the declarations and the core engine.
  void Free();
  TMOVARIEngine(const TMOVARIEngine&) = delete;
  TMOVARIEngine& operator=(const TMOVARIEngine&) = delete;

  std::string ClassName() const override { return "TMOVARIEngine"; }
  TDataEngine& Core() const { return *core_; }

  // ---- State
  bool Active() const { return core_->Active(); }
  // True: OnStartup, start the core with the lock file name and the server
  // settings, then (server engines) the admin and main listeners. False:
  // deactivate every session component, shut the core down, OnShutdown.
  // While loading only the value is remembered (applied by Loaded).
  void SetActive(bool value);
  // "Cannot perform this operation when the engine is active".
  void CheckEngineInactive() const;
  std::string EngineVersion() const { return "4.26 Build 3"; }

  // ---- Settings (rules in the source).
  TEngineType EngineType() const { return core_->IsServer ? etServer : etClient; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const { return core_->EngineSignature(); }
  void SetEngineSignature(const std::string& value);
  TMOVARIFunctions& Functions() { return *functions_; }
  void SetFunctions(const TMOVARIFunctions& value);
  bool LargeFileSupport() const { return core_->LargeFileSupport; }
  void SetLargeFileSupport(bool value);
  // Read by datasets when they count records under a filter.
  bool FilterRecordCounts() const { return filter_record_counts_; }
  void SetFilterRecordCounts(bool value);
  const std::string& LockFileName() const { return lock_file_name_; }
  void SetLockFileName(const std::string& value);

  int32_t MaxTableDataBufferSize() const { return core_->MaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t value);
  int32_t MaxTableDataBufferCount() const { return core_->MaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t value);
  int32_t MaxTableIndexBufferSize() const { return core_->MaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t value);
  int32_t MaxTableIndexBufferCount() const { return core_->MaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t value);
  int32_t MaxTableBlobBufferSize() const { return core_->MaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t value);
  int32_t MaxTableBlobBufferCount() const { return core_->MaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t value);

  // File extensions: a value without a leading "." gets one; an empty value
  // is ignored (a table's files must never lose their extensions).
  const std::string& TableDataExtension() const { return core_->TableDataExtension; }
  void SetTableDataExtension(const std::string& value);
  const std::string& TableIndexExtension() const { return core_->TableIndexExtension; }
  void SetTableIndexExtension(const std::string& value);
  const std::string& TableBlobExtension() const { return core_->TableBlobExtension; }
  void SetTableBlobExtension(const std::string& value);
  const std::string& TableDataBackupExtension() const { return core_->TableDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& value);
  const std::string& TableIndexBackupExtension() const { return core_->TableIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& value);
  const std::string& TableBlobBackupExtension() const { return core_->TableBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& value);
  const std::string& TableDataUpgradeExtension() const { return core_->TableDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& value);
  const std::string& TableIndexUpgradeExtension() const {
    return core_->TableIndexUpgradeExtension;
  }
  void SetTableIndexUpgradeExtension(const std::string& value);
  const std::string& TableBlobUpgradeExtension() const { return core_->TableBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& value);
  const std::string& TableDataTempExtension() const { return core_->TableDataTempExtension; }
  void SetTableDataTempExtension(const std::string& value);
  const std::string& TableIndexTempExtension() const { return core_->TableIndexTempExtension; }
  void SetTableIndexTempExtension(const std::string& value);
  const std::string& TableBlobTempExtension() const { return core_->TableBlobTempExtension; }
  void SetTableBlobTempExtension(const std::string& value);

  bool CreateTempTablesInDatabase() const { return core_->CreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool value);
  uint8_t TableFilterIndexThreshhold() const { return core_->TableFilterIndexThreshhold; }
  // Percent; values above 100 are ignored.
  void SetTableFilterIndexThreshhold(uint8_t value);
  uint16_t TableReadLockWaitTime() const { return core_->TableReadLockWaitTime; }
  void SetTableReadLockWaitTime(uint16_t value);
  uint16_t TableWriteLockWaitTime() const { return core_->TableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(uint16_t value);
  uint16_t TableTransLockWaitTime() const { return core_->TableTransLockWaitTime; }
  void SetTableTransLockWaitTime(uint16_t value);
  uint16_t TableReadLockRetryCount() const { return core_->TableReadLockRetryCount; }
  void SetTableReadLockRetryCount(uint16_t value);
  uint16_t TableWriteLockRetryCount() const { return core_->TableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(uint16_t value);
  uint16_t TableTransLockRetryCount() const { return core_->TableTransLockRetryCount; }
  void SetTableTransLockRetryCount(uint16_t value);
  uint16_t TableMaxReadLockCount() const { return core_->TableMaxReadLockCount; }
  // 0 is ignored.
  void SetTableMaxReadLockCount(uint16_t value);

  // Server settings, handed to the core at start-up.
  const TServerSettings& ServerSettings() const { return server_; }
  void SetServerName(const std::string& value);
  void SetServerDescription(const std::string& value);
  void SetServerMainAddress(const std::string& value);
  void SetServerMainPort(int32_t value);
  void SetServerMainThreadCacheSize(int32_t value);
  void SetServerAdminAddress(const std::string& value);
  void SetServerAdminPort(int32_t value);
  void SetServerAdminThreadCacheSize(int32_t value);
  void SetServerEncryptedOnly(bool value);
  void SetServerEncryptionPassword(const std::string& value);
  void SetServerConfigFileName(const std::string& value);
  void SetServerConfigPassword(const std::string& value);

  // ---- Events. The cipher, compression and text-index setters install the
  // matching bridge in the core, or remove it when cleared (the core's
  // built-in routine runs again).
  void SetOnCryptoInit(TCryptoInitEvent handler);
  void SetOnEncryptBlock(TCryptoBlockEvent handler);
  void SetOnDecryptBlock(TCryptoBlockEvent handler);
  void SetOnCryptoReset(TCryptoResetEvent handler);
  void SetOnCompress(TCompressEvent handler);
  void SetOnDecompress(TDecompressEvent handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);

  TCustomFunctionEvent OnCustomFunction;
  TNotifyEvent OnServerStart;
  TNotifyEvent OnServerStop;
  TServerLogEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEvent OnServerScheduledEvent;
  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;

  // ---- Session registry (under the registry lock).
  // The first session component registered becomes the default one.
  void RegisterSession(TMOVARISession* session);
  void UnregisterSession(TMOVARISession* session);
  void DeactivateSessions();
  void FreeSessions();
  // By SessionName ignoring case; an empty name gives the default session;
  // nullptr when absent.
  TMOVARISession* FindSession(const std::string& name) const;
  // As FindSession; "Session name '%s' is not valid" when absent.
  TMOVARISession* GetSession(const std::string& name) const;
  TMOVARISession* DefaultSession() const;
  std::vector<TMOVARISession*> Sessions() const;
  // The lowest free number from 0, marked used.
  int AllocSessionNumber();
  // Negative numbers are ignored.
  void FreeSessionNumber(int number);

  // The engine value of a custom function's result, as the core's custom
  // function hook hands it back: false for NULL (see the source).
  static bool ResultToEngineValue(const Variant& result, uint8_t result_type,
                                  std::vector<uint8_t>& value);

 protected:
  void Loaded() override;

 private:
  TMOVARIEngine();
  ~TMOVARIEngine() override;
  void ApplyDefaults();
  void InstallBridges();
  // Whether a setter may proceed: false for an equal value; raises on an
  // active engine (not while loading).
  template <typename T>
  bool Changing(const T& current, const T& value) const;
  void SetExtension(std::string& target, const std::string& value);
  bool CustomFunctionBridge(std::string_view name, int param_count, uint8_t result_type,
                            const void* values, const void* param_descriptors,
                            std::vector<uint8_t>& value);

  TDataEngine* core_;
  std::unique_ptr<TMOVARIFunctions> functions_;
  TServerSettings server_;
  std::string lock_file_name_ = "movari.lck";
  bool filter_record_counts_ = true;
  bool loaded_active_ = false;  // Active as read while loading

  TCryptoInitEvent on_crypto_init_;
  TCryptoBlockEvent on_encrypt_block_;
  TCryptoBlockEvent on_decrypt_block_;
  TCryptoResetEvent on_crypto_reset_;
  TCompressEvent on_compress_;
  TDecompressEvent on_decompress_;
  TTextIndexFilterEvent on_text_index_filter_;
  TTextIndexTokenFilterEvent on_text_index_token_filter_;

  mutable std::recursive_mutex sessions_lock_;
  std::vector<TMOVARISession*> sessions_;  // registered, not owned
  std::vector<bool> session_numbers_;      // used auto-session numbers
};

// The one engine component, made on first use with the data-access layer's
// reference and the default session.
TMOVARIEngine* GetEngineComponent();
// The default session component (made with the engine component).
TMOVARISession* GetDefaultSession();
// Drops the data-access layer's reference (at program end).
void FreeEngineComponent();

}  // namespace kt7
