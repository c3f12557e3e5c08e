// The group file of a commit over several tables (group_journal.h). Relies on
// the OS layer for the file and on the table journals (commit_journal.h) to
// tell which of them still record the group. Must never: remove or zero a
// group file that a journal still recording it may need, since its absence
// or its zeroed magic says the group committed.
#include "engine/storage/group_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "engine/storage/commit_journal.h"
#include "engine/storage/journal_bytes.h"
#include "engine/storage/journal_io.h"
#include "engine/storage/redo_journal.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr char kMagic[8] = {'K', 'T', '7', 'G', 'R', 'P', '0', '1'};
constexpr size_t kHead = 12;
constexpr size_t kSum = 8;
// A group file is a few names long; anything larger is not one of ours.
constexpr int32_t kMaxSize = 1 << 20;
constexpr char kExtension[] = ".gjn";

using journal_bytes::Get32;
using journal_bytes::Get64;
using journal_bytes::Put32;
using journal_bytes::Put64;
using journal_io::FolderOf;
using journal_io::NewSalt;

uint64_t Checksum(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash ^ count;
}

bool IsBare(std::string_view name) {
  return name.find_first_of("\\/") == std::string_view::npos;
}

// Makes the group file at `path`, new (never through a link), held alone
// through the engine's share byte as the engine's own files are. Written
// over whole and read whole, it needs none of what the engine's files are
// registered for (their locks, their reading ahead): one call to make it,
// one to hold it. Readable as the journals are: a reader that may not write
// tells a committed group from one under way by its bytes.
int MakeGroupFile(const std::string& path) {
  // Under exactly its name, as the engine writes it: no search ignoring case.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const int file = ::open(native.c_str(), kFlags, 0666);
  if (file < 0) return -1;
  struct flock alone {};
  alone.l_type = F_WRLCK;
  alone.l_whence = SEEK_SET;
  alone.l_start = kShareByteOffset;
  alone.l_len = 1;
  if (::fcntl(file, F_OFD_SETLK, &alone) != 0) {
    const int error = errno;
    ::close(file);
    ::unlink(native.c_str());
    errno = error;
    return -1;
  }
  // A clean-up may have taken the new file, still empty, for a killed
  // writer's and removed it before the lock: then the name is free again.
  struct stat by_handle;
  struct stat by_name;
  if (::fstat(file, &by_handle) != 0 || ::lstat(native.c_str(), &by_name) != 0 ||
      by_handle.st_ino != by_name.st_ino || by_handle.st_dev != by_name.st_dev) {
    ::close(file);
    errno = EEXIST;
    return -1;
  }
  return file;
}

}  // namespace

std::string TGroupJournal::NewName() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  for (uint64_t value = journal_io::NewNonce(); name.size() < 16; value >>= 4)
    name += kDigits[value & 15];
  return name + kExtension;
}

namespace {

// The journals a group file names, as paths; false when the file is not a
// whole group file (cut short by a crash before any journal recorded it).
bool Parse(const std::vector<uint8_t>& bytes, std::string_view folder,
           std::vector<std::string>& journals) {
  if (bytes.size() < kHead + kSum || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
  const size_t body = bytes.size() - kSum;
  if (Get64(bytes.data() + body) != Checksum(bytes.data(), body)) return false;
  const uint32_t count = Get32(bytes.data() + 8);
  size_t at = kHead;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > body) return false;
    const uint32_t length = Get32(bytes.data() + at);
    at += 4;
    if (length == 0 || length > body - at) return false;
    std::string name(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
    journals.push_back(IsBare(name) ? std::string(folder) + name : std::move(name));
  }
  return at == body;
}

// Reads the group file open at `file` whole; false when it is larger than
// any group file.
bool ReadWhole(int file, std::vector<uint8_t>& bytes) {
  for (int64_t at = 0;;) {
    uint8_t chunk[4096];
    const int32_t got = ReadFileBytesAt(file, chunk, sizeof chunk, at);
    if (got <= 0) return true;
    bytes.insert(bytes.end(), chunk, chunk + got);
    at += got;
    if (at > kMaxSize) return false;
  }
}

}  // namespace

TGroupJournal::TGroupJournal(std::string folder, bool sync)
    : folder_(std::move(folder)), sync_(sync) {}

TGroupJournal::~TGroupJournal() {
  Discard();
  if (file_ != kNoFileHandle) ::close(file_);
}

void TGroupJournal::Begin(const std::vector<std::string>& journal_paths) {
  std::vector<uint8_t> bytes(kHead, 0);
  std::memcpy(bytes.data(), kMagic, 8);
  Put32(bytes.data() + 8, static_cast<uint32_t>(journal_paths.size()));
  for (const std::string& path : journal_paths) {
    // Named relative to the folder where it lies there, so that the group
    // still finds its journals in a folder that was moved or copied whole.
    std::string_view name = path;
    if (name.size() > folder_.size() && name.substr(0, folder_.size()) == folder_ &&
        IsBare(name.substr(folder_.size())))
      name.remove_prefix(folder_.size());
    const size_t at = bytes.size();
    bytes.resize(at + 4 + name.size());
    Put32(bytes.data() + at, static_cast<uint32_t>(name.size()));
    std::memcpy(bytes.data() + at + 4, name.data(), name.size());
  }
  const size_t body = bytes.size();
  bytes.resize(body + kSum);
  Put64(bytes.data() + body, Checksum(bytes.data(), body));
  const auto length = static_cast<int32_t>(bytes.size());
  // A group whose file could not be written whole leaves no file.
  const auto fail = [this](const std::string& path) {
    CaptureOSError();
    ::close(file_);
    file_ = kNoFileHandle;
    DeleteDiskFile(path);
    done_ = true;
    RaiseTableError(MOVARI_WRITEERR, path);
  };

  if (std::exchange(kept_, false)) {
    // Written over the last group's zeroed magic. Until it is whole and
    // synced no journal naming it is pending, and no byte is in place yet.
    // The checksum closes the file, so a longer last group is cut.
    done_ = false;
    bool written = WriteFileBytesAt(file_, bytes.data(), length, 0) == length &&
                   (length >= size_ || TruncateFileAt(file_, length));
    if (written) size_ = length;
    // A name made without a sync is made durable by the first group that
    // promises durability.
    written = written &&
              (!sync_ || (FlushFileToDisk(file_) && (folder_synced_ || SyncFolderToDisk(folder_))));
    if (!written) fail(folder_ + name_);
    folder_synced_ = folder_synced_ || sync_;
    return;
  }

  std::string path;
  const bool named = !name_.empty();
  for (int attempt = 0; file_ == kNoFileHandle; ++attempt) {
    if (!named) name_ = NewName();
    path = folder_ + name_;
    // Its name is lower-case hex, read back as it is: no folder search.
    file_ = MakeGroupFile(path);
    if (file_ == kNoFileHandle && (errno != EEXIST || attempt >= 8 || named)) {
      done_ = true;
      CaptureOSError();
      RaiseTableError(MOVARI_WRITEERR, path);
    }
  }
  const bool written = WriteFileBytesAt(file_, bytes.data(), length, 0) == length;
  // The name must survive a power cut before any journal records it.
  if (!written || (sync_ && (!FlushFileToDisk(file_) || !SyncFolderToDisk(folder_)))) fail(path);
  size_ = length;
  folder_synced_ = sync_;
}

void TGroupJournal::Commit() {
  const std::string path = folder_ + name_;
  // Closed first: an open file cannot be removed. No one else holds it open
  // while its journals' writer lives (a recovery opens it only past a
  // journal's lock, which this writer holds), so its exact name goes
  // without asking.
  if (file_ != kNoFileHandle) ::close(file_);
  file_ = kNoFileHandle;
  if (!DeleteExactFile(path) && errno != ENOENT) {
    CaptureOSError();
    RaiseTableError(MOVARI_WRITEERR, path);
  }
  done_ = true;
  if (sync_) SyncFolderToDisk(folder_);
}

void TGroupJournal::CommitKeeping() {
  const std::string path = folder_ + name_;
  if (file_ == kNoFileHandle || !ZeroFileBytesInPlace(file_, 0, sizeof kMagic)) {
    CaptureOSError();
    RaiseTableError(MOVARI_WRITEERR, path);
  }
  // Committed now. Zeros the disk may not hold are not kept: the file goes,
  // as a group file not kept does at its commit point.
  if (sync_ && !FlushFileToDisk(file_)) {
    ::close(file_);
    file_ = kNoFileHandle;
    done_ = true;
    if (DeleteExactFile(path)) SyncFolderToDisk(folder_);
    return;
  }
  done_ = true;
  kept_ = true;
}

void TGroupJournal::Discard() noexcept {
  if (!std::exchange(kept_, false)) return;
  // Removed while still held: it names nothing, and no one else removes it
  // meanwhile. A power cut may bring it back, zeroed: a leftover that the
  // clean-up after a recovery removes.
  try {
    DeleteExactFile(folder_ + name_);
  } catch (...) {
  }
  ::close(file_);
  file_ = kNoFileHandle;
}

void TGroupJournal::Abandon() noexcept {
  Discard();
  if (file_ != kNoFileHandle) ::close(file_);
  file_ = kNoFileHandle;
  if (done_ || name_.empty()) return;
  done_ = true;
  try {
    RemoveIfDone(folder_ + name_, name_);
  } catch (...) {
    // Left for the recovery of its journals.
  }
}

bool TGroupJournal::IsGroupName(std::string_view name) {
  constexpr size_t kDigits = 16;
  if (name.size() != kDigits + sizeof kExtension - 1 || name.substr(kDigits) != kExtension)
    return false;
  return std::all_of(name.begin(), name.begin() + kDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool TGroupJournal::Pending(std::string_view journal_path, std::string_view name) {
  const std::string folder = FolderOf(journal_path);
  // Read past the engine's share byte, which its live writer holds; one this
  // process may not read counts as whole.
  const int file =
      ::open(NativePath(folder + std::string(name)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return errno != ENOENT;
  std::vector<uint8_t> bytes;
  const bool read = ReadWhole(file, bytes);
  ::close(file);
  std::vector<std::string> journals;
  return read && Parse(bytes, folder, journals) &&
         std::find(journals.begin(), journals.end(), journal_path) != journals.end();
}

void TGroupJournal::RemoveIfDone(std::string_view journal_path, std::string_view name) {
  if (!IsGroupName(name)) return;
  const std::string folder = FolderOf(journal_path);
  const std::string path = folder + std::string(name);
  // Held alone while it is read: a live writer holds it open until its
  // commit point, and then it is gone.
  const FileHandle file = OpenExistingFile(path, false, true, false, false);
  if (file == kNoFileHandle) return;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(file, bytes)) {
    CloseFileHandle(file);
    return;
  }
  std::vector<std::string> journals;
  // A file cut short was made by a writer killed before any journal
  // recorded it, and a zeroed one names nothing (its group committed):
  // nothing needs either. One that is not ours stays.
  const size_t head = std::min<size_t>(bytes.size(), 8);
  constexpr uint8_t kZeros[8] = {};
  const bool ours = bytes.empty() || std::memcmp(bytes.data(), kMagic, head) == 0 ||
                    std::memcmp(bytes.data(), kZeros, head) == 0;
  if (!ours) {
    CloseFileHandle(file);
    return;
  }
  if (Parse(bytes, folder, journals)) {
    for (const std::string& journal : journals) {
      std::string group;
      if (!TCommitJournal::GroupOf(journal, group) || group == name) {
        CloseFileHandle(file);
        return;
      }
    }
  }
  CloseFileHandle(file);
  if (DeleteDiskFile(path)) SyncFolderToDisk(folder);
}

void TGroupJournal::RemoveUnneeded(std::string_view journal_path) {
  std::vector<std::string> names;
  ListFilesMatching(names, FolderOf(journal_path) + "*" + kExtension, true);
  for (const std::string& name : names) RemoveIfDone(journal_path, name);
  // And the commit files of groups written through the write-ahead journals.
  TGroupCommitFile::RemoveUnneeded(journal_path);
}

namespace {

constexpr char kCommitMagic[8] = {'K', 'T', '7', 'G', 'R', 'P', '0', '2'};
constexpr char kLogMagic[8] = {'K', 'T', '7', 'G', 'R', 'P', '0', '3'};
constexpr size_t kCommitSize = 32;
constexpr int64_t kLogHeader = 32;
constexpr size_t kLogRecordHead = 32;
constexpr uint32_t kLogWriteOut = 1;
constexpr uint32_t kLogMark = 2;
// Past this length a file is given a successor at the next group.
constexpr int64_t kLogLimit = int64_t{8} << 20;
// The file is kept zeroed this far past its last group, in steps of this.
constexpr int64_t kLogAhead = int64_t{256} << 10;
constexpr size_t kMaxJournalName = 4096;

std::string BareName(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One write-out of a committed group in a log.
struct TLogWriteOut {
  uint64_t number;
  std::string journal;
  uint64_t journal_salt;
  int64_t offset;
  size_t at;  // its records' place in the bytes
  size_t count;
};

// The committed groups' write-outs of the log in `bytes` (read whole); false
// when the file is not a whole log. Stops at the first group not whole: a
// maker writes one group at a time, and a given-up file's failed group has
// its first record written over.
bool ParseLog(const std::vector<uint8_t>& bytes, uint64_t& salt, std::vector<TLogWriteOut>& out) {
  if (bytes.size() < static_cast<size_t>(kLogHeader) ||
      std::memcmp(bytes.data(), kLogMagic, 8) != 0 ||
      Get64(bytes.data() + 24) != journal_io::Checksum(bytes.data(), 24, 0))
    return false;
  salt = Get64(bytes.data() + 8);
  size_t at = kLogHeader;
  for (;;) {
    uint64_t chain = salt ^ static_cast<uint64_t>(at);
    std::vector<TLogWriteOut> group;
    bool marked = false;
    size_t next = at;
    while (!marked) {
      if (next + kLogRecordHead > bytes.size()) return true;
      const uint8_t* head = bytes.data() + next;
      const uint32_t type = Get32(head);
      const uint32_t count = Get32(head + 4);
      if (count > bytes.size() - next - kLogRecordHead) return true;
      const uint64_t sum =
          journal_io::Checksum(head + kLogRecordHead, count, journal_io::Checksum(head, 24, chain));
      if (sum != Get64(head + 24)) return true;
      chain = sum;
      const uint8_t* payload = head + kLogRecordHead;
      if (type == kLogWriteOut) {
        if (count < 4) return true;
        const uint32_t length = Get32(payload);
        if (length == 0 || length > kMaxJournalName || length > count - 4) return true;
        const uint64_t offset = Get64(head + 16);
        if (offset > static_cast<uint64_t>(INT64_MAX)) return true;
        group.push_back(TLogWriteOut{
            0, std::string(reinterpret_cast<const char*>(payload + 4), length), Get64(head + 8),
            static_cast<int64_t>(offset), next + kLogRecordHead + 4 + length, count - 4 - length});
      } else if (type == kLogMark) {
        if (Get64(head + 16) != group.size()) return true;
        for (TLogWriteOut& write_out : group) write_out.number = Get64(head + 8);
        marked = true;
      } else {
        return true;
      }
      next += kLogRecordHead + count;
    }
    out.insert(out.end(), group.begin(), group.end());
    at = next;
  }
}

// Reads the file at `path` whole into `bytes`; -1 when it is not there.
int ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  const int file = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return -1;
  struct stat st;
  bytes.clear();
  if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size < (int64_t{1} << 31)) {
    bytes.resize(static_cast<size_t>(st.st_size));
    if (!journal_io::ReadLog(file, 0, bytes.data(), bytes.size())) bytes.clear();
  }
  return file;
}

// Whether the journal `name` in `folder` is in the epoch of `salt`.
bool InEpoch(const std::string& folder, const std::string& name, uint64_t salt) {
  uint64_t current = 0;
  return TRedoJournal::EpochSalt(folder + name, current) && current == salt;
}

}  // namespace

TGroupCommitFile::TGroupCommitFile(std::string folder) : folder_(std::move(folder)) {}

TGroupCommitFile::~TGroupCommitFile() {
  if (file_ >= 0) {
    ::close(file_);
    file_ = -1;
    retired_.push_back(TRetired{name_, std::move(named_)});
  }
  RemoveRetired(true);
}

void TGroupCommitFile::RemoveRetired(bool all) {
  // A file still holding a write-out of a journal's current epoch stays: its
  // records may be missing in place. What stays is removed by the next
  // opener's clean-up (RemoveUnneeded) once not needed.
  std::erase_if(retired_, [&](const TRetired& retired) {
    bool needed = false;
    for (const TNamed& named : retired.named)
      needed = needed || InEpoch(folder_, named.name, named.salt);
    if (!needed || all) {
      if (!needed) DeleteExactFile(folder_ + retired.name);
      return true;
    }
    return false;
  });
}

uint64_t TGroupCommitFile::Next() {
  group_.clear();
  sections_ = 0;
  if (file_ >= 0 && end_ > kLogLimit) {
    ::close(file_);
    file_ = -1;
    retired_.push_back(TRetired{name_, std::move(named_)});
    named_.clear();
    name_.clear();
    RemoveRetired(false);
  }
  // The file is made at the first commit point: until then no journal's
  // write-out naming it has committed, and a writer killed before leaves none.
  if (name_.empty()) {
    name_ = TGroupJournal::NewName();
    salt_ = NewSalt();
    committed_ = 0;
    end_ = kLogHeader;
  }
  return committed_ + 1;
}

void TGroupCommitFile::Add(const std::string& journal_path, uint64_t journal_salt, int64_t offset,
                           const std::vector<uint8_t>& records) {
  const std::string name = BareName(journal_path);
  const uint32_t count = static_cast<uint32_t>(4 + name.size() + records.size());
  // Appended, not resized: the records are copied once, with no zeroing first.
  uint8_t head[kLogRecordHead + 4] = {};
  Put32(head, kLogWriteOut);
  Put32(head + 4, count);
  Put64(head + 8, journal_salt);
  Put64(head + 16, static_cast<uint64_t>(offset));
  Put32(head + kLogRecordHead, static_cast<uint32_t>(name.size()));
  group_.insert(group_.end(), head, head + sizeof head);
  group_.insert(group_.end(), name.begin(), name.end());
  group_.insert(group_.end(), records.begin(), records.end());
  ++sections_;
  if (std::none_of(named_.begin(), named_.end(), [&](const TNamed& named) {
        return named.name == name && named.salt == journal_salt;
      }))
    named_.push_back(TNamed{name, journal_salt});
}

void TGroupCommitFile::Commit(uint64_t number) {
  const std::string path = folder_ + name_;
  // The mark, then the checksums chained over the whole group (the group's
  // offset in the file seeds them).
  {
    const size_t at = group_.size();
    group_.resize(at + kLogRecordHead);
    uint8_t* head = group_.data() + at;
    Put32(head, kLogMark);
    Put32(head + 4, 0);
    Put64(head + 8, number);
    Put64(head + 16, sections_);
    uint64_t chain = salt_ ^ static_cast<uint64_t>(end_);
    for (size_t next = 0; next < group_.size();) {
      uint8_t* record = group_.data() + next;
      const uint32_t count = Get32(record + 4);
      chain = journal_io::Checksum(record + kLogRecordHead, count,
                                   journal_io::Checksum(record, 24, chain));
      Put64(record + 24, chain);
      next += kLogRecordHead + count;
    }
  }
  const bool made = file_ < 0;
  if (made) {
    // Under exactly the name the journals recorded: one there already is
    // not this group's, and it is given up.
    file_ = MakeGroupFile(path);
    if (file_ < 0) {
      CaptureOSError();
      given_up_ = true;
      RaiseTableError(MOVARI_WRITEERR, path);
    }
    uint8_t header[kLogHeader] = {};
    std::memcpy(header, kLogMagic, 8);
    Put64(header + 8, salt_);
    Put64(header + 24, journal_io::Checksum(header, 24, 0));
    group_.insert(group_.begin(), header, header + kLogHeader);
  }
  const int64_t at = made ? 0 : end_;
  if (made) zeroed_ = 0;
  const int64_t stop = at + static_cast<int64_t>(group_.size());
  bool written = journal_io::WriteLog(file_, at, group_.data(), group_.size());
  if (written && stop > zeroed_) {
    // Zeros written ahead, synced with this group: the groups that follow
    // go over blocks already written within the file's length, and their
    // syncs then carry no change of the file's size or extents. A reader
    // stops at the first zero head, as at any end.
    const int64_t ahead = (stop + kLogAhead - 1) / kLogAhead * kLogAhead;
    static const std::vector<uint8_t> zeros(static_cast<size_t>(kLogAhead));
    written = journal_io::WriteLog(file_, stop, zeros.data(), static_cast<size_t>(ahead - stop));
    if (written) zeroed_ = ahead;
  }
  // A new file's name must be durable too before the commit counts as made.
  if (!written || !FlushFileToDisk(file_) || (made && !SyncFolderToDisk(folder_))) {
    CaptureOSError();
    // Whether the group is on the disk is not known: its first record is
    // written over, and the file serves no further group. A file made for
    // this group names nothing else committed, and goes.
    given_up_ = true;
    const uint8_t zeros[kLogRecordHead] = {};
    WriteFileBytesAt(file_, zeros, sizeof zeros, made ? kLogHeader : end_);
    FlushFileToDisk(file_);
    ::close(file_);
    file_ = -1;
    if (made) {
      DeleteExactFile(path);
    } else {
      retired_.push_back(TRetired{name_, named_});
    }
    group_.clear();
    RaiseTableError(MOVARI_WRITEERR, path);
  }
  end_ = at + static_cast<int64_t>(group_.size());
  if (group_.capacity() > (size_t{4} << 20)) std::vector<uint8_t>().swap(group_);
  group_.clear();
  committed_ = number;
}

void TGroupCommitFile::RemoveUnneeded(std::string_view journal_path) {
  const std::string folder = FolderOf(journal_path);
  std::vector<std::string> groups;
  ListFilesMatching(groups, folder + "*" + kExtension, true);
  std::vector<std::string> journals;
  for (const std::string& name : groups) {
    if (!TGroupJournal::IsGroupName(name)) continue;
    const std::string path = folder + name;
    // Held alone while it is looked at: its live maker holds it open.
    const FileHandle file = OpenExistingFile(path, false, true, false, false);
    if (file == kNoFileHandle) continue;
    uint8_t bytes[kCommitSize];
    const bool read = ReadFileBytesAt(file, bytes, kCommitSize, 0) == kCommitSize;
    const bool ours = read && std::memcmp(bytes, kCommitMagic, 8) == 0 &&
                      Get64(bytes + 24) == Checksum(bytes, 24);
    const bool log = read && std::memcmp(bytes, kLogMagic, 8) == 0;
    bool needed = !ours && !log;
    if (ours) {
      if (journals.empty()) ListFilesMatching(journals, folder + "*.jnl", true);
      for (const std::string& journal : journals)
        needed = needed || TRedoJournal::MayName(folder + journal, name, Get64(bytes + 8));
    } else if (log) {
      std::vector<uint8_t> whole;
      const int reader = ReadWhole(path, whole);
      if (reader >= 0) ::close(reader);
      uint64_t salt = 0;
      std::vector<TLogWriteOut> write_outs;
      // One not whole (made, its first group never synced) holds nothing
      // committed.
      if (ParseLog(whole, salt, write_outs)) {
        for (const TLogWriteOut& write_out : write_outs)
          needed = needed || InEpoch(folder, write_out.journal, write_out.journal_salt);
      }
    }
    CloseFileHandle(file);
    if (!needed) DeleteExactFile(path);
  }
}

bool TGroupCommitFile::Committed(std::string_view journal_path, std::string_view name,
                                 uint64_t salt, uint64_t number) {
  if (!TGroupJournal::IsGroupName(name)) return false;
  const std::string path = FolderOf(journal_path) + std::string(name);
  const int file = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return false;
  uint8_t bytes[kCommitSize];
  const bool read = ReadFileBytesAt(file, bytes, kCommitSize, 0) == kCommitSize;
  ::close(file);
  return read && std::memcmp(bytes, kCommitMagic, 8) == 0 &&
         Get64(bytes + 24) == Checksum(bytes, 24) && Get64(bytes + 8) == salt &&
         Get64(bytes + 16) >= number;
}

bool TGroupCommitFile::Find(std::string_view journal_path, std::string_view name, uint64_t salt,
                            uint64_t number, uint64_t journal_salt, int64_t offset,
                            std::vector<uint8_t>& records) {
  if (!TGroupJournal::IsGroupName(name)) return false;
  std::vector<uint8_t> bytes;
  const int file = ReadWhole(FolderOf(journal_path) + std::string(name), bytes);
  if (file < 0) return false;
  uint64_t log_salt = 0;
  std::vector<TLogWriteOut> write_outs;
  bool found = false;
  if (ParseLog(bytes, log_salt, write_outs) && log_salt == salt) {
    const std::string journal = BareName(journal_path);
    for (const TLogWriteOut& write_out : write_outs) {
      if (write_out.number != number || write_out.journal_salt != journal_salt ||
          write_out.offset != offset || write_out.journal != journal)
        continue;
      records.assign(bytes.begin() + static_cast<std::ptrdiff_t>(write_out.at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(write_out.at + write_out.count));
      found = true;
      break;
    }
  }
  const bool synced = !found || FlushFileToDisk(file);
  ::close(file);
  if (!synced) {
    CaptureOSError();
    RaiseTableError(MOVARI_WRITEERR, FolderOf(journal_path) + std::string(name));
  }
  return found;
}

void TGroupCommitFile::FindFrom(std::string_view journal_path, uint64_t journal_salt, int64_t from,
                                std::vector<std::pair<int64_t, std::vector<uint8_t>>>& found) {
  const std::string folder = FolderOf(journal_path);
  const std::string journal = BareName(journal_path);
  std::vector<std::string> groups;
  ListFilesMatching(groups, folder + "*" + kExtension, true);
  for (const std::string& name : groups) {
    if (!TGroupJournal::IsGroupName(name)) continue;
    std::vector<uint8_t> bytes;
    const int file = ReadWhole(folder + name, bytes);
    if (file < 0) continue;
    uint64_t log_salt = 0;
    std::vector<TLogWriteOut> write_outs;
    bool any = false;
    if (ParseLog(bytes, log_salt, write_outs)) {
      for (const TLogWriteOut& write_out : write_outs) {
        if (write_out.journal_salt != journal_salt || write_out.offset < from ||
            write_out.journal != journal)
          continue;
        found.emplace_back(
            write_out.offset,
            std::vector<uint8_t>(
                bytes.begin() + static_cast<std::ptrdiff_t>(write_out.at),
                bytes.begin() + static_cast<std::ptrdiff_t>(write_out.at + write_out.count)));
        any = true;
      }
    }
    const bool synced = !any || FlushFileToDisk(file);
    ::close(file);
    if (!synced) {
      CaptureOSError();
      RaiseTableError(MOVARI_WRITEERR, folder + name);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace kt7
