// The server object: listeners, session lists, log funnel, dead-session
// sweep and login rate limit. Connection handling is server_thread.cpp's.
#include "engine/server/data_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_directory.h"
#include "engine/support/date_helpers.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/clock.h"
#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

std::string ListenerText(const char* verb, const char* which, const std::string& address,
                         int32_t port) {
  std::string text = std::string(verb) + " " + which;
  text += address.empty() ? " on all addresses" : " on address " + address;
  return text + " and port " + std::to_string(port);
}

}  // namespace

// ---- Sessions

TServerSession::TServerSession(TDataServer& server, int32_t id)
    : TBaseSession(id), server_(server) {
  engine_session_ = CreateSession(server.Engine());
  engine_session_->SetPrivateDir(server.Configuration().EffectiveTempDirectory());
}

TServerSession::~TServerSession() {
  try {
    server_.Engine().FreeSession(engine_session_);
  } catch (...) {
    // Whatever the client left open goes with the session regardless.
  }
}

void TServerSession::Connected() {
  HostTag = server_.Engine().DoServerConnect(Encrypted, RemoteAddress);
}
void TServerSession::Reconnected() {
  server_.Engine().DoServerReconnect(Encrypted, RemoteAddress, HostTag);
}
void TServerSession::LoggedIn() {
  server_.Engine().DoServerLogin(UserName, HostTag);
}
void TServerSession::LoggedOut() {
  server_.Engine().DoServerLogout(HostTag);
}
void TServerSession::Disconnected() {
  server_.Engine().DoServerDisconnect(HostTag, LastAddress);
}

// ---- Construction

std::string TDataServer::ConfigFileName(std::string_view name) {
  const std::string file_name = ReplaceOrAppendFileExtension(name, ".scf", ".scf");
  return file_name == ".scf" ? std::string("qthost.scf") : file_name;
}

TDataServer::TDataServer(TDataEngine& engine, const TServerSettings& settings,
                         const TServerLimits& limits)
    : Clock([] { return ClockNow(); }),
      engine_(engine),
      settings_(settings),
      limits_(limits),
      configuration_(engine),
      main_([this](int handle) { return std::make_unique<TServerThread>(*this, handle); },
            [this](const std::string& rule, const std::string& address, size_t more) {
              LogRefusal(rule, address, more);
            }),
      admin_([this](int handle) { return std::make_unique<TAdminThread>(*this, handle); },
             [this](const std::string& rule, const std::string& address, size_t more) {
               LogRefusal("Admin " + Cp1252LowerCopy(rule.substr(0, 1)) + rule.substr(1), address,
                          more);
             }) {
  const std::string& encryption = settings_.ServerEncryptionPassword.empty()
                                      ? engine.DefaultEncryptionPassword
                                      : settings_.ServerEncryptionPassword;
  cipher_key_ = MD5DigestOfString(encryption);
  configuration_.OnLog = [this](uint8_t kind, const std::string& message) {
    LogEvent(TLogEntry{.Kind = kind, .Category = 14, .Message = message});
  };
  std::string file_name =
      ReplaceOrAppendFileExtension(settings_.ServerConfigFileName, ".scf", ".scf");
  if (file_name == ".scf") file_name = "qthost.scf";
  configuration_.SetFileName(file_name);
  ProtectFile(file_name);
  ProtectFile(TConfiguration::BackupFileName(file_name));
  configuration_.SetPassword(settings_.ServerConfigPassword.empty()
                                 ? engine.DefaultEncryptionPassword
                                 : settings_.ServerConfigPassword);
  if (!configuration_.LoadFromFile())
    throw std::runtime_error("Configuration file corrupted or invalid, server not started");
  configuration_.CheckTempDirectory();
  sweep_thread_ = std::thread([this] { SweepLoop(); });
  scheduler_ = std::make_unique<TEventScheduler>(*this, true);
}

TDataServer::~TDataServer() {
  scheduler_.reset();
  {
    std::lock_guard guard(sweep_lock_);
    sweep_stop_ = true;
  }
  sweep_wake_.notify_all();
  if (sweep_thread_.joinable()) sweep_thread_.join();
  try {
    StopServer();
  } catch (...) {
  }
  try {
    StopAdminServer();
  } catch (...) {
  }
  configuration_.SaveToFile();
  std::lock_guard guard(session_lock_);
  sessions_.clear();
}

void TDataServer::SweepLoop() {
  std::unique_lock lock(sweep_lock_);
  // Sessions past their grace are looked for every second, whatever the
  // configured interval: the grace is what bounds another user's wait.
  auto next_sweep = std::chrono::steady_clock::now();
  while (!sweep_stop_) {
    const auto interval =
        std::chrono::seconds(std::max<int>(1, configuration_.DeadSessionInterval()));
    if (sweep_reset_) next_sweep = std::chrono::steady_clock::now() + interval;
    sweep_reset_ = false;
    if (sweep_wake_.wait_for(lock, std::chrono::seconds(1),
                             [this] { return sweep_stop_ || sweep_reset_; })) {
      if (sweep_stop_) break;
      continue;
    }
    lock.unlock();
    StopWaitsOfGoneClients();
    if (std::chrono::steady_clock::now() >= next_sweep) {
      next_sweep = std::chrono::steady_clock::now() + interval;
      RemoveDeadSessions();
    } else {
      RemoveHeldDeadSessions();
    }
    lock.lock();
  }
}

void TDataServer::DeadSessionIntervalChanged() {
  {
    std::lock_guard guard(sweep_lock_);
    sweep_reset_ = true;
  }
  sweep_wake_.notify_all();
}

// ---- The server's own files

namespace {

// The real path of a file that may not exist yet: its folder's real path
// and its name.
std::string RealFilePath(const std::string& native) {
  std::error_code error;
  const std::filesystem::path given = std::filesystem::absolute(native, error);
  if (error) return native;
  const std::filesystem::path parent =
      std::filesystem::weakly_canonical(given.parent_path(), error);
  return error ? given.string() : (parent / given.filename()).string();
}

}  // namespace

void TDataServer::ProtectFile(const std::string& file_name) {
  if (file_name.empty()) return;
  std::lock_guard guard(own_files_lock_);
  own_paths_.push_back(RealFilePath(NativePath(file_name)));
}

std::string TDataServer::ClientFilePath(std::string_view folder, std::string_view name) const {
  std::string path = ResolveClientPath(engine_, folder, name, true);
  const std::string native = NativePath(path);
  const std::string real = RealFilePath(native);
  struct stat info {};
  const bool exists = ::stat(native.c_str(), &info) == 0;
  std::lock_guard guard(own_files_lock_);
  // A link to one of the server's files is that file too. The files are
  // looked at now: one replaced since (the configuration is saved by a
  // rename) frees its old node, which a client's new file may then reuse.
  const bool own = std::any_of(own_paths_.begin(), own_paths_.end(), [&](const std::string& own) {
    if (own == real) return true;
    struct stat own_info {};
    return exists && ::stat(own.c_str(), &own_info) == 0 && own_info.st_dev == info.st_dev &&
           own_info.st_ino == info.st_ino;
  });
  if (own) RaiseError(MOVARI_OSEACCES, ErrorContext{.table_name = std::string(name)});
  return path;
}

// ---- Listeners

void TDataServer::LogRefusal(const std::string& rule, const std::string& address, size_t more) {
  std::string message = rule;
  if (more > 0) message += " (" + std::to_string(more) + " more since the last entry)";
  LogEvent({.Kind = lkWarning, .Category = 10, .Message = message, .RemoteAddress = address});
}

void TDataServer::StartListener(TServerListener& listener, const char* which,
                                const std::string& address, int32_t port) {
  LogEvent({.Category = 1, .Message = ListenerText("Starting", which, address, port)});
  try {
    listener.Start(address, port,
                   static_cast<size_t>(configuration_.MaxConnections() + limits_.ExtraSockets),
                   static_cast<size_t>(std::max(limits_.PreLoginPerAddress, 0)));
  } catch (const std::exception& e) {
    LogEvent({.Kind = lkError,
              .Category = 1,
              .Message = std::string("Internal error starting ") + which + " [" + e.what() + "]"});
    throw;
  }
}

void TDataServer::StartAdminServer() {
  StartListener(admin_, "admin server", settings_.ServerAdminAddress, settings_.ServerAdminPort);
}

void TDataServer::StopAdminServer() {
  if (!admin_.Active()) return;
  LogEvent({.Category = 2,
            .Message = ListenerText("Stopping", "admin server", settings_.ServerAdminAddress,
                                    settings_.ServerAdminPort)});
  admin_.Stop();
}

void TDataServer::StartServer() {
  std::lock_guard guard(listener_lock_);
  if (!stopped_) return;
  StartListener(main_, "server", settings_.ServerMainAddress, settings_.ServerMainPort);
  start_time_ = Clock();
  stopped_ = false;
  engine_.DoServerStart();
}

void TDataServer::StopServer() {
  std::lock_guard guard(listener_lock_);
  if (stopped_) return;
  LogEvent({.Category = 2,
            .Message = ListenerText("Stopping", "server", settings_.ServerMainAddress,
                                    settings_.ServerMainPort)});
  stopped_ = true;
  main_.Stop();
  engine_.DoServerStop();
}

int64_t TDataServer::GetUptime() const {
  return stopped_ ? -1 : SecondsBetweenTimes(Clock(), start_time_);
}

// ---- Log

void TDataServer::LogEvent(TLogEntry entry) {
  if (entry.Time == 0) entry.Time = ClockNow();
  const TLogRecordBytes record = MakeLogRecord(entry);
  std::lock_guard guard(log_lock_);
  engine_.DoServerLogEvent(record);
}

size_t TDataServer::CountBurst(const std::string& text) {
  std::lock_guard guard(burst_lock_);
  const auto now = std::chrono::steady_clock::now();
  // The texts a client can make differ only in what the engine says: few.
  if (bursts_.size() > 256) bursts_.clear();
  BurstCount& count = bursts_[text];
  if (count.told != std::chrono::steady_clock::time_point{} &&
      now - count.told < std::chrono::seconds(1)) {
    ++count.unreported;
    return kBurstQuiet;
  }
  count.told = now;
  return std::exchange(count.unreported, 0);
}

int32_t TDataServer::GetLogCount() {
  std::lock_guard guard(log_lock_);
  return engine_.DoServerLogCount();
}

TLogRecordBytes TDataServer::GetLogRecord(int32_t number) {
  TLogRecordBytes record{};
  std::lock_guard guard(log_lock_);
  engine_.DoServerLogRecord(number, record);
  return record;
}

// ---- Data sessions

template <typename Session>
int32_t TDataServer::NewSessionID(const std::vector<std::unique_ptr<Session>>& sessions) {
  static thread_local std::mt19937 generator{std::random_device{}()};
  for (;;) {
    const auto id = static_cast<int32_t>(generator());
    if (id == 0) continue;
    if (std::none_of(sessions.begin(), sessions.end(), [id](const auto& s) { return s->ID == id; }))
      return id;
  }
}

template <typename Session>
Session* TDataServer::FindSession(const std::vector<std::unique_ptr<Session>>& sessions,
                                  TBaseThread* thread, int32_t id) {
  for (const auto& session : sessions)
    if (session->ID == id && session->ClientProcess == thread->ClientProcess() &&
        SameNameIgnoreCase(session->ClientComputer, thread->ClientComputer()))
      return session.get();
  return nullptr;
}

// The connection's side of a session: its thread, addresses and, for a new
// session, the client's computer and process.
void TDataServer::AttachLocked(TBaseSession* session, TBaseThread* thread, bool whole) {
  session->Thread = thread;
  session->RemoteAddress = session->LastAddress = thread->RemoteAddress();
  session->Encrypted = thread->Encrypted();
  session->LastChangeTime = Clock();
  if (whole) {
    session->ClientComputer = thread->ClientComputer();
    session->ClientProcess = thread->ClientProcess();
  }
}

TServerSession* TDataServer::AddSession(TBaseThread* thread) {
  std::lock_guard guard(session_lock_);
  auto session = std::make_unique<TServerSession>(*this, NewSessionID(sessions_));
  session->CreateTime = session->LastChangeTime = Clock();
  if (thread != nullptr) {
    AttachLocked(session.get(), thread, true);
    ++connected_count_;
  }
  TServerSession* added = session.get();
  sessions_.push_back(std::move(session));
  added->Connected();
  return added;
}

void TDataServer::LoginSession(TServerSession* session, const std::string& user_name) {
  std::lock_guard guard(session_lock_);
  session->UserName = user_name;
  session->EngineSession()->SessionName = user_name + "_" + std::to_string(session->ID);
  session->LoggedIn();
}

TServerSession* TDataServer::ReconnectSession(TBaseThread* thread, int32_t id, bool& retry) {
  std::lock_guard guard(session_lock_);
  retry = false;
  TServerSession* session = FindSession(sessions_, thread, id);
  if (session == nullptr) return nullptr;
  if (session->Thread != nullptr) {
    if (session->Thread != thread) session->Thread->CloseConnection();
    retry = true;
    return nullptr;
  }
  AttachLocked(session, thread, false);
  ++connected_count_;
  session->EngineSession()->StopWaiting(false);
  session->Reconnected();
  return session;
}

bool TDataServer::DetachLocked(TBaseSession* session) {
  const bool attached = session->Thread != nullptr;
  if (attached) session->Thread->CloseConnection();
  session->Thread = nullptr;
  session->RemoteAddress.clear();
  session->Encrypted = false;
  session->LastChangeTime = Clock();
  return attached;
}

void TDataServer::FreeSessionLocked(TServerSession* session, uint8_t category, const char* what) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [session](const auto& s) { return s.get() == session; });
  if (it == sessions_.end()) return;
  std::unique_ptr<TServerSession> owned = std::move(*it);
  sessions_.erase(it);
  // Rolling back and closing may need a lock another user holds for a
  // moment: the session being freed waits for it as any other would.
  if (owned->EngineSession() != nullptr) owned->EngineSession()->StopWaiting(false);
  try {
    owned.reset();
  } catch (const std::exception& e) {
    LogEvent({.Kind = lkError,
              .Category = category,
              .Message = std::string(what) + e.what() + "]",
              .SessionID = session->ID});
  }
}

bool TDataServer::HoldsOthersUp(const TServerSession& session) {
  for (const auto& directory : session.EngineSession()->Directories())
    if (directory->TransactionActive()) return true;
  return session.Handles.AnyOpenCursor();
}

int TDataServer::DeadSessionGraceSeconds() const {
  return std::clamp(limits_.DeadSessionGraceSeconds, 0, TServerLimits::kMaxDeadSessionGraceSeconds);
}

bool TDataServer::DisconnectSession(TServerSession* session) {
  std::lock_guard guard(session_lock_);
  if (!HasSession(session)) return false;
  if (DetachLocked(session)) --connected_count_;
  if (!session->UserName.empty() && DeadSessionGraceSeconds() == 0 && HoldsOthersUp(*session)) {
    // No grace: what the client held goes with its connection.
    session->Disconnected();
    RemoveDeadSessionLocked(session);
  } else if (!session->UserName.empty()) {
    session->Disconnected();
  } else {
    session->LoggedOut();
    FreeSessionLocked(session, 5, "Internal error removing session [");
  }
  return true;
}

bool TDataServer::RemoveSession(TServerSession* session) {
  std::lock_guard guard(session_lock_);
  if (!HasSession(session)) return false;
  session->UserName.clear();
  if (DetachLocked(session)) --connected_count_;
  session->LoggedOut();
  FreeSessionLocked(session, 5, "Internal error removing session [");
  return true;
}

bool TDataServer::CloseSessionByID(int32_t id, bool remove, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  bool found = false;
  for (;;) {
    {
      std::lock_guard guard(session_lock_);
      TServerSession* session = nullptr;
      for (const auto& s : sessions_)
        if (s->ID == id) session = s.get();
      if (session == nullptr) return found;
      found = true;
      if (session->Thread == nullptr) {
        if (remove) RemoveSession(session);
        return true;
      }
      session->Thread->CloseConnection();
    }
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int32_t TDataServer::GetSessionCount() const {
  std::lock_guard guard(session_lock_);
  return static_cast<int32_t>(sessions_.size());
}

int32_t TDataServer::GetConnectedSessionCount() const {
  std::lock_guard guard(session_lock_);
  return main_.Active() ? connected_count_ : 0;
}

bool TDataServer::CanAcceptConnection() const {
  return GetConnectedSessionCount() < configuration_.MaxConnections();
}

bool TDataServer::HasSession(const TServerSession* session) const {
  std::lock_guard guard(session_lock_);
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [session](const auto& s) { return s.get() == session; });
}

void TDataServer::StopWaitsOfGoneClients() {
  std::lock_guard guard(session_lock_);
  // An attached thread ends only under this lock: the thread is there.
  for (const auto& session : sessions_)
    if (session->Thread != nullptr && session->Thread->ClientGone())
      session->EngineSession()->StopWaiting(true);
}

void TDataServer::RemoveDeadSessionLocked(TServerSession* victim) {
  victim->LoggedOut();
  LogEvent({.Kind = lkWarning,
            .Category = 8,
            .Message = "Dead session removed",
            .RemoteAddress = victim->LastAddress,
            .UserName = victim->UserName,
            .SessionID = victim->ID});
  FreeSessionLocked(victim, 8, "Internal error removing dead session [");
}

void TDataServer::RemoveHeldDeadSessions() {
  std::lock_guard guard(session_lock_);
  const int64_t grace = DeadSessionGraceSeconds();
  for (bool removed = true; removed;) {
    removed = false;
    const TDateTime now = Clock();
    for (const auto& session : sessions_) {
      if (session->Thread != nullptr || SecondsBetweenTimes(now, session->LastChangeTime) < grace ||
          !HoldsOthersUp(*session))
        continue;
      RemoveDeadSessionLocked(session.get());
      removed = true;
      break;
    }
  }
}

void TDataServer::RemoveDeadSessions() {
  RemoveHeldDeadSessions();
  std::lock_guard guard(session_lock_);
  const int max_dead = configuration_.MaxDeadSessions();
  const int64_t expiry = configuration_.DeadSessionExpiry();
  const int64_t grace = DeadSessionGraceSeconds();
  for (bool removed = true; removed;) {
    removed = false;
    const TDateTime now = Clock();
    int dead = 0;
    for (const auto& session : sessions_) {
      if (session->Thread != nullptr) continue;
      ++dead;
      const int64_t idle = SecondsBetweenTimes(now, session->LastChangeTime);
      // The newest sessions are the ones past the count, and one whose
      // connection dropped a moment ago is most likely being reconnected:
      // the count takes it only once its grace has run out.
      const bool over_count = dead > max_dead && idle >= grace;
      if (!over_count && (expiry == 0 || idle <= expiry)) continue;
      RemoveDeadSessionLocked(session.get());
      removed = true;
      break;
    }
  }
}

bool TDataServer::GetSessionInfo(int32_t number, TSessionInfo& info) const {
  std::lock_guard guard(session_lock_);
  if (number < 1 || static_cast<size_t>(number) > sessions_.size()) return false;
  const TServerSession& session = *sessions_[static_cast<size_t>(number) - 1];
  info = TSessionInfo{session.ID,         session.CreateTime,    session.LastChangeTime,
                      session.UserName,   session.RemoteAddress, session.Encrypted,
                      session.LastAddress};
  return true;
}

// ---- Administration sessions

TBaseSession* TDataServer::AddAdminSession(TBaseThread* thread) {
  std::lock_guard guard(admin_lock_);
  auto session = std::make_unique<TBaseSession>(NewSessionID(admin_sessions_));
  session->CreateTime = Clock();
  AttachLocked(session.get(), thread, true);
  admin_sessions_.push_back(std::move(session));
  return admin_sessions_.back().get();
}

void TDataServer::LoginAdminSession(TBaseSession* session, const std::string& user_name) {
  std::lock_guard guard(admin_lock_);
  session->UserName = user_name;
}

TBaseSession* TDataServer::ReconnectAdminSession(TBaseThread* thread, int32_t id, bool& retry) {
  std::lock_guard guard(admin_lock_);
  retry = false;
  TBaseSession* session = FindSession(admin_sessions_, thread, id);
  if (session == nullptr) return nullptr;
  if (session->Thread != nullptr) {
    if (session->Thread != thread) session->Thread->CloseConnection();
    retry = true;
    return nullptr;
  }
  AttachLocked(session, thread, false);
  return session;
}

void TDataServer::FreeAdminLocked(TBaseSession* session) {
  DetachLocked(session);
  auto it = std::find_if(admin_sessions_.begin(), admin_sessions_.end(),
                         [session](const auto& s) { return s.get() == session; });
  if (it != admin_sessions_.end()) admin_sessions_.erase(it);
}

bool TDataServer::DisconnectAdminSession(TBaseSession* session) {
  std::lock_guard guard(admin_lock_);
  const bool found = std::any_of(admin_sessions_.begin(), admin_sessions_.end(),
                                 [session](const auto& s) { return s.get() == session; });
  if (!found) return false;
  if (session->UserName.empty()) {
    FreeAdminLocked(session);
    return true;
  }
  DetachLocked(session);
  return true;
}

bool TDataServer::RemoveAdminSession(TBaseSession* session) {
  std::lock_guard guard(admin_lock_);
  const bool found = std::any_of(admin_sessions_.begin(), admin_sessions_.end(),
                                 [session](const auto& s) { return s.get() == session; });
  if (!found) return false;
  session->UserName.clear();
  FreeAdminLocked(session);
  return true;
}

int32_t TDataServer::GetAdminSessionCount() const {
  std::lock_guard guard(admin_lock_);
  return static_cast<int32_t>(admin_sessions_.size());
}

TDateTime TDataServer::GetUTCDateTime() {
  return GetUtcNow();
}

// ---- Login rate limit

namespace {

// User names match without regard to case.
std::string NameKey(const std::string& user) {
  std::string key = user;
  Cp1252UpperCase(key);
  return key;
}

}  // namespace

TDataServer::LoginAttempts& TDataServer::LoginEntry(const std::string& key,
                                                    std::chrono::steady_clock::time_point now) {
  const auto window = std::chrono::seconds(limits_.LoginFailureWindowSeconds);
  // Names made up by the thousand must not grow the table for ever.
  if (login_attempts_.size() > 4096)
    std::erase_if(login_attempts_, [&](const auto& entry) {
      return now - entry.second.first > window && entry.second.turn <= now;
    });
  auto [it, fresh] = login_attempts_.try_emplace(key);
  LoginAttempts& entry = it->second;
  if (!fresh && now - entry.first > window && entry.turn <= now) {
    entry = LoginAttempts{};
    fresh = true;
  }
  if (fresh) entry.first = now;
  return entry;
}

std::chrono::milliseconds TDataServer::DelayBefore(int count) const {
  const int over = count - limits_.LoginFailuresAllowed - 1;
  if (over < 0) return std::chrono::milliseconds(0);
  int64_t delay = limits_.LoginDelayFirstMs;
  for (int i = 0; i < over && delay < limits_.LoginDelayMaxMs; ++i) delay *= 2;
  return std::chrono::milliseconds(std::min<int64_t>(delay, limits_.LoginDelayMaxMs));
}

TDataServer::LoginTurn TDataServer::TakeLoginTurn(const std::string& address,
                                                  const std::string& user) {
  LoginTurn turn;
  turn.name = NameKey(user);
  turn.user_key = "u:" + turn.name;
  turn.address_key = "a:" + address;
  return turn;
}

int TDataServer::LoginWaitMs(LoginTurn& turn) {
  if (turn.taken) return 0;
  std::lock_guard guard(rate_lock_);
  const auto now = PaceClock();
  LoginAttempts& by_user = LoginEntry(turn.user_key, now);
  LoginAttempts& by_address = LoginEntry(turn.address_key, now);
  const bool new_name = !by_address.names.contains(turn.name);
  auto ready = by_user.turn;
  if (new_name) ready = std::max(ready, by_address.turn);
  if (ready > now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ready - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 1, 2147483647));
  }
  // The turn is taken as a failure; a correct login clears it.
  ++by_user.count;
  by_user.turn = now + DelayBefore(by_user.count + 1);
  if (new_name) {
    by_address.names.insert(turn.name);
    by_address.turn = now + DelayBefore(static_cast<int>(by_address.names.size()) + 1);
  }
  turn.taken = true;
  return 0;
}

void TDataServer::LoginFailed(const LoginTurn& turn) {
  std::lock_guard guard(rate_lock_);
  const auto now = PaceClock();
  if (const auto it = login_attempts_.find(turn.user_key); it != login_attempts_.end())
    it->second.turn = std::max(it->second.turn, now + DelayBefore(it->second.count + 1));
  if (const auto it = login_attempts_.find(turn.address_key); it != login_attempts_.end())
    it->second.turn =
        std::max(it->second.turn, now + DelayBefore(static_cast<int>(it->second.names.size()) + 1));
}

void TDataServer::LoginSucceeded(const std::string& address, const std::string& user) {
  std::lock_guard guard(rate_lock_);
  login_attempts_.erase("u:" + NameKey(user));
  auto it = login_attempts_.find("a:" + address);
  if (it == login_attempts_.end()) return;
  it->second.names.erase(NameKey(user));
  if (it->second.names.empty()) login_attempts_.erase(it);
}

void InstallServerFactory(TDataEngine& engine, const TServerLimits& limits) {
  engine.ServerFactory = [limits](TDataEngine& e, const TServerSettings& settings) {
    return std::unique_ptr<TEngineServer>(new TDataServer(e, settings, limits));
  };
}

}  // namespace kt7
