// Handles of a data session's engine objects, and the checks on the table
// names and file names its client sends.
#include "engine/server/server_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_cursor.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Maps client handles to engine objects and checks the names and paths a client sends. Add numbers
// an object, Find checks number and kind, and removal follows the links between entries: a
// directory takes its cursors and statements along, a cursor its filters, a statement its result
// cursor. RemoveDirectory reads from the objects themselves, so they must still be alive when it
// runs. The path checks look at the text first and then ask the file system about links, refusing
// through one access-denied error.
[[noreturn]] void RaiseAccessDenied(std::string_view name) {
  RaiseError(MOVARI_OSEACCES, ErrorContext{.table_name = std::string(name)});
}

// The real path of an existing file or folder (links followed); empty when
// it does not exist.
std::string RealPath(const std::string& native) {
  char resolved[PATH_MAX];
  // Every failure gives an empty string, not only a missing path, so callers must treat empty as a
  // refusal.
  if (::realpath(native.c_str(), resolved) == nullptr) return {};
  return resolved;
}

bool Within(const std::string& path, const std::string& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // A matching prefix is not enough: with root "/data/db", "/data/db/x" is within but
  // "/data/db2/x" is not, since its next character is no slash. The root "/" already ends in the
  // slash and needs its own case.
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

// Every extension a table's files may carry, lower-cased.
std::vector<std::string> TableExtensions(const TDataEngine& engine) {
  std::vector<std::string> extensions;
  for (const std::string* extension :
       {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension,
        &engine.TableDataBackupExtension, &engine.TableIndexBackupExtension,
        &engine.TableBlobBackupExtension, &engine.TableDataUpgradeExtension,
        &engine.TableIndexUpgradeExtension, &engine.TableBlobUpgradeExtension,
        &engine.TableDataTempExtension, &engine.TableIndexTempExtension,
        &engine.TableBlobTempExtension})
    if (!extension->empty()) extensions.push_back(Cp1252LowerCopy(*extension));
  return extensions;
}

}  // namespace

void RaiseInvalidRequest() {
  RaiseError(MOVARI_REMOTEINVREQUEST);
}

int32_t TServerHandles::Add(Kind kind, void* object, TDataCursor* owner) {
  // Ids are never 0 (the "all filters" handle) and never reused while the
  // session lasts.
  if (last_ == INT32_MAX) RaiseError(MOVARI_REMOTEINVREQUEST);
  // Incremented before use, so the first handle is 1; the test above keeps the signed counter from
  // overflowing.
  const int32_t handle = ++last_;
  entries_.emplace(handle, Entry{kind, object, owner});
  return handle;
}

const TServerHandles::Entry& TServerHandles::Find(Kind kind, int32_t handle) const {
  const auto it = entries_.find(handle);
  // The kind test is what makes the callers' casts from void* valid: a cursor's handle sent where
  // a directory is expected raises instead of being cast to the wrong type.
  if (it == entries_.end() || it->second.kind != kind) RaiseInvalidRequest();
  return it->second;
}

TServerHandles::Entry& TServerHandles::FindEntry(Kind kind, int32_t handle) {
  return const_cast<Entry&>(Find(kind, handle));
}

TFilter* TServerHandles::Filter(int32_t handle, const TDataCursor* cursor) const {
  const Entry& entry = Find(kFilter, handle);
  // A live filter handle is still refused when it was made on another cursor.
  if (entry.owner != cursor) RaiseInvalidRequest();
  return static_cast<TFilter*>(entry.object);
}

TFilter* TServerHandles::FindFilter(int32_t handle, const TDataCursor* cursor) const {
  const auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kFilter || it->second.owner != cursor)
    return nullptr;
  return static_cast<TFilter*>(it->second.object);
}

void TServerHandles::RemoveCursor(int32_t handle) {
  const auto it = entries_.find(handle);
  // An unknown handle is no error. RemoveDirectory relies on this: a statement's result cursor may
  // already be gone when the statement is removed.
  if (it == entries_.end()) return;
  // Kept before the erase, which ends the iterator. From here on the pointer is only compared, not
  // followed.
  const auto* cursor = static_cast<const TDataCursor*>(it->second.object);
  entries_.erase(it);
  RemoveFiltersOf(cursor);
}

void TServerHandles::RemoveFiltersOf(const TDataCursor* cursor) {
  std::erase_if(entries_, [cursor](const auto& e) {
    return e.second.kind == kFilter && e.second.owner == cursor;
  });
}

void TServerHandles::RemoveDirectory(int32_t handle) {
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  const auto* directory = static_cast<const TDataDirectory*>(it->second.object);
  entries_.erase(it);
  // The handles are collected first, because RemoveCursor erases the cursor and its filters from
  // the map and would upset a loop running over it.
  std::vector<int32_t> cursors;
  for (const auto& [id, entry] : entries_)
    if (entry.kind == kCursor && static_cast<TDataCursor*>(entry.object)->Directory() == directory)
      cursors.push_back(id);
  for (int32_t id : cursors) RemoveCursor(id);
  // A second pass after the cursors are gone; RemoveStatement may remove a result cursor too, so
  // these are collected first as well.
  std::vector<int32_t> statements;
  for (const auto& [id, entry] : entries_)
    if (entry.kind == kStatement &&
        static_cast<TQueryStatement*>(entry.object)->Directory == directory)
      statements.push_back(id);
  for (int32_t id : statements) RemoveStatement(id);
}

int TServerHandles::OpenCursorsOn(const TDataTable* table) const {
  int count = 0;
  for (const auto& [id, entry] : entries_) {
    if (entry.kind != kCursor) continue;
    const auto* cursor = static_cast<const TDataCursor*>(entry.object);
    if (cursor->IsOpen() && cursor->Table() == table) ++count;
  }
  return count;
}

bool TServerHandles::AnyOpenCursor() const {
  for (const auto& [id, entry] : entries_)
    if (entry.kind == kCursor && static_cast<const TDataCursor*>(entry.object)->IsOpen())
      return true;
  return false;
}

void TServerHandles::AllOutOfStep() {
  for (auto& [id, entry] : entries_)
    if (entry.kind == kCursor) entry.out_of_step = true;
}

int32_t TServerHandles::FindHandle(Kind kind, const void* object) const {
  // A linear search in handle order, so an object registered twice gives its lowest handle.
  for (const auto& [id, entry] : entries_)
    if (entry.kind == kind && entry.object == object) return id;
  return 0;
}

void TServerHandles::RemoveStatement(int32_t handle) {
  const auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kStatement) return;
  // Copied before the entry is erased; 0 means that no result cursor was given out.
  const int32_t result = it->second.result;
  entries_.erase(it);
  if (result != 0) RemoveCursor(result);
}

void CheckClientTableName(std::string_view name) {
  // Two dots are refused anywhere, so "a..b" fails as well as "..".
  if (name.find_first_of("/\\:") != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    RaiseAccessDenied(name);
}

std::string ResolveClientPath(const TDataEngine& engine, std::string_view folder,
                              std::string_view name, bool not_table_file) {
  const std::string given = Trim(name);
  if (given.empty() || given.front() == '/' || given.front() == '\\' ||
      given.find(':') != std::string::npos)
    RaiseAccessDenied(name);
  // Every part of the name must be a plain name.
  size_t start = 0;
  // The `<=` gives a trailing separator its own empty part: "a/" has size 2, the second round
  // starts at 2, and the empty part is refused. For "sub\x" the parts are "sub" and "x", and start
  // then passes the end.
  while (start <= given.size()) {
    size_t end = given.find_first_of("/\\", start);
    if (end == std::string::npos) end = given.size();
    const std::string_view part(given.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") RaiseAccessDenied(name);
    start = end + 1;
  }
  if (not_table_file) {
    // Looks for the last dot or separator, whichever comes later, so a dot in a folder's name does
    // not count: "a.b/c" has no extension.
    const size_t dot = given.find_last_of("./\\");
    const std::string extension =
        dot != std::string::npos && given[dot] == '.' ? Cp1252LowerCopy(given.substr(dot)) : "";
    for (const std::string& table_extension : TableExtensions(engine))
      if (!extension.empty() && extension == table_extension) RaiseAccessDenied(name);
    // The lock file arbitrates every user of the folder.
    const size_t slash = given.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
    // Compares the last part only and ignores case, so the lock file's name is refused in
    // subfolders too.
    if (Cp1252LowerCopy(base) == Cp1252LowerCopy(engine.LockFileName)) RaiseAccessDenied(name);
  }
  const std::string root = RealPath(NativePath(RemoveTrailingBackslash(std::string(folder))));
  if (root.empty()) RaiseAccessDenied(name);
  const std::string full = AddTrailingBackslash(std::string(folder)) + given;
  const std::string native = NativePath(full);
  // The folder holding the file must lie within the database's folder once
  // its links are followed; the file itself must not be a link.
  const size_t slash = native.find_last_of('/');
  // Only the parent is resolved, as the file may not exist yet; the parent must. "/db/sub/x" gives
  // "/db/sub", and a file directly under the root keeps the "/" instead of an empty path.
  const std::string parent = RealPath(native.substr(0, slash == 0 ? 1 : slash));
  if (parent.empty() || !Within(parent, root)) RaiseAccessDenied(name);
  struct stat info {};
  // A failing lstat is let through, so a new file can be named. lstat looks at the link itself,
  // where stat would follow it.
  if (::lstat(native.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) RaiseAccessDenied(name);
  return full;
}

void CheckClientTableFiles(const TDataEngine& engine, std::string_view folder,
                           std::string_view name) {
  CheckClientTableName(name);
  const std::string base = Cp1252LowerCopy(Trim(name));
  if (base.empty()) return;
  const std::string native = NativePath(RemoveTrailingBackslash(std::string(folder)));
  DIR* dir = ::opendir(native.empty() ? "." : native.c_str());
  if (dir == nullptr) return;  // no folder: the open itself fails
  const std::vector<std::string> extensions = TableExtensions(engine);
  bool refused = false;
  // The whole folder is read because names match regardless of case, so one lookup by the client's
  // spelling could miss a file.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entry_name = Cp1252LowerCopy(entry->d_name);
    // Leaves only longer names that begin with the table's name. For table "orders", the entry
    // "orders2.x" leaves "2.x", which must then equal a known extension in full, so another
    // table's files do not count.
    if (entry_name.size() <= base.size() || entry_name.compare(0, base.size(), base) != 0) continue;
    const std::string extension = entry_name.substr(base.size());
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
    struct stat info {};
    // Uses the entry's own spelling, not the lowered copy, because the path must name the real
    // file.
    const std::string path = (native.empty() ? std::string(".") : native) + "/" + entry->d_name;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      // Only noted here: raising inside the loop would skip closedir and leave the folder open.
      refused = true;
      break;
    }
  }
  ::closedir(dir);
  if (refused) RaiseAccessDenied(name);
}

void CheckOverwrite(const TDataEngine& engine, const std::string& path, TClientFileKind kind) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a pipe that
  // has no writer.
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file has nothing to lose. Every other failure to open refuses the request.
    if (errno == ENOENT) return;
    RaiseAccessDenied(path);
  }
  struct stat info {};
  uint8_t head[4096];
  // Stays -1 for anything but a plain file, so that case and a failed read share the refusal
  // below.
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got < 0) RaiseAccessDenied(path);
  if (got == 0) return;
  static const TMD5Digest kGenericSignature = MD5DigestOfString("MOVARI_SIG");
  // The length test comes first, so a file shorter than a digest is not compared with bytes that
  // were never read.
  const bool signed_file = got >= static_cast<ssize_t>(kMD5DigestSize) &&
                           (SameMD5Digest(head, engine.EngineSignatureDigest().data()) ||
                            SameMD5Digest(head, kGenericSignature.data()));
  // A signed file is never text, even if all its bytes happen to be printable.
  bool text = !signed_file;
  for (ssize_t i = 0; text && i < got; ++i) {
    // Bytes from 0x80 up pass, so accented letters count as text.
    const uint8_t c = head[i];
    text = c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  }
  if (kind == TClientFileKind::kText ? !text : !signed_file) RaiseAccessDenied(path);
}

}  // namespace kt7
