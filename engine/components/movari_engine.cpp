// The engine component. It sits on the core engine (data_engine.h), which it
// configures and whose hooks it bridges to its events; it relies on the
// session component for the default session and on the value conversions of
// the expression layer for custom function results. It must never let a hook
// that refers to it outlive it, never trace the server passwords, and never
// take the registry lock while holding a lock further in.
#include "engine/components/movari_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/components/component_messages.h"
#include "engine/components/movari_session.h"
#include "engine/expr/value_conversion.h"
#include "platform/core/format.h"
#include "platform/data/db_errors.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// The one instance and its references.
TMOVARIEngine* g_instance = nullptr;
// Runs from 0 to 2, and is 0 when no instance exists. Create counts up and Free counts down; the
// instance is deleted when the count returns to 0.
int g_references = 0;
bool g_layer_reference = false;  // the data-access layer holds one

// Lower bounds only: the buffer setters raise a smaller value to these without an error and set no
// upper limit.
constexpr int32_t kMinDataBufferSize = 8192;
constexpr int32_t kMinDataBufferCount = 16;
constexpr int32_t kMinIndexBufferSize = 32768;
constexpr int32_t kMinIndexBufferCount = 8;
constexpr int32_t kMinBlobBufferSize = 8192;
constexpr int32_t kMinBlobBufferCount = 32;

// Size of a value of an engine type in the 513-byte result buffer.
uint16_t FixedValueSize(uint8_t type) {
  // Types not listed give 0. Text is among them because its size depends on its content, so
  // ResultToEngineValue works out string sizes itself and asks here only for the other types.
  switch (type) {
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord:
      return 2;
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      return 4;
    case kFieldFloat:
    case kFieldTimestamp:
    case kFieldLargeInt:
      return 8;
    case kFieldBcd:
      return 34;
    default:
      return 0;
  }
}

}  // namespace

// ---- Instance -----------------------------------------------------------------------

TMOVARIEngine* TMOVARIEngine::Create() {
  // At most two holders share the instance, in practice the data-access layer and one explicit
  // owner. The first call builds it with a count of 1, the second returns the same pointer with a
  // count of 2, and a third raises kEngineExists.
  if (g_instance != nullptr) {
    if (g_references >= 2) DatabaseError(msg::kEngineExists);
    ++g_references;
    return g_instance;
  }
  // The global is set before the session is built, so code that looks up the engine while the
  // session is being constructed finds this instance and does not start a second one.
  g_instance = new TMOVARIEngine();
  g_references = 1;
  try {
    // The first session made becomes the default one, because FindSession answers an empty name
    // with the front of the list. It has to exist before Create returns, since DefaultSession
    // would otherwise give nullptr.
    auto* session = new TMOVARISession(g_instance);
    session->SetSessionName("Default");
  } catch (...) {
    // A failed start leaves the globals as they were before the call, so a later Create can try
    // again from nothing. The caller still gets the original exception.
    g_references = 0;
    delete g_instance;
    g_instance = nullptr;
    throw;
  }
  return g_instance;
}

void TMOVARIEngine::Free() {
  // A call on anything but the current instance, or without a reference left, does nothing.
  if (this != g_instance || g_references <= 0) return;
  if (--g_references > 0) return;
  // The globals are cleared before the delete, so the instance being destroyed can no longer be
  // handed out. The caller must not touch the pointer after the call that drops the last
  // reference.
  g_instance = nullptr;
  g_layer_reference = false;
  delete this;
}

// The functions object has to exist before the bridges are installed, because the
// OnLoadCustomFunctions hook reads functions_ whenever the core calls it. ApplyDefaults writes
// through core_, which the initializer list sets.
TMOVARIEngine::TMOVARIEngine() : TComponent(nullptr), core_(&Engine()) {
  functions_ = std::make_unique<TMOVARIFunctions>(this);
  ApplyDefaults();
  InstallBridges();
}

// The order matters. The engine is shut down while sessions and hooks still exist, so OnShutdown
// can still fire; the sessions go next, then the hooks, which capture this and must not survive
// it. FreeEngine comes last because everything before it may still use the core. An exception from
// the shutdown is swallowed, since one leaving a destructor would end the program.
TMOVARIEngine::~TMOVARIEngine() {
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // Shutting down at the end of the program: nothing left to report to.
  }
  FreeSessions();
  functions_.reset();
  core_->Hooks = TEngineHooks();
  core_ = nullptr;
  FreeEngine();
}

// Writes the fields directly instead of through the setters, so neither the inactive check nor the
// minimum sizes apply here; new defaults must respect the setters' limits by themselves. Most
// settings live in the core, while the lock file name, the record count flag and the server
// settings stay in this component. The name and the server settings reach the core when SetActive
// calls Startup.
void TMOVARIEngine::ApplyDefaults() {
  TDataEngine& core = *core_;
  core.IsServer = false;
  core.SetEngineSignature("MOVARI_SIG");
  core.LargeFileSupport = false;
  lock_file_name_ = "movari.lck";
  filter_record_counts_ = true;
  core.MaxTableDataBufferSize = 32768;
  core.MaxTableDataBufferCount = 8192;
  core.MaxTableIndexBufferSize = 65536;
  core.MaxTableIndexBufferCount = 8192;
  core.MaxTableBlobBufferSize = 32768;
  core.MaxTableBlobBufferCount = 8192;
  core.TableDataExtension = ".dat";
  core.TableIndexExtension = ".idx";
  core.TableBlobExtension = ".blb";
  core.TableDataBackupExtension = ".dbk";
  core.TableIndexBackupExtension = ".ibk";
  core.TableBlobBackupExtension = ".bbk";
  core.TableDataUpgradeExtension = ".dup";
  core.TableIndexUpgradeExtension = ".iup";
  core.TableBlobUpgradeExtension = ".bup";
  core.TableDataTempExtension = ".dat";
  core.TableIndexTempExtension = ".idx";
  core.TableBlobTempExtension = ".blb";
  core.CreateTempTablesInDatabase = false;
  core.TableFilterIndexThreshhold = 1;
  core.TableReadLockWaitTime = 3;
  core.TableWriteLockWaitTime = 3;
  core.TableTransLockWaitTime = 3;
  core.TableReadLockRetryCount = 32768;
  core.TableWriteLockRetryCount = 32768;
  core.TableTransLockRetryCount = 32768;
  core.TableMaxReadLockCount = 100;
  // Both server passwords default to the engine's default encryption
  // password, which is itself a setting.
  server_ = core.DefaultServerSettings();
}

// These hooks stay installed for the life of the component and look at the event on each call, so
// an event can be assigned or cleared at any time without touching the core. The cipher,
// compression and text index hooks work differently: their setters install them only while a
// handler is assigned.
void TMOVARIEngine::InstallBridges() {
  TEngineHooks& hooks = core_->Hooks;
  hooks.OnLoadCustomFunctions = [this](std::span<TCustomFunctionDescriptor> table) {
    const std::vector<TCustomFunctionDescriptor> descriptors = functions_->BuildDescriptors();
    // The core supplies a table of fixed length. Descriptors beyond it are left out, and the
    // returned count tells the core how many entries were filled: 12 descriptors for a table of 10
    // give 10.
    const size_t count = std::min(descriptors.size(), table.size());
    std::copy_n(descriptors.begin(), count, table.begin());
    return count;
  };
  // The capacity is not passed on, because the result travels in a vector that grows as needed. A
  // return of false stands for NULL.
  hooks.OnCustomFunction = [this](std::string_view name, int param_count, uint8_t result_type,
                                  const void* values, const void* param_descriptors,
                                  size_t /*capacity*/, std::vector<uint8_t>& value) {
    return CustomFunctionBridge(name, param_count, result_type, values, param_descriptors, value);
  };
  hooks.OnServerStart = [this] {
    if (OnServerStart) OnServerStart(this);
  };
  hooks.OnServerStop = [this] {
    if (OnServerStop) OnServerStop(this);
  };
  hooks.OnServerLogEvent = [this](const TLogRecordBytes& record) {
    if (OnServerLogEvent) OnServerLogEvent(this, record);
  };
  // The count is passed by reference; without a handler it keeps the value the core came in with.
  // The same holds for the record below and for the completed flag of a scheduled event.
  hooks.OnServerLogCount = [this](int32_t& count) {
    if (OnServerLogCount) OnServerLogCount(this, count);
  };
  hooks.OnServerLogRecord = [this](int32_t number, TLogRecordBytes& record) {
    if (OnServerLogRecord) OnServerLogRecord(this, number, record);
  };
  // user_data is a reference to the pointer here and in the logout hook, so the handler can set or
  // replace it. Reconnect, login and disconnect get the pointer by value and can only use what it
  // refers to.
  hooks.OnServerConnect = [this](bool encrypted, std::string_view address, void*& user_data) {
    if (OnServerConnect) OnServerConnect(this, encrypted, std::string(address), user_data);
  };
  hooks.OnServerReconnect = [this](bool encrypted, std::string_view address, void* user_data) {
    if (OnServerReconnect) OnServerReconnect(this, encrypted, std::string(address), user_data);
  };
  hooks.OnServerLogin = [this](std::string_view user_name, void* user_data) {
    if (OnServerLogin) OnServerLogin(this, std::string(user_name), user_data);
  };
  hooks.OnServerLogout = [this](void*& user_data) {
    if (OnServerLogout) OnServerLogout(this, user_data);
  };
  hooks.OnServerDisconnect = [this](void* user_data, std::string_view last_address) {
    if (OnServerDisconnect) OnServerDisconnect(this, user_data, std::string(last_address));
  };
  hooks.OnServerScheduledEvent = [this](std::string_view event_name, bool& completed) {
    if (OnServerScheduledEvent) OnServerScheduledEvent(this, std::string(event_name), completed);
  };
}

// The layer takes a reference only when it has to create the engine itself. If the program called
// Create first, the flag stays false and FreeEngineComponent later leaves that engine alone.
TMOVARIEngine* GetEngineComponent() {
  if (g_instance == nullptr) {
    TMOVARIEngine::Create();
    g_layer_reference = true;
  }
  return g_instance;
}

TMOVARISession* GetDefaultSession() {
  return GetEngineComponent()->DefaultSession();
}

// Gives back the layer's own reference and no other. If the layer made the engine (count 1) and
// the program then called Create (count 2), this call lowers the count to 1 and the engine lives
// until the program's Free. Clearing the flag first makes a repeated call do nothing.
void FreeEngineComponent() {
  if (g_instance == nullptr || !g_layer_reference) return;
  g_layer_reference = false;
  g_instance->Free();
}

// ---- State --------------------------------------------------------------------------

void TMOVARIEngine::SetActive(bool value) {
  // While the component is being loaded, its other properties may not have been read yet, so the
  // wish is only remembered. Loaded applies it once everything is set.
  if (HasState(csLoading)) {
    loaded_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    // The event comes before Startup, while the engine is still inactive, so its handler can still
    // change settings through the setters. The lock file name and server settings are read
    // afterwards and include such changes; an exception from the handler leaves the core
    // unstarted.
    if (OnStartup) OnStartup(this);
    core_->Startup(lock_file_name_, server_);
    // Listeners are opened only after the core has started, and only in server mode.
    if (core_->IsServer) {
      core_->StartAdminListener();
      core_->StartMainListener();
    }
  } else {
    // Sessions are closed while the core they work on is still running. OnShutdown fires last,
    // when the core is already down, so its handler cannot rely on open sessions.
    DeactivateSessions();
    core_->Shutdown();
    if (OnShutdown) OnShutdown(this);
  }
}

void TMOVARIEngine::Loaded() {
  // The inherited call has to come first: it ends the loading state, and while that state lasts
  // SetActive would only store the value again.
  TComponent::Loaded();
  SetActive(loaded_active_);
}

void TMOVARIEngine::CheckEngineInactive() const {
  if (Active()) DatabaseError(msg::kEngineActive);
}

// The common gate of the setters: true means the caller should store the value. Setting the value
// already held is allowed even on an active engine, while a real change raises kEngineActive.
// During loading the check is skipped.
template <typename T>
bool TMOVARIEngine::Changing(const T& current, const T& value) const {
  if (current == value) return false;
  if (!HasState(csLoading)) CheckEngineInactive();
  return true;
}

// ---- Settings -----------------------------------------------------------------------
//
//   setting                          rule
//   MaxTableDataBufferSize/Count     at least 8192 / 16
//   MaxTableIndexBufferSize/Count    at least 32768 / 8
//   MaxTableBlobBufferSize/Count     at least 8192 / 32
//   Table...Extension                "." put in front when missing; empty ignored
//   TableFilterIndexThreshhold       above 100 ignored
//   TableMaxReadLockCount            0 ignored

void TMOVARIEngine::SetEngineType(TEngineType value) {
  // The core knows only a server flag, so etServer sets it and any other type clears it. The flag
  // is read in SetActive, which is why a change needs an inactive engine.
  if (Changing(EngineType(), value)) core_->IsServer = value == etServer;
}

void TMOVARIEngine::SetEngineSignature(const std::string& value) {
  if (Changing(EngineSignature(), value)) core_->SetEngineSignature(value);
}

void TMOVARIEngine::SetFunctions(const TMOVARIFunctions& value) {
  // Does not go through Changing, so it raises no kEngineActive here. The core sees the new
  // functions when it next calls the OnLoadCustomFunctions hook, which builds the descriptors
  // afresh from functions_.
  functions_->Assign(value);
}

void TMOVARIEngine::SetLargeFileSupport(bool value) {
  if (Changing(core_->LargeFileSupport, value)) core_->LargeFileSupport = value;
}

void TMOVARIEngine::SetFilterRecordCounts(bool value) {
  if (Changing(filter_record_counts_, value)) filter_record_counts_ = value;
}

void TMOVARIEngine::SetLockFileName(const std::string& value) {
  // Kept here rather than in the core; SetActive hands it over at the next start.
  if (Changing(lock_file_name_, value)) lock_file_name_ = value;
}

void TMOVARIEngine::SetMaxTableDataBufferSize(int32_t value) {
  // The comparison uses the value as given and the minimum is applied afterwards. With 8192 held,
  // a call with 4096 counts as a change, so it raises on an active engine, and on an inactive one
  // the setting stays at 8192. The five setters below work the same way.
  if (Changing(core_->MaxTableDataBufferSize, value))
    core_->MaxTableDataBufferSize = std::max(value, kMinDataBufferSize);
}
void TMOVARIEngine::SetMaxTableDataBufferCount(int32_t value) {
  if (Changing(core_->MaxTableDataBufferCount, value))
    core_->MaxTableDataBufferCount = std::max(value, kMinDataBufferCount);
}
void TMOVARIEngine::SetMaxTableIndexBufferSize(int32_t value) {
  if (Changing(core_->MaxTableIndexBufferSize, value))
    core_->MaxTableIndexBufferSize = std::max(value, kMinIndexBufferSize);
}
void TMOVARIEngine::SetMaxTableIndexBufferCount(int32_t value) {
  if (Changing(core_->MaxTableIndexBufferCount, value))
    core_->MaxTableIndexBufferCount = std::max(value, kMinIndexBufferCount);
}
void TMOVARIEngine::SetMaxTableBlobBufferSize(int32_t value) {
  if (Changing(core_->MaxTableBlobBufferSize, value))
    core_->MaxTableBlobBufferSize = std::max(value, kMinBlobBufferSize);
}
void TMOVARIEngine::SetMaxTableBlobBufferCount(int32_t value) {
  if (Changing(core_->MaxTableBlobBufferCount, value))
    core_->MaxTableBlobBufferCount = std::max(value, kMinBlobBufferCount);
}

// The dot is added before the comparison, so "dat" equals a held ".dat" and passes as no change,
// even on an active engine. An empty value returns before the gate and therefore never raises.
void TMOVARIEngine::SetExtension(std::string& target, const std::string& value) {
  if (value.empty()) return;
  const std::string extension = value[0] == '.' ? value : "." + value;
  if (Changing(target, extension)) target = extension;
}

void TMOVARIEngine::SetTableDataExtension(const std::string& value) {
  SetExtension(core_->TableDataExtension, value);
}
void TMOVARIEngine::SetTableIndexExtension(const std::string& value) {
  SetExtension(core_->TableIndexExtension, value);
}
void TMOVARIEngine::SetTableBlobExtension(const std::string& value) {
  SetExtension(core_->TableBlobExtension, value);
}
void TMOVARIEngine::SetTableDataBackupExtension(const std::string& value) {
  SetExtension(core_->TableDataBackupExtension, value);
}
void TMOVARIEngine::SetTableIndexBackupExtension(const std::string& value) {
  SetExtension(core_->TableIndexBackupExtension, value);
}
void TMOVARIEngine::SetTableBlobBackupExtension(const std::string& value) {
  SetExtension(core_->TableBlobBackupExtension, value);
}
void TMOVARIEngine::SetTableDataUpgradeExtension(const std::string& value) {
  SetExtension(core_->TableDataUpgradeExtension, value);
}
void TMOVARIEngine::SetTableIndexUpgradeExtension(const std::string& value) {
  SetExtension(core_->TableIndexUpgradeExtension, value);
}
void TMOVARIEngine::SetTableBlobUpgradeExtension(const std::string& value) {
  SetExtension(core_->TableBlobUpgradeExtension, value);
}
void TMOVARIEngine::SetTableDataTempExtension(const std::string& value) {
  SetExtension(core_->TableDataTempExtension, value);
}
void TMOVARIEngine::SetTableIndexTempExtension(const std::string& value) {
  SetExtension(core_->TableIndexTempExtension, value);
}
void TMOVARIEngine::SetTableBlobTempExtension(const std::string& value) {
  SetExtension(core_->TableBlobTempExtension, value);
}

void TMOVARIEngine::SetCreateTempTablesInDatabase(bool value) {
  if (Changing(core_->CreateTempTablesInDatabase, value)) core_->CreateTempTablesInDatabase = value;
}

void TMOVARIEngine::SetTableFilterIndexThreshhold(uint8_t value) {
  // Out-of-range values are dropped before Changing, so they raise nothing even while the engine
  // is active. Both 0 and 100 are accepted.
  if (value > 100) return;
  if (Changing(core_->TableFilterIndexThreshhold, value)) core_->TableFilterIndexThreshhold = value;
}

void TMOVARIEngine::SetTableReadLockWaitTime(uint16_t value) {
  if (Changing(core_->TableReadLockWaitTime, value)) core_->TableReadLockWaitTime = value;
}
void TMOVARIEngine::SetTableWriteLockWaitTime(uint16_t value) {
  if (Changing(core_->TableWriteLockWaitTime, value)) core_->TableWriteLockWaitTime = value;
}
void TMOVARIEngine::SetTableTransLockWaitTime(uint16_t value) {
  if (Changing(core_->TableTransLockWaitTime, value)) core_->TableTransLockWaitTime = value;
}
void TMOVARIEngine::SetTableReadLockRetryCount(uint16_t value) {
  if (Changing(core_->TableReadLockRetryCount, value)) core_->TableReadLockRetryCount = value;
}
void TMOVARIEngine::SetTableWriteLockRetryCount(uint16_t value) {
  if (Changing(core_->TableWriteLockRetryCount, value)) core_->TableWriteLockRetryCount = value;
}
void TMOVARIEngine::SetTableTransLockRetryCount(uint16_t value) {
  if (Changing(core_->TableTransLockRetryCount, value)) core_->TableTransLockRetryCount = value;
}

void TMOVARIEngine::SetTableMaxReadLockCount(uint16_t value) {
  // A zero is dropped silently, also on an active engine, and the previous limit stays in force.
  if (value == 0) return;
  if (Changing(core_->TableMaxReadLockCount, value)) core_->TableMaxReadLockCount = value;
}

// This setter and the ones below change only the component's copy of the server settings. The core
// receives the whole structure in Startup, so a change takes effect at the next activation.
void TMOVARIEngine::SetServerName(const std::string& value) {
  if (Changing(server_.ServerName, value)) server_.ServerName = value;
}
void TMOVARIEngine::SetServerDescription(const std::string& value) {
  if (Changing(server_.ServerDescription, value)) server_.ServerDescription = value;
}
void TMOVARIEngine::SetServerMainAddress(const std::string& value) {
  if (Changing(server_.ServerMainAddress, value)) server_.ServerMainAddress = value;
}
void TMOVARIEngine::SetServerMainPort(int32_t value) {
  if (Changing(server_.ServerMainPort, value)) server_.ServerMainPort = value;
}
void TMOVARIEngine::SetServerMainThreadCacheSize(int32_t value) {
  if (Changing(server_.ServerMainThreadCacheSize, value)) server_.ServerMainThreadCacheSize = value;
}
void TMOVARIEngine::SetServerAdminAddress(const std::string& value) {
  if (Changing(server_.ServerAdminAddress, value)) server_.ServerAdminAddress = value;
}
void TMOVARIEngine::SetServerAdminPort(int32_t value) {
  if (Changing(server_.ServerAdminPort, value)) server_.ServerAdminPort = value;
}
void TMOVARIEngine::SetServerAdminThreadCacheSize(int32_t value) {
  if (Changing(server_.ServerAdminThreadCacheSize, value))
    server_.ServerAdminThreadCacheSize = value;
}
void TMOVARIEngine::SetServerEncryptedOnly(bool value) {
  if (Changing(server_.ServerEncryptedOnly, value)) server_.ServerEncryptedOnly = value;
}
void TMOVARIEngine::SetServerEncryptionPassword(const std::string& value) {
  if (Changing(server_.ServerEncryptionPassword, value)) server_.ServerEncryptionPassword = value;
}
void TMOVARIEngine::SetServerConfigFileName(const std::string& value) {
  if (Changing(server_.ServerConfigFileName, value)) server_.ServerConfigFileName = value;
}
void TMOVARIEngine::SetServerConfigPassword(const std::string& value) {
  if (Changing(server_.ServerConfigPassword, value)) server_.ServerConfigPassword = value;
}

// ---- Events -------------------------------------------------------------------------

void TMOVARIEngine::SetOnCryptoInit(TCryptoInitEvent handler) {
  on_crypto_init_ = std::move(handler);
  if (!on_crypto_init_) {
    core_->Hooks.OnCryptoInit = nullptr;
    return;
  }
  core_->Hooks.OnCryptoInit = [this](const uint8_t* key, size_t key_length,
                                     TCipherContext& context) {
    // The handler returns its context block and the size through these two references. The cipher
    // context is given std::free as its deleter, so the block must come from malloc or a relative;
    // memory from new would be released the wrong way.
    void* data = nullptr;
    size_t bytes = 0;
    on_crypto_init_(this, key, key_length, data, bytes);
    context = TCipherContext(data, bytes, [](void* block) { std::free(block); });
  };
}

void TMOVARIEngine::SetOnEncryptBlock(TCryptoBlockEvent handler) {
  on_encrypt_block_ = std::move(handler);
  if (!on_encrypt_block_) {
    core_->Hooks.OnEncryptBlock = nullptr;
    return;
  }
  core_->Hooks.OnEncryptBlock = [this](void* context, uint8_t* block) {
    on_encrypt_block_(this, context, block);
  };
}

void TMOVARIEngine::SetOnDecryptBlock(TCryptoBlockEvent handler) {
  on_decrypt_block_ = std::move(handler);
  if (!on_decrypt_block_) {
    core_->Hooks.OnDecryptBlock = nullptr;
    return;
  }
  core_->Hooks.OnDecryptBlock = [this](void* context, uint8_t* block) {
    on_decrypt_block_(this, context, block);
  };
}

void TMOVARIEngine::SetOnCryptoReset(TCryptoResetEvent handler) {
  on_crypto_reset_ = std::move(handler);
  if (!on_crypto_reset_) {
    core_->Hooks.OnCryptoReset = nullptr;
    return;
  }
  core_->Hooks.OnCryptoReset = [this](void* context) { on_crypto_reset_(this, context); };
}

void TMOVARIEngine::SetOnCompress(TCompressEvent handler) {
  on_compress_ = std::move(handler);
  if (!on_compress_) {
    core_->Hooks.OnCompress = nullptr;
    return;
  }
  // The compressed bytes come back in out, a vector the handler can size as it needs, so no limit
  // has to be agreed beforehand. Decompression below returns its result the same way.
  core_->Hooks.OnCompress = [this](const uint8_t* in, size_t in_bytes, uint8_t level,
                                   std::vector<uint8_t>& out) {
    on_compress_(this, in, in_bytes, level, out);
  };
}

void TMOVARIEngine::SetOnDecompress(TDecompressEvent handler) {
  on_decompress_ = std::move(handler);
  if (!on_decompress_) {
    core_->Hooks.OnDecompress = nullptr;
    return;
  }
  core_->Hooks.OnDecompress = [this](const uint8_t* in, size_t in_bytes,
                                     std::vector<uint8_t>& out) {
    on_decompress_(this, in, in_bytes, out);
  };
}

void TMOVARIEngine::SetOnTextIndexFilter(TTextIndexFilterEvent handler) {
  on_text_index_filter_ = std::move(handler);
  if (!on_text_index_filter_) {
    core_->Hooks.OnTextIndexFilter = nullptr;
    return;
  }
  // The names arrive as views and are copied into strings for the event. The text is passed by
  // reference, so what the handler changes in it is what the core goes on with.
  core_->Hooks.OnTextIndexFilter = [this](std::string_view table_name, std::string_view field_name,
                                          std::string& text) {
    on_text_index_filter_(this, std::string(table_name), std::string(field_name), text);
  };
}

void TMOVARIEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler) {
  on_text_index_token_filter_ = std::move(handler);
  if (!on_text_index_token_filter_) {
    core_->Hooks.OnTextIndexTokenFilter = nullptr;
    return;
  }
  core_->Hooks.OnTextIndexTokenFilter = [this](std::string_view table_name,
                                               std::string_view field_name, std::string_view token,
                                               bool& include) {
    on_text_index_token_filter_(this, std::string(table_name), std::string(field_name),
                                std::string(token), include);
  };
}

// ---- Custom functions -----------------------------------------------------------------

bool TMOVARIEngine::CustomFunctionBridge(std::string_view name, int param_count,
                                         uint8_t result_type, const void* values,
                                         const void* param_descriptors,
                                         std::vector<uint8_t>& value) {
  // Without a handler the function yields NULL, and value is left as it was.
  if (!OnCustomFunction) return false;
  // A negative count or missing descriptors are treated as a call without parameters, so the span
  // below never covers memory that was not supplied.
  const size_t count =
      param_count > 0 && param_descriptors != nullptr ? static_cast<size_t>(param_count) : 0;
  std::span<const TFieldDescriptor> descriptors(
      static_cast<const TFieldDescriptor*>(param_descriptors), count);
  // The value area ends after the last slot the descriptors name.
  size_t area = 0;
  // The core passes no length for the values, so it is derived from the descriptors: each slot
  // takes one byte more than its DataSize. Slots at offset 0 with size 4 and offset 5 with size 8
  // end at 5 and 14, giving an area of 14. Taking the maximum makes the order of the descriptors
  // irrelevant.
  for (const TFieldDescriptor& desc : descriptors)
    area = std::max<size_t>(area, size_t{desc.Offset} + 1 + desc.DataSize);
  TMOVARIParams params;
  params.LoadDescriptors(descriptors, std::span<const uint8_t>(static_cast<const uint8_t*>(values),
                                                               values ? area : 0));
  Variant result;
  OnCustomFunction(this, std::string(name), params, result);
  return ResultToEngineValue(result, result_type, value);
}

// A custom function's result in the engine's form:
//   Unassigned or Null                NULL
//   expected type BLOB                a text as its characters and a zero byte; else NULL
//   smallint, shortint, byte          16-bit integer (engine type 5)
//   integer                           32-bit integer (6)
//   single, double                    double (7)
//   currency                          34-byte BCD with scale 4 (8)
//   date                              timestamp in milliseconds (11)
//   boolean                           16-bit 0 or 1 (4)
//   string                            characters and a zero byte (1), at most 512
//   anything else                     NULL
// then converted to the expected type when it differs (NULL when it does not
// convert).
bool TMOVARIEngine::ResultToEngineValue(const Variant& result, uint8_t result_type,
                                        std::vector<uint8_t>& value) {
  // Cleared before any test, so every return of false leaves an empty value and nothing from an
  // earlier call.
  value.clear();
  if (result.IsClear()) return false;
  // A BLOB result bypasses the fixed buffer, so its text is not cut to the buffer's length as an
  // ordinary string is.
  if (result_type == kFieldBlob) {
    if (!result.IsString()) return false;
    const std::string& text = result.AsBytes();
    value.assign(text.begin(), text.end());
    value.push_back(0);
    return true;
  }
  // Zero-filled, which also gives a copied string its closing zero byte without a separate write.
  uint8_t buffer[kConversionBufferSize] = {};
  uint8_t type = 0;
  uint16_t size = 0;
  switch (result.Type()) {
    case varSmallint:
    case varShortInt:
    case varByte:
      type = kFieldSmallInt;
      WriteValue<int16_t>(buffer, static_cast<int16_t>(result.AsInteger()));
      break;
    case varInteger:
      type = kFieldInteger;
      WriteValue<int32_t>(buffer, result.AsInteger());
      break;
    case varSingle:
    case varDouble:
      type = kFieldFloat;
      WriteValue<double>(buffer, result.AsDouble());
      break;
    case varCurrency:
      type = kFieldBcd;
      // Currency carries four decimal places, hence scale 4. The conversion below names the same
      // scale for a BCD source, and the two have to agree.
      if (!WriteBcdValue(buffer, result.AsCurrency(), 4)) return false;
      break;
    case varDate: {
      type = kFieldTimestamp;
      const TTimeStamp ts = DateTimeToTimeStamp(result.AsDateTime());
      // Days and the milliseconds within the day are joined into one count. The day number becomes
      // a double before the multiplication, so the product cannot overflow an integer: day 2 with
      // 1000 ms gives 2 * 86400000 + 1000 = 172801000.
      WriteValue<double>(buffer, static_cast<double>(ts.Date) * kMSecsPerDay64 + ts.Time);
      break;
    }
    case varBoolean:
      type = kFieldBoolean;
      WriteValue<uint16_t>(buffer, result.AsBoolean() ? 1 : 0);
      break;
    case varString: {
      type = kFieldString;
      const std::string& text = result.AsBytes();
      // One byte is kept free for the closing zero. "abc" gives length 3 and size 4; a text of 600
      // characters is cut to 512 and gets size 513.
      const size_t length = std::min<size_t>(text.size(), kConversionBufferSize - 1);
      std::memcpy(buffer, text.data(), length);
      size = static_cast<uint16_t>(length + 1);
      break;
    }
    default:
      return false;
  }
  // Strings already have their size from the case above. The other types get theirs here from the
  // type alone.
  if (type != kFieldString) size = FixedValueSize(type);
  // An expected type of 0 means the caller accepts the natural type of the result, and no
  // conversion is made.
  if (result_type != 0 && result_type != type) {
    const uint16_t target_size =
        result_type == kFieldString ? kConversionBufferSize : FixedValueSize(result_type);
    // Works in place: the buffer holds the source value before the call and the target value after
    // it. A result that does not convert becomes NULL and raises no error.
    if (!ConvertFieldValue(type, size, type == kFieldBcd ? 4 : 0, result_type, target_size, 4,
                           buffer)) {
      return false;
    }
    type = result_type;
    // The size has to be taken again, because the value now has another type. For text it is
    // measured up to the zero byte and the search is bounded by the buffer, so the result never
    // exceeds the buffer size.
    size = type == kFieldString
               ? static_cast<uint16_t>(
                     strnlen(reinterpret_cast<const char*>(buffer), kConversionBufferSize - 1) + 1)
               : FixedValueSize(type);
  }
  value.assign(buffer, buffer + size);
  return true;
}

// ---- Session registry -----------------------------------------------------------------

void TMOVARIEngine::RegisterSession(TMOVARISession* session) {
  std::lock_guard lock(sessions_lock_);
  // A session already in the list is not added again. New ones go to the end, which keeps the
  // first registered session at the front, where FindSession looks for the default.
  if (std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end())
    sessions_.push_back(session);
}

void TMOVARIEngine::UnregisterSession(TMOVARISession* session) {
  std::lock_guard lock(sessions_lock_);
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it != sessions_.end()) sessions_.erase(it);
}

void TMOVARIEngine::DeactivateSessions() {
  // Walks a copy of the list, so the registry lock is not held while a session closes, and
  // sessions that register or leave meanwhile do not disturb the loop.
  for (TMOVARISession* session : Sessions()) session->SetActive(false);
}

void TMOVARIEngine::FreeSessions() {
  std::lock_guard lock(sessions_lock_);
  // Each session leaves the list as it is freed; the default one goes last.
  while (!sessions_.empty()) delete sessions_.back();
}

TMOVARISession* TMOVARIEngine::FindSession(const std::string& name) const {
  // The lock protects the list during the search, not the session afterwards: the pointer is
  // returned after it is released, so the caller must make sure the session is not freed while in
  // use.
  std::lock_guard lock(sessions_lock_);
  // The default session is found by its place, not by its name, so it stays the default if it is
  // renamed.
  if (name.empty()) return sessions_.empty() ? nullptr : sessions_.front();
  // Names are compared without regard to case, and the first match in registration order wins.
  for (TMOVARISession* session : sessions_)
    if (SameText(session->SessionName(), name)) return session;
  return nullptr;
}

TMOVARISession* TMOVARIEngine::GetSession(const std::string& name) const {
  TMOVARISession* session = FindSession(name);
  // The raising form of FindSession, for callers that cannot go on without a session. An empty
  // name raises only when no session is registered at all.
  if (session == nullptr) DatabaseErrorFmt(msg::kSessionNameInvalid, {name});
  return session;
}

TMOVARISession* TMOVARIEngine::DefaultSession() const {
  return FindSession(std::string());
}

std::vector<TMOVARISession*> TMOVARIEngine::Sessions() const {
  std::lock_guard lock(sessions_lock_);
  return sessions_;
}

int TMOVARIEngine::AllocSessionNumber() {
  std::lock_guard lock(sessions_lock_);
  // Takes the lowest free number, so numbers of freed sessions are used again. With 0 and 2 taken
  // the result is 1; with 0 to 2 all taken the list grows and the result is 3.
  auto it = std::find(session_numbers_.begin(), session_numbers_.end(), false);
  // Worked out before push_back, which may move the elements and invalidate the iterator.
  const auto number = static_cast<int>(it - session_numbers_.begin());
  if (it == session_numbers_.end())
    session_numbers_.push_back(true);
  else
    *it = true;
  return number;
}

void TMOVARIEngine::FreeSessionNumber(int number) {
  std::lock_guard lock(sessions_lock_);
  // Numbers never handed out are ignored. The list does not shrink, so the other sessions keep
  // their numbers.
  if (number >= 0 && static_cast<size_t>(number) < session_numbers_.size())
    session_numbers_[number] = false;
}

}  // namespace kt7
