// The operating-system layer on POSIX (Linux): files by descriptor, byte-range
// locks with the semantics the engine's lock layout was designed for, names
// found ignoring case, the clock and system identity. Relies on the C library
// and the kernel alone. Nothing here throws, and nothing here may ever block
// on a lock: every lock attempt answers at once and retries are the caller's.
//
// Byte-range locks. Open-file-description locks (F_OFD_SETLK) belong to the
// open file, not the process, so they exclude other processes and other
// descriptors of this process alike and survive nothing but the last close.
// Two things they do not do: refuse a second overlapping lock through the
// same descriptor (they merge it), and fail the unlock of a range that is not
// held. The file layer shares one descriptor among all sessions of a process,
// so both matter: the lock table below keeps, per file (device + inode), the
// ranges held in this process and refuses any overlap before the system is
// asked, and an unlock must name a held range of that handle exactly.
//
// Share byte (kShareByteOffset = 2^63 - 1, one byte):
//   shared open      read lock   - coexists with other shared opens
//   exclusive open   write lock  - excludes every other open
//   create           write lock  - taken before the file is emptied
// In the lock table the share byte counts readers and writers apart from the
// engine ranges, which are always exclusive.
#include "engine/support/os_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/support/text_helpers.h"
#include "platform/core/cp1252.h"

namespace kt7 {

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

// ---- Names -----------------------------------------------------------------

// Keeps errno across cleanup calls on a failure path.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }

 private:
  int saved_;
};

bool IsMissingError(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// The engine name with "/" delimiters. A name with an embedded NUL would reach
// a different file than it names: refused (EINVAL).
bool TranslateName(std::string_view name, std::string& path) {
  if (name.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  path.assign(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return true;
}

std::string EngineFormOf(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// ---- Folder listings held for an operation ---------------------------------
//
// A listing holds a folder's names, read once, while an operation that has
// the folder to itself (a company being created, a pack) looks many missing
// names up. It is kept right by every name this layer creates, renames or
// deletes, from any thread. It relies on nothing else changing the folder's
// names meanwhile: a name made or removed there by another process, or
// without this layer, is not seen. Only names missing as written are looked
// up in it; a name that exists as written is always found on the disk.

struct HeldListing {
  std::string folder;  // system path in the form the lookups build it
  int holders = 0;
  bool loaded = false;                            // names read from the disk
  std::multimap<std::string, std::string> names;  // upper-cased name -> name on disk
};

struct HeldListings {
  std::mutex mutex;  // guards everything below
  std::vector<std::unique_ptr<HeldListing>> list;
};

// Never destroyed, as the lock table.
HeldListings& Listings() {
  static HeldListings* listings = new HeldListings;
  return *listings;
}

// A folder's path as ResolveIgnoringCase builds it: no empty parts, no
// trailing "/", "/" for the root.
std::string NormalFolder(std::string_view path) {
  std::string out;
  if (!path.empty() && path[0] == '/') out = "/";
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(part);
  }
  return out;
}

// Splits a system path into its normal folder and its last part.
void SplitLastPart(std::string_view path, std::string& folder, std::string_view& last) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    folder.clear();
    last = path;
    return;
  }
  folder = NormalFolder(path.substr(0, slash == 0 ? 1 : slash));
  last = path.substr(slash + 1);
}

// Requires: the listings' mutex is held.
HeldListing* HeldListingOf(HeldListings& listings, std::string_view folder) {
  for (const auto& listing : listings.list)
    if (listing->folder == folder) return listing.get();
  return nullptr;
}

// Requires: the listings' mutex is held. False when the folder cannot be read.
bool LoadListing(HeldListing& listing) {
  if (listing.loaded) return true;
  DIR* dir = opendir(listing.folder.empty() ? "." : listing.folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing.names.emplace(Cp1252UpperCopy(name), std::string(name));
  }
  closedir(dir);
  listing.loaded = true;
  return true;
}

// Notes a name this layer made (`added`) or removed at `path`.
void NoteNameChange(std::string_view path, bool added) {
  HeldListings& listings = Listings();
  std::string folder;
  std::string_view last;
  SplitLastPart(path, folder, last);
  std::lock_guard<std::mutex> guard(listings.mutex);
  if (listings.list.empty()) return;
  HeldListing* listing = HeldListingOf(listings, folder);
  if (listing == nullptr || !listing->loaded) return;
  auto [first, end] = listing->names.equal_range(Cp1252UpperCopy(last));
  for (auto it = first; it != end; ++it) {
    if (it->second != last) continue;
    if (!added) listing->names.erase(it);
    return;
  }
  if (added) listing->names.emplace(Cp1252UpperCopy(last), std::string(last));
}

// The spellings of a name that equal it ignoring case, when there are at
// most `limit` of them; empty otherwise. Looking each up costs less than
// reading a large folder (a temporary folder may hold many thousands of
// names) and finds exactly the entries a reading would.
std::vector<std::string> FewSpellings(std::string_view name, size_t limit) {
  // The bytes each byte stands for ignoring case, itself included.
  static const auto* classes = [] {
    auto* table = new std::array<std::vector<char>, 256>;
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        if (kCp1252UpperTable[b] == kCp1252UpperTable[c])
          (*table)[b].push_back(static_cast<char>(c));
      }
    }
    return table;
  }();
  size_t count = 1;
  for (char c : name) {
    count *= (*classes)[static_cast<uint8_t>(c)].size();
    if (count > limit) return {};
  }
  std::vector<std::string> spellings{std::string(name)};
  for (size_t i = 0; i < name.size(); ++i) {
    const std::vector<char>& alternatives = (*classes)[static_cast<uint8_t>(name[i])];
    if (alternatives.size() == 1) continue;
    const size_t before = spellings.size();
    for (size_t k = 0; k < before; ++k) {
      for (char c : alternatives) {
        if (c == name[i]) continue;
        std::string other = spellings[k];
        other[i] = c;
        spellings.push_back(std::move(other));
      }
    }
  }
  return spellings;
}

// ---- Folder listings seen lately ------------------------------------------
//
// A folder read to find a name missing as written is kept with the times its
// entries last changed, and serves later look-ups while those times stand:
// any name made, removed or renamed there since, by any process, moves them.
// It is kept only when the change lay well before the reading began (a
// change in the same clock tick as the reading must not leave it standing),
// and only on local file systems, whose folder times the kernel sets itself
// as names change.

struct SeenListing {
  std::string folder;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec ctime{};
  timespec mtime{};
  std::multimap<std::string, std::string> names;  // upper-cased name -> name on disk
};

struct SeenListings {
  std::mutex mutex;  // guards everything below
  std::vector<SeenListing> list;
  size_t next = 0;  // the entry a new folder replaces once the list is full
};

constexpr size_t kSeenListings = 8;
// A larger folder (a temporary folder of many files) is read each time.
constexpr size_t kMaxSeenNames = 4096;

// Never destroyed, as the lock table.
SeenListings& Seen() {
  static SeenListings* seen = new SeenListings;
  return *seen;
}

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool SameFolderState(const SeenListing& seen, const struct stat& st) {
  return seen.dev == st.st_dev && seen.ino == st.st_ino &&
         Nanoseconds(seen.ctime) == Nanoseconds(st.st_ctim) &&
         Nanoseconds(seen.mtime) == Nanoseconds(st.st_mtim);
}

// Whether a listing of `folder`, stat'ed as `st` after `began`, may serve
// later look-ups.
bool MayKeepListing(const std::string& folder, const struct stat& st, const timespec& began) {
  // A file system that keeps whole seconds gives a later change the same
  // time for up to a second.
  const int64_t margin = st.st_ctim.tv_nsec == 0 ? 2'000'000'000 : 50'000'000;
  if (Nanoseconds(st.st_ctim) + margin >= Nanoseconds(began) ||
      Nanoseconds(st.st_mtim) + margin >= Nanoseconds(began)) {
    return false;
  }
  // The file system's kind, asked once a device (never destroyed, as the
  // lock table).
  static auto* mutex = new std::mutex;
  static auto* local = new std::map<dev_t, bool>;
  {
    std::lock_guard<std::mutex> guard(*mutex);
    if (auto it = local->find(st.st_dev); it != local->end()) return it->second;
  }
  struct statfs fs;
  if (statfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return false;
  bool keeps = false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
      keeps = true;
      break;
    default:
      break;
  }
  std::lock_guard<std::mutex> guard(*mutex);
  (*local)[st.st_dev] = keeps;
  return keeps;
}

// Requires: the seen listings' mutex is held.
SeenListing* SeenListingOf(SeenListings& seen, const std::string& folder) {
  for (SeenListing& listing : seen.list)
    if (listing.folder == folder) return &listing;
  return nullptr;
}

// Of the names matching `name` in any case, the smallest in byte order;
// `exact` when one is `name` as written.
bool MatchIn(const std::multimap<std::string, std::string>& names, std::string_view name,
             std::string& found, bool& exact) {
  bool any = false;
  auto [first, end] = names.equal_range(Cp1252UpperCopy(name));
  for (auto it = first; it != end; ++it) {
    if (it->second == name) exact = true;
    if (!any || it->second < found) found = it->second;
    any = true;
  }
  return any;
}

// Looks up `name` in `folder` ignoring case; of several matches the smallest
// in byte order wins, so the choice does not depend on the directory order.
// `exact` is set when the name exists as written; the answer comes from a
// held listing when there is one (`held`), else from reading the folder.
// `folder_st`, when given, is the folder's state as stat'ed after `began`.
bool FindNameIgnoringCase(const std::string& folder, std::string_view name, std::string& found,
                          bool& held, bool& exact, const struct stat* folder_st = nullptr,
                          const timespec* began = nullptr) {
  held = false;
  exact = false;
  {
    HeldListings& listings = Listings();
    std::lock_guard<std::mutex> guard(listings.mutex);
    HeldListing* listing = listings.list.empty() ? nullptr : HeldListingOf(listings, folder);
    if (listing != nullptr && LoadListing(*listing)) {
      held = true;
      return MatchIn(listing->names, name, found, exact);
    }
  }
  // A name of few spellings (a temporary table's digits and extension) is
  // looked up spelling by spelling.
  const std::vector<std::string> spellings = FewSpellings(name, 16);
  if (!spellings.empty() && name != "." && name != "..") {
    struct stat st;
    if (lstat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      bool any = false;
      std::string path = folder;
      if (!path.empty() && path.back() != '/') path += '/';
      const size_t at = path.size();
      for (const std::string& spelling : spellings) {
        path.replace(at, std::string::npos, spelling);
        if (lstat(path.c_str(), &st) != 0) continue;
        if (spelling == name) exact = true;
        if (!any || spelling < found) found = spelling;
        any = true;
      }
      return any;
    }
  }
  // The clock is read before the folder's times, so that any change after
  // them is later than the margin MayKeepListing asks for.
  timespec read_at{};
  struct stat st;
  const char* native = folder.empty() ? "." : folder.c_str();
  bool stated = folder_st != nullptr && began != nullptr;
  if (stated) {
    read_at = *began;
    st = *folder_st;
  } else {
    clock_gettime(CLOCK_REALTIME, &read_at);
    stated = lstat(native, &st) == 0 && S_ISDIR(st.st_mode);
  }
  SeenListings& seen = Seen();
  if (stated) {
    std::lock_guard<std::mutex> guard(seen.mutex);
    const SeenListing* listing = SeenListingOf(seen, folder);
    if (listing != nullptr && SameFolderState(*listing, st))
      return MatchIn(listing->names, name, found, exact);
  }
  DIR* dir = opendir(native);
  if (dir == nullptr) return false;
  bool any = false;
  bool keep = stated;
  std::multimap<std::string, std::string> names;
  while (const dirent* entry = readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (keep && candidate != "." && candidate != "..") {
      if (names.size() < kMaxSeenNames)
        names.emplace(Cp1252UpperCopy(candidate), std::string(candidate));
      else
        keep = false;
    }
    if (!SameCp1252NoCase(candidate, name)) continue;
    if (candidate == name) exact = true;
    if (!any || candidate < std::string_view(found)) found.assign(candidate);
    any = true;
  }
  closedir(dir);
  if (keep && MayKeepListing(folder, st, read_at)) {
    std::lock_guard<std::mutex> guard(seen.mutex);
    SeenListing* listing = SeenListingOf(seen, folder);
    if (listing == nullptr) {
      if (seen.list.size() < kSeenListings) {
        listing = &seen.list.emplace_back();
      } else {
        listing = &seen.list[seen.next];
        seen.next = (seen.next + 1) % kSeenListings;
      }
    }
    listing->folder = folder;
    listing->dev = st.st_dev;
    listing->ino = st.st_ino;
    listing->ctime = st.st_ctim;
    listing->mtime = st.st_mtim;
    listing->names = std::move(names);
  }
  return any;
}

// Rewrites a system path whose parts are missing as written: each missing
// part becomes the entry of its folder that equals it ignoring case. From the
// first part that exists in no case on, the rest stays as given. The result
// is true when the path changed; errno is left as it was.
bool ResolveIgnoringCase(std::string& path) {
  ErrnoKeeper keep_errno;
  // Most names looked up lie in a folder that exists as written (a table's
  // folder): one look at that folder spares a look at each part above it.
  {
    std::string folder;
    std::string_view last;
    SplitLastPart(path, folder, last);
    struct stat st;
    timespec began{};
    clock_gettime(CLOCK_REALTIME, &began);
    if (!last.empty() && last != "." && last != ".." &&
        (folder.empty() || (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) {
      std::string match;
      bool held = false;
      bool exact = false;
      if (!FindNameIgnoringCase(folder, last, match, held, exact, folder.empty() ? nullptr : &st,
                                &began) ||
          exact) {
        return false;
      }
      // Read from the disk, a name found only in another case may have been
      // made as written meanwhile: the name as written wins, as it would
      // have in the walk below.
      if (!held && lstat(path.c_str(), &st) == 0) return false;
      std::string out = folder;
      if (!out.empty() && out.back() != '/') out += '/';
      out += match;
      if (path.size() > 1 && path.back() == '/') out += '/';
      path.swap(out);
      return true;
    }
  }
  std::string out;
  out.reserve(path.size());
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool changed = false;
  bool walking = true;  // false once a part exists in no case
  std::string candidate;
  std::string match;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + pos, slash - pos);
    pos = slash + 1;
    if (part.empty()) continue;
    candidate = out;
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    const size_t part_at = candidate.size();
    candidate.append(part);
    if (walking && part != "." && part != "..") {
      struct stat st;
      if (lstat(candidate.c_str(), &st) != 0) {
        bool held = false;
        bool exact = false;
        if (errno == ENOENT && FindNameIgnoringCase(out, part, match, held, exact) && !exact) {
          candidate.replace(part_at, std::string::npos, match);
          changed = true;
        } else {
          walking = false;
        }
      }
    }
    out.swap(candidate);
  }
  if (path.size() > 1 && path.back() == '/') out += '/';
  if (changed) path.swap(out);
  return changed;
}

// Resolves the path ahead of a call that would create it, so that an
// existing file in another letter case is the one reached.
void ResolveIfMissing(std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && IsMissingError(errno)) ResolveIgnoringCase(path);
}

int OpenIgnoringCase(std::string& path, int flags, mode_t mode) {
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0 && IsMissingError(errno) && ResolveIgnoringCase(path)) {
    fd = open(path.c_str(), flags, mode);
  }
  return fd;
}

bool StatIgnoringCase(std::string& path, struct stat& st) {
  if (stat(path.c_str(), &st) == 0) return true;
  if (!IsMissingError(errno) || !ResolveIgnoringCase(path)) return false;
  return stat(path.c_str(), &st) == 0;
}

// ---- Lock table --------------------------------------------------------------

// A run of equal-length ranges one handle holds back to back: pieces of
// `unit` bytes from `start` to `end`. Appends lock adjacent record bytes one
// after another, so a transaction's record locks make one node, not one each,
// and every lookup lands in a tree of a few runs. Each piece is still a range
// of its own: an unlock names a piece exactly, and unlocking one inside a run
// splits it. The bounds are mutable because a run grows and shrinks in place;
// runs never overlap, so that never changes their order.
struct HeldRange {
  mutable int64_t start;
  mutable int64_t end;  // last byte, inclusive
  int64_t unit;         // length of each piece
  int fd;               // the handle that holds it
};

// By start; a start alone finds a run.
struct HeldRangeOrder {
  using is_transparent = void;
  bool operator()(const HeldRange& a, const HeldRange& b) const { return a.start < b.start; }
  bool operator()(const HeldRange& a, int64_t b) const { return a.start < b; }
  bool operator()(int64_t a, const HeldRange& b) const { return a < b.start; }
};

using HeldRanges = std::set<HeldRange, HeldRangeOrder>;

// What this process holds of one file, over all its handles.
struct FileLocks {
  HeldRanges ranges;  // never overlapping
  // The node of the last run given back, reused by the next one: a lock
  // taken and given back once per cursor step then allocates nothing.
  HeldRanges::node_type spare;
  int share_readers = 0;  // handles holding the share byte shared
  int share_writers = 0;  // handles holding it exclusively (0 or 1)
  int handles = 0;        // registered handles of the file
};

using FileKey = std::pair<dev_t, ino_t>;

enum class ShareMode : uint8_t { kNone, kShared, kExclusive };

struct HandleEntry {
  FileLocks* file = nullptr;  // null: no registered handle
  FileKey key;
  ShareMode share;
  bool writable;  // opened for writing; the system grants write locks only then
};

struct LockTable {
  std::mutex mutex;  // guards everything below, and spans each system lock call
  std::map<FileKey, FileLocks> files;
  // By descriptor number: the system hands out the lowest free number, so
  // the vector stays as long as the most descriptors open at once, and every
  // lock call finds its handle by one index. An entry with no file is no
  // registered handle.
  std::vector<HandleEntry> handles;
};

// Never destroyed: handles may be closed from static destructors.
LockTable& Locks() {
  static LockTable* table = new LockTable;
  return *table;
}

// Requires: the table's mutex is held. The handle's entry, or null when it
// is not registered.
HandleEntry* RegisteredEntry(LockTable& table, int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= table.handles.size()) return nullptr;
  HandleEntry& entry = table.handles[static_cast<size_t>(fd)];
  return entry.file != nullptr ? &entry : nullptr;
}

// Requires: the table's mutex is held.
void Unregister(LockTable& table, int fd) {
  HandleEntry* found = RegisteredEntry(table, fd);
  if (found == nullptr) return;
  HandleEntry& entry = *found;
  FileLocks& file = *entry.file;
  std::erase_if(file.ranges, [fd](const HeldRange& r) { return r.fd == fd; });
  if (entry.share == ShareMode::kShared) --file.share_readers;
  if (entry.share == ShareMode::kExclusive) --file.share_writers;
  if (--file.handles == 0) table.files.erase(entry.key);
  entry = HandleEntry{};
}

// Requires: the table's mutex is held. A descriptor number seen again belongs
// to a new file (its old entry is stale), so it is registered afresh.
// `access` is the descriptor's access mode where the caller opened it itself
// (-1: asked of the system).
HandleEntry* Register(LockTable& table, int fd, const struct stat& st, int access = -1) {
  if (access < 0) access = fcntl(fd, F_GETFL);
  if (access < 0) return nullptr;
  Unregister(table, fd);
  FileKey key{st.st_dev, st.st_ino};
  FileLocks& file = table.files[key];
  ++file.handles;
  if (static_cast<size_t>(fd) >= table.handles.size())
    table.handles.resize(static_cast<size_t>(fd) + 1);
  HandleEntry& entry = table.handles[static_cast<size_t>(fd)];
  entry = HandleEntry{&file, key, ShareMode::kNone, (access & O_ACCMODE) != O_RDONLY};
  return &entry;
}

// Requires: the table's mutex is held. Handles not opened here are taken in
// at their first lock.
HandleEntry* FindHandle(LockTable& table, int fd) {
  if (HandleEntry* entry = RegisteredEntry(table, fd)) return entry;
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  return Register(table, fd, st);
}

std::atomic<LockCallRecorder> g_lock_recorder{nullptr};

// Out of line, so that the lock calls stay as short as without the seam.
[[gnu::noinline, gnu::cold]] void RecordLockCall(LockCallRecorder recorder, int fd, short type,
                                                 int64_t start, int64_t length) {
  const LockCallType as = type == F_UNLCK   ? LockCallType::kUnlock
                          : type == F_WRLCK ? LockCallType::kWrite
                                            : LockCallType::kRead;
  recorder(LockCall{fd, as, start, length});
}

[[gnu::always_inline]] inline bool SystemLock(int fd, short type, int64_t start, int64_t length) {
  if (const LockCallRecorder recorder = g_lock_recorder.load(std::memory_order_relaxed))
      [[unlikely]]
    RecordLockCall(recorder, fd, type, start, length);
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether another open file description holds any lock on the share byte.
bool ShareByteHeldElsewhere(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareByteOffset;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// Requires: the table's mutex is held. Fails with EACCES ("access denied").
bool TakeShareByte(int fd, HandleEntry& entry, bool exclusive) {
  FileLocks& file = *entry.file;
  bool granted = file.share_writers == 0 && (!exclusive || file.share_readers == 0);
  if (granted && !exclusive) {
    granted = SystemLock(fd, F_RDLCK, kShareByteOffset, 1);
  } else if (granted && entry.writable) {
    granted = SystemLock(fd, F_WRLCK, kShareByteOffset, 1);
  } else if (granted) {
    // The system grants write locks only through a descriptor open for
    // writing, and this one could not be (the file is not writable for us).
    // A read lock keeps out later exclusive openers and the probe refuses the
    // open while anyone else has the file; in this process the table keeps
    // later shared openers out, in another process nothing does.
    granted = SystemLock(fd, F_RDLCK, kShareByteOffset, 1);
    if (granted && ShareByteHeldElsewhere(fd)) {
      SystemLock(fd, F_UNLCK, kShareByteOffset, 1);
      granted = false;
    }
  }
  if (!granted) {
    errno = EACCES;
    return false;
  }
  if (exclusive) {
    ++file.share_writers;
    entry.share = ShareMode::kExclusive;
  } else {
    ++file.share_readers;
    entry.share = ShareMode::kShared;
  }
  return true;
}

// Takes a freshly opened descriptor into the lock table with its share byte;
// on failure closes it and keeps the reason in errno. `access` is the access
// mode it was opened with.
FileHandle AdoptOpenedFile(int fd, bool exclusive, int access = O_RDWR) {
  if (fd < 0) return kNoFileHandle;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    ok = false;
  }
  if (ok) {
    LockTable& table = Locks();
    std::lock_guard guard(table.mutex);
    HandleEntry* entry = Register(table, fd, st, access);
    if (entry != nullptr && TakeShareByte(fd, *entry, exclusive)) {
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      return fd;
    }
    ErrnoKeeper keep_errno;
    Unregister(table, fd);
    close(fd);
    return kNoFileHandle;
  }
  ErrnoKeeper keep_errno;
  close(fd);
  return kNoFileHandle;
}

// A lock range must be non-empty, start at 0 or later and end before the
// share byte (which keeps the end from overflowing too).
bool ValidRange(int64_t offset, int64_t length) {
  if (length < 1 || offset < 0 || offset > kShareByteOffset - length) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Whether any handle, in this process or another, holds the file open. A file
// that cannot be probed (unreadable for us, not a regular file) counts as free.
bool HeldOpenAnywhere(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ShareByteHeldElsewhere(fd);
  close(fd);
  return held;
}

// File-name matching with * (any run) and ? (any one character), ignoring case.
bool MatchesMask(std::string_view mask, std::string_view name) {
  size_t m = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || Cp1252Upper(mask[m]) == Cp1252Upper(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool ValidCount(int32_t count) {
  if (count >= 0) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

// ---- Files -------------------------------------------------------------------

namespace {

std::atomic<FileCallRecorder> g_file_call_recorder{nullptr};
std::atomic<int64_t> g_file_syncs{0};

void RecordFileCall(const FileCall& call) {
  const FileCallRecorder recorder = g_file_call_recorder.load(std::memory_order_relaxed);
  if (recorder == nullptr) return;
  ErrnoKeeper keep_errno;
  recorder(call);
}

bool Recording() {
  return g_file_call_recorder.load(std::memory_order_relaxed) != nullptr;
}

void RecordHandleCall(FileCallType type, FileHandle handle, int64_t position = 0,
                      const void* bytes = nullptr, int32_t count = 0) {
  if (!Recording()) return;
  FileCall call{};
  call.type = type;
  call.handle = handle;
  call.position = position;
  call.bytes = bytes;
  call.count = count;
  RecordFileCall(call);
}

void RecordCreate(FileHandle handle, std::string_view path) {
  if (handle == kNoFileHandle || !Recording()) return;
  FileCall call{};
  call.type = FileCallType::kCreate;
  call.handle = handle;
  call.name = path;
  RecordFileCall(call);
}

void RecordNameCall(FileCallType type, std::string_view name, std::string_view new_name = {}) {
  if (!Recording()) return;
  FileCall call{};
  call.type = type;
  call.name = name;
  call.new_name = new_name;
  RecordFileCall(call);
}

}  // namespace

void RecordFileCalls(FileCallRecorder recorder) {
  g_file_call_recorder.store(recorder);
}

int64_t FileSyncCount() {
  return g_file_syncs.load();
}

FileHandle OpenExistingFile(std::string_view name, bool read_only, bool exclusive,
                            bool /*temporary*/, bool /*hidden*/) {
  std::string path;
  if (!TranslateName(name, path)) return kNoFileHandle;
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY;
  // An exclusive open takes a write lock on the share byte, which needs a
  // descriptor open for writing even when the caller only reads.
  int access = read_only && !exclusive ? O_RDONLY : O_RDWR;
  int fd = OpenIgnoringCase(path, access | kFlags, 0);
  if (fd < 0 && read_only && exclusive && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    access = O_RDONLY;
    fd = open(path.c_str(), access | kFlags);
  }
  return AdoptOpenedFile(fd, exclusive, access);
}

FileHandle CreateOrTruncateFile(std::string_view name, bool temporary, bool /*hidden*/) {
  std::string path;
  if (!TranslateName(name, path)) return kNoFileHandle;
  ResolveIfMissing(path);
  // No O_TRUNC: the file is emptied only once the share byte shows that no
  // one else has it open. Never through a link: a table file named by a link
  // would make or empty whatever file the link points at, in the folder or
  // outside it.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  FileHandle fd = AdoptOpenedFile(open(path.c_str(), flags, temporary ? 0600 : 0666), true);
  if (fd == kNoFileHandle) return fd;
  NoteNameChange(path, true);
  if (ftruncate(fd, 0) != 0) {
    ErrnoKeeper keep_errno;
    CloseFileHandle(fd);
    return kNoFileHandle;
  }
  RecordCreate(fd, path);
  return fd;
}

FileHandle CreateNewScratchFile(std::string_view name, bool /*hidden*/) {
  std::string path;
  if (!TranslateName(name, path)) return kNoFileHandle;
  ResolveIfMissing(path);
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const int fd = open(path.c_str(), kFlags, 0600);
  if (fd >= 0) NoteNameChange(path, true);
  const FileHandle handle = AdoptOpenedFile(fd, true);
  RecordCreate(handle, path);
  return handle;
}

FileHandle CreateNewExactFile(std::string_view name) {
  std::string path;
  if (!TranslateName(name, path)) return kNoFileHandle;
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const int fd = open(path.c_str(), kFlags, 0600);
  if (fd >= 0) NoteNameChange(path, true);
  const FileHandle handle = AdoptOpenedFile(fd, true);
  RecordCreate(handle, path);
  return handle;
}

FileHandle CreateUnnamedScratchFile(std::string_view folder) {
  std::string path;
  if (!TranslateName(folder, path)) return kNoFileHandle;
  if (path.empty()) path = ".";
  int fd = open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    static std::atomic<uint32_t> next{0};
    if (path.back() != '/') path += '/';
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      const std::string name = path + ".kt7scratch-" + std::to_string(getpid()) + "-" +
                               std::to_string(next.fetch_add(1));
      fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd >= 0) {
        unlink(name.c_str());
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  return AdoptOpenedFile(fd, true);
}

// The process's umask, read without changing it (Linux reports it in
// /proc/self/status); the umask() round trip is the fallback.
static mode_t ProcessUmask() {
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (fgets(line, sizeof line, status) != nullptr) {
      if (sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    }
    fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool SetOrdinaryFileMode(FileHandle handle) {
  return fchmod(handle, static_cast<mode_t>(0666 & ~ProcessUmask())) == 0;
}

namespace {
void ForgetReservation(FileHandle handle);
}  // namespace

bool CloseFileHandle(FileHandle handle) {
  ForgetReservation(handle);
  LockTable& table = Locks();
  // The descriptor number may be reused the moment it is closed; its entry
  // goes first, under the same lock, so no new file inherits it.
  std::lock_guard guard(table.mutex);
  Unregister(table, handle);
  return close(handle) == 0;
}

int32_t ReadFileBytes(FileHandle handle, void* buffer, int32_t count) {
  if (!ValidCount(count)) return -1;
  char* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t got = read(handle, out + done, static_cast<size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t ReadFileBytesAt(FileHandle handle, void* buffer, int32_t count, int64_t position) {
  if (!ValidCount(count)) return -1;
  char* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t got = pread(handle, out + done, static_cast<size_t>(count - done), position + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

// ---- Writes, and the full-disk seam ------------------------------------------

namespace {

// The kill seam over renames, deletes and syncs (StopAtFileChange).
std::atomic<int64_t> file_changes{0};
std::atomic<int64_t> stop_at_file_change{0};

void CountFileChange() {
  const int64_t done = file_changes.fetch_add(1) + 1;
  const int64_t stop = stop_at_file_change.load();
  if (stop > 0 && done >= stop) ::kill(::getpid(), SIGKILL);
}

// Bytes files may still grow by; negative: no limit (the default, and then
// a write pays one relaxed load for the seam).
std::atomic<int64_t> g_growth_budget{-1};

// Room reserved beyond each file's end (by descriptor), which its writes
// then use without drawing on the budget again; kept only while a budget is
// set.
std::mutex g_reserved_lock;
std::unordered_map<FileHandle, int64_t> g_reserved_ends;

int64_t ReservedEnd(FileHandle handle) {
  std::lock_guard<std::mutex> guard(g_reserved_lock);
  const auto it = g_reserved_ends.find(handle);
  return it == g_reserved_ends.end() ? 0 : it->second;
}

// A descriptor about to close: its number may be reused for another file,
// which must not inherit the room; what the file never grew into goes back
// to the budget, as a disk frees it with the file.
void ForgetReservation(FileHandle handle) {
  if (g_growth_budget.load(std::memory_order_relaxed) < 0) return;
  int64_t end = 0;
  {
    std::lock_guard<std::mutex> guard(g_reserved_lock);
    const auto it = g_reserved_ends.find(handle);
    if (it == g_reserved_ends.end()) return;
    end = it->second;
    g_reserved_ends.erase(it);
  }
  struct stat st;
  if (fstat(handle, &st) != 0 || end <= st.st_size) return;
  const int64_t unused = end - static_cast<int64_t>(st.st_size);
  for (int64_t budget = g_growth_budget.load();
       budget >= 0 && !g_growth_budget.compare_exchange_weak(budget, budget + unused);) {
  }
}

// Takes the growth from `size` to `end` from the budget whole, or nothing.
bool TakeReservation(FileHandle handle, int64_t size, int64_t end) {
  if (g_growth_budget.load(std::memory_order_relaxed) < 0) return true;
  const int64_t bytes = end - std::max(size, ReservedEnd(handle));
  int64_t budget = g_growth_budget.load();
  for (;;) {
    if (budget < 0) return true;
    if (bytes <= 0) return true;
    if (budget < bytes) return false;
    if (g_growth_budget.compare_exchange_weak(budget, budget - bytes)) break;
  }
  std::lock_guard<std::mutex> guard(g_reserved_lock);
  g_reserved_ends[handle] = end;
  return true;
}

// How many of `count` bytes at `position` the budget lets through, charging
// the growth they make; fewer than count means the write must then fail
// with ENOSPC, as on a disk that fills up in the middle of it.
int32_t BytesWithinBudget(FileHandle handle, int64_t position, int32_t count) {
  if (g_growth_budget.load(std::memory_order_relaxed) < 0) return count;
  struct stat st;
  if (position < 0 || fstat(handle, &st) != 0) return count;
  const int64_t end = position + count;
  int64_t budget = g_growth_budget.load();
  for (;;) {
    if (budget < 0) return count;
    const int64_t base = std::max<int64_t>(st.st_size, ReservedEnd(handle));
    const int64_t growth = std::max<int64_t>(0, end - base);
    const int64_t allowed = std::min(growth, budget);
    if (g_growth_budget.compare_exchange_weak(budget, budget - allowed)) {
      if (allowed == growth) return count;
      return static_cast<int32_t>(std::max<int64_t>(0, base + allowed - position));
    }
  }
}

int32_t WriteAllBytes(FileHandle handle, const void* buffer, int32_t count) {
  const char* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t put = write(handle, in + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (put == 0) {
      errno = ENOSPC;
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
}

std::atomic<int64_t> file_writes{0};
std::atomic<int64_t> stop_at_file_write{0};

void CountFileWrite() {
  const int64_t done = file_writes.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t stop = stop_at_file_write.load(std::memory_order_relaxed);
  if (stop > 0 && done >= stop) ::kill(::getpid(), SIGKILL);
}

int32_t WriteAllBytesAt(FileHandle handle, const void* buffer, int32_t count, int64_t position) {
  const char* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(handle, in + done, static_cast<size_t>(count - done), position + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (put == 0) {
      errno = ENOSPC;
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
}

}  // namespace

void SetFileGrowthBudget(int64_t bytes) {
  g_growth_budget.store(bytes);
  std::lock_guard<std::mutex> guard(g_reserved_lock);
  g_reserved_ends.clear();
}

int64_t FileGrowthBudget() {
  return g_growth_budget.load();
}

int32_t WriteFileBytes(FileHandle handle, const void* buffer, int32_t count) {
  if (!ValidCount(count)) return -1;
  CountFileWrite();
  // Without a budget a write asks nothing more of the system.
  if (Recording()) {
    const int64_t position = lseek(handle, 0, SEEK_CUR);
    const int32_t done = WriteAllBytes(handle, buffer, count);
    if (done > 0) RecordHandleCall(FileCallType::kWrite, handle, position, buffer, done);
    return done;
  }
  if (g_growth_budget.load(std::memory_order_relaxed) < 0)
    return WriteAllBytes(handle, buffer, count);
  const int32_t within = BytesWithinBudget(handle, lseek(handle, 0, SEEK_CUR), count);
  if (within < count) {
    const int32_t done = within > 0 ? WriteAllBytes(handle, buffer, within) : 0;
    errno = ENOSPC;
    return done > 0 ? done : -1;
  }
  return WriteAllBytes(handle, buffer, count);
}

int32_t WriteFileBytesAt(FileHandle handle, const void* buffer, int32_t count, int64_t position) {
  if (!ValidCount(count)) return -1;
  CountFileWrite();
  const int32_t within = BytesWithinBudget(handle, position, count);
  if (within < count) {
    const int32_t done = within > 0 ? WriteAllBytesAt(handle, buffer, within, position) : 0;
    if (done > 0) RecordHandleCall(FileCallType::kWrite, handle, position, buffer, done);
    errno = ENOSPC;
    return done > 0 ? done : -1;
  }
  const int32_t done = WriteAllBytesAt(handle, buffer, count, position);
  if (done > 0) RecordHandleCall(FileCallType::kWrite, handle, position, buffer, done);
  return done;
}

bool ReserveFileSpace(FileHandle handle, int64_t size, int64_t& was) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  was = st.st_size;
  if (st.st_size >= size) return true;
  if (!TakeReservation(handle, st.st_size, size)) {
    errno = ENOSPC;
    return false;
  }
  // The size stays: a process killed before its writes leaves no zeros that
  // the file's header does not count.
  if (fallocate(handle, FALLOC_FL_KEEP_SIZE, st.st_size, size - st.st_size) == 0) return true;
  // A file system that cannot reserve writes as before, failing mid-way on a
  // full disk.
  return errno != ENOSPC;
}

bool GrowFileSpace(FileHandle handle, int64_t size) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  if (st.st_size >= size) return true;
  if (!TakeReservation(handle, st.st_size, size)) {
    errno = ENOSPC;
    return false;
  }
  if (fallocate(handle, 0, st.st_size, size - st.st_size) == 0) {
    RecordHandleCall(FileCallType::kSize, handle, size);
    return true;
  }
  return errno != ENOSPC;
}

int64_t SeekFile64(FileHandle handle, int origin, int64_t distance) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  return lseek(handle, distance, kWhence[origin]);
}

bool TruncateFileAtPosition(FileHandle handle) {
  CountFileWrite();
  off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0 || ftruncate(handle, position) != 0) return false;
  RecordHandleCall(FileCallType::kSize, handle, position);
  return true;
}

bool TruncateFileAt(FileHandle handle, int64_t size) {
  CountFileWrite();
  if (size < 0 || ftruncate(handle, static_cast<off_t>(size)) != 0) return false;
  RecordHandleCall(FileCallType::kSize, handle, size);
  return true;
}

// fdatasync writes the data and whatever metadata reading it back needs (the
// size included); timestamps may follow later.
bool FlushFileToDisk(FileHandle handle) {
  CountFileChange();
  g_file_syncs.fetch_add(1, std::memory_order_relaxed);
  if (fdatasync(handle) != 0) return false;
  RecordHandleCall(FileCallType::kSync, handle);
  return true;
}

namespace {
// File systems whose mapped pages are the very pages reads and writes go
// through; network and layered file systems are left out.
bool IsLocalDiskFileSystem(FileHandle handle) {
  struct statfs info {};
  if (fstatfs(handle, &info) != 0) return false;
  switch (static_cast<uint32_t>(info.f_type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0xF2F52010u:  // f2fs
      return true;
    default:
      return false;
  }
}

size_t MappedLength(size_t bytes) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
}  // namespace

const uint8_t* MapFileHead(FileHandle handle, size_t bytes) {
  if (handle == kNoFileHandle || bytes == 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!IsLocalDiskFileSystem(handle)) {
    errno = ENODEV;
    return nullptr;
  }
  struct stat st {};
  if (fstat(handle, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = ENODEV;
    return nullptr;
  }
  if (st.st_size < static_cast<off_t>(bytes)) {
    errno = EINVAL;
    return nullptr;
  }
  void* view = mmap(nullptr, MappedLength(bytes), PROT_READ, MAP_SHARED, handle, 0);
  return view == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(view);
}

void UnmapFileHead(const uint8_t* head, size_t bytes) {
  if (head != nullptr) munmap(const_cast<uint8_t*>(head), MappedLength(bytes));
}

void AdviseHugePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

namespace {

std::atomic<int64_t> syncs_by_name{0};
std::atomic<int64_t> fail_at_sync{0};

// Counts a sync by name; true when the fault seam says this one fails.
bool SyncFails() {
  const int64_t done = syncs_by_name.fetch_add(1) + 1;
  const int64_t fail = fail_at_sync.load();
  if (fail > 0 && done == fail) {
    errno = EIO;
    return true;
  }
  return false;
}

bool SyncNativePath(const std::string& path, int flags) {
  CountFileChange();
  g_file_syncs.fetch_add(1, std::memory_order_relaxed);
  if (SyncFails()) return false;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (ok)
    RecordNameCall((flags & O_DIRECTORY) != 0 ? FileCallType::kSyncFolder : FileCallType::kSyncName,
                   path);
  errno = saved;
  return ok;
}
}  // namespace

bool SyncFileByName(std::string_view name) {
  return SyncNativePath(NativePath(name), O_RDONLY);
}

bool SyncFolderToDisk(std::string_view folder) {
  std::string path = NativePath(folder);
  if (path.empty()) path = ".";
  return SyncNativePath(path, O_RDONLY | O_DIRECTORY);
}

void FailSyncAt(int64_t n) {
  fail_at_sync.store(n > 0 ? syncs_by_name.load() + n : 0);
}

bool SyncFolderFileSystem(std::string_view folder) {
  CountFileChange();
  g_file_syncs.fetch_add(1, std::memory_order_relaxed);
  if (SyncFails()) return false;
  std::string path = NativePath(folder);
  if (path.empty()) path = ".";
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (ok) RecordNameCall(FileCallType::kSyncAll, path);
  errno = saved;
  return ok;
}

namespace {

// Requires: the table's mutex is held. A new run of one piece, in the node
// last given back when there is one.
void AddRun(FileLocks& file, HeldRanges::const_iterator hint, const HeldRange& run) {
  if (file.spare.empty()) {
    file.ranges.emplace_hint(hint, run);
  } else {
    file.spare.value() = run;
    file.ranges.insert(hint, std::move(file.spare));
  }
}

// Requires: the table's mutex is held. The run holding the byte, or end().
HeldRanges::iterator RunAt(HeldRanges& ranges, int64_t offset) {
  auto at = ranges.upper_bound(offset);
  if (at == ranges.begin()) return ranges.end();
  --at;
  return at->end >= offset ? at : ranges.end();
}

// Whether a piece of the run starts at the byte.
bool PieceStartsAt(const HeldRange& run, int64_t offset) {
  return offset >= run.start && offset <= run.end && (offset - run.start) % run.unit == 0;
}

// Requires: the table's mutex is held, and first .. last (inclusive) are
// whole pieces of the run. Drops them, splitting the run when they lie
// inside it.
void DropPieces(FileLocks& file, HeldRanges::iterator run, int64_t first, int64_t last) {
  if (first == run->start && last == run->end) {
    file.spare = file.ranges.extract(run);
  } else if (first == run->start) {
    run->start = last + 1;
  } else if (last == run->end) {
    run->end = first - 1;
  } else {
    const HeldRange after{last + 1, run->end, run->unit, run->fd};
    run->end = first - 1;
    AddRun(file, std::next(run), after);
  }
}

}  // namespace

bool LockFileRegion(FileHandle handle, int64_t offset, int64_t length) {
  return LockFileRegionRun(handle, offset, length, length);
}

bool LockFileRegionRun(FileHandle handle, int64_t offset, int64_t length, int64_t unit) {
  if (!ValidRange(offset, length) || unit < 1 || length % unit != 0) {
    errno = EINVAL;
    return false;
  }
  const int64_t end = offset + (length - 1);
  LockTable& table = Locks();
  std::lock_guard guard(table.mutex);
  HandleEntry* entry = FindHandle(table, handle);
  if (entry == nullptr) return false;
  FileLocks& file = *entry->file;
  auto& ranges = file.ranges;
  const auto at = ranges.lower_bound(offset);
  const auto before = at != ranges.begin() ? std::prev(at) : ranges.end();
  if ((at != ranges.end() && at->start <= end) ||
      (before != ranges.end() && before->end >= offset)) {
    errno = EAGAIN;
    return false;
  }
  // A handle open for reading only cannot hold a write lock; its read lock
  // still keeps writers out, and the table keeps this process's users apart.
  if (!SystemLock(handle, entry->writable ? F_WRLCK : F_RDLCK, offset, length)) return false;
  // (end + 1 cannot overflow: a range ends below the share byte.)
  const bool joins_before = before != ranges.end() && before->end + 1 == offset &&
                            before->fd == handle && before->unit == unit;
  const bool joins_after =
      at != ranges.end() && at->start == end + 1 && at->fd == handle && at->unit == unit;
  if (joins_before && joins_after) {
    before->end = at->end;
    file.spare = ranges.extract(at);
  } else if (joins_before) {
    before->end = end;
  } else if (joins_after) {
    at->start = offset;
  } else {
    AddRun(file, at, HeldRange{offset, end, unit, handle});
  }
  return true;
}

namespace {

// Requires: the table's mutex is held. The locks of the file behind a
// registered handle; null, with EINVAL, for any other handle.
FileLocks* RegisteredLocks(LockTable& table, FileHandle handle) {
  if (const HandleEntry* entry = RegisteredEntry(table, handle)) return entry->file;
  errno = EINVAL;
  return nullptr;
}

// Unlocks the handle's piece that starts at the byte and has the length (any
// length when 0).
bool UnlockPiece(FileHandle handle, int64_t offset, int64_t length) {
  LockTable& table = Locks();
  std::lock_guard guard(table.mutex);
  FileLocks* file = RegisteredLocks(table, handle);
  if (file == nullptr) return false;
  const auto run = RunAt(file->ranges, offset);
  if (run == file->ranges.end() || run->fd != handle || !PieceStartsAt(*run, offset) ||
      (length != 0 && run->unit != length)) {
    errno = EINVAL;
    return false;
  }
  const int64_t last = offset + (run->unit - 1);
  if (!SystemLock(handle, F_UNLCK, offset, run->unit)) return false;
  DropPieces(*file, run, offset, last);
  return true;
}

}  // namespace

bool UnlockFileRegion(FileHandle handle, int64_t offset, int64_t length) {
  if (!ValidRange(offset, length)) return false;
  return UnlockPiece(handle, offset, length);
}

bool UnlockFileRegionAt(FileHandle handle, int64_t offset) {
  return UnlockPiece(handle, offset, 0);
}

bool UnlockFileRegionRun(FileHandle handle, int64_t offset, int64_t length) {
  if (!ValidRange(offset, length)) return false;
  const int64_t end = offset + (length - 1);
  LockTable& table = Locks();
  std::lock_guard guard(table.mutex);
  FileLocks* file = RegisteredLocks(table, handle);
  if (file == nullptr) return false;
  auto& ranges = file->ranges;
  // The span must start at a piece, go on through adjacent runs of the
  // handle and end where a piece ends.
  const auto first = RunAt(ranges, offset);
  if (first == ranges.end() || first->fd != handle || !PieceStartsAt(*first, offset)) {
    errno = EINVAL;
    return false;
  }
  auto last = first;
  while (last->end < end) {
    const auto next = std::next(last);
    if (next == ranges.end() || next->start != last->end + 1 || next->fd != handle) {
      errno = EINVAL;
      return false;
    }
    last = next;
  }
  if (last->end != end && !PieceStartsAt(*last, end + 1)) {
    errno = EINVAL;
    return false;
  }
  if (!SystemLock(handle, F_UNLCK, offset, length)) return false;
  if (first == last) {
    DropPieces(*file, first, offset, end);
    return true;
  }
  auto drop_from = first;
  if (offset > first->start) {
    first->end = offset - 1;
    ++drop_from;
  }
  auto drop_to = std::next(last);
  if (end < last->end) {
    last->start = end + 1;
    drop_to = last;
  }
  ranges.erase(drop_from, drop_to);
  return true;
}

void RecordLockCalls(LockCallRecorder recorder) {
  g_lock_recorder.store(recorder);
}

std::vector<std::pair<int64_t, int64_t>> HeldFileRegions(FileHandle handle) {
  LockTable& table = Locks();
  std::lock_guard guard(table.mutex);
  std::vector<std::pair<int64_t, int64_t>> held;
  const FileLocks* file = RegisteredLocks(table, handle);
  if (file == nullptr) return held;
  for (const HeldRange& r : file->ranges) {
    if (r.fd != handle) continue;
    for (int64_t piece = r.start;; piece += r.unit) {
      held.emplace_back(piece, r.unit);
      if (piece + r.unit > r.end) break;
    }
  }
  return held;
}

void StopAtFileChange(int64_t n) {
  stop_at_file_change.store(n > 0 ? file_changes.load() + n : 0);
}

void StopAtFileWrite(int64_t n) {
  stop_at_file_write.store(n > 0 ? file_writes.load() + n : 0);
}

int64_t FileWriteCount() {
  return file_writes.load();
}

int64_t FileChangeCount() {
  return file_changes.load();
}

bool EmptyFileInPlace(FileHandle handle) {
  CountFileChange();
  return TruncateFileAt(handle, 0);
}

bool ZeroFileBytesInPlace(FileHandle handle, int64_t position, int32_t count) {
  CountFileChange();
  const std::vector<char> zeros(static_cast<size_t>(std::max(count, 0)), 0);
  return count > 0 && WriteFileBytesAt(handle, zeros.data(), count, position) == count;
}

namespace {

// A disk gets a deleted file's room back; so does a test's growth budget.
bool UnlinkGivingRoomBack(const std::string& path) {
  struct stat st;
  const int64_t freed = g_growth_budget.load(std::memory_order_relaxed) >= 0 &&
                                lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? static_cast<int64_t>(st.st_size)
                            : 0;
  if (unlink(path.c_str()) != 0) return false;
  RecordNameCall(FileCallType::kDelete, path);
  if (freed > 0) {
    for (int64_t budget = g_growth_budget.load();
         budget >= 0 && !g_growth_budget.compare_exchange_weak(budget, budget + freed);) {
    }
  }
  NoteNameChange(path, false);
  return true;
}

}  // namespace

bool DeleteDiskFile(std::string_view name) {
  CountFileChange();
  std::string path;
  if (!TranslateName(name, path)) return false;
  ResolveIfMissing(path);
  if (HeldOpenAnywhere(path)) {
    errno = EACCES;
    return false;
  }
  return UnlinkGivingRoomBack(path);
}

bool DeleteExactFile(std::string_view name) {
  CountFileChange();
  std::string path;
  return TranslateName(name, path) && UnlinkGivingRoomBack(path);
}

bool RenameDiskFile(std::string_view old_name, std::string_view new_name) {
  CountFileChange();
  std::string from;
  std::string to;
  if (!TranslateName(old_name, from) || !TranslateName(new_name, to)) return false;
  ResolveIfMissing(from);
  struct stat from_st;
  if (lstat(from.c_str(), &from_st) != 0) return false;
  struct stat to_st;
  if (lstat(to.c_str(), &to_st) == 0) {
    if (to == from) return true;
    errno = EEXIST;
    return false;
  }
  std::string resolved = to;
  if (ResolveIgnoringCase(resolved) && lstat(resolved.c_str(), &to_st) == 0) {
    if (to_st.st_dev != from_st.st_dev || to_st.st_ino != from_st.st_ino) {
      errno = EEXIST;
      return false;
    }
    // The same file in another letter case: keep the resolved folder and
    // take the new name's own spelling.
    size_t slash = resolved.rfind('/');
    size_t given = to.rfind('/');
    resolved.resize(slash == std::string::npos ? 0 : slash + 1);
    resolved.append(to, given == std::string::npos ? 0 : given + 1);
  }
  if (HeldOpenAnywhere(from)) {
    errno = EACCES;
    return false;
  }
  const auto moved = [&] {
    RecordNameCall(FileCallType::kRename, from, resolved);
    NoteNameChange(from, false);
    NoteNameChange(resolved, true);
    return true;
  };
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, resolved.c_str(), RENAME_NOREPLACE) == 0) {
    return moved();
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without no-replace renames: check, then rename.
  if (lstat(resolved.c_str(), &to_st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), resolved.c_str()) == 0 && moved();
}

// DOS date-time (local time), 32 bits:
//   bits 25..31  year - 1980     bits 11..15  hours
//   bits 21..24  month 1..12     bits  5..10  minutes
//   bits 16..20  day 1..31       bits  0..4   seconds / 2
int32_t FileAgeDos(std::string_view name) {
  std::string path;
  if (!TranslateName(name, path)) return -1;
  struct stat st;
  if (!StatIgnoringCase(path, st) || S_ISDIR(st.st_mode)) return -1;
  struct tm t;
  if (localtime_r(&st.st_mtime, &t) == nullptr) return -1;
  uint32_t date;
  uint32_t clock;
  // The format holds the years 1980..2107; a file outside them still exists.
  if (t.tm_year + 1900 < 1980) {
    date = (1 << 5) | 1;
    clock = 0;
  } else if (t.tm_year + 1900 > 2107) {
    date = (127 << 9) | (12 << 5) | 31;
    clock = (23 << 11) | (59 << 5) | 29;
  } else {
    date = static_cast<uint32_t>(t.tm_year + 1900 - 1980) << 9 |
           static_cast<uint32_t>(t.tm_mon + 1) << 5 | static_cast<uint32_t>(t.tm_mday);
    clock = static_cast<uint32_t>(t.tm_hour) << 11 | static_cast<uint32_t>(t.tm_min) << 5 |
            static_cast<uint32_t>(std::min(t.tm_sec, 59) / 2);
  }
  return static_cast<int32_t>(date << 16 | clock);
}

bool FileExistsOnDisk(std::string_view name) {
  return FileAgeDos(name) != -1;
}

bool IsSymbolicLink(std::string_view name) {
  std::string path;
  if (!TranslateName(name, path)) return false;
  ResolveIfMissing(path);
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

uint8_t IsFileReadOnly(std::string_view name) {
  std::string path;
  struct stat st;
  if (!TranslateName(name, path)) return 255;
  if (!StatIgnoringCase(path, st)) {
    if (IsMissingError(errno)) errno = ENOENT;
    return 255;
  }
  return access(path.c_str(), W_OK) == 0 ? 0 : 1;
}

void ListFilesMatching(std::vector<std::string>& list, std::string_view pattern,
                       bool keep_extension) {
  list.clear();
  std::string path;
  if (!TranslateName(pattern, path)) return;
  const size_t slash = path.rfind('/');
  std::string folder;
  std::string_view mask(path);
  if (slash != std::string::npos) {
    folder.assign(path, 0, slash == 0 ? 1 : slash);
    mask.remove_prefix(slash + 1);
    ResolveIfMissing(folder);
  }
  if (mask == "*.*") mask = "*";  // "all files", also those without a "."
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    std::string_view file(entry->d_name);
    if (file == "." || file == ".." || !MatchesMask(mask, file)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) list.emplace_back(file);
  }
  closedir(dir);
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    int order = CompareCp1252NoCase(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  if (!keep_extension) {
    for (std::string& file : list) file = RemoveFileExtension(file);
  }
}

std::string NativePath(std::string_view name) {
  std::string path;
  if (!TranslateName(name, path)) return {};
  ResolveIfMissing(path);
  return path;
}

THeldFolderListing::THeldFolderListing(std::string_view folder) {
  std::string path;
  if (!TranslateName(folder, path)) return;
  ResolveIfMissing(path);
  folder_ = NormalFolder(path);
  HeldListings& listings = Listings();
  std::lock_guard<std::mutex> guard(listings.mutex);
  HeldListing* listing = HeldListingOf(listings, folder_);
  if (listing == nullptr) {
    listings.list.push_back(std::make_unique<HeldListing>());
    listing = listings.list.back().get();
    listing->folder = folder_;
  }
  ++listing->holders;
  held_ = true;
}

THeldFolderListing::~THeldFolderListing() {
  if (!held_) return;
  HeldListings& listings = Listings();
  std::lock_guard<std::mutex> guard(listings.mutex);
  auto it = std::find_if(listings.list.begin(), listings.list.end(),
                         [this](const auto& listing) { return listing->folder == folder_; });
  if (it != listings.list.end() && --(*it)->holders == 0) listings.list.erase(it);
}

// ---- Process, clock and system ---------------------------------------------

std::string GetCurrentDirectoryText() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return EngineFormOf(buffer);
}

std::string GetTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string text = EngineFormOf(dir != nullptr && dir[0] == '/' ? dir : "/tmp");
  if (text.back() != '\\') text += '\\';
  return text;
}

std::string CreatePrivateTempFolder(std::string_view prefix) {
  std::string pattern;
  if (!TranslateName(GetTempDirectory(), pattern)) return {};
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  std::string text = EngineFormOf(pattern);
  text += '\\';
  return text;
}

bool RemoveEmptyFolder(std::string_view name) {
  std::string path;
  if (!TranslateName(name, path)) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return rmdir(path.c_str()) == 0;
}

std::string GetComputerNameText() {
  char buffer[HOST_NAME_MAX + 1];
  if (gethostname(buffer, sizeof buffer) != 0) return {};
  buffer[HOST_NAME_MAX] = '\0';
  std::string_view name(buffer);
  name = name.substr(0, std::min(name.find('.'), size_t{15}));
  return std::string(name);
}

namespace {
// Every table read lock draws its byte with the process identifier, so it is
// asked of the kernel once per process; a forked child forgets its parent's.
std::atomic<uint32_t> cached_process_id{0};
void ForgetProcessID() {
  cached_process_id.store(0, std::memory_order_relaxed);
}
}  // namespace

uint32_t CurrentProcessID() {
  uint32_t pid = cached_process_id.load(std::memory_order_relaxed);
  if (pid == 0) {
    [[maybe_unused]] static const int registered =
        pthread_atfork(nullptr, nullptr, ForgetProcessID);
    pid = static_cast<uint32_t>(getpid());
    cached_process_id.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(gettid());
}

uint32_t GetTickCountMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

TDateTime GetUtcNow() {
  constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a date-time
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  int64_t day = ms / kMSecsPerDay;
  int64_t ms_of_day = ms % kMSecsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMSecsPerDay;
    --day;
  }
  return static_cast<TDateTime>(kUnixEpochDay + day) +
         static_cast<TDateTime>(ms_of_day) / kMSecsPerDay;
}

std::string NewGuidText() {
  uint8_t bytes[16];
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  int32_t got = ReadFileBytes(fd, bytes, sizeof bytes);
  close(fd);
  if (got != static_cast<int32_t>(sizeof bytes)) return {};
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(38);
  text += '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

Currency OSVersionNumber() {
  return Currency::FromRaw(61000);  // 6.1
}

int OSPlatformID() {
  return kPlatformNT;
}

int LastOSError() {
  return errno;
}

EngineErrorCode OSErrorToEngineError() {
  return OSErrorToEngineError(errno);
}

EngineErrorCode OSErrorToEngineError(int os_error) {
  switch (os_error) {
    case ENOENT:
    case ENOTDIR:
      return MOVARI_OSENOENT;
    case EMFILE:
    case ENFILE:
      return MOVARI_OSEMFILE;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EROFS:
      return MOVARI_OSEACCES;
    case EBADF:
      return MOVARI_OSEBADF;
    case ENOMEM:
      return MOVARI_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return MOVARI_OSENODEV;
    case EXDEV:
      return MOVARI_OSENOTSAM;
    default:
      return MOVARI_OSUNKNOWN;
  }
}

}  // namespace kt7
