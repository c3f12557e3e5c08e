// The engine object: process-wide settings, the lock layout, the locale list,
// the session registry, the hook calls of triggers, custom functions and
// server events, and the accessor of the process's one engine.
//
// Relies on: locales.h (the static locale table and collation), md5.h (the
// signature digest); the session and server units supply what the engine
// needs of their objects (TSessionOps, TEngineServerFactory), and the storage
// units what it needs of files and directories (TStorageOps).
// Must never: take the sessions lock while a lock further in is held (lock
// order: sessions, then file registries, then nothing for errors), or log the
// default encryption password.
#include "engine/core/data_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>

#include <unistd.h>

#include "engine/support/field_descriptor.h"
#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

// SetEngineSignature derives the digest from this text, so a different default gives every new
// engine a different digest at the head of its table files, backups and network frames.
constexpr std::string_view kDefaultSignature = "MOVARI_SIG";
// The built-in default of the engine's encryption password setting.
constexpr std::string_view kBuiltInEncryptionPassword = "pernokvault";
constexpr std::string_view kBuiltInRemotePassword = "QxRuvel";
// The largest length that a one-byte count can hold. Longer text is cut, not refused.
constexpr size_t kMaxCountedText = 255;

// Turns a failed allocation into std::bad_alloc, so callers get a record that is ready to lock and
// need no null test of their own.
CriticalSectionRecord* NewSectionLock() {
  CriticalSectionRecord* record = AllocCriticalSectionRecord();
  if (record == nullptr) throw std::bad_alloc();
  InitializeSectionLock(record);
  return record;
}

// Undoes NewSectionLock in reverse: the lock is torn down while its record still exists, and only
// then is the record released. Nobody may hold or wait for the lock by then.
void FreeSectionLock(CriticalSectionRecord*& record) {
  DeleteSectionLock(record);
  FreeCriticalSectionRecord(record);
}

// Cuts by bytes: a 300-byte text keeps its first 255, while a shorter or empty one is copied
// whole.
std::string Counted(std::string_view text) {
  return std::string(text.substr(0, kMaxCountedText));
}

// Marks a session as inside an engine callback for a scope, restoring the
// previous mark afterwards (also when the hook raises).
class CallbackMark {
 public:
  // With a null session, or before the session unit has supplied callback_mark, mark_ stays null
  // and both constructor and destructor leave everything alone.
  CallbackMark(const TSessionOps& ops, TDataSession* session)
      : mark_(session != nullptr && ops.callback_mark != nullptr ? ops.callback_mark(session)
                                                                 : nullptr) {
    if (mark_ != nullptr) {
      // Saving the old value makes nesting work. An outer scope saves false and sets true; an
      // inner one on the same session saves true and puts true back, so the session stays marked
      // until the outer scope ends and restores false.
      previous_ = *mark_;
      *mark_ = true;
    }
  }
  ~CallbackMark() {
    if (mark_ != nullptr) *mark_ = previous_;
  }
  // A copy would write the saved value back a second time, possibly after another scope had set
  // the mark.
  CallbackMark(const CallbackMark&) = delete;
  CallbackMark& operator=(const CallbackMark&) = delete;

 private:
  bool* mark_;
  bool previous_ = false;
};

}  // namespace

// SetLockLayout has to run here because the lock layout fields have no initializers of their own.
// The sessions lock is created before anything can be registered.
TDataEngine::TDataEngine()
    : DefaultEncryptionPassword(kBuiltInEncryptionPassword),
      DefaultRemotePassword(kBuiltInRemotePassword) {
  sessions_lock_ = NewSectionLock();
  SetEngineSignature(kDefaultSignature);
  SetLockLayout(false);
}

// Shutdown comes first, so the server object is gone before the sessions are freed.
TDataEngine::~TDataEngine() {
  Shutdown();
  {
    // The inner scope releases the guard before FreeSectionLock destroys the record that the guard
    // refers to.
    SectionLockGuard lock(sessions_lock_);
    for (TDataSession* session : sessions_)
      if (SessionOps.free != nullptr) SessionOps.free(session);
    sessions_.clear();
  }
  FreeSectionLock(sessions_lock_);
}

// The kt7:: prefix here and in the wrappers below is needed: without it the name would resolve to
// the member function itself, not to the free function of the same name.
void TDataEngine::LockFormatSettings() const {
  kt7::LockFormatSettings(FormatSettingsLock);
}

void TDataEngine::UnlockFormatSettings() const {
  kt7::UnlockFormatSettings(FormatSettingsLock);
}

void TDataEngine::SaveFormatSettings(TLocaleSettings& settings) const {
  kt7::SaveFormatSettings(settings);
}

void TDataEngine::RestoreFormatSettings(const TLocaleSettings& settings) const {
  kt7::RestoreFormatSettings(settings);
}

// The version is the index into the table: 0 gives "1.00", 4 gives "2.00", 6 gives "4.00", and 7
// or more gives an empty view. The views refer to string literals, so callers may keep them.
std::string_view TDataEngine::GetTableVersionText(uint8_t version) {
  static constexpr std::string_view kTexts[] = {"1.00", "1.02", "1.04", "1.08",
                                                "2.00", "3.00", "4.00"};
  return version < std::size(kTexts) ? kTexts[version] : std::string_view();
}

void TDataEngine::GetLocaleFormatSettings(LocaleID locale, TLocaleSettings& settings) const {
  kt7::GetLocaleFormatSettings(locale, settings);
}

// The digest is taken from the cut text, never from the argument, so text and digest always agree.
// Two signatures that differ only after byte 255 therefore have the same digest.
void TDataEngine::SetEngineSignature(std::string_view signature) {
  engine_signature_ = Counted(signature);
  engine_signature_digest_ = MD5DigestOfString(engine_signature_);
}

// Copies the password as it is at the time of the call; a later change to
// DefaultEncryptionPassword doesn't reach settings already handed out.
TServerSettings TDataEngine::DefaultServerSettings() const {
  TServerSettings settings;
  settings.ServerEncryptionPassword = DefaultEncryptionPassword;
  settings.ServerConfigPassword = DefaultEncryptionPassword;
  return settings;
}

// Lock layout:
//   name                  without LargeFileSupport      with it
//   MaxFileSize           4,000,000,000                 128,000,000,000
//   RecordLockRange       200,000,000                   1,000,000,000
//   LockTop, DataLockTop  2^32 - 1                      2^63 - 1
//   LockFileControlSize   65,535
//   MaxDatabaseTables     4,096
//   TableLockSize         65,535
//   TableLockRegionsSize  MaxDatabaseTables x TableLockSize = 268,431,360
//   LockFileControlStart  LockTop - LockFileControlSize
//   TransLockBase         LockFileControlStart - MaxDatabaseTables
//   LockTableStart        DataLockTop - RecordLockRange
//   MaxSemaphores         1,024
void TDataEngine::SetLockLayout(bool large_file_support) {
  // The limit stays below LockTableStart in both layouts, so record locks lie beyond any data
  // byte: 4,000,000,000 against 4,094,967,295 without large files.
  MaxFileSize = large_file_support ? 128'000'000'000 : 4'000'000'000;
  RecordLockRange = large_file_support ? 1'000'000'000 : 200'000'000;
  LockTop = large_file_support ? INT64_MAX : int64_t{UINT32_MAX};
  DataLockTop = LockTop;
  LockFileControlSize = 65'535;
  MaxDatabaseTables = 4'096;
  TableLockSize = 65'535;
  TableLockRegionsSize = MaxDatabaseTables * TableLockSize;
  // From here on values are derived from those set above, so the order matters. Without large
  // files: 4,294,967,295 - 65,535 = 4,294,901,760 for LockFileControlStart, less 4,096 =
  // 4,294,897,664 for TransLockBase. LockTableStart is 4,294,967,295 - 200,000,000 =
  // 4,094,967,295.
  LockFileControlStart = LockTop - LockFileControlSize;
  TransLockBase = LockFileControlStart - MaxDatabaseTables;
  LockTableStart = DataLockTop - RecordLockRange;
  MaxSemaphores = 1'024;
}

// ---- Locales

void TDataEngine::LoadLocales() {
  // Destroys the entries of an earlier load, so pointers to them must not be kept across a call.
  locales_.clear();
  auto add = [this](LocaleID id, std::string_view name, std::string_view abbreviation) {
    auto locale = std::make_unique<TDataLocale>(this);
    locale->id = id;
    locale->name = Counted(name);
    locale->abbreviation = Counted(abbreviation);
    locales_.push_back(std::move(locale));
  };
  for (const LocaleInfo* info : InstalledSystemLocales()) {
    // A system locale without an abbreviation is left out of the list, though IsValidLocaleID may
    // still accept its identifier.
    if (info->abbreviation.empty()) continue;
    add(info->id, info->name, info->abbreviation);
    const LanguageID language = LanguageOf(info->id);
    if (PrimaryLanguageOf(language) == 7 && SubLanguageOf(language) == 1)
      add(MakeLocaleID(language, 1), "German (German Phone Book)", "DEP");
  }
  // A stable sort keeps entries with equal names in the order they were added, which fixes the one
  // that a search by name finds first.
  std::stable_sort(locales_.begin(), locales_.end(), [](const auto& a, const auto& b) {
    return CompareLocaleNames(a->name, b->name) < 0;
  });
  // Inserted after the sort so that it stays at the front whatever the other names are;
  // FindLocaleData falls back on the first entry.
  auto ansi = std::make_unique<TDataLocale>(this);
  ansi->id = kAnsiLocale;
  ansi->name = "ANSI Standard";
  ansi->abbreviation = "ANSI";
  locales_.insert(locales_.begin(), std::move(ansi));
}

// Asks the system rather than locales_, so the answer doesn't depend on LoadLocales having run.
bool TDataEngine::IsValidLocaleID(LocaleID id) const {
  return id == kAnsiLocale || IsLocaleInstalled(id);
}

bool TDataEngine::LocaleExists(std::string_view name) const {
  return std::any_of(locales_.begin(), locales_.end(),
                     [name](const auto& locale) { return SameCp1252NoCase(locale->name, name); });
}

// The ANSI identifier is the answer both for "ANSI Standard" and for an unknown name; LocaleExists
// tells the two apart.
LocaleID TDataEngine::GetLocaleIDByName(std::string_view name) const {
  for (const auto& locale : locales_)
    if (SameCp1252NoCase(locale->name, name)) return locale->id;
  return kAnsiLocale;
}

const std::array<uint8_t, 256>& TDataEngine::FindLocaleData(LocaleID id) const {
  // Without this test the fallback below would call front() on an empty vector.
  if (locales_.empty()) return LocaleCharOrder(kAnsiLocale);
  for (const auto& locale : locales_)
    if (locale->id == id) return locale->GetCharOrder();
  return locales_.front()->GetCharOrder();
}

// ---- Start-up and shut-down

void TDataEngine::Startup(std::string_view lock_file_name, const TServerSettings& server_settings) {
  // Read locks pick a random byte of their range.
  std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   ::getpid()));
  is_windows95_ = false;
  LockFileName = Counted(lock_file_name);
  SetLockLayout(LargeFileSupport);

  custom_functions_.clear();
  if (Hooks.OnLoadCustomFunctions) {
    // The hook gets a table of full size to fill in place and returns how many entries it used: a
    // return of 3 shrinks the table to its first 3. The std::min keeps a larger count from growing
    // the table past what the hook was given.
    custom_functions_.resize(kMaxCustomFunctions);
    const size_t count = Hooks.OnLoadCustomFunctions(custom_functions_);
    custom_functions_.resize(std::min(count, kMaxCustomFunctions));
  }

  // A server object left from an earlier Startup is kept, and the new settings are then not
  // applied to it; Shutdown has to drop it first.
  if (IsServer && server_ == nullptr && ServerFactory) {
    TServerSettings settings = server_settings;
    for (std::string* text :
         {&settings.ServerName, &settings.ServerDescription, &settings.ServerMainAddress,
          &settings.ServerAdminAddress, &settings.ServerEncryptionPassword,
          &settings.ServerConfigFileName, &settings.ServerConfigPassword})
      if (text->size() > kMaxCountedText) text->resize(kMaxCountedText);
    server_ = ServerFactory(*this, settings);
  }
  // Set last, so an exception from the loader hook or the server factory leaves an inactive engine
  // inactive.
  active_ = true;
}

// May be called repeatedly, as the destructor does after an explicit shutdown: the second call
// finds nothing to clear and skips the idle files because active_ is already false.
void TDataEngine::Shutdown() {
  custom_functions_.clear();
  server_.reset();
  if (active_) FreeIdleFiles();
  active_ = false;
}

void TDataEngine::FreeIdleFiles() {
  if (StorageOps().free_idle_files != nullptr) StorageOps().free_idle_files();
}

TStorageOps& StorageOps() {
  // Being local to the function, the set is constructed on first call, so storage units can fill
  // it from their own static initializers in whatever order those run.
  static TStorageOps ops;
  return ops;
}

void TDataEngine::StartAdminListener() {
  // The server object exists only between a server engine's Startup and its Shutdown; outside that
  // time the call does nothing.
  if (IsServer && server_ != nullptr) server_->StartAdminListener();
}

void TDataEngine::StartMainListener() {
  if (IsServer && server_ != nullptr) server_->StartMainListener();
}

// ---- Sessions

void TDataEngine::RegisterSession(TDataSession* session) {
  // Ownership passes to the registry. There is no test for duplicates, so a session must be
  // registered only once.
  SectionLockGuard lock(sessions_lock_);
  sessions_.push_back(session);
}

void TDataEngine::FreeSession(TDataSession* session) {
  SectionLockGuard lock(sessions_lock_);
  // The pointer is only compared, not followed, until it is found. Search and removal share one
  // lock, so when two threads free the same session only one finds it.
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return;
  sessions_.erase(it);
  if (SessionOps.free != nullptr) SessionOps.free(session);
}

bool TDataEngine::HasSession(TDataSession* session) const {
  SectionLockGuard lock(sessions_lock_);
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

size_t TDataEngine::SessionCount() const {
  SectionLockGuard lock(sessions_lock_);
  return sessions_.size();
}

// ---- Custom functions and triggers

const TCustomFunctionDescriptor* TDataEngine::FindCustomFunction(std::string_view name) const {
  // The first match wins. The result points into custom_functions_ and is valid only until the
  // next Startup or Shutdown.
  for (const TCustomFunctionDescriptor& function : custom_functions_)
    if (SameCp1252NoCase(function.Name(), name)) return &function;
  return nullptr;
}

bool TDataEngine::DoCustomFunction(std::string_view name, int param_count, uint8_t result_type,
                                   const void* values, const void* param_descriptors,
                                   size_t capacity, std::vector<uint8_t>& value) const {
  // Cleared before the hook test, so a false result never leaves an earlier call's bytes behind.
  value.clear();
  if (!Hooks.OnCustomFunction) return false;
  return Hooks.OnCustomFunction(name, param_count, result_type, values, param_descriptors, capacity,
                                value);
}

// Without a hook the session isn't touched at all. An exception from the hook passes on to the
// caller after the mark has been restored.
void TDataEngine::DoTrigger(uint8_t kind, TDataSession* session, uint8_t* old_record,
                            uint8_t* new_record, int32_t record_number, TDataCursor* cursor,
                            TDataDirectory* directory) const {
  if (!Hooks.OnTrigger) return;
  CallbackMark mark(SessionOps, session);
  Hooks.OnTrigger(kind, session, old_record, new_record, record_number, cursor, directory);
}

// The hook can change `action` through the reference; without a hook the caller's value stands, so
// it must be set beforehand.
void TDataEngine::DoTriggerError(uint8_t kind, TDataSession* session, uint8_t& action,
                                 const std::exception_ptr& error, uint8_t* record,
                                 int32_t record_number, TDataCursor* cursor,
                                 TDataDirectory* directory) const {
  if (!Hooks.OnTriggerError) return;
  CallbackMark mark(SessionOps, session);
  Hooks.OnTriggerError(kind, session, action, error, record, record_number, cursor, directory);
}

// ---- Server events

void TDataEngine::DoServerStart() const {
  if (IsServer && Hooks.OnServerStart) Hooks.OnServerStart();
}

void TDataEngine::DoServerStop() const {
  if (IsServer && Hooks.OnServerStop) Hooks.OnServerStop();
}

void TDataEngine::DoServerLogEvent(const TLogRecordBytes& record) const {
  if (!IsServer || !Hooks.OnServerLogEvent) return;
  const TLogRecordBytes copy = record;
  Hooks.OnServerLogEvent(copy);
}

int32_t TDataEngine::DoServerLogCount() const {
  int32_t count = 0;
  if (IsServer && Hooks.OnServerLogCount) Hooks.OnServerLogCount(count);
  return count;
}

void TDataEngine::DoServerLogRecord(int32_t number, TLogRecordBytes& record) const {
  record.fill(0);
  if (IsServer && Hooks.OnServerLogRecord) Hooks.OnServerLogRecord(number, record);
}

// The hook may store a pointer of its own in user_data. The caller keeps the result and passes it
// to the later connection events; only DoServerLogout takes it by reference, so that hook can
// replace it.
void* TDataEngine::DoServerConnect(bool encrypted, std::string_view address) const {
  void* user_data = nullptr;
  if (IsServer && Hooks.OnServerConnect) Hooks.OnServerConnect(encrypted, address, user_data);
  return user_data;
}

void TDataEngine::DoServerReconnect(bool encrypted, std::string_view address,
                                    void* user_data) const {
  if (IsServer && Hooks.OnServerReconnect) Hooks.OnServerReconnect(encrypted, address, user_data);
}

void TDataEngine::DoServerLogin(std::string_view user_name, void* user_data) const {
  if (IsServer && Hooks.OnServerLogin) Hooks.OnServerLogin(user_name, user_data);
}

void TDataEngine::DoServerLogout(void*& user_data) const {
  if (IsServer && Hooks.OnServerLogout) Hooks.OnServerLogout(user_data);
}

void TDataEngine::DoServerDisconnect(void* user_data, std::string_view last_address) const {
  if (IsServer && Hooks.OnServerDisconnect) Hooks.OnServerDisconnect(user_data, last_address);
}

// `completed` is left as it was when no hook runs, so the caller has to initialize it.
void TDataEngine::DoServerScheduledEvent(std::string_view event_name, bool& completed) const {
  if (IsServer && Hooks.OnServerScheduledEvent) Hooks.OnServerScheduledEvent(event_name, completed);
}

void TDataEngine::DoServerProcedure(TDataSession* session, std::string_view procedure_name,
                                    const std::vector<uint8_t>& params_in,
                                    std::vector<uint8_t>& params_out) const {
  // Clearing comes before the hook reads params_in, so the two parameters must not be the same
  // vector.
  params_out.clear();
  if (!IsServer || !Hooks.OnServerProcedure) return;
  CallbackMark mark(SessionOps, session);
  Hooks.OnServerProcedure(session, procedure_name, params_in, params_out);
}

// ---- The process's engine

namespace {
// Serializes making and freeing the engine; Engine() takes it only when it finds no engine.
std::mutex g_engine_lock;
std::atomic<TDataEngine*> g_engine{nullptr};

// The expression language's custom functions are the process engine's. Each
// call goes through Engine(), so a freed engine's successor serves them.
class TEngineCustomFunctions final : public TCustomFunctionHost {
 public:
  const std::vector<TCustomFunctionDescriptor>& CustomFunctions() const override {
    return Engine().CustomFunctions();
  }
  const TCustomFunctionDescriptor* FindCustomFunction(std::string_view name) const override {
    return Engine().FindCustomFunction(name);
  }
  // The hook reads the arguments through field descriptors of the values record.
  bool CallCustomFunction(std::string_view name, uint8_t result_type, const uint8_t* values,
                          std::span<const TCustomFunctionParam> params,
                          std::vector<uint8_t>& value) const override {
    // At least one element, so that data() refers to a real descriptor even for a call without
    // arguments; the count and capacity passed on are still 0 then.
    std::vector<TFieldDescriptor> descriptors(std::max<size_t>(params.size(), 1));
    for (size_t i = 0; i < params.size(); ++i) {
      const TCustomFunctionParam& p = params[i];
      // The slot is skipped but not closed up, so descriptor i always belongs to parameter i.
      // Field numbers 2, 0, 5 fill descriptors 0 and 2 and leave descriptor 1 at its defaults.
      if (p.field_number == 0) continue;
      TFieldDescriptor& d = descriptors[i];
      d.FieldNumber = p.field_number;
      d.Name.Assign(p.name);
      d.DataType = p.data_type;
      d.SubType = p.sub_type;
      d.DataSize = p.data_size;
      d.DataScale = p.data_scale;
      d.Offset = p.offset;
    }
    return Engine().DoCustomFunction(name, static_cast<int>(params.size()), result_type, values,
                                     descriptors.data(), params.size(), value);
  }
};
}  // namespace

TDataEngine& Engine() {
  // Pairs with the release store below: a thread that sees the pointer also sees the finished
  // engine and its locales, without taking the lock.
  TDataEngine* engine = g_engine.load(std::memory_order_acquire);
  if (engine != nullptr) return *engine;
  std::lock_guard lock(g_engine_lock);
  // Another thread may have made the engine while this one waited, hence the second look. Relaxed
  // order is enough because the mutex already orders it after that thread's store.
  engine = g_engine.load(std::memory_order_relaxed);
  if (engine == nullptr) {
    engine = new TDataEngine();
    // Runs with g_engine_lock held, which isn't re-entrant, so nothing called from here may call
    // Engine().
    engine->LoadLocales();
    g_engine.store(engine, std::memory_order_release);
    // Static because the host is registered by address and has to outlive each engine; a second
    // engine registers the same object again.
    static const TEngineCustomFunctions custom_functions;
    SetCustomFunctionHost(&custom_functions);
  }
  return *engine;
}

void FreeEngine() {
  std::lock_guard lock(g_engine_lock);
  // The pointer is cleared before the engine is destroyed, so it never refers to a half-destroyed
  // one. With no engine this deletes null, which does nothing.
  delete g_engine.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace kt7
