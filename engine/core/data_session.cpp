// The local half of the engine session: settings, the private folder, the
// table passwords and the database directories it shares out by use count.
// The remote connection builds on it.
//
// Relies on: the engine object (default encryption password, cipher hooks,
// server procedure call, session registry), md5.h for password digests, the
// OS layer for the temporary-files and current folders.
// Must never: keep a password text or its digest anywhere but the password
// objects, or log one.
#include "engine/core/data_session.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr size_t kMaxCountedText = 255;

std::string Counted(std::string_view text) {
  return std::string(text.substr(0, kMaxCountedText));
}

// Passwords are kept cut to 255 characters, so lookups cut the same way.
std::string_view CountedView(std::string_view text) {
  return text.substr(0, kMaxCountedText);
}

}  // namespace

// ---- TDataPassword

void TDataPassword::SetPassword(std::string_view text) {
  std::string password = Counted(text);
  const TMD5Digest digest = MD5DigestOfString(password);
  // Made first: a failing cipher hook leaves the password untouched.
  TCipherContext context = session_->Engine()->CryptoInit(digest.data(), digest.size());
  password_ = std::move(password);
  digest_ = digest;
  own_context_ = std::move(context);
  context_ = &own_context_;
}

void TDataPassword::Assign(const TDataPassword& other) {
  if (&other == this) return;
  password_ = other.password_;
  digest_ = other.digest_;
  own_context_.Reset();
  context_ = other.context_;
}

bool TDataPassword::MatchesCheckValue(const uint8_t* check_value) const {
  if (context_ == nullptr) return false;
  uint8_t plain[kMD5DigestSize];
  std::memcpy(plain, check_value, sizeof plain);
  session_->Engine()->DecryptBuffer(*context_, plain, sizeof plain);
  return SameMD5Digest(plain, digest_.data());
}

namespace {

// The names of the sessions' result folders, held from their making to the
// session's end; each folder is its own session's alone.
struct TResultFolderNames {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<THeldFolderListing>> held;
};

TResultFolderNames& ResultFolderNames() {
  static TResultFolderNames* names = new TResultFolderNames;
  return *names;
}

void HoldResultFolderNames(const std::string& folder) {
  TResultFolderNames& names = ResultFolderNames();
  std::lock_guard<std::mutex> guard(names.mutex);
  names.held.emplace(folder, std::make_unique<THeldFolderListing>(folder));
}

void ReleaseResultFolderNames(const std::string& folder) {
  TResultFolderNames& names = ResultFolderNames();
  std::lock_guard<std::mutex> guard(names.mutex);
  names.held.erase(folder);
}

}  // namespace

// ---- TDataSession

TDataSession::TDataSession(TDataEngine* engine)
    : engine_(engine),
      private_dir_(Counted(GetTempDirectory())),
      remote_encryption_password_(Counted(engine->DefaultEncryptionPassword)) {
  lock_ = AllocCriticalSectionRecord();
  if (lock_ == nullptr) throw std::bad_alloc();
  InitializeSectionLock(lock_);
}

TDataSession::~TDataSession() {
  StopPing();
  Disconnect();
  // What closes with the session closes on the server with it: no
  // reconnection for the requests of the directories and cursors freed here.
  logged_in_ = false;
  // Tables of encrypted tables borrow the passwords' cipher contexts and may
  // still write while they close, so the directories go first.
  CloseAllDirectories();
  // The result tables went with their statements. The folder was made for
  // this session alone, so the lock file its directory left goes with it
  // (else every session would leave a folder in the temporary folder); a
  // folder something else put files in stays.
  if (!result_dir_.empty()) {
    std::vector<std::string> left;
    ListFilesMatching(left, result_dir_ + "*.*", true);
    if (left.size() == 1 && CompareNamesNoCase(left[0], engine_->LockFileName) == 0)
      DeleteDiskFile(result_dir_ + left[0]);
    RemoveEmptyFolder(result_dir_);
  }
  if (!result_dir_.empty()) ReleaseResultFolderNames(result_dir_);
  RemoveAllPasswords();
  released_passwords_.clear();
  DeleteSectionLock(lock_);
  FreeCriticalSectionRecord(lock_);
}

void TDataSession::SetProgressSteps(uint16_t value) {
  if (value == progress_steps_) return;
  progress_steps_ = value;
  SettingsChanged();
}

void TDataSession::SetForceBufferFlush(bool value) {
  if (value == force_buffer_flush_) return;
  force_buffer_flush_ = value;
  SettingsChanged();
}

void TDataSession::SetStrictChangeDetection(bool value) {
  if (value == strict_change_detection_) return;
  strict_change_detection_ = value;
  SettingsChanged();
}

void TDataSession::SetLockRetryCount(uint8_t value) {
  if (value == lock_retry_count_) return;
  lock_retry_count_ = value;
  SettingsChanged();
}

void TDataSession::SetLockWaitTime(uint16_t value) {
  if (value == lock_wait_time_) return;
  lock_wait_time_ = value;
  SettingsChanged();
}

void TDataSession::SetLockProtocol(TLockProtocol value) {
  if (value == lock_protocol_) return;
  lock_protocol_ = value;
  SettingsChanged();
}

int TDataSession::GetProgressStepPercent() const {
  return progress_steps_ == 0 ? 100 : 100 / progress_steps_;
}

void TDataSession::SetPrivateDir(std::string_view dir) {
  std::string value = dir.empty() ? std::string() : Counted(AddTrailingBackslash(dir));
  if (value != private_dir_) private_dir_ = std::move(value);
}

std::string TDataSession::GetPrivateDirectory() const {
  if (!private_dir_.empty()) return private_dir_;
  return AddTrailingBackslash(GetCurrentDirectoryText());
}

std::string TDataSession::GetResultDirectory() {
  if (!private_dir_.empty()) return private_dir_;
  if (result_dir_.empty()) {
    result_dir_ = CreatePrivateTempFolder("kt7results");
    // Every result table's files are looked up there in each letter case
    // before they are made: a folder no one else writes is read once.
    if (!result_dir_.empty()) HoldResultFolderNames(result_dir_);
  }
  return result_dir_;
}

void TDataSession::SetSessionType(TSessionType type) {
  if (!connected_) remote_ = type == stRemote;
}

void TDataSession::SetRemoteEncryption(bool value) {
  if (!connected_) remote_encryption_ = value;
}

void TDataSession::SetRemoteEncryptionPassword(std::string_view password) {
  if (!connected_) remote_encryption_password_ = Counted(password);
}

// ---- Passwords

void TDataSession::AddPassword(std::string_view text) {
  text = CountedView(text);
  if (remote_) return SendPassword(REQUEST_ADDPASSWORD, text);
  if (text.empty() || HasPassword(text)) return;
  auto released = std::find_if(released_passwords_.begin(), released_passwords_.end(),
                               [&](const auto& p) { return p->Password() == text; });
  if (released != released_passwords_.end()) {
    passwords_.push_back(std::move(*released));
    released_passwords_.erase(released);
    return;
  }
  auto password = std::make_unique<TDataPassword>(this);
  password->SetPassword(text);
  passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
  text = CountedView(text);
  if (remote_) return SendPassword(REQUEST_DELPASSWORD, text);
  auto active = std::find_if(passwords_.begin(), passwords_.end(),
                             [&](const auto& p) { return p->Password() == text; });
  if (active == passwords_.end()) return;
  released_passwords_.push_back(std::move(*active));
  passwords_.erase(active);
}

void TDataSession::RemoveAllPasswords() {
  // The server keeps a remote session's passwords, and forgets them with it.
  if (remote_) return logged_in_ ? SendPassword(REQUEST_DELALLPASSWORDS, {}) : void();
  for (auto& password : passwords_) released_passwords_.push_back(std::move(password));
  passwords_.clear();
}

bool TDataSession::HasPassword(std::string_view text) const {
  return FindPassword(text) != nullptr;
}

TDataPassword* TDataSession::FindPassword(std::string_view text) const {
  text = CountedView(text);
  for (const auto& password : passwords_)
    if (password->Password() == text) return password.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const uint8_t* check_value) const {
  for (const auto& password : passwords_)
    if (password->MatchesCheckValue(check_value)) return password.get();
  return nullptr;
}

bool TDataSession::DoPassword() {
  bool proceed = false;
  if (OnPassword) OnPassword(*this, proceed);
  return proceed;
}

void TDataSession::CallServerProcedure(std::string_view procedure_name,
                                       const std::vector<uint8_t>& params_in,
                                       std::vector<uint8_t>& params_out) {
  engine_->DoServerProcedure(this, procedure_name, params_in, params_out);
}

// ---- Database directories

TDataDirectory* TDataSession::OpenDirectory(std::string_view name, std::string_view path,
                                            bool match_name, bool server_side,
                                            bool keep_tables_open) {
  const std::string trimmed_name = Trim(name);
  auto same_name = [&](const TSessionDirectory& directory) {
    return CompareNamesNoCase(Trim(directory.Name()), trimmed_name) == 0;
  };
  if (remote_) {
    if (!server_side) return OpenRemoteDirectory(name, keep_tables_open);
    for (const auto& directory : directories_) {
      if (same_name(directory.Owned())) {
        ++directory.Owned().UseCount;
        return directory.get();
      }
    }
    auto made = MakeSessionDirectory(this, std::string_view(), name);
    made->UseCount = 1;
    made->KeepTablesOpen = keep_tables_open;
    directories_.emplace_back(std::move(made));
    return directories_.back().get();
  }

  const std::string given = Trim(path);
  std::string folder;
  if (!given.empty())
    folder = AddTrailingBackslash(given);
  else if (!IsMemoryDatabaseName(name))
    folder = AddTrailingBackslash(GetCurrentDirectoryText());
  // Folders are told apart as the file system tells them: "Co" and "co"
  // are two companies when both exist; a spelling that exists only in
  // another case is resolved to that folder.
  auto same_folder = [&](const std::string& path) {
    if (path == folder) return true;
    if (path.empty() || folder.empty() || CompareNamesNoCase(path, folder) != 0) return false;
    return NativePath(path) == NativePath(folder);
  };
  for (const auto& directory : directories_) {
    if (same_folder(directory.Owned().Path()) && (!match_name || same_name(directory.Owned()))) {
      ++directory.Owned().UseCount;
      return directory.get();
    }
  }
  auto made = MakeSessionDirectory(this, folder, name);
  made->UseCount = 1;
  made->KeepTablesOpen = keep_tables_open;
  directories_.emplace_back(std::move(made));
  return directories_.back().get();
}

void TDataSession::CloseDirectory(TDataDirectory* directory, bool skip_remote) {
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [&](const auto& d) { return d.get() == directory; });
  if (it == directories_.end() || it->Owned().UseCount == 0) return;
  if (--it->Owned().UseCount > 0) return;
  if (remote_ && !skip_remote) SendDirectoryClose(it->Owned());
  TOwnedDirectory closing = std::move(*it);
  directories_.erase(it);
}

void TDataSession::CloseAllDirectories() {
  // A statement still allocated holds uses of the directories it reads and
  // writes its result in, which need not be the one it is registered with,
  // and gives them back through CloseDirectory as it is freed. So every
  // statement goes first, while all directories are whole and listed; a
  // directory whose last use it gives back closes then.
  for (;;) {
    std::unique_ptr<TSafeObject> statement;
    for (const auto& directory : directories_) {
      statement = directory.Owned().TakeStatement();
      if (statement != nullptr) break;
    }
    if (statement == nullptr) break;
    statement.reset();
  }
  // A directory leaves the list before it is freed, so that nothing it frees
  // finds it there half destroyed.
  while (!directories_.empty()) {
    TOwnedDirectory closing = std::move(directories_.front());
    directories_.erase(directories_.begin());
  }
}

void TDataSession::GetDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  if (remote_) GetRemoteDatabaseNames(list);
}

void TDataSession::StartServer() {
  if (remote_) SendStartServer();
}

// ---- Creation

std::unique_ptr<TSessionDirectory> MakeSessionDirectory(TDataSession* session,
                                                        std::string_view path,
                                                        std::string_view name) {
  const auto make = StorageOps().make_directory;
  if (make == nullptr) throw std::logic_error("no storage layer to make a database directory");
  return make(session, path, name);
}

TDataSession* CreateSession(TDataEngine& engine) {
  if (engine.SessionOps.free == nullptr) {
    engine.SessionOps.free = [](TDataSession* session) { delete session; };
    engine.SessionOps.callback_mark = [](TDataSession* session) {
      return &session->InsideCallback;
    };
  }
  auto session = std::make_unique<TDataSession>(&engine);
  engine.RegisterSession(session.get());
  return session.release();
}

}  // namespace kt7
