// The write-ahead journal of a table's durable write-outs (redo_journal.h).
// Relies on the engine files' capture seam for the writes and on the OS
// layer for the journal itself. Must never: write a table byte in place
// before the journal holding it is synced, nor drop or empty a journal whose
// records may be missing in place before the files are synced.
#include "engine/storage/redo_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "engine/storage/base_file.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/group_journal.h"
#include "engine/storage/journal_bytes.h"
#include "engine/storage/journal_io.h"
#include "engine/support/engine_error.h"
#include "engine/support/record_buffer.h"

namespace kt7 {
namespace {

using journal_bytes::Get32;
using journal_bytes::Get64;
using journal_bytes::Put32;
using journal_bytes::Put64;
using journal_io::Checksum;
using journal_io::FolderOf;
using journal_io::NewSalt;
using journal_io::RaiseWriteError;
using journal_io::ReadAt;
using journal_io::ReadLog;
using journal_io::ReadUpTo;
using journal_io::WriteAt;
using journal_io::WriteLog;

constexpr char kMagic[8] = {'K', 'T', '7', 'J', 'N', 'L', '0', '3'};
constexpr int64_t kHeaderSize = 64;
constexpr size_t kRecordHead = 32;
constexpr int64_t kPendingAt = 40;
constexpr int64_t kEndAt = 48;
constexpr int64_t kGrowStep = int64_t{16} << 10;  // the file grows by this much at least
// A write-out's bytes up to this much are kept for the next one (FromPrior).
constexpr size_t kPriorLimit = size_t{4} << 20;
constexpr uint32_t kBegin = 1;
constexpr uint32_t kBytes = 2;
constexpr uint32_t kCut = 3;
constexpr uint32_t kEnd = 4;
constexpr uint32_t kGroupEnd = 5;
constexpr uint32_t kInGroup = 6;
constexpr uint32_t kMaxPayload = uint32_t{1} << 30;
constexpr size_t kMaxGroupName = 4096;
// The data header's change counter (4 bytes at 0) and time of last write
// (8 bytes at 63): what ties the journal to the table's files.
constexpr int64_t kMarkEnd = 71;
constexpr int kLockAttempts = 20;

// Sets the file's end at `size`, whichever way it moves.
bool CutAt(TEngineFile& file, int64_t size) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return false;
  BaseFileGuard guard(*object);
  const int64_t position = object->Seek(file.Handle(), 1, 0);
  const bool ok =
      object->Seek(file.Handle(), 0, size) == size && object->Write(file.Handle(), nullptr, 0) == 0;
  object->Seek(file.Handle(), 0, position);
  return ok;
}

bool SyncFiles(const TRedoJournal::TFiles& files) {
  bool ok = true;
  for (TEngineFile* file : files)
    if (file != nullptr && file->FileObject() != nullptr && !file->FileObject()->Flush())
      ok = false;
  return ok;
}

bool WholeHeader(const uint8_t* header) {
  return std::memcmp(header, kMagic, 8) == 0 && Get64(header + 32) == Checksum(header, 32, 0);
}

bool ReadHeader(FileHandle log, uint8_t* header) {
  return ReadLog(log, 0, header, kHeaderSize) && WholeHeader(header);
}

// Sets the header's pending and end (no sync: both are hints that only the
// processes alive with the table read; recovery from a power cut reads the
// records).
bool SetPending(FileHandle log, int64_t pending, int64_t end) {
  uint8_t fields[16];
  Put64(fields, static_cast<uint64_t>(pending));
  Put64(fields + 8, static_cast<uint64_t>(end));
  return WriteLog(log, kPendingAt, fields, sizeof fields);
}

bool ReadMark(TEngineFile& file, uint32_t& counter, uint64_t& updated) {
  uint8_t head[kMarkEnd];
  if (!ReadAt(file, 0, head, kMarkEnd)) return false;
  counter = Get32(head);
  updated = Get64(head + 63);
  return true;
}

// One record as found in the journal's bytes.
struct TRecord {
  uint32_t type;
  uint64_t a;
  uint64_t b;
  size_t payload;  // where in the bytes read
  uint32_t count;
};

// One write-out: its records up to its end mark.
struct TWriteOut {
  int64_t start = 0;
  int64_t stop = 0;  // past its last record
  bool ended = false;
  bool group = false;
  std::string group_name;
  uint64_t group_salt = 0;
  uint64_t group_number = 0;
  bool in_group = false;  // its records lie in the group's file
  std::vector<TRecord> records;
  // The bytes its records lie in when not the journal's (a group file's).
  std::shared_ptr<const std::vector<uint8_t>> own;
};

// Parses the write-out beginning at `at` (a journal offset) of `bytes`,
// which hold the journal from `base` on. False when no whole begin lies there.
bool ParseWriteOut(const std::vector<uint8_t>& bytes, int64_t base, int64_t at, uint64_t salt,
                   TWriteOut& out) {
  out = TWriteOut{};
  out.start = at;
  uint64_t chain = salt ^ static_cast<uint64_t>(at);
  bool first = true;
  for (;;) {
    const int64_t rel = at - base;
    if (rel < 0 || rel + static_cast<int64_t>(kRecordHead) > static_cast<int64_t>(bytes.size()))
      return !first;
    const uint8_t* head = bytes.data() + rel;
    const uint32_t type = Get32(head);
    const uint32_t count = Get32(head + 4);
    if (count > kMaxPayload ||
        rel + static_cast<int64_t>(kRecordHead) + count > static_cast<int64_t>(bytes.size()))
      return !first;
    uint64_t sum = Checksum(head, 24, chain);
    sum = Checksum(head + kRecordHead, count, sum);
    if (sum != Get64(head + 24)) return !first;
    if (first != (type == kBegin)) return !first;
    TRecord record{type, Get64(head + 8), Get64(head + 16), static_cast<size_t>(rel) + kRecordHead,
                   count};
    chain = sum;
    at += static_cast<int64_t>(kRecordHead) + count;
    out.stop = at;
    if (first) {
      first = false;
      continue;
    }
    if (type == kEnd) {
      out.ended = true;
      return true;
    }
    if (type == kGroupEnd || type == kInGroup) {
      if (count == 0 || count > kMaxGroupName) return true;
      out.ended = true;
      out.group = type == kGroupEnd;
      out.in_group = type == kInGroup;
      out.group_salt = record.a;
      out.group_number = record.b;
      out.group_name.assign(reinterpret_cast<const char*>(bytes.data() + record.payload), count);
      return true;
    }
    if ((type != kBytes && type != kCut) || record.a >= TRedoJournal::kFiles ||
        record.b > static_cast<uint64_t>(INT64_MAX))
      return true;
    out.records.push_back(record);
  }
}

bool Committed(std::string_view path, const TWriteOut& write_out) {
  if (!write_out.ended) return false;
  if (!write_out.group) return true;
  return TGroupCommitFile::Committed(path, write_out.group_name, write_out.group_salt,
                                     write_out.group_number);
}

bool ApplyWriteOut(const std::vector<uint8_t>& journal_bytes, const TWriteOut& write_out,
                   const TRedoJournal::TFiles& files) {
  const std::vector<uint8_t>& bytes = write_out.own ? *write_out.own : journal_bytes;
  bool ok = true;
  for (const TRecord& record : write_out.records) {
    TEngineFile* file = files[record.a];
    if (file == nullptr) {
      ok = false;
      continue;
    }
    const auto offset = static_cast<int64_t>(record.b);
    if (record.type == kCut) {
      if (!CutAt(*file, offset)) ok = false;
    } else if (!WriteAt(*file, offset, bytes.data() + record.payload,
                        static_cast<int32_t>(record.count))) {
      ok = false;
    }
  }
  return ok;
}

// Whether the data file holds the header the epoch began with or one a
// committed write-out of it writes.
bool FilesMatch(const uint8_t* header, const std::vector<uint8_t>& journal_bytes,
                const std::vector<TWriteOut>& committed, const TRedoJournal::TFiles& files) {
  if (files[0] == nullptr) return false;
  uint32_t counter = 0;
  uint64_t updated = 0;
  if (!ReadMark(*files[0], counter, updated)) return false;
  // The epoch's start, or that start with the counter moved by one alone
  // (TRedoJournal::MarkEpochs).
  const uint32_t began = Get32(header + 16);
  if (updated == Get64(header + 24) &&
      (counter == began ||
       counter == static_cast<uint32_t>(IncrementWrapped(static_cast<int32_t>(began)))))
    return true;
  for (const TWriteOut& write_out : committed) {
    const std::vector<uint8_t>& bytes = write_out.own ? *write_out.own : journal_bytes;
    for (const TRecord& record : write_out.records) {
      if (record.type != kBytes || record.a != 0 || record.b != 0 || record.count < kMarkEnd)
        continue;
      const uint8_t* image = bytes.data() + record.payload;
      if (Get32(image) == counter && Get64(image + 63) == updated) return true;
    }
  }
  return false;
}

// Whether a process other than this one keeps the journal open.
bool KeptElsewhere(FileHandle log) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kShareByteOffset;
  probe.l_len = 1;
  return ::fcntl(log, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool LockFirstByte(FileHandle log) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (LockFileRegion(log, 0, 1)) return true;
    ::usleep(1000);
  }
  return false;
}

// The write-out a record of the journal at `path` (epoch `salt`) places in
// its group's file, when the group committed: into `kept`.
bool FromGroup(std::string_view path, const TWriteOut& in_group, uint64_t salt, TWriteOut& kept) {
  auto own = std::make_shared<std::vector<uint8_t>>();
  if (!TGroupCommitFile::Find(path, in_group.group_name, in_group.group_salt, in_group.group_number,
                              salt, in_group.start, *own))
    return false;
  if (!ParseWriteOut(*own, in_group.start, in_group.start, salt, kept) || !kept.ended ||
      kept.group || kept.in_group)
    return false;
  kept.own = std::move(own);
  return true;
}

// The journal open at `log`, its first byte held and its header whole:
// makes again what it holds committed (from `pending`, or all when `all`)
// and drops a write-out cut short. `stale`: the files are not the journal's.
bool Resolve(std::string_view path, FileHandle log, uint8_t* header,
             const TRedoJournal::TFiles& files, bool all, bool& stale) {
  stale = false;
  const uint64_t salt = Get64(header + 8);
  int64_t from = static_cast<int64_t>(Get64(header + kPendingAt));
  struct stat st;
  if (::fstat(log, &st) != 0) return false;
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (from != 0 && (from < kHeaderSize || from >= size)) all = true;
  if (!all && from == 0) return false;
  if (all) from = kHeaderSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size - from, 0)));
  if (!bytes.empty() && !ReadLog(log, from, bytes.data(), bytes.size())) return false;
  std::vector<TWriteOut> committed;
  int64_t at = from;
  for (;;) {
    TWriteOut write_out;
    if (!ParseWriteOut(bytes, from, at, salt, write_out)) break;
    if (write_out.in_group) {
      // Its records lie in the group's file, there only if the group committed.
      TWriteOut kept;
      if (!FromGroup(path, write_out, salt, kept)) break;
      at = write_out.stop;
      committed.push_back(std::move(kept));
      continue;
    }
    if (!Committed(path, write_out)) break;
    at = write_out.stop;
    committed.push_back(std::move(write_out));
  }
  if (all) {
    // A power cut may have lost the last records naming groups (written with
    // no sync) while their files hold them committed: by their offsets, the
    // write-outs that came next.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> found;
    TGroupCommitFile::FindFrom(path, salt, at, found);
    for (auto& [offset, records] : found) {
      auto own = std::make_shared<const std::vector<uint8_t>>(std::move(records));
      TWriteOut kept;
      if (!ParseWriteOut(*own, offset, offset, salt, kept) || !kept.ended || kept.group ||
          kept.in_group)
        continue;
      kept.own = std::move(own);
      committed.push_back(std::move(kept));
    }
  }
  if (all && !FilesMatch(header, bytes, committed, files)) {
    stale = true;
    return false;
  }
  bool ok = true;
  for (const TWriteOut& write_out : committed)
    if (!ApplyWriteOut(bytes, write_out, files)) ok = false;
  if (!ok) {
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
  // What follows was never committed: it wrote nothing in place.
  SetPending(log, 0, at);
  Put64(header + kPendingAt, 0);
  Put64(header + kEndAt, static_cast<uint64_t>(at));
  return !committed.empty();
}

// Opens the journal at `path` for a recovery; kNoFileHandle when none lies there.
FileHandle OpenForRecovery(std::string_view path, const TRedoJournal::TFiles& files) {
  const FileHandle log = OpenExistingFile(path, false, false, false, false);
  if (log == kNoFileHandle && errno != ENOENT) {
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
  return log;
}

}  // namespace

bool TRedoJournal::MayName(std::string_view path, std::string_view name, uint64_t salt) {
  const int log = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) return errno != ENOENT;
  uint8_t header[kHeaderSize];
  bool names = false;
  if (ReadHeader(log, header)) {
    struct stat st;
    std::vector<uint8_t> bytes;
    if (::fstat(log, &st) == 0 && st.st_size > kHeaderSize) {
      bytes.resize(static_cast<size_t>(st.st_size - kHeaderSize));
      if (!ReadLog(log, kHeaderSize, bytes.data(), bytes.size())) bytes.clear();
    }
    // Every write-out of the epoch, committed or not: the file decides.
    const uint64_t epoch_salt = Get64(header + 8);
    for (int64_t at = kHeaderSize;;) {
      TWriteOut write_out;
      if (!ParseWriteOut(bytes, kHeaderSize, at, epoch_salt, write_out) || write_out.stop <= at)
        break;
      if (write_out.group && write_out.group_name == name && write_out.group_salt == salt) {
        names = true;
        break;
      }
      if (!write_out.ended) break;
      at = write_out.stop;
    }
  }
  ::close(log);
  return names;
}

bool TRedoJournal::EpochSalt(std::string_view path, uint64_t& salt) {
  const int log = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) return false;
  uint8_t header[kHeaderSize];
  const bool redo = ReadHeader(log, header);
  ::close(log);
  if (redo) salt = Get64(header + 8);
  return redo;
}

TRedoJournal::TRedoJournal(std::string path) : path_(std::move(path)) {}

TRedoJournal::~TRedoJournal() {
  Detach();
  if (log_ != kNoFileHandle) CloseFileHandle(log_);
}

bool TRedoJournal::IsRedo(std::string_view path) {
  const int log = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) return false;
  uint8_t header[kHeaderSize];
  const bool redo = ReadHeader(log, header);
  ::close(log);
  return redo;
}

bool TRedoJournal::IsRedoFile(FileHandle file) {
  uint8_t header[kHeaderSize];
  return ReadHeader(file, header);
}

bool TRedoJournal::IsHot(std::string_view path) {
  const int log = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) return errno != ENOENT && errno != ELOOP;
  uint8_t header[kHeaderSize];
  bool hot = false;
  if (ReadHeader(log, header)) {
    // Pending, or kept by no one: writes in place may be missing (a killed
    // writer, a power cut). Its end is no guide: a group's records name it
    // with no sync, and a power cut may leave the header alone while the
    // group logs hold the write-outs.
    hot = Get64(header + kPendingAt) != 0 || !KeptElsewhere(log);
  }
  ::close(log);
  return hot;
}

bool TRedoJournal::Pending(std::string_view path) {
  const int log = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) return false;
  uint8_t header[kHeaderSize];
  bool pending = ReadHeader(log, header) && Get64(header + kPendingAt) != 0;
  if (pending) {
    // Its writer still at work holds the first byte.
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    pending = ::fcntl(log, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
  }
  ::close(log);
  return pending;
}

bool TRedoJournal::Recover(std::string_view path, const TFiles& files, bool all) {
  const FileHandle log = OpenForRecovery(path, files);
  if (log == kNoFileHandle) return false;
  uint8_t header[kHeaderSize];
  if (!LockFirstByte(log) || !ReadHeader(log, header)) {
    CloseFileHandle(log);
    return false;
  }
  all = all && !KeptElsewhere(log);
  bool stale = false;
  bool applied = false;
  try {
    applied = Resolve(path, log, header, files, all, stale);
  } catch (...) {
    CloseFileHandle(log);
    throw;
  }
  if (all) {
    // Made again in full: the files are synced and the journal goes (a stale
    // one too, untouched files and all).
    if (!stale && !SyncFiles(files)) {
      CloseFileHandle(log);
      CaptureOSError();
      RaiseWriteError(files[0]);
    }
    struct stat by_handle;
    struct stat by_name;
    const std::string native = NativePath(path);
    if (!KeptElsewhere(log) && ::fstat(log, &by_handle) == 0 &&
        ::lstat(native.c_str(), &by_name) == 0 && by_name.st_ino == by_handle.st_ino &&
        by_name.st_dev == by_handle.st_dev)
      ::unlink(native.c_str());
  }
  CloseFileHandle(log);
  // A group file its killed writer held may be needed by no journal now.
  if (all) TGroupCommitFile::RemoveUnneeded(path);
  return applied;
}

void TRedoJournal::Checkpoint(std::string_view path, const TFiles& files) {
  const FileHandle log = OpenForRecovery(path, files);
  if (log == kNoFileHandle) return;
  uint8_t header[kHeaderSize];
  bool ok = true;
  if (LockFirstByte(log) && ReadHeader(log, header)) {
    bool stale = false;
    Resolve(path, log, header, files, false, stale);
    if (static_cast<int64_t>(Get64(header + kEndAt)) > kHeaderSize) {
      // The files first: only then may the records go. The magic written
      // over makes it a journal no one applies; the rollback journal that
      // follows writes its own header there.
      ok = SyncFiles(files) && ZeroFileBytesInPlace(log, 0, 8) && FlushFileToDisk(log);
    }
  }
  CloseFileHandle(log);
  if (!ok) {
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
}

void TRedoJournal::OpenLog() {
  // The name as resolved for the file held open: checked by name below
  // anyway, and resolved again if that check fails.
  if (log_ == kNoFileHandle || native_path_.empty()) native_path_ = NativePath(path_);
  bool made_held = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (log_ == kNoFileHandle) {
      const FileHandle log = OpenExistingFile(path_, false, false, false, false);
      if (log == kNoFileHandle) {
        if (errno != ENOENT) break;
        const FileHandle made = CreateNewScratchFile(path_, false);
        if (made == kNoFileHandle) {
          if (errno == EEXIST) continue;
          // Made, but another opener looking for a journal left behind held
          // it that instant: opened shared below like anyone's, its mode set
          // then. Never a failed write-out for a look.
          if (errno != EACCES) break;
          made_held = true;
          new_name_ = true;
          continue;
        }
        const bool ordinary = SetOrdinaryFileMode(made);
        CloseFileHandle(made);
        if (!ordinary) break;
        new_name_ = true;
        continue;
      }
      struct stat by_handle;
      if (::fstat(log, &by_handle) != 0) {
        CloseFileHandle(log);
        break;
      }
      log_ = log;
      log_device_ = static_cast<uint64_t>(by_handle.st_dev);
      log_inode_ = static_cast<uint64_t>(by_handle.st_ino);
      name_held_ = left_known_ = looked_header_ = false;
    }
    // Held while the write-out goes on; then the name must still be this
    // file (a close elsewhere removes one kept by no one, under this lock).
    if (!LockFirstByte(log_)) break;
    // Found at the name once while held open: no one removes a journal
    // another process keeps (a close, a recovery and the rollback journal's
    // tidying all ask first), so the name is still this file.
    if (name_held_) return;
    struct stat by_name;
    if (::lstat(native_path_.c_str(), &by_name) == 0 && S_ISREG(by_name.st_mode) &&
        static_cast<uint64_t>(by_name.st_dev) == log_device_ &&
        static_cast<uint64_t>(by_name.st_ino) == log_inode_) {
      // Fails only on a file another user made, whose mode is set already.
      if (made_held) SetOrdinaryFileMode(log_);
      name_held_ = true;
      return;
    }
    UnlockFileRegion(log_, 0, 1);
    CloseFileHandle(log_);
    log_ = kNoFileHandle;
    left_known_ = false;
    native_path_ = NativePath(path_);
  }
  CaptureOSError();
  RaiseWriteError(files_[0]);
}

bool TRedoJournal::Begin(const TFiles& files, bool look) {
  files_ = files;
  writes_.clear();
  bytes_.clear();
  made_pending_ = false;
  looked_ = false;
  looked_header_ = false;
  if (look && !Look()) return false;
  active_ = true;
  return true;
}

bool TRedoJournal::Look() {
  looked_ = true;
  // A write-out a killed writer left pending goes first; one of the
  // rollback journal left hot is the caller's. The file this journal keeps
  // open is the one under its name (no one removes a journal another
  // process keeps), and is read through its own handle.
  uint8_t header[kHeaderSize];
  const int log = log_ != kNoFileHandle
                      ? log_
                      : ::open(NativePath(path_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log >= 0) {
    const bool read = ReadLog(log, 0, header, kHeaderSize);
    if (log != log_) ::close(log);
    if (read && WholeHeader(header)) {
      if (Get64(header + kPendingAt) != 0) {
        made_pending_ = Recover(path_, files_, false);
      } else if (log == log_) {
        // Read under the table's write lock, which every writer of the
        // journal holds: the header the records follow, not read again.
        std::memcpy(look_header_.data(), header, kHeaderSize);
        looked_header_ = true;
      }
    } else if (read && TCommitJournal::Exists(path_)) {
      return false;
    }
  }
  return true;
}

void TRedoJournal::LookBeforeRecords() {
  if (looked_) return;
  // Begun without a look (nothing was to be written): one is due now that
  // something is. The writes are kept back, nothing of them in place yet.
  if (!Look() || made_pending_) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
}

void TRedoJournal::Attach() {
  for (int i = 0; i < kFiles; ++i)
    if (files_[i] != nullptr) files_[i]->SetCapture(this, i);
  attached_ = true;
}

void TRedoJournal::Detach() noexcept {
  if (!attached_) return;
  for (TEngineFile* file : files_)
    if (file != nullptr) file->SetCapture(nullptr, 0);
  attached_ = false;
}

void TRedoJournal::Abandon() noexcept {
  if (prepared_) Unprepare();
  Detach();
  writes_.clear();
  bytes_.clear();
  active_ = false;
  made_pending_ = false;
}

void TRedoJournal::Captured(int index, int64_t position, const void* bytes, int32_t count) {
  const size_t at = bytes_.size();
  if (count > 0) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), from, from + count);
  }
  writes_.push_back(TWrite{index, position, at, count});
}

int32_t TRedoJournal::Overlay(int index, int64_t position, uint8_t* bytes, int32_t count,
                              int32_t got) {
  int64_t valid = got;
  const int64_t stop = position + count;
  for (const TWrite& write : writes_) {
    if (write.index != index) continue;
    if (write.count == 0) {
      valid = std::clamp<int64_t>(write.position - position, 0, valid);
      continue;
    }
    const int64_t from = std::max(position, write.position);
    const int64_t to = std::min(stop, write.position + write.count);
    if (from >= to) continue;
    // Bytes between the file's end and the write read as the system's hole.
    if (from - position > valid)
      std::memset(bytes + valid, 0, static_cast<size_t>(from - position - valid));
    std::memcpy(bytes + (from - position), bytes_.data() + write.at + (from - write.position),
                static_cast<size_t>(to - from));
    valid = std::max(valid, to - position);
  }
  return static_cast<int32_t>(valid);
}

int64_t TRedoJournal::End(int index, int64_t file_end) {
  int64_t end = file_end;
  for (const TWrite& write : writes_) {
    if (write.index != index) continue;
    end = write.count == 0 ? write.position : std::max(end, write.position + write.count);
  }
  return end;
}

void TRedoJournal::StartEpoch() {
  // What the files hold now is the epoch's start: synced before any record
  // of it can count, and the new header synced before records follow it, so
  // that no record of an older epoch is ever read under it.
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, 8);
  Put64(header + 8, NewSalt());
  uint32_t counter = 0;
  uint64_t updated = 0;
  if (files_[0] == nullptr || !ReadMark(*files_[0], counter, updated)) RaiseWriteError(files_[0]);
  Put32(header + 16, counter);
  Put64(header + 24, updated);
  Put64(header + 32, Checksum(header, 32, 0));
  Put64(header + kEndAt, static_cast<uint64_t>(kHeaderSize));
  if (mark_epochs_) {
    // Other processes learn of a journal they did not know, or of a new
    // file under its name, by the data header's change counter moving
    // (TRedoWatch): moved here by one, alone, synced with the files below;
    // the header keeps the mark as it was, and either ties the files to it.
    uint8_t bytes[4];
    Put32(bytes, static_cast<uint32_t>(IncrementWrapped(static_cast<int32_t>(counter))));
    if (!WriteAt(*files_[0], 0, bytes, sizeof bytes)) {
      CaptureOSError();
      RaiseWriteError(files_[0]);
    }
  }
  if (!SyncFiles(files_) || !WriteLog(log_, 0, header, kHeaderSize) || !FlushFileToDisk(log_) ||
      (new_name_ && !SyncFolderToDisk(FolderOf(path_)))) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  new_name_ = false;
}

void TRedoJournal::WriteRecords(TGroupCommitFile* group, uint64_t number) {
  LookBeforeRecords();
  OpenLog();
  try {
    uint8_t header[kHeaderSize];
    const bool looked = std::exchange(looked_header_, false);
    if (looked) {
      std::memcpy(header, look_header_.data(), kHeaderSize);
    } else if (!ReadHeader(log_, header)) {
      StartEpoch();
      if (!ReadHeader(log_, header)) RaiseWriteError(files_[0]);
    }
    bool stale = false;
    if (Get64(header + kPendingAt) != 0) Resolve(path_, log_, header, files_, false, stale);
    int64_t start = static_cast<int64_t>(Get64(header + kEndAt));
    int64_t size = -1;  // the file's, as far as known
    prior_in_place_ = false;
    if (std::exchange(left_known_, false) && Get64(header + 8) == left_salt_ &&
        start == left_end_ && Get64(header + kPendingAt) == 0) {
      // As this process's last write-out left it: any other writer's moves
      // the end or the salt, and the file only ever grows under one salt.
      size = left_size_;
      prior_in_place_ = PriorInPlace();
    } else {
      struct stat st;
      if (::fstat(log_, &st) == 0) size = static_cast<int64_t>(st.st_size);
    }
    ends_ = prior_in_place_ ? prior_ends_ : decltype(ends_){-1, -1, -1};
    if (size < 0 || start < kHeaderSize || start > size) {
      // No end to trust: the end of the records read.
      Put64(header + kPendingAt, static_cast<uint64_t>(kHeaderSize));
      Resolve(path_, log_, header, files_, false, stale);
      start = static_cast<int64_t>(Get64(header + kEndAt));
    }
    const uint64_t salt = Get64(header + 8);
    records_.clear();
    uint64_t chain = salt ^ static_cast<uint64_t>(start);
    const auto add = [&](uint32_t type, uint64_t a, uint64_t b, const uint8_t* payload,
                         uint32_t count) {
      // Appended, not resized: a resize would first zero the bytes the
      // payload's copy then writes over, a third pass over every byte.
      uint8_t head[kRecordHead];
      Put32(head, type);
      Put32(head + 4, count);
      Put64(head + 8, a);
      Put64(head + 16, b);
      chain = Checksum(payload, count, Checksum(head, 24, chain));
      Put64(head + 24, chain);
      records_.insert(records_.end(), head, head + kRecordHead);
      if (count > 0) records_.insert(records_.end(), payload, payload + count);
    };
    add(kBegin, 0, 0, nullptr, 0);
    for (size_t i = 0; i < writes_.size(); ++i) {
      const TWrite& write = writes_[i];
      if (write.count == 0) {
        add(kCut, static_cast<uint64_t>(write.index), static_cast<uint64_t>(write.position),
            nullptr, 0);
        continue;
      }
      const uint8_t* image = bytes_.data() + write.at;
      // Only the bytes that change: the caches write whole units, of which a
      // posting changes a few rows, and the journal's length is what its
      // sync and its checkpoints cost. Replayed in order from the epoch's
      // synced start, every byte changed since lies in the last write-out
      // that changed it, whatever part of the writes in place a power cut
      // kept.
      ChangedRuns(i, image, runs_);
      for (const auto& [from, to] : runs_)
        add(kBytes, static_cast<uint64_t>(write.index),
            static_cast<uint64_t>(write.position + from), image + from,
            static_cast<uint32_t>(to - from));
    }
    add(kEnd, 0, 0, nullptr, 0);
    if (salt != epoch_salt_) {
      epoch_salt_ = salt;
      epoch_bytes_ = start - kHeaderSize;
    }
    epoch_bytes_ += static_cast<int64_t>(records_.size());
    if (group != nullptr) {
      // The write-out waits in the group's file; here only its place, named.
      group->Add(path_, salt, start, records_);
      records_.clear();
      chain = salt ^ static_cast<uint64_t>(start);
      add(kBegin, 0, 0, nullptr, 0);
      add(kInGroup, group->Salt(), number, reinterpret_cast<const uint8_t*>(group->Name().data()),
          static_cast<uint32_t>(group->Name().size()));
    }
    const int64_t end = start + static_cast<int64_t>(records_.size());
    // Room first: a full disk fails the commit here, with nothing written.
    // A group's record needs no sync: its file's sync is the commit point,
    // and an opener finds what a power cut took from here there.
    // Grown a step ahead, so that a commit seldom changes the file's size:
    // what lies past the records' end is zeros, which end a reading as any
    // record of an older epoch does.
    const int64_t room = end > size ? (end + kGrowStep - 1) / kGrowStep * kGrowStep : size;
    if ((end > size && !GrowFileSpace(log_, room)) || !SetPending(log_, start, start) ||
        !WriteLog(log_, start, records_.data(), records_.size()) ||
        (group == nullptr && !FlushFileToDisk(log_))) {
      CaptureOSError();
      SetPending(log_, 0, start);
      RaiseWriteError(files_[0]);
    }
    start_ = start;
    end_ = end;
    left_salt_ = salt;
    left_size_ = room;
  } catch (...) {
    UnlockFileRegion(log_, 0, 1);
    throw;
  }
}

bool TRedoJournal::PriorInPlace() {
  // The journal is as the last write-out here left it (the caller's look):
  // no other write-out through it since, no checkpoint, no rollback
  // journal in its place. The data header's change counter as that
  // write-out wrote it, through the file's mapped head (no call): every
  // writer of the table moves it, this journal's epochs too.
  if (prior_writes_.empty()) return false;
  for (int i = 0; i < kFiles; ++i)
    if ((files_[i] != nullptr ? files_[i]->FileObject() : nullptr) != prior_objects_[i])
      return false;
  const TWrite* head = nullptr;
  for (const TWrite& write : prior_writes_)
    if (write.index == 0 && (write.count == 0 || write.position < 4)) head = &write;
  uint8_t counter[4];
  TBaseFile* data = prior_objects_[0];
  return head != nullptr && head->count >= 4 && head->position == 0 && data != nullptr &&
         data->CopyHead(counter, sizeof counter) &&
         std::memcmp(counter, prior_bytes_.data() + head->at, sizeof counter) == 0;
}

bool TRedoJournal::FromPrior(const TWrite& write, uint8_t* old) const {
  if (!prior_in_place_) return false;
  // The last of the prior writes that covers the stretch whole, and none
  // after it over any of it (they were made in place in their order).
  const int64_t stop = write.position + write.count;
  const TWrite* found = nullptr;
  for (const TWrite& prior : prior_writes_) {
    if (prior.index != write.index) continue;
    if (prior.count == 0) return false;  // a cut: the file's length moved
    const int64_t prior_stop = prior.position + prior.count;
    if (prior.position <= write.position && prior_stop >= stop)
      found = &prior;
    else if (prior.position < stop && prior_stop > write.position)
      found = nullptr;
  }
  if (found == nullptr) return false;
  std::memcpy(old, prior_bytes_.data() + found->at + (write.position - found->position),
              static_cast<size_t>(write.count));
  return true;
}

void TRedoJournal::ChangedRuns(size_t i, const uint8_t* image,
                               std::vector<std::pair<int32_t, int32_t>>& runs) {
  const TWrite& write = writes_[i];
  runs.clear();
  // Whole: after a cut of the file in this write-out, or where the file
  // cannot be read there.
  bool whole = files_[static_cast<size_t>(write.index)] == nullptr;
  for (size_t j = 0; j < i && !whole; ++j)
    whole = writes_[j].index == write.index && writes_[j].count == 0;
  if (!whole) {
    old_.resize(static_cast<size_t>(write.count));
    int64_t& end = ends_[static_cast<size_t>(write.index)];
    int32_t got = 0;
    if (FromPrior(write, old_.data())) {
      got = write.count;
    } else if (end < 0 || write.position < end) {
      got = ReadUpTo(*files_[static_cast<size_t>(write.index)], write.position, old_.data(),
                     write.count);
      // Short: the file ends there (the writes kept back are not in it yet).
      if (got >= 0 && got < write.count) end = write.position + got;
    }
    whole = got <= 0;
    // Past the file's end (a run that ends in new units) every byte is
    // kept: taken as differing from what it writes.
    for (int32_t at = std::max(got, 0); at < write.count && !whole; ++at)
      old_[static_cast<size_t>(at)] = static_cast<uint8_t>(~image[at]);
  }
  // Where an earlier write of this write-out went over the same stretch (a
  // run covering a gap may overlap another), this one follows that write's
  // bytes, not the file's: compared with them. Replayed in order, the
  // earlier write's records put them there first.
  for (size_t j = 0; j < i && !whole; ++j) {
    const TWrite& earlier = writes_[j];
    if (earlier.index != write.index) continue;
    const int64_t from = std::max(write.position, earlier.position);
    const int64_t to =
        std::min(write.position + write.count, earlier.position + int64_t{earlier.count});
    if (from >= to) continue;
    std::memcpy(old_.data() + (from - write.position),
                bytes_.data() + earlier.at + (from - earlier.position),
                static_cast<size_t>(to - from));
  }
  if (whole) {
    runs.emplace_back(0, write.count);
    return;
  }
  // The data header's change counter and time stay whole in one record:
  // they tie the journal to the files.
  const int32_t lead = write.index == 0 && write.position == 0
                           ? std::min<int32_t>(write.count, static_cast<int32_t>(kMarkEnd))
                           : 0;
  if (lead > 0) runs.emplace_back(0, lead);
  // Runs of changed bytes, joined across gaps shorter than a record's head.
  constexpr int32_t kJoin = static_cast<int32_t>(kRecordHead);
  for (int32_t at = lead; at < write.count;) {
    const auto* found = std::mismatch(image + at, image + write.count, old_.data() + at).first;
    at = static_cast<int32_t>(found - image);
    if (at >= write.count) break;
    int32_t end = at + 1;
    for (int32_t same = 0; end < write.count && same < kJoin; ++end)
      same = image[end] == old_[static_cast<size_t>(end)] ? same + 1 : 0;
    // Trailing equal bytes of the join window are not part of the run.
    while (end > at + 1 && image[end - 1] == old_[static_cast<size_t>(end - 1)]) --end;
    if (!runs.empty() && runs.back().second + kJoin >= at) {
      runs.back().second = end;
    } else {
      runs.emplace_back(at, end);
    }
    at = end;
  }
}

void TRedoJournal::Commit() {
  Detach();
  if (writes_.empty()) {
    Abandon();
    return;
  }
  // A failure here leaves the writes kept and nothing in place.
  WriteRecords(nullptr, 0);
  Finish();
}

void TRedoJournal::Finish() {
  // The commit point is passed: from here a failure leaves the write-out
  // pending for whoever takes the table's lock next.
  try {
    Apply();
    // Left set when it fails: the next to take the lock makes it again.
    const bool cleared = SetPending(log_, 0, end_);
    const bool long_epoch = end_ > kCheckpointLength || epoch_bytes_ > kCheckpointLength;
    if (long_epoch && (!SyncFiles(files_) || !ZeroFileBytesInPlace(log_, 0, 8) ||
                       !FlushFileToDisk(log_) || !TruncateFileAt(log_, 0))) {
      CaptureOSError();
      RaiseWriteError(files_[0]);
    }
    // The header as this write-out leaves it, for the next one's size.
    left_end_ = end_;
    left_known_ = cleared && !long_epoch;
  } catch (...) {
    UnlockFileRegion(log_, 0, 1);
    writes_.clear();
    bytes_.clear();
    prior_writes_.clear();
    active_ = prepared_ = false;
    throw;
  }
  UnlockFileRegion(log_, 0, 1);
  // What was just made in place: the next write-out's old bytes where no
  // one has written since (PriorInPlace).
  prior_writes_.clear();
  if (left_known_ && bytes_.size() <= kPriorLimit) {
    // Each file's end after the writes just made, where it was known.
    for (const TWrite& write : writes_) {
      int64_t& end = ends_[static_cast<size_t>(write.index)];
      if (write.count == 0)
        end = write.position;
      else if (end >= 0)
        end = std::max(end, write.position + write.count);
    }
    prior_ends_ = ends_;
    prior_writes_.swap(writes_);
    prior_bytes_.swap(bytes_);
    for (int i = 0; i < kFiles; ++i)
      prior_objects_[i] = files_[i] != nullptr ? files_[i]->FileObject() : nullptr;
  }
  writes_.clear();
  bytes_.clear();
  if (bytes_.capacity() > (size_t{4} << 20)) std::vector<uint8_t>().swap(bytes_);
  if (records_.capacity() > (size_t{4} << 20)) std::vector<uint8_t>().swap(records_);
  active_ = prepared_ = false;
}

void TRedoJournal::Prepare(TGroupCommitFile& group, uint64_t number) {
  Detach();
  if (writes_.empty()) return;
  WriteRecords(&group, number);
  prepared_ = true;
}

void TRedoJournal::ApplyPrepared() {
  if (!prepared_) {
    Abandon();
    return;
  }
  Finish();
}

void TRedoJournal::Unprepare() noexcept {
  if (prepared_) {
    prepared_ = false;
    // Its group may yet read as committed (a number whose write failed may
    // have reached the disk): the write-out's begin is written over first.
    const uint8_t zeros[kRecordHead] = {};
    if (WriteLog(log_, start_, zeros, kRecordHead) && FlushFileToDisk(log_)) {
      SetPending(log_, 0, start_);
    } else {
      // Left pending: the next to take the lock reads what the group decided.
      CloseFileHandle(log_);
      log_ = kNoFileHandle;
      name_held_ = false;
    }
    if (log_ != kNoFileHandle) UnlockFileRegion(log_, 0, 1);
  }
  Attach();
}

void TRedoJournal::Apply() {
  // The data header first when it is written: other processes look for a
  // journal to finish only once its change counter moved.
  bool ok = true;
  size_t led = writes_.size();
  for (size_t i = 0; i < writes_.size(); ++i) {
    const TWrite& write = writes_[i];
    if (write.index == 0 && write.position == 0 && write.count > 0) {
      ok = WriteAt(*files_[0], 0, bytes_.data() + write.at, write.count) && ok;
      led = i;
      break;
    }
  }
  // Written again in its turn only where an earlier write of the data file
  // (or a cut) went over its bytes: else the file holds them already.
  for (size_t j = 0; led < writes_.size() && j < led; ++j) {
    const TWrite& earlier = writes_[j];
    if (earlier.index == 0 && (earlier.count == 0 || earlier.position < writes_[led].count)) {
      led = writes_.size();
      break;
    }
  }
  for (size_t i = 0; i < writes_.size(); ++i) {
    if (i == led) continue;
    const TWrite& write = writes_[i];
    TEngineFile* file = files_[static_cast<size_t>(write.index)];
    if (file == nullptr) continue;
    ok = (write.count == 0
              ? CutAt(*file, write.position)
              : WriteAt(*file, write.position, bytes_.data() + write.at, write.count)) &&
         ok;
  }
  if (!ok) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
}

void TRedoJournal::Close(const TFiles& files) noexcept {
  bool removed = false;
  try {
    if (log_ == kNoFileHandle) return;
    uint8_t header[kHeaderSize];
    if (LockFileRegion(log_, 0, 1) && !KeptElsewhere(log_) && ReadHeader(log_, header)) {
      bool stale = false;
      Resolve(path_, log_, header, files, false, stale);
      const bool records = static_cast<int64_t>(Get64(header + kEndAt)) > kHeaderSize;
      struct stat by_name;
      if ((!records || SyncFiles(files)) && ::lstat(native_path_.c_str(), &by_name) == 0 &&
          static_cast<uint64_t>(by_name.st_ino) == log_inode_ &&
          static_cast<uint64_t>(by_name.st_dev) == log_device_ &&
          ::unlink(native_path_.c_str()) == 0)
        removed = true;
    }
  } catch (...) {
  }
  if (log_ != kNoFileHandle) CloseFileHandle(log_);
  log_ = kNoFileHandle;
  name_held_ = left_known_ = looked_header_ = false;
  // The group files other writers left, which named this journal's epoch
  // and so had to stay while it was kept, are needed by no one now.
  if (removed) {
    try {
      TGroupCommitFile::RemoveUnneeded(path_);
    } catch (...) {
    }
  }
}

TRedoWatch::~TRedoWatch() {
  Forget();
}

void TRedoWatch::Forget() noexcept {
  if (log_ >= 0) ::close(log_);
  log_ = -1;
  absent_ = false;
}

bool TRedoWatch::Present(std::string_view path) {
  if (path != path_) {
    Forget();
    path_ = path;
  }
  if (log_ >= 0) return true;
  log_ = ::open(NativePath(path_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  absent_ = log_ < 0 && errno == ENOENT;
  return log_ >= 0 || !absent_;
}

bool TRedoWatch::MayBePending(std::string_view path) {
  if (path != path_) {
    Forget();
    path_ = path;
  }
  if (log_ < 0) {
    if (absent_) return false;
    log_ = ::open(NativePath(path_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (log_ < 0) {
      absent_ = errno == ENOENT;
      return false;
    }
  }
  uint8_t header[kHeaderSize];
  if (::pread(log_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      !WholeHeader(header) || Get64(header + kPendingAt) == 0)
    return false;
  // A writer at work holds the first byte: a reader that reads its cache
  // without a lock does not wait for it.
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  return ::fcntl(log_, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

}  // namespace kt7
