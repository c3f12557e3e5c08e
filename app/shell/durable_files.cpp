// Durable writes of the shell: the calls into the OS layer's sync routines,
// the record of folders made in this run, and the matching of table files.
//
// A sync failure is reported by the result; callers decide whether it
// matters (a backup on exit, for one, never complains).
#include "app/shell/durable_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "app/shell/app_helpers.h"
#include "engine/support/os_layer.h"
#include "platform/core/cp1252.h"

namespace kt7 {

namespace {

TSyncObserver& Observer() {
  static TSyncObserver observer;
  return observer;
}

// Levels MakeFolderDurably made whose parents are not synced yet.
std::vector<std::string>& MadeFolders() {
  static std::vector<std::string> made;
  return made;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The name without its extension, upper-cased: the key table files match on.
std::string StemKey(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  Cp1252UpperCase(stem);
  return stem;
}

}  // namespace

TSyncObserver SetSyncObserver(TSyncObserver observer) {
  return std::exchange(Observer(), std::move(observer));
}

std::string SystemFolderPath(std::string_view folder) {
  return WithoutTrailingSlash(NativePath(folder));
}

bool SyncFile(const std::string& path) {
  if (Observer()) Observer()(path, false);
  return SyncFileByName(path);
}

bool SyncFolder(const std::string& path) {
  if (Observer()) Observer()(path, true);
  return SyncFolderToDisk(path);
}

bool SyncFolderWhole(const std::string& folder) {
  if (Observer()) Observer()(folder, true);
  return SyncFolderFileSystem(folder);
}

bool MakeFolderDurably(std::string_view folder) {
  const std::string native = SystemFolderPath(folder);
  if (native.empty()) return false;
  // The levels missing now are the ones this call makes.
  std::vector<std::string> missing;
  for (std::filesystem::path level(native); !level.empty() && level != level.root_path();
       level = level.parent_path()) {
    struct stat st;
    if (::stat(level.c_str(), &st) == 0) break;
    missing.push_back(level.string());
  }
  if (!ForceDirectories(native)) return false;
  for (std::string& level : missing) MadeFolders().push_back(std::move(level));
  return true;
}

void SyncMadeFolders(std::string_view folder) {
  const std::string native = SystemFolderPath(folder);
  std::vector<std::string>& made = MadeFolders();
  // Deepest first: a level's name is durable before its parent's is.
  std::sort(made.begin(), made.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (auto it = made.begin(); it != made.end();) {
    const bool on_path = native == *it || native.rfind(*it + "/", 0) == 0;
    if (!on_path) {
      ++it;
      continue;
    }
    SyncFolder(std::filesystem::path(*it).parent_path().string());
    it = made.erase(it);
  }
}

bool SyncTableFiles(const std::string& folder, const std::vector<std::string>& tables) {
  const std::string native = SystemFolderPath(folder);
  std::set<std::string> stems;
  for (const std::string& table : tables) stems.insert(StemKey(table));
  bool ok = true;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(native, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (stems.count(StemKey(name)) != 0) files.push_back(entry.path().string());
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) ok = SyncFile(file) && ok;
  return SyncFolder(native) && ok;
}

}  // namespace kt7
