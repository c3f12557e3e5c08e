// The base folder rule: beside the program when that folder is writable,
// else in the user's data folder, with KT7_HOME overriding both.
//
// Relies on /proc/self/exe for the program file and on access(2) for the
// writability test. Nothing here raises; a folder that cannot be made is the
// ini file's problem, which reads as defaults.
#include "platform/core/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kt7 {
namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return std::string();
}

// mkdir -p, quietly; new levels are private to the user, as the XDG rules ask.
void MakeFolders(const std::string& folder) {
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') {
      std::string part = folder.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace

std::string ResolveBaseFolder(const BaseFolderInputs& in) {
  if (!in.kt7_home.empty()) return WithSlash(in.kt7_home);
  if (!in.program_folder.empty() && in.program_folder_writable) return WithSlash(in.program_folder);
  if (!in.xdg_data_home.empty() && in.xdg_data_home[0] == '/') {
    return WithSlash(in.xdg_data_home) + "kt7/";
  }
  return WithSlash(in.home) + ".local/share/kt7/";
}

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseFolder() {
  BaseFolderInputs in;
  in.kt7_home = EnvOrEmpty("KT7_HOME");
  if (in.kt7_home.empty()) {
    in.program_folder = ProgramFolder();
    in.program_folder_writable =
        !in.program_folder.empty() && ::access(in.program_folder.c_str(), W_OK) == 0;
    if (!in.program_folder_writable) {
      in.xdg_data_home = EnvOrEmpty("XDG_DATA_HOME");
      in.home = HomeFolder();
    }
  }
  std::string folder = ResolveBaseFolder(in);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) MakeFolders(folder);
  return folder;
}

std::string IniFileName() {
  return BaseFolder() + "KT7.ini";
}

std::string PrivFolder() {
  return BaseFolder() + "Priv";
}

std::string DataFolder() {
  return BaseFolder() + "Data";
}

}  // namespace kt7
