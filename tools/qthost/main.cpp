// qthost: runs the engine as a database server in the foreground.
//
//   qthost [--ini FILE] [--main-address A] [--main-port N]
//          [--admin-address A] [--admin-port N]
//
// Settings come from "qthost.ini" (or --ini): section [Server] holds the
// twelve server properties and AdminPassword (the password a new
// configuration gives its "Admin"), section [Limits] the frame and login
// limits, those of connections that have not logged in, the grace a
// dropped session keeps what it holds (DeadSessionGrace), and
// ImageStoreBound, the bytes all files' image stores may hold. Sections
// [Databases] (name = folder) and [Users] (name = password file; database:
// rights; ...) publish databases and users at start, leaving those the
// configuration already holds as they are. Secrets are
// never taken from the command line. Each log entry is written to stderr as
// one line; the last 10,000 are kept for the log
// requests. SIGTERM or SIGINT stops the server: cleanly when every connection
// ends within a few seconds, else at once (a second signal: at once).
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "engine/core/data_engine.h"
#include "engine/server/data_server.h"
#include "engine/server/server_config.h"
#include "engine/storage/buffered_file.h"
#include "engine/support/text_helpers.h"
#include "platform/core/datetime.h"
#include "platform/core/ini_file.h"

namespace {

using namespace kt7;

constexpr size_t kKeptLogRecords = 10000;
// How long a stop request waits for connections to end cleanly.
constexpr int kStopSeconds = 4;

std::mutex log_lock;
std::deque<TLogRecordBytes> kept_log;

std::string CountedField(const TLogRecordBytes& record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), record[offset]);
}

// Control characters would let a client's texts forge or hide log lines.
std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void WriteLogLine(const TLogRecordBytes& record) {
  static const char* const kKinds[] = {"info", "warning", "error"};
  double time = 0;
  std::memcpy(&time, record.data(), sizeof time);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDate(time, year, month, day);
  DecodeTime(time, hour, minute, second, ms);
  std::string line;
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d %s %u ", year, month, day, hour,
                minute, second, kKinds[record[8] < 3 ? record[8] : 2], record[9]);
  line = head;
  const std::string user = CountedField(record, 344);
  const std::string address = CountedField(record, 282);
  if (!user.empty() || !address.empty())
    line += "[" + Escaped(user) + "@" + Escaped(address) + "] ";
  line += Escaped(CountedField(record, 10));
  std::fprintf(stderr, "%s\n", line.c_str());
}

bool ParseArgs(int argc, char** argv, std::string& ini, TServerSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (option == "--ini")
      ini = value;
    else if (option == "--main-address")
      settings.ServerMainAddress = value;
    else if (option == "--main-port")
      settings.ServerMainPort = std::atoi(value.c_str());
    else if (option == "--admin-address")
      settings.ServerAdminAddress = value;
    else if (option == "--admin-port")
      settings.ServerAdminPort = std::atoi(value.c_str());
    else
      return false;
  }
  return true;
}

// The words of a right list in [Users] and the rights they give.
int32_t RightsOf(const std::string& words, bool& ok) {
  static const std::pair<const char*, int32_t> kWords[] = {
      {"read", kRightRead},     {"insert", kRightInsert},   {"update", kRightUpdate},
      {"delete", kRightDelete}, {"create", kRightCreate},   {"alter", kRightAlter},
      {"drop", kRightDrop},     {"rename", kRightRename},   {"maintain", kRightMaintain},
      {"backup", kRightBackup}, {"restore", kRightRestore}, {"all", kAllRights}};
  int32_t rights = 0;
  ok = true;
  std::string word;
  std::istringstream in(words);
  while (in >> word) {
    bool known = false;
    for (const auto& [name, right] : kWords)
      if (SameNameIgnoreCase(word, name)) {
        rights |= right;
        known = true;
      }
    ok = ok && known;
  }
  return rights;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Passwords in the settings file and in password files are for the
// server's owner alone.
void WarnWhenReadableByOthers(const std::string& file_name) {
  struct stat status {};
  if (::stat(file_name.c_str(), &status) != 0) return;
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
    std::fprintf(stderr,
                 "qthost: warning: %s can be read by other users; "
                 "make it readable by its owner alone (chmod 600)\n",
                 file_name.c_str());
}

// Publishes the databases of [Databases] (name = folder) and the users of
// [Users] (name = password file; database: rights; ...) that the
// configuration does not hold yet; what it holds is left as it is. A
// password file holds the password on its first line and is read here
// only, and no client may reach it. Returns false after printing what is
// wrong.
bool PublishFromIni(const IniFile& ini, const std::filesystem::path& ini_folder,
                    TDataServer& server) {
  TConfiguration& config = server.Configuration();
  bool sound = true;
  const auto complain = [&](const std::string& text) {
    std::fprintf(stderr, "qthost: %s: %s\n", ini.FileName().c_str(), text.c_str());
    sound = false;
  };
  const auto in_ini_folder = [&](const std::string& path) {
    const std::filesystem::path given(path);
    return given.is_absolute() ? given : ini_folder / given;
  };
  for (const std::string& name : ini.ReadSection("Databases")) {
    std::string description, directory;
    if (config.GetDatabase(name, description, directory)) continue;
    const std::string folder = Trimmed(ini.ReadString("Databases", name, ""));
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(in_ini_folder(folder), error)) {
      complain("database " + name + ": no folder \"" + folder + "\"");
      continue;
    }
    bool failed = false;
    if (!config.AddDatabase(name, "", in_ini_folder(folder).string(), failed) || failed)
      complain("database " + name + " cannot be published");
  }
  for (const std::string& name : ini.ReadSection("Users")) {
    std::vector<std::string> parts;
    std::istringstream in(ini.ReadString("Users", name, ""));
    for (std::string part; std::getline(in, part, ';');) parts.push_back(Trimmed(part));
    if (parts.empty() || parts[0].empty()) {
      complain("user " + name + ": no password file");
      continue;
    }
    const std::string password_file = in_ini_folder(parts[0]).string();
    server.ProtectFile(password_file);
    WarnWhenReadableByOthers(password_file);
    TConfigUser existing;
    if (!config.GetUser(name, existing)) {
      std::ifstream file(password_file);
      std::string password;
      if (!std::getline(file, password) || password.empty()) {
        complain("user " + name + ": the password file \"" + parts[0] + "\" cannot be read");
        continue;
      }
      if (!password.empty() && password.back() == '\r') password.pop_back();
      const bool added = config.AddUser(name, password, 10, false, "");
      std::fill(password.begin(), password.end(), '\0');
      if (!added) {
        complain("user " + name + " cannot be added");
        continue;
      }
    }
    for (size_t i = 1; i < parts.size(); ++i) {
      const size_t colon = parts[i].find(':');
      const std::string database = Trimmed(parts[i].substr(0, colon));
      bool ok = colon != std::string::npos;
      const int32_t rights = ok ? RightsOf(parts[i].substr(colon + 1), ok) : 0;
      int32_t held = 0;
      if (!ok || database.empty()) {
        complain("user " + name + ": \"" + parts[i] + "\" is no \"database: rights\"");
      } else if (!config.GetDatabaseUser(database, name, held) &&
                 !config.AddDatabaseUser(database, name, rights)) {
        complain("user " + name + ": no database " + database);
      }
    }
  }
  if (config.Modified()) config.SaveToFile();
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  TDataEngine& engine = Engine();
  const std::string built_in_encryption = engine.DefaultEncryptionPassword;
  const std::string built_in_admin = engine.DefaultRemotePassword;

  std::string ini_name = "qthost.ini";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--ini") ini_name = argv[i + 1];
  const IniFile ini(ini_name);
  TServerSettings settings = engine.DefaultServerSettings();
  const auto text = [&](const char* key, std::string& value) {
    value = ini.ReadString("Server", key, value);
  };
  const auto number = [&](const char* key, int32_t& value) {
    value = ini.ReadInteger("Server", key, value);
  };
  text("ServerName", settings.ServerName);
  text("ServerDescription", settings.ServerDescription);
  text("ServerMainAddress", settings.ServerMainAddress);
  number("ServerMainPort", settings.ServerMainPort);
  number("ServerMainThreadCacheSize", settings.ServerMainThreadCacheSize);
  text("ServerAdminAddress", settings.ServerAdminAddress);
  number("ServerAdminPort", settings.ServerAdminPort);
  number("ServerAdminThreadCacheSize", settings.ServerAdminThreadCacheSize);
  settings.ServerEncryptedOnly = ini.ReadBool("Server", "ServerEncryptedOnly", false);
  text("ServerEncryptionPassword", settings.ServerEncryptionPassword);
  text("ServerConfigFileName", settings.ServerConfigFileName);
  text("ServerConfigPassword", settings.ServerConfigPassword);
  engine.DefaultRemotePassword = ini.ReadString("Server", "AdminPassword", built_in_admin);

  TServerLimits limits;
  const auto limit = [&](const char* key, auto& value) {
    value = static_cast<std::remove_reference_t<decltype(value)>>(
        ini.ReadInteger("Limits", key, static_cast<int32_t>(value)));
  };
  limit("MaxFrameBeforeLogin", limits.MaxFrameBeforeLogin);
  limit("MaxFrameAfterLogin", limits.MaxFrameAfterLogin);
  limit("LoginFailuresAllowed", limits.LoginFailuresAllowed);
  limit("LoginFailureWindow", limits.LoginFailureWindowSeconds);
  limit("LoginDelayFirst", limits.LoginDelayFirstMs);
  limit("LoginDelayMax", limits.LoginDelayMaxMs);
  limit("ExtraSockets", limits.ExtraSockets);
  limit("PreLoginTime", limits.PreLoginSeconds);
  limit("PreLoginPerAddress", limits.PreLoginPerAddress);
  limit("DeadSessionGrace", limits.DeadSessionGraceSeconds);
  const int32_t store_bound = ini.ReadInteger(
      "Limits", "ImageStoreBound", static_cast<int32_t>(TUnitImageStore::kDefaultProcessBound));
  if (store_bound >= 0)
    TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound, static_cast<size_t>(store_bound));

  if (!ParseArgs(argc, argv, ini_name, settings)) {
    std::fprintf(stderr,
                 "usage: qthost [--ini FILE] [--main-address A] [--main-port N] "
                 "[--admin-address A] [--admin-port N]\n");
    return 2;
  }

  WarnWhenReadableByOthers(ini_name);
  if (settings.ServerEncryptionPassword == built_in_encryption)
    std::fprintf(stderr, "qthost: warning: the built-in encryption password is in use\n");
  if (settings.ServerConfigPassword.empty() || settings.ServerConfigPassword == built_in_encryption)
    std::fprintf(stderr, "qthost: warning: the built-in configuration password is in use\n");
  if (engine.DefaultRemotePassword == built_in_admin)
    std::fprintf(stderr,
                 "qthost: warning: a new configuration gives \"Admin\" the built-in password\n");

  engine.Hooks.OnServerLogEvent = [](const TLogRecordBytes& record) {
    std::lock_guard guard(log_lock);
    WriteLogLine(record);
    kept_log.push_back(record);
    if (kept_log.size() > kKeptLogRecords) kept_log.pop_front();
  };
  engine.Hooks.OnServerLogCount = [](int32_t& count) {
    std::lock_guard guard(log_lock);
    count = static_cast<int32_t>(kept_log.size());
  };
  engine.Hooks.OnServerLogRecord = [](int32_t number, TLogRecordBytes& record) {
    std::lock_guard guard(log_lock);
    if (number >= 1 && static_cast<size_t>(number) <= kept_log.size())
      record = kept_log[static_cast<size_t>(number) - 1];
  };

  // The stop signals are taken by sigwait below, not by whichever thread
  // they happen to land on; a peer that goes away mid-send is no signal.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  engine.IsServer = true;
  InstallServerFactory(engine, limits);
  TDataServer* server = nullptr;
  try {
    engine.Startup(engine.LockFileName, settings);
    server = static_cast<TDataServer*>(engine.Server());
    if (server == nullptr) throw std::runtime_error("the server could not be made");
    // Published before any connection can see the configuration.
    server->ProtectFile(ini_name);
    PublishFromIni(ini, std::filesystem::absolute(ini_name).parent_path(), *server);
    engine.StartAdminListener();
    engine.StartMainListener();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qthost: %s\n", e.what());
    engine.Shutdown();
    return 1;
  }
  std::printf("qthost ready: main port %d, admin port %d\n", server->MainPort(),
              server->AdminPort());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // A stop aborts every connection, which ends statements at their next
  // step and rolls back open transactions. Work that cannot stop in time
  // (or a second signal) does not keep the process: a transaction is only
  // on disk once committed, so leaving now loses nothing committed.
  std::mutex stop_lock;
  std::condition_variable stop_done;
  bool stopped = false;
  std::thread stopper([&] {
    engine.Shutdown();
    std::lock_guard guard(stop_lock);
    stopped = true;
    stop_done.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
  bool in_time = false;
  for (;;) {
    {
      std::unique_lock guard(stop_lock);
      in_time = stop_done.wait_until(
          guard,
          std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
          [&] { return stopped; });
    }
    if (in_time || std::chrono::steady_clock::now() >= deadline) break;
    const timespec now{0, 0};
    if (sigtimedwait(&stop_signals, nullptr, &now) > 0) break;
  }
  if (!in_time) {
    std::fprintf(stderr, "qthost: work still running after the stop request; leaving without it\n");
    std::fflush(stderr);
    std::_Exit(0);
  }
  stopper.join();
  FreeEngine();
  return 0;
}
