// The rollback journal of a table's write-out (commit_journal.h). Relies on
// the engine files' shared file objects for the table's bytes and on the OS
// layer for the journal itself. Must never: write a table byte in place
// before the journal holds what it overwrites, nor remove a journal before
// the write-out it protects is done or undone.
#include "engine/storage/commit_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/group_journal.h"
#include "engine/storage/journal_bytes.h"
#include "engine/storage/journal_io.h"
#include "engine/storage/physical_file.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr char kMagic[8] = {'K', 'T', '7', 'J', 'N', 'L', '0', '2'};
// Journals of the first form name their files by device and inode; they are
// still recovered where they lie.
constexpr char kMagicByInode[8] = {'K', 'T', '7', 'J', 'N', 'L', '0', '1'};
// How many data header writes one write-out may make at most: each moves
// the change counter by one.
constexpr uint32_t kMaxHeaderWrites = 8;
constexpr size_t kHeaderSize = 96;
constexpr size_t kRecordHead = 24;
static_assert(kRecordHead >= 7, "changed stretches are searched a word at a time");
// Changed bytes closer than a record head go into one record.
using TRecordGap = std::integral_constant<int64_t, static_cast<int64_t>(kRecordHead)>;
// Equal bytes between two parts of a unit that may have changed are compared
// with them up to this many: a Collect of its own costs about as much.
constexpr int64_t kPartGap = 1024;
constexpr int64_t kMaxRecord = int64_t{1} << 24;
// Records gather in memory up to this much before they go to the journal.
constexpr size_t kAppendChunk = size_t{4} << 20;
// Room taken ahead in the journal for what a write-out journals on its way,
// after bytes are written in place: the headers (each at most a whole
// header and its record head) and the few blocks a commit frees after its
// records. Taken with the first write, so a full disk fails the write-out
// before any byte in place rather than part way.
constexpr int64_t kWayRoom = 4 << 10;
// The record naming a write-out's group, in place of a file number.
constexpr uint32_t kGroupRecord = 0x4752504F;
constexpr int64_t kMaxGroupName = 4096;
// Old bytes read ahead of the in-place writes are kept in memory for the
// write-out up to this much; past it they are read again where needed.
constexpr size_t kKeepLimit = size_t{32} << 20;
// Units read with one call, up to this much; a gap this short between two
// goes into the read, since a write-out writes such gaps with its units and
// the journal then holds what they were.
constexpr int64_t kReadRun = int64_t{1} << 20;
constexpr int64_t kReadGap = int64_t{64} << 10;
// A journal longer than this after its commit point is cut to nothing
// rather than kept: its room is not worth holding for the write-outs that
// follow a large one.
constexpr int64_t kKeptLength = int64_t{1} << 20;
// How often Begin asks again for the lock on the journal's first byte while
// someone holds it (a table closing elsewhere holds it for an instant).
constexpr int kLockAttempts = 20;
// The head of a table file (its header) is read from the view the data
// file's change check keeps; the same length, so that both share one view.
constexpr size_t kHeadBytes = kTableHeaderSize;
// Where the data header keeps its change counter (4 bytes) and the time of
// its last write (8 bytes), and the bytes read to take both.
constexpr size_t kDataHeaderCounterAt = 0;
constexpr size_t kDataHeaderUpdatedAt = 63;
constexpr size_t kDataHeaderMarkEnd = 71;
static_assert(kDataHeaderMarkEnd <= kHeadBytes);

// A write-out of this thread failed in its journal before any byte in place.
thread_local bool t_room_refused = false;

using journal_bytes::ChangedStretchEnd;
using journal_bytes::Get32;
using journal_bytes::Get64;
using journal_bytes::NextDifference;
using journal_bytes::Put32;
using journal_bytes::Put64;
using journal_io::Checksum;
using journal_io::FolderOf;
using journal_io::NewNonce;
using journal_io::RaiseWriteError;
using journal_io::ReadAt;
using journal_io::ReadLog;
using journal_io::WriteAt;

// The system file's device, inode and size; false for a file not on disk.
bool Identify(TEngineFile& file, uint64_t& device, uint64_t& inode, int64_t& size) {
  auto* object = dynamic_cast<TPhysicalFile*>(file.FileObject());
  if (object == nullptr || object->SystemHandle() == kNoFileHandle) return false;
  struct stat st;
  if (::fstat(object->SystemHandle(), &st) != 0) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  size = static_cast<int64_t>(st.st_size);
  return true;
}

// The file's bytes below kHeadBytes from the shared view of its head, with
// no system call; false where the file system gives no such view.
bool ReadHead(TEngineFile& file, int64_t offset, uint8_t* bytes, int32_t count) {
  TBaseFile* object = file.FileObject();
  std::array<uint8_t, kHeadBytes> head;
  if (object == nullptr || offset < 0 || offset + count > static_cast<int64_t>(kHeadBytes) ||
      !object->CopyHead(head.data(), head.size()))
    return false;
  std::memcpy(bytes, head.data() + offset, static_cast<size_t>(count));
  return true;
}

bool CutAt(TEngineFile& file, int64_t size) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return false;
  BaseFileGuard guard(*object);
  const int64_t position = object->Seek(file.Handle(), 1, 0);
  const int64_t end = object->Seek(file.Handle(), 2, 0);
  bool ok = end >= 0;
  if (ok && end > size) {
    ok = object->Seek(file.Handle(), 0, size) == size &&
         object->Write(file.Handle(), nullptr, 0) == 0;
  }
  object->Seek(file.Handle(), 0, std::min(position, size));
  return ok;
}

// Whether `header` is a journal's header, whole: the commit point writes
// over its magic, so a journal kept after its write-out is not one.
bool WholeHeader(const uint8_t* header) {
  return (std::memcmp(header, kMagic, 8) == 0 || std::memcmp(header, kMagicByInode, 8) == 0) &&
         Get64(header + 88) == Checksum(header, 88, 0);
}

// The data header's change counter and the bits of its time of last write:
// what ties a journal to its table's files wherever they lie (a copy of the
// folder, a restore, another mount), since both travel in the file's own
// bytes.
struct TDataMark {
  uint64_t counter = 0;
  uint64_t updated = 0;
};

bool ReadDataMark(TEngineFile& file, TDataMark& mark) {
  uint8_t head[kDataHeaderMarkEnd];
  if (!ReadHead(file, 0, head, sizeof head) && !ReadAt(file, 0, head, sizeof head)) return false;
  mark.counter = Get32(head + kDataHeaderCounterAt);
  mark.updated = Get64(head + kDataHeaderUpdatedAt);
  return true;
}

// Whether the data file holds the header the write-out found, or one the
// write-out wrote since: a counter a few past the one the table held in
// memory when the write-out began (or past nothing, when the write-out
// emptied the table), and a time not before the old one.
// Files put in their place since (another table, an older copy) hold
// neither, and their journal is stale.
//   data file's entry  0  4  the counter the file held
//                      4  4  the counter the table held in memory
//                      8  8  the time of the file's last header write
bool DataMarkMatches(TEngineFile& file, const uint8_t* entry) {
  TDataMark now;
  if (!ReadDataMark(file, now)) return false;
  const uint32_t counter = Get32(entry);
  const uint32_t in_memory = Get32(entry + 4);
  const uint64_t updated = Get64(entry + 8);
  if (now.counter == counter && now.updated == updated) return true;
  // Emptying a table starts its counter again from nothing.
  const uint32_t moved = static_cast<uint32_t>(now.counter) - in_memory;
  const auto restarted = static_cast<uint32_t>(now.counter);
  return ((moved >= 1 && moved <= kMaxHeaderWrites) ||
          (restarted >= 1 && restarted <= kMaxHeaderWrites)) &&
         std::bit_cast<double>(now.updated) >= std::bit_cast<double>(updated);
}

// Whether the journal open at `log` begins with a whole header (one read).
bool HeaderInPlace(FileHandle log) {
  uint8_t header[kHeaderSize];
  return ReadLog(log, 0, header, kHeaderSize) && WholeHeader(header);
}

// Whether the file open at `log` is a write-ahead journal (redo_journal.h):
// only its own code may empty or remove it, after the files are synced.
bool RedoInPlace(FileHandle log) {
  static constexpr char kRedoMagic[8] = {'K', 'T', '7', 'J', 'N', 'L', '0', '3'};
  uint8_t magic[8];
  return ReadLog(log, 0, magic, sizeof magic) && std::memcmp(magic, kRedoMagic, 8) == 0;
}

// Whether the journal's header is whole and names these files: then
// `nonce` and each file's old size (-1: not part of it) are set.
bool ReadHotHeader(FileHandle log, const TCommitJournal::TFiles& files, bool check_identity,
                   uint64_t& nonce, std::array<int64_t, TCommitJournal::kFiles>& sizes) {
  uint8_t header[kHeaderSize];
  if (!ReadLog(log, 0, header, kHeaderSize)) return false;  // cut short: nothing was written
  if (!WholeHeader(header)) return false;
  nonce = Get64(header + 8);
  const bool by_inode = std::memcmp(header, kMagicByInode, 8) == 0;
  for (int i = 0; i < TCommitJournal::kFiles; ++i) {
    const uint8_t* entry = header + 16 + 24 * i;
    sizes[i] = static_cast<int64_t>(Get64(entry + 16));
    if (sizes[i] < 0) continue;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    // A journal of files since replaced (or a file no longer open) is stale.
    if (files[i] == nullptr || !Identify(*files[i], device, inode, size)) return false;
    if (!check_identity) continue;
    if (by_inode) {
      if (device != Get64(entry) || inode != Get64(entry + 8)) return false;
    } else if (i == 0 && !DataMarkMatches(*files[i], entry)) {
      return false;
    }
  }
  return true;
}

// Whether the journal is of the first form and, whole, names by device and
// inode files that are not these: a folder copied or moved since. Whether
// it is hot for these files cannot be told, so the table is refused rather
// than opened as before or after on a guess.
bool NamesOtherFilesByInode(FileHandle log, const TCommitJournal::TFiles& files) {
  uint8_t header[kHeaderSize];
  if (!ReadLog(log, 0, header, kHeaderSize) || !WholeHeader(header) ||
      std::memcmp(header, kMagicByInode, 8) != 0)
    return false;
  for (int i = 0; i < TCommitJournal::kFiles; ++i) {
    const uint8_t* entry = header + 16 + 24 * i;
    if (static_cast<int64_t>(Get64(entry + 16)) < 0) continue;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    if (files[i] == nullptr || !Identify(*files[i], device, inode, size)) continue;
    if (device != Get64(entry) || inode != Get64(entry + 8)) return true;
  }
  return false;
}

// Applies the journal's records to the files and cuts each back to its old
// size. False when a file could not be put back; `hot` tells whether the
// journal was one to apply at all.
bool Apply(FileHandle log, const TCommitJournal::TFiles& files, bool check_identity, bool& hot) {
  uint64_t nonce = 0;
  std::array<int64_t, TCommitJournal::kFiles> sizes{};
  hot = ReadHotHeader(log, files, check_identity, nonce, sizes);
  if (!hot) return true;
  bool ok = true;
  std::vector<uint8_t> bytes;
  for (int64_t at = static_cast<int64_t>(kHeaderSize);;) {
    uint8_t head[kRecordHead];
    if (!ReadLog(log, at, head, kRecordHead)) break;
    const uint32_t index = Get32(head);
    const int64_t length = Get32(head + 4);
    const auto offset = static_cast<int64_t>(Get64(head + 8));
    if (index == kGroupRecord && length > 0 && length <= kMaxGroupName) {
      at += static_cast<int64_t>(kRecordHead) + length;
      continue;
    }
    if (index >= TCommitJournal::kFiles || sizes[index] < 0 || length <= 0 || length > kMaxRecord ||
        offset < 0 || offset + length > sizes[index])
      break;
    bytes.resize(static_cast<size_t>(length));
    if (!ReadLog(log, at + static_cast<int64_t>(kRecordHead), bytes.data(), bytes.size())) break;
    uint64_t sum = Checksum(head, 16, nonce);
    sum = Checksum(bytes.data(), bytes.size(), sum);
    if (sum != Get64(head + 16)) break;
    if (!WriteAt(*files[index], offset, bytes.data(), static_cast<int32_t>(length))) ok = false;
    at += static_cast<int64_t>(kRecordHead) + length;
  }
  for (int i = 0; i < TCommitJournal::kFiles; ++i)
    if (sizes[i] >= 0 && !CutAt(*files[i], sizes[i])) ok = false;
  return ok;
}

// The group the journal records, found by walking the record heads (the
// group record follows the records WriteProtected put, all whole by then);
// false when there is none.
bool ReadGroup(FileHandle log, std::string& group) {
  uint8_t header[kHeaderSize];
  if (!ReadLog(log, 0, header, kHeaderSize) || !WholeHeader(header)) return false;
  const uint64_t nonce = Get64(header + 8);
  for (int64_t at = static_cast<int64_t>(kHeaderSize);;) {
    uint8_t head[kRecordHead];
    if (!ReadLog(log, at, head, kRecordHead)) return false;
    const uint32_t index = Get32(head);
    const int64_t length = Get32(head + 4);
    if (length <= 0 || length > kMaxRecord) return false;
    if (index == kGroupRecord) {
      if (length > kMaxGroupName) return false;
      std::string name(static_cast<size_t>(length), '\0');
      if (!ReadLog(log, at + static_cast<int64_t>(kRecordHead),
                   reinterpret_cast<uint8_t*>(name.data()), name.size()))
        return false;
      uint64_t sum = Checksum(head, 16, nonce);
      sum = Checksum(reinterpret_cast<const uint8_t*>(name.data()), name.size(), sum);
      // Only a bare name of the group form: the name leads to a file that
      // recovery reads and may remove.
      if (sum != Get64(head + 16) || !TGroupJournal::IsGroupName(name)) return false;
      group = std::move(name);
      return true;
    }
    if (index >= TCommitJournal::kFiles) return false;
    at += static_cast<int64_t>(kRecordHead) + length;
  }
}

}  // namespace

TCommitJournal::TCommitJournal(std::string path, bool sync, const TFiles& files,
                               std::function<void()> lead)
    : path_(std::move(path)), sync_(sync), files_(files), lead_(std::move(lead)) {
  for (int i = 0; i < kFiles; ++i) cached_[i] = dynamic_cast<TBufferedFile*>(files_[i]);
}

void TCommitJournal::DropPromises() noexcept {
  for (auto& promised : promised_) promised.clear();
  promised_images_.clear();
  promised_bytes_ = 0;
}

TCommitJournal::~TCommitJournal() {
  Detach();
  if (log_ == kNoFileHandle) {
    if (tidy_) TidyLeftLog();
    return;
  }
  if (active_ && !deferred_) {
    // A write-out neither finished nor rolled back: its journal stays.
    CloseFileHandle(log_);
    log_ = kNoFileHandle;
    return;
  }
  CloseLog();
}

void TCommitJournal::Renew(bool sync, const TFiles& files) {
  sync_ = sync;
  files_ = files;
  for (int i = 0; i < kFiles; ++i) cached_[i] = dynamic_cast<TBufferedFile*>(files_[i]);
  // What a journal made anew starts with and no Begin or Defer sets; the
  // rest is either what AdoptLog would take over or set by Begin and Defer.
  unsynced_ = false;
  new_name_ = false;
  deferred_ = false;
  group_.clear();
  group_pending_.clear();
  group_written_.clear();
  if (log_ == kNoFileHandle) left_known_ = left_files_known_ = false;
}

void TCommitJournal::AdoptLog(TCommitJournal& previous) noexcept {
  tidy_ = tidy_ || std::exchange(previous.tidy_, false);
  if (previous.active_) return;
  // The buffers' room too (empty between write-outs), so that a table's
  // commits allocate nothing for them once the first has grown them.
  if (!active_) {
    pending_.swap(previous.pending_);
    queued_.swap(previous.queued_);
    queued_bytes_.swap(previous.queued_bytes_);
    promised_images_.swap(previous.promised_images_);
    old_scratch_.swap(previous.old_scratch_);
    write_records_.swap(previous.write_records_);
    for (int i = 0; i < kFiles; ++i) {
      held_[i].swap(previous.held_[i]);
      promised_[i].swap(previous.promised_[i]);
    }
  }
  if (previous.log_ == kNoFileHandle || log_ != kNoFileHandle) return;
  log_ = std::exchange(previous.log_, kNoFileHandle);
  native_path_ = previous.native_path_;
  log_device_ = previous.log_device_;
  log_inode_ = previous.log_inode_;
  left_known_ = std::exchange(previous.left_known_, false);
  left_header_ = previous.left_header_;
  left_size_ = previous.left_size_;
  left_files_known_ = std::exchange(previous.left_files_known_, false);
  left_identity_ = previous.left_identity_;
  left_objects_ = previous.left_objects_;
  left_head_ = previous.left_head_;
  left_changes_ = previous.left_changes_;
}

bool TCommitJournal::OpenLog() {
  const std::string native = NativePath(path_);
  native_path_ = native;
  left_known_ = false;
  bool made_held = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const FileHandle log = OpenExistingFile(path_, false, false, false, false);
    if (log == kNoFileHandle) {
      if (errno != ENOENT) break;
      // Made new (never through a link), then opened shared like everyone
      // else's: every writer of the table uses this one file.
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
    // The name must be the very file opened, a plain file and not a link.
    struct stat by_handle;
    struct stat by_name;
    if (::fstat(log, &by_handle) == 0 && ::lstat(native.c_str(), &by_name) == 0 &&
        S_ISREG(by_name.st_mode) && by_name.st_dev == by_handle.st_dev &&
        by_name.st_ino == by_handle.st_ino) {
      // Fails only on a file another user made, whose mode is set already.
      if (made_held) SetOrdinaryFileMode(log);
      log_ = log;
      log_device_ = static_cast<uint64_t>(by_handle.st_dev);
      log_inode_ = static_cast<uint64_t>(by_handle.st_ino);
      return true;
    }
    CloseFileHandle(log);
  }
  CaptureOSError();
  t_room_refused = true;
  RaiseWriteError(files_[0]);
}

void TCommitJournal::TidyLeftLog() noexcept {
  // As a write-out that opened it would at its table's close: a journal a
  // killed writer left not hot goes with the next writer.
  try {
    const FileHandle log = OpenExistingFile(path_, false, false, false, false);
    if (log == kNoFileHandle) return;
    struct stat st;
    if (::fstat(log, &st) != 0) {
      CloseFileHandle(log);
      return;
    }
    native_path_ = NativePath(path_);
    log_ = log;
    log_device_ = static_cast<uint64_t>(st.st_dev);
    log_inode_ = static_cast<uint64_t>(st.st_ino);
    CloseLog();
  } catch (...) {
    if (log_ != kNoFileHandle) CloseFileHandle(log_);
    log_ = kNoFileHandle;
  }
}

void TCommitJournal::CloseLog() noexcept {
  // Removed only while no write-out holds it and no other opener has it:
  // the lock on the first byte keeps anyone from beginning meanwhile, and
  // one who opened it after the look finds the name gone when it begins.
  if (LockFileRegion(log_, 0, 1)) {
    struct stat st;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShareByteOffset;
    probe.l_len = 1;
    const std::string& native = native_path_;
    if (!HeaderInPlace(log_) && !RedoInPlace(log_) && ::fcntl(log_, F_OFD_GETLK, &probe) == 0 &&
        probe.l_type == F_UNLCK && ::lstat(native.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_ino) == log_inode_ &&
        static_cast<uint64_t>(st.st_dev) == log_device_) {
      ::unlink(native.c_str());
    }
  }
  CloseFileHandle(log_);
  log_ = kNoFileHandle;
}

bool TCommitJournal::FilesAsLeft() const {
  if (left_changes_ != TEngineFile::UnwatchedChanges()) return false;
  for (int i = 0; i < kFiles; ++i) {
    const bool open = files_[i] != nullptr && files_[i]->IsOpen();
    if (open != (left_objects_[i] != nullptr) ||
        (open && files_[i]->FileObject() != left_objects_[i]))
      return false;
  }
  std::array<uint8_t, kHeadBytes> head;
  TBaseFile* data = files_[0] != nullptr ? files_[0]->FileObject() : nullptr;
  return data != nullptr && left_head_.size() == head.size() &&
         data->CopyHead(head.data(), head.size()) &&
         std::memcmp(head.data(), left_head_.data(), head.size()) == 0;
}

bool TCommitJournal::Begin() {
  const bool files_left = std::exchange(left_files_known_, false);
  bool as_left = false;
  for (auto& held : held_) held.clear();
  for (auto& kept : kept_) kept.clear();
  kept_bytes_ = 0;
  DropPromises();
  queued_.clear();
  queued_bytes_.clear();
  heads_ = {};
  attached_ = led_ = written_ = done_ = active_ = false;
  for (int attempt = 0;; ++attempt) {
    if (log_ == kNoFileHandle) OpenLog();
    // Held while this write-out is under way: no one recovers the journal
    // under it, nor removes it.
    if (!LockFileRegion(log_, 0, 1)) {
      if (attempt + 1 >= kLockAttempts) return false;  // a live writer's
      ::usleep(1000);
      continue;
    }
    // The file as this process's last write-out left it: any other writer's
    // write-out writes a header of its own nonce there, and every cut of the
    // file is to nothing. The name goes only while no one else holds the
    // file open (a recovery and a table's close both ask), and this process
    // has held it since it found it at the name. So it is still the file at
    // the name, not hot, with the room it had, and the name is not looked at.
    if (std::exchange(left_known_, false)) {
      uint8_t now[kHeaderSize];
      if (ReadLog(log_, 0, now, kHeaderSize) &&
          std::memcmp(now, left_header_.data(), kHeaderSize) == 0) {
        reserved_end_ = left_size_;
        as_left = true;
        break;
      }
    }
    // Still the file at the name (a table closing elsewhere removes one not
    // hot), and not hot: one with its header whole is a crashed write-out's.
    struct stat st;
    if (::stat(native_path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == log_device_ &&
        static_cast<uint64_t>(st.st_ino) == log_inode_) {
      if (!HeaderInPlace(log_)) {
        // Room is taken by growing the file, so its length is room already
        // taken, by whichever writer took it.
        reserved_end_ = static_cast<int64_t>(st.st_size);
        break;
      }
      UnlockFileRegion(log_, 0, 1);
      return false;
    }
    UnlockFileRegion(log_, 0, 1);
    CloseFileHandle(log_);
    log_ = kNoFileHandle;
    if (attempt + 1 >= kLockAttempts) return false;
  }
  // The files' identities and sizes. Asking the system is spared when they
  // can only be as the last write-out here left them: the journal is as that
  // one left it, so no writer that journals has begun on the table since
  // (each writes a header of its own nonce first, every cut of the journal
  // is to nothing, and a recovery cuts it before it removes it); the data
  // file's head is byte for byte as that write-out left it, so no writer
  // that does not journal wrote either (every write-out writes the data
  // header with its change counter moved); and no file of this process was
  // opened, closed, made, renamed or written past a journal since, so the
  // descriptors are the same and the sizes those its own writes left.
  const bool reuse = as_left && files_left && FilesAsLeft();
  std::array<uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), kMagic, 8);
  nonce_ = NewNonce();
  Put64(header.data() + 8, nonce_);
  for (int i = 0; i < kFiles; ++i) {
    TIdentity& id = identity_[i];
    if (reuse) {
      id = left_identity_[i];
    } else if (files_[i] == nullptr || !files_[i]->IsOpen() ||
               !Identify(*files_[i], id.device, id.inode, id.size)) {
      id = TIdentity{};
    }
    if (id.size < 0) {
      files_[i] = nullptr;
      cached_[i] = nullptr;
    }
    uint8_t* entry = header.data() + 16 + 24 * i;
    // The data file carries the mark the table's files are known by; the
    // others go with it.
    if (i == 0 && id.size >= 0) {
      TDataMark mark;
      if (reuse && left_head_.size() >= kDataHeaderMarkEnd) {
        mark.counter = Get32(left_head_.data() + kDataHeaderCounterAt);
        mark.updated = Get64(left_head_.data() + kDataHeaderUpdatedAt);
      } else if (!ReadDataMark(*files_[0], mark)) {
        // Nothing written yet: the journal's old header stays not whole.
        CaptureOSError();
        UnlockFileRegion(log_, 0, 1);
        RaiseWriteError(files_[0]);
      }
      Put32(entry, static_cast<uint32_t>(mark.counter));
      Put32(entry + 4, data_counter_);
      Put64(entry + 8, mark.updated);
    }
    Put64(entry + 16, static_cast<uint64_t>(id.size));
    ends_[i] = id.size;
  }
  ends_known_ = true;
  Put64(header.data() + 88, Checksum(header.data(), 88, 0));
  // The header goes with the first records, in one write: nothing is written
  // in place before WriteProtected, and until then the journal's old header
  // (not whole) says nothing.
  static_assert(sizeof begun_header_ == kHeaderSize);
  std::memcpy(begun_header_.data(), header.data(), kHeaderSize);
  // Copied whole: a copy through the room's allocator would go byte by byte.
  pending_.resize(kHeaderSize);
  std::memcpy(pending_.data(), header.data(), kHeaderSize);
  active_ = true;
  log_size_ = 0;
  return true;
}

void TCommitJournal::Defer() {
  for (auto& held : held_) held.clear();
  for (auto& kept : kept_) kept.clear();
  kept_bytes_ = 0;
  DropPromises();
  queued_.clear();
  queued_bytes_.clear();
  heads_ = {};
  pending_.clear();
  attached_ = led_ = written_ = done_ = false;
  active_ = deferred_ = true;
  tidy_ = true;
  log_size_ = 0;
}

void TCommitJournal::Start() {
  if (!deferred_) return;
  deferred_ = false;
  active_ = false;
  // Begin starts from nothing attached; the files stay attached to this one.
  const bool attached = attached_;
  bool begun = false;
  try {
    begun = Begin();
    if (!begun) {
      // A crash left its journal, as at an ordinary write-out's start: this
      // process holds the write lock now.
      Recover(path_, files_);
      begun = Begin();
    }
  } catch (...) {
    attached_ = attached;
    done_ = true;
    throw;
  }
  attached_ = attached;
  if (!begun) {
    // A journal that recovery could not clear: this write is refused whole.
    done_ = true;
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  if (!group_pending_.empty()) AddGroupRecord(std::exchange(group_pending_, {}), pending_);
}

void TCommitJournal::Protect(int index, int64_t offset, const uint8_t* image, uint32_t size) {
  uint8_t* room = ProtectRoom(index, offset, size);
  if (room == nullptr) return;
  std::memcpy(room, image, size);
  Protected(index, offset, size, TImageChange{});
}

uint8_t* TCommitJournal::ProtectRoom(int index, int64_t offset, uint32_t size) {
  Start();
  if (files_[index] == nullptr || offset >= identity_[index].size) return nullptr;
  // Room given and never queued (its image failed) is passed over.
  const size_t at = queued_bytes_.size();
  queued_bytes_.resize(at + size);
  return queued_bytes_.data() + at;
}

void TCommitJournal::Protected(int index, int64_t offset, uint32_t size,
                               const TImageChange& change) {
  queued_.push_back(TQueued{index, offset, queued_bytes_.size() - size, size, change.head,
                            change.from, change.to});
}

int64_t TCommitJournal::ProtectedEnd(int index) {
  Start();
  return files_[index] == nullptr ? 0 : identity_[index].size;
}

void TCommitJournal::ProtectHead(int index) {
  Start();
  if (files_[index] == nullptr) return;
  heads_[index] = true;
}

void TCommitJournal::CollectProtected() {
  // The heads are read from their view, apart from the runs of units.
  for (int i = 0; i < kFiles; ++i) {
    if (!std::exchange(heads_[i], false) || files_[i] == nullptr) continue;
    Collect(i, 0, static_cast<int64_t>(kHeadBytes), nullptr, pending_);
  }
  std::sort(queued_.begin(), queued_.end(), [](const TQueued& a, const TQueued& b) {
    return a.index != b.index ? a.index < b.index : a.offset < b.offset;
  });
  for (size_t first = 0; first < queued_.size();) {
    const int index = queued_[first].index;
    const int64_t start = queued_[first].offset;
    int64_t end = start + static_cast<int64_t>(queued_[first].size);
    size_t last = first;
    while (last + 1 < queued_.size() && queued_[last + 1].index == index &&
           queued_[last + 1].offset >= end && queued_[last + 1].offset - end <= kReadGap &&
           end - start < kReadRun) {
      ++last;
      end = queued_[last].offset + static_cast<int64_t>(queued_[last].size);
    }
    // The units' old bytes from the images the table's cache keeps of its
    // file, else one read for the run; kept for the writes in place that
    // follow (a gap between units is still in that cache then).
    const int64_t stop = std::min(end, identity_[index].size);
    if (CollectKnown(index, first, last)) {
      first = last + 1;
      continue;
    }
    if (stop > start && kept_[index].count(start) == 0 &&
        kept_bytes_ + static_cast<size_t>(stop - start) <= kKeepLimit &&
        !KeepKnown(index, first, last)) {
      std::vector<uint8_t> old(static_cast<size_t>(stop - start));
      if (!ReadAt(*files_[index], start, old.data(), static_cast<int32_t>(old.size())))
        RaiseWriteError(files_[index]);
      kept_bytes_ += old.size();
      kept_[index].emplace(start, std::move(old));
    }
    for (size_t i = first; i <= last; ++i) {
      const TQueued& unit = queued_[i];
      Collect(index, unit.offset, unit.offset + static_cast<int64_t>(unit.size), QueuedImage(unit),
              pending_);
    }
    first = last + 1;
  }
  Promise();
}

void TCommitJournal::Promise() {
  // A step that queued nothing (the write of a commit in steps) keeps the
  // promises as they are.
  if (queued_.empty()) {
    queued_bytes_.clear();
    return;
  }
  // Once these records are in the journal, each image's bytes are held or
  // the file's own: kept, within bounds, for the writes in place to match.
  // The queued images become the promised ones as they lie; promises left
  // from an earlier round (a write-out made again) follow where no unit
  // of this one replaces them.
  std::array<std::vector<TPromise>, kFiles> earlier;
  TUninitBytes earlier_images;
  if (promised_bytes_ != 0) {
    earlier.swap(promised_);
    earlier_images.swap(promised_images_);
  }
  for (auto& promised : promised_) promised.clear();
  promised_images_.swap(queued_bytes_);
  promised_bytes_ = 0;
  for (const TQueued& unit : queued_) {
    std::vector<TPromise>& promised = promised_[unit.index];
    // The same unit twice: the later image stands.
    if (!promised.empty() && promised.back().offset == unit.offset) {
      promised_bytes_ -= promised.back().size;
      promised.pop_back();
    }
    if (promised_bytes_ + unit.size > kKeepLimit) continue;
    promised_bytes_ += unit.size;
    promised.push_back(TPromise{unit.offset, unit.at, unit.size});
  }
  for (int i = 0; i < kFiles; ++i) {
    std::vector<TPromise>& promised = promised_[i];
    const size_t fresh = promised.size();
    for (const TPromise& old : earlier[i]) {
      const auto same = std::lower_bound(
          promised.begin(), promised.begin() + static_cast<std::ptrdiff_t>(fresh), old.offset,
          [](const TPromise& p, int64_t offset) { return p.offset < offset; });
      if (same != promised.begin() + static_cast<std::ptrdiff_t>(fresh) &&
          same->offset == old.offset)
        continue;
      if (promised_bytes_ + old.size > kKeepLimit) continue;
      const size_t at = promised_images_.size();
      promised_images_.resize(at + old.size);
      std::memcpy(promised_images_.data() + at, earlier_images.data() + old.at, old.size);
      promised_bytes_ += old.size;
      promised.push_back(TPromise{old.offset, at, old.size});
    }
    if (promised.size() != fresh) {
      std::inplace_merge(promised.begin(), promised.begin() + static_cast<std::ptrdiff_t>(fresh),
                         promised.end(),
                         [](const TPromise& a, const TPromise& b) { return a.offset < b.offset; });
    }
  }
  queued_.clear();
  queued_bytes_.clear();
}

bool TCommitJournal::CollectKnown(int index, size_t first, size_t last) {
  // After a byte in place the store may hold what was written: the old
  // bytes are then those kept or read.
  TBufferedFile* cached = cached_[index];
  if (written_ || cached == nullptr) return false;
  std::vector<const uint8_t*>& old = known_scratch_;
  old.assign(last - first + 1, nullptr);
  for (size_t i = first; i <= last; ++i) {
    const TQueued& unit = queued_[i];
    const int64_t stop =
        std::min(unit.offset + static_cast<int64_t>(unit.size), identity_[index].size);
    if (stop <= unit.offset) continue;
    int64_t length = 0;
    old[i - first] = cached->KnownUnitBytes(unit.offset, length);
    if (old[i - first] == nullptr || length < stop - unit.offset) return false;
  }
  for (size_t i = first; i <= last; ++i)
    if (old[i - first] != nullptr) CollectChange(index, queued_[i], old[i - first]);
  return true;
}

void TCommitJournal::CollectChange(int index, const TQueued& unit, const uint8_t* old) {
  // `old` is the very image the unit's image was made over a copy of (the
  // store has not changed since: nothing was written in place), so outside
  // the change the two are equal and no byte there is to be kept. Equal
  // bytes end a changed stretch only past a record head's length, so parts
  // further apart than that, compared apart, give the records a comparison
  // of the whole unit gives.
  static_assert(kPartGap > static_cast<int64_t>(kRecordHead));
  const int64_t size = unit.size;
  const int64_t head = std::min<int64_t>(unit.head, size);
  const int64_t from = std::min<int64_t>(unit.from, size);
  const int64_t to = std::min<int64_t>(unit.to, size);
  const uint8_t* image = QueuedImage(unit);
  const auto part = [&](int64_t start, int64_t stop) {
    if (start < stop)
      Collect(index, unit.offset + start, unit.offset + stop, image + start, pending_, old + start);
  };
  if (from >= to) {
    part(0, head);
  } else if (from - head <= kPartGap) {
    part(0, std::max(head, to));
  } else {
    part(0, head);
    part(from, to);
  }
}

bool TCommitJournal::KeepKnown(int index, size_t first, size_t last) {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> known;
  size_t bytes = 0;
  for (size_t i = first; i <= last; ++i) {
    const TQueued& unit = queued_[i];
    const int64_t stop =
        std::min(unit.offset + static_cast<int64_t>(unit.size), identity_[index].size);
    if (stop <= unit.offset) continue;
    std::vector<uint8_t> old(static_cast<size_t>(stop - unit.offset));
    if (!files_[index]->KnownFileBytes(unit.offset, old.data(), stop - unit.offset)) return false;
    bytes += old.size();
    known.emplace_back(unit.offset, std::move(old));
  }
  for (auto& [offset, old] : known) kept_[index].emplace(offset, std::move(old));
  kept_bytes_ += bytes;
  return true;
}

bool TCommitJournal::OldBytes(int index, int64_t from, uint8_t* out, int64_t count) {
  const std::map<int64_t, std::vector<uint8_t>>& kept = kept_[index];
  const int64_t end = from + count;
  for (int64_t at = from; at < end;) {
    auto next = kept.upper_bound(at);
    if (next != kept.begin()) {
      const auto& [start, bytes] = *std::prev(next);
      const int64_t stop = start + static_cast<int64_t>(bytes.size());
      if (stop > at) {
        const int64_t n = std::min(end, stop) - at;
        std::memcpy(out + (at - from), bytes.data() + (at - start), static_cast<size_t>(n));
        at += n;
        continue;
      }
    }
    const int64_t stop = next == kept.end() ? end : std::min(end, next->first);
    const auto count = static_cast<int32_t>(stop - at);
    // Bytes the journal does not hold are the file's still, whatever the
    // write-out wrote: the cache's images of them are as good as a read.
    if (!files_[index]->KnownFileBytes(at, out + (at - from), count) &&
        !ReadHead(*files_[index], at, out + (at - from), count) &&
        !ReadAt(*files_[index], at, out + (at - from), count))
      return false;
    at = stop;
  }
  return true;
}

void TCommitJournal::Hold(int index, int64_t start, int64_t stop) {
  std::vector<TRange>& held = held_[index];
  // Records come mostly in file order: past the last range is the common case.
  if (held.empty() || held.back().stop < start) {
    held.push_back(TRange{start, stop});
    return;
  }
  // The ranges that touch or overlap [start, stop) become one.
  const auto first = std::partition_point(held.begin(), held.end(),
                                          [&](const TRange& range) { return range.stop < start; });
  auto last = first;
  for (; last != held.end() && last->start <= stop; ++last) {
    start = std::min(start, last->start);
    stop = std::max(stop, last->stop);
  }
  if (first == last) {
    held.insert(first, TRange{start, stop});
    return;
  }
  *first = TRange{start, stop};
  held.erase(first + 1, last);
}

namespace {}  // namespace

void TCommitJournal::Collect(int index, int64_t offset, int64_t end, const uint8_t* incoming,
                             TUninitBytes& out, const uint8_t* known) {
  end = std::min(end, identity_[index].size);
  const std::vector<TRange>& held = held_[index];
  std::vector<uint8_t>& copy = old_scratch_;
  const auto add = [&](int64_t from, int64_t to) {
    while (from < to) {
      const int64_t length = std::min(to - from, kMaxRecord);
      const uint8_t* old = nullptr;
      if (known != nullptr) {
        old = known + (from - offset);
      } else {
        copy.resize(static_cast<size_t>(length));
        if (!OldBytes(index, from, copy.data(), length)) RaiseWriteError(files_[index]);
        old = copy.data();
      }
      // Only the bytes that change need keeping: writing the bytes the file
      // holds changes nothing, however the write is cut. Runs of changed
      // bytes closer than a record head go as one record.
      const auto record = [&](int64_t first, int64_t last) {
        const int64_t count = last - first;
        const size_t at = out.size();
        out.resize(at + kRecordHead + static_cast<size_t>(count));
        uint8_t* head = out.data() + at;
        std::memcpy(head + kRecordHead, old + (first - from), static_cast<size_t>(count));
        Put32(head, static_cast<uint32_t>(index));
        Put32(head + 4, static_cast<uint32_t>(count));
        Put64(head + 8, static_cast<uint64_t>(first));
        const uint64_t sum = Checksum(head, 16, nonce_);
        Put64(head + 16, Checksum(head + kRecordHead, static_cast<size_t>(count), sum));
        Hold(index, first, last);
      };
      if (incoming == nullptr) {
        record(from, from + length);
      } else {
        const uint8_t* in = incoming + (from - offset);
        for (int64_t i = NextDifference(old, in, 0, length); i < length;) {
          const int64_t run_end = ChangedStretchEnd(old, in, i, length, TRecordGap{});
          record(from + i, from + run_end);
          i = NextDifference(old, in, run_end, length);
        }
      }
      from += length;
    }
  };
  // Walks the parts of [offset, end) the journal does not hold (add holds
  // more as it goes, so the ranges are looked up afresh each step).
  const auto after = [&](int64_t at) {
    return std::partition_point(held.begin(), held.end(),
                                [at](const TRange& range) { return range.start <= at; });
  };
  int64_t from = offset;
  if (auto it = after(from); it != held.begin() && std::prev(it)->stop > from)
    from = std::prev(it)->stop;
  while (from < end) {
    const auto it = after(from);
    const int64_t gap_end = it == held.end() ? end : std::min(end, it->start);
    const int64_t next_from = it == held.end() ? end : it->stop;
    if (from < gap_end) add(from, gap_end);
    from = std::max(gap_end, next_from);
  }
}

void TCommitJournal::Reserve(int64_t end) {
  if (end <= reserved_end_) return;
  if (!GrowFileSpace(log_, end)) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  reserved_end_ = end;
}

void TCommitJournal::Append(const TUninitBytes& records) {
  // Past the room taken ahead, more is taken a step at a time.
  if (written_ && log_size_ + static_cast<int64_t>(records.size()) > reserved_end_)
    Reserve(log_size_ + static_cast<int64_t>(records.size()) + kWayRoom);
  for (size_t done = 0; done < records.size();) {
    const auto chunk = static_cast<int32_t>(std::min<size_t>(records.size() - done, kAppendChunk));
    if (WriteFileBytesAt(log_, records.data() + done, chunk, log_size_) != chunk) {
      CaptureOSError();
      RaiseWriteError(files_[0]);
    }
    log_size_ += chunk;
    done += static_cast<size_t>(chunk);
  }
  if (!records.empty()) unsynced_ = true;
}

void TCommitJournal::SyncJournal() {
  if (!sync_ || !unsynced_) return;
  if (!FlushFileToDisk(log_)) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  // The journal's name must survive a power cut as well as its bytes: a
  // journal the disk may forget guards nothing, so its failure stops the
  // commit before the first write in place.
  if (new_name_) {
    if (!SyncFolderToDisk(FolderOf(path_))) {
      CaptureOSError();
      RaiseWriteError(files_[0]);
    }
    new_name_ = false;
  }
  unsynced_ = false;
}

void TCommitJournal::WriteProtected() {
  // Nothing to journal ahead: the first write in place, if any, begins it.
  if (deferred_) {
    Attach();
    return;
  }
  WritePending(true);
  Attach();
}

void TCommitJournal::WritePending(bool collect) {
  // A first call writes the header ahead of the records (Begin put it first).
  const size_t header = log_size_ == 0 ? kHeaderSize : 0;
  try {
    if (collect) CollectProtected();
    Append(pending_);
    pending_.clear();
    Reserve(log_size_ + kWayRoom);
    SyncJournal();
    if (!group_written_.empty()) group_ = std::exchange(group_written_, {});
  } catch (...) {
    // What did not reach the journal is not held by it: a write-out made
    // again must journal those bytes before it writes them.
    Release(pending_, std::min(header, pending_.size()));
    DropPromises();
    pending_.clear();
    queued_.clear();
    queued_bytes_.clear();
    heads_ = {};
    if (!written_) {
      // Nothing in place yet: the journal goes with the failed write.
      t_room_refused = true;
      if (TruncateFileAt(log_, 0)) {
        UnlockFileRegion(log_, 0, 1);
      } else {
        // Its records hold only what the files still hold: harmless to
        // apply, and left for whoever opens the table next.
        CloseFileHandle(log_);
        log_ = kNoFileHandle;
      }
      done_ = true;
      active_ = false;
    }
    group_written_.clear();
    throw;
  }
}

void TCommitJournal::Attach() {
  for (int i = 0; i < kFiles; ++i)
    if (files_[i] != nullptr) files_[i]->SetJournal(this, i);
  attached_ = true;
}

void TCommitJournal::Detach() noexcept {
  if (!attached_) return;
  for (TEngineFile* file : files_)
    if (file != nullptr) file->SetJournal(nullptr, 0);
  attached_ = false;
}

void TCommitJournal::BeforeWrite(int index, int64_t position, const void* bytes, int32_t count) {
  if (deferred_) {
    // Begun by this write, which follows once the header (and the group) is
    // in the journal.
    Start();
    WritePending(false);
  }
  if (!led_) {
    led_ = true;
    if (!(index == 0 && position == 0) && lead_) lead_();
  }
  written_ = true;
  // A count of 0 sets the end there, whichever way it moves.
  ends_[index] = count == 0 ? position : std::max(ends_[index], position + count);
  const int64_t old_size = identity_[index].size;
  if (position >= old_size) return;
  // The lead above is the only write made from here: the room is free now.
  TUninitBytes& records = write_records_;
  records.clear();
  if (count == 0) {
    // Cut there: whatever lay past it was promised nothing.
    DropPromises();
    Collect(index, position, old_size, nullptr, records);
  } else {
    CollectWrite(index, position, position + count, static_cast<const uint8_t*>(bytes), records);
  }
  if (records.empty()) return;
  try {
    Append(records);
  } catch (...) {
    Release(records);
    DropPromises();
    throw;
  }
  SyncJournal();
}

void TCommitJournal::CollectWrite(int index, int64_t position, int64_t end, const uint8_t* incoming,
                                  TUninitBytes& out) {
  end = std::min(end, identity_[index].size);
  const std::vector<TPromise>& promised = promised_[index];
  TBufferedFile* cached = cached_[index];
  for (int64_t at = position; at < end;) {
    const uint8_t* in = incoming + (at - position);
    const auto next = std::partition_point(promised.begin(), promised.end(),
                                           [at](const TPromise& p) { return p.offset <= at; });
    if (next != promised.begin()) {
      const TPromise& prior = *std::prev(next);
      const int64_t stop = std::min(end, prior.offset + static_cast<int64_t>(prior.size));
      if (stop > at) {
        const uint8_t* image = promised_images_.data() + prior.at;
        if (std::memcmp(in, image + (at - prior.offset), static_cast<size_t>(stop - at)) != 0)
          Collect(index, at, stop, in, out);
        at = stop;
        continue;
      }
    }
    // Up to the next promised image: unit by unit where the store holds
    // the old bytes (a covered gap is written from the store itself).
    const int64_t limit = next == promised.end() ? end : std::min(end, next->offset);
    int64_t length = 0;
    // Bytes the journal does not hold are the file's still, as OldBytes says.
    const uint8_t* known = cached != nullptr ? cached->KnownUnitBytes(at, length) : nullptr;
    if (known == nullptr) {
      Collect(index, at, limit, in, out);
      at = limit;
      continue;
    }
    const int64_t stop = std::min(limit, at + length);
    if (known != in) Collect(index, at, stop, in, out, known);
    at = stop;
  }
}

void TCommitJournal::Release(const TUninitBytes& records, size_t from) {
  for (size_t at = from; at + kRecordHead <= records.size();) {
    const uint8_t* head = records.data() + at;
    const auto index = static_cast<int>(Get32(head));
    const int64_t count = Get32(head + 4);
    const auto offset = static_cast<int64_t>(Get64(head + 8));
    if (index >= 0 && index < kFiles) Unhold(index, offset, offset + count);
    at += kRecordHead + static_cast<size_t>(count);
  }
}

void TCommitJournal::Unhold(int index, int64_t start, int64_t stop) {
  std::vector<TRange>& held = held_[index];
  const auto first = std::partition_point(held.begin(), held.end(),
                                          [&](const TRange& range) { return range.stop <= start; });
  auto last = first;
  while (last != held.end() && last->start < stop) ++last;
  if (first == last) return;
  // What is left of the ranges overlapping [start, stop): at most a head
  // of the first and a tail of the last.
  TRange left[2];
  int count = 0;
  if (first->start < start) left[count++] = TRange{first->start, start};
  if (std::prev(last)->stop > stop) left[count++] = TRange{stop, std::prev(last)->stop};
  const auto at = held.erase(first, last);
  held.insert(at, left, left + count);
}

void TCommitJournal::AddGroupRecord(std::string_view group_name, TUninitBytes& out) {
  const size_t at = out.size();
  out.resize(at + kRecordHead + group_name.size());
  uint8_t* record = out.data() + at;
  Put32(record, kGroupRecord);
  Put32(record + 4, static_cast<uint32_t>(group_name.size()));
  Put64(record + 8, 0);
  std::memcpy(record + kRecordHead, group_name.data(), group_name.size());
  const uint64_t sum = Checksum(record, 16, nonce_);
  Put64(record + 16, Checksum(record + kRecordHead, group_name.size(), sum));
  group_written_ = group_name;
}

void TCommitJournal::JoinGroup(std::string_view group_name) {
  if (group_ == group_name || group_pending_ == group_name || group_written_ == group_name) return;
  if (deferred_) {
    // Written with the header, if anything is written at all.
    group_pending_ = group_name;
    return;
  }
  if (log_size_ == 0 && !pending_.empty()) {
    // Before WriteProtected: written with the header and the records.
    AddGroupRecord(group_name, pending_);
    return;
  }
  TUninitBytes record;
  AddGroupRecord(group_name, record);
  // The room taken ahead for the way stays whole.
  Reserve(log_size_ + static_cast<int64_t>(record.size()) + kWayRoom);
  try {
    Append(record);
    SyncJournal();
  } catch (...) {
    group_written_.clear();
    throw;
  }
  group_ = std::exchange(group_written_, {});
}

void TCommitJournal::Finish(bool own_point) {
  Detach();
  if (deferred_) {
    // Never begun: nothing was written, in place or in the journal.
    deferred_ = false;
    group_pending_.clear();
    done_ = true;
    active_ = false;
    return;
  }
  // The commit point: a journal whose header is not whole is not hot. The
  // length stays, and with it the room taken for the next write-out.
  if (!ZeroFileBytesInPlace(log_, 0, sizeof kMagic) ||
      (sync_ && own_point && !FlushFileToDisk(log_))) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  // Past the commit point a failed cut costs nothing but room.
  if (std::max(log_size_, reserved_end_) > kKeptLength) {
    TruncateFileAt(log_, 0);
  } else if (log_size_ >= static_cast<int64_t>(kHeaderSize)) {
    // What the next Begin here expects to find, and the room taken, which
    // stays the file's (only a cut to nothing takes it back, and that shows
    // in the header).
    left_header_ = begun_header_;
    std::memset(left_header_.data(), 0, sizeof kMagic);
    left_size_ = std::max(reserved_end_, log_size_);
    left_known_ = true;
    // Taken after every write of the write-out: the data header went last.
    left_files_known_ = ends_known_ && files_[0] != nullptr;
    left_head_.resize(kHeadBytes);
    for (int i = 0; i < kFiles && left_files_known_; ++i) {
      left_identity_[i] = identity_[i];
      left_identity_[i].size = files_[i] != nullptr ? ends_[i] : -1;
      left_objects_[i] = files_[i] != nullptr ? files_[i]->FileObject() : nullptr;
    }
    left_changes_ = TEngineFile::UnwatchedChanges();
    TBaseFile* data = files_[0] != nullptr ? files_[0]->FileObject() : nullptr;
    left_files_known_ =
        left_files_known_ && data != nullptr && data->CopyHead(left_head_.data(), kHeadBytes);
  }
  UnlockFileRegion(log_, 0, 1);
  done_ = true;
  active_ = false;
  for (auto& kept : kept_) kept.clear();
  kept_bytes_ = 0;
  DropPromises();
  TrimRoom();
}

void TCommitJournal::TrimRoom() noexcept {
  // A large write-out's room is not kept for the small ones that follow.
  if (old_scratch_.capacity() > kAppendChunk) std::vector<uint8_t>().swap(old_scratch_);
  for (TUninitBytes* room : {&pending_, &write_records_, &queued_bytes_, &promised_images_}) {
    if (room->capacity() > kAppendChunk) TUninitBytes().swap(*room);
  }
}

bool TCommitJournal::RollBack() noexcept {
  Detach();
  if (done_) return true;
  if (deferred_) {
    deferred_ = false;
    group_pending_.clear();
    done_ = true;
    active_ = false;
    return true;
  }
  bool ok = false;
  try {
    if (log_ != kNoFileHandle) {
      bool hot = false;
      ok = Apply(log_, files_, false, hot);
      if (ok && sync_) {
        for (TEngineFile* file : files_)
          if (file != nullptr && file->FileObject() != nullptr && !file->FileObject()->Flush())
            ok = false;
      }
    }
  } catch (...) {
    ok = false;
  }
  // Put back: cut to nothing and kept for the next write-out. Not put back:
  // closed, so that the lock goes and the next opener recovers it.
  if (ok && log_ != kNoFileHandle && TruncateFileAt(log_, 0) && (!sync_ || FlushFileToDisk(log_))) {
    UnlockFileRegion(log_, 0, 1);
  } else if (log_ != kNoFileHandle) {
    CloseFileHandle(log_);
    log_ = kNoFileHandle;
  }
  if (ok) {
    done_ = true;
    active_ = false;
    for (auto& kept : kept_) kept.clear();
    kept_bytes_ = 0;
    DropPromises();
    TrimRoom();
  }
  return ok;
}

bool TCommitJournal::Exists(std::string_view path) {
  bool present = false;
  return Exists(path, present);
}

bool TCommitJournal::Exists(std::string_view path, bool& present) {
  // The journal is made under exactly this name: no search ignoring case.
  // Opened past the engine's share byte, like GroupOf.
  const std::string native = NativePath(path);
  const int log = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) {
    // One this process may not read (another user's) may be hot.
    struct stat st;
    present = errno != ENOENT;
    return present && ::lstat(native.c_str(), &st) == 0 &&
           st.st_size >= static_cast<off_t>(kHeaderSize);
  }
  present = true;
  const bool hot = HeaderInPlace(log);
  ::close(log);
  return hot;
}

void TCommitJournal::RemoveLeft(std::string_view path) noexcept {
  // As a table's close removes its own: only while no write-out holds it and
  // no other opener keeps it for its next write-out.
  try {
    const FileHandle log = OpenExistingFile(path, false, false, false, false);
    if (log == kNoFileHandle) return;
    struct stat st;
    if (::fstat(log, &st) != 0) {
      CloseFileHandle(log);
      return;
    }
    TCommitJournal left{std::string(path), false, TFiles{}, {}};
    left.native_path_ = NativePath(path);
    left.log_ = log;
    left.log_device_ = static_cast<uint64_t>(st.st_dev);
    left.log_inode_ = static_cast<uint64_t>(st.st_ino);
    left.CloseLog();
  } catch (...) {
  }
}

bool TCommitJournal::Recover(std::string_view path, const TFiles& files) {
  const FileHandle log = OpenExistingFile(path, false, false, false, false);
  if (log == kNoFileHandle) {
    if (errno == ENOENT) return false;
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
  if (!LockFileRegion(log, 0, 1)) {
    // Its writer lives and will make its write-out again or roll it back.
    CloseFileHandle(log);
    return false;
  }
  std::string group;
  if (ReadGroup(log, group) && !TGroupJournal::Pending(path, group)) {
    // Its group committed: every table of it holds the write-out whole, and
    // the journal is stale.
    CloseFileHandle(log);
    if (!DeleteDiskFile(path)) {
      CaptureOSError();
      RaiseWriteError(files[0]);
    }
    SyncFolderToDisk(FolderOf(path));
    // A zeroed group file of a writer killed past its commit point.
    TGroupJournal::RemoveIfDone(path, group);
    return false;
  }
  if (NamesOtherFilesByInode(log, files)) {
    CloseFileHandle(log);
    RaiseTableError(MOVARI_HEADERCORRUPT, files[0] != nullptr ? files[0]->GetFileName() : "");
  }
  bool hot = false;
  bool ok = false;
  try {
    ok = Apply(log, files, true, hot);
  } catch (...) {
    ok = false;
  }
  // What was put back reaches the disk before the journal goes.
  if (ok && hot) {
    for (TEngineFile* file : files)
      if (file != nullptr && file->FileObject() != nullptr && !file->FileObject()->Flush())
        ok = false;
  }
  // Cut to nothing first: other writers of the table may hold the file
  // open, and then it stays, empty, for their next write-outs.
  if (ok && (!TruncateFileAt(log, 0) || !FlushFileToDisk(log))) ok = false;
  CloseFileHandle(log);
  if (!ok) {
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
  if (DeleteDiskFile(path)) SyncFolderToDisk(FolderOf(path));
  // The group it belonged to, or the one its writer was making before any
  // journal recorded it, goes once no journal needs it.
  if (!group.empty()) {
    TGroupJournal::RemoveIfDone(path, group);
  } else if (hot) {
    TGroupJournal::RemoveUnneeded(path);
  }
  return hot;
}

bool TCommitJournal::IsHot(std::string_view path, const TFiles& files) {
  const FileHandle log = OpenExistingFile(path, true, false, false, false);
  // One this process may not even read (another user's) is taken as hot.
  if (log == kNoFileHandle) return errno != ENOENT;
  // A live writer holds the first byte; asked without taking it, since a
  // reader's handle may not write-lock.
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  const bool writer_lives = ::fcntl(log, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  uint64_t nonce = 0;
  std::array<int64_t, kFiles> sizes{};
  // One that may be hot for these files or not is refused as hot.
  bool hot = !writer_lives &&
             (ReadHotHeader(log, files, true, nonce, sizes) || NamesOtherFilesByInode(log, files));
  // One whose group committed is stale: the table is as after.
  if (std::string group; hot && ReadGroup(log, group) && !TGroupJournal::Pending(path, group))
    hot = false;
  CloseFileHandle(log);
  return hot;
}

bool TCommitJournal::GroupOf(std::string_view path, std::string& group) {
  group.clear();
  // Opened past the engine's share byte: a writer finishing meanwhile must
  // still be able to remove its journal.
  const int log = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (log < 0) return errno == ENOENT;
  ReadGroup(log, group);
  ::close(log);
  return true;
}

namespace {

std::mutex g_scratch_lock;
std::set<std::string> g_scratch_tables;

std::string ScratchKey(std::string_view data_path) {
  std::string key(data_path);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void TCommitJournal::NoteScratchTable(std::string_view data_path) {
  std::lock_guard<std::mutex> guard(g_scratch_lock);
  g_scratch_tables.insert(ScratchKey(data_path));
}

bool TCommitJournal::TakeRoomRefused() {
  return std::exchange(t_room_refused, false);
}

void TCommitJournal::NoteRoomRefused() {
  t_room_refused = true;
}

void TCommitJournal::ClearRoomRefused() {
  t_room_refused = false;
}

bool TCommitJournal::IsScratchTable(std::string_view data_path) {
  std::lock_guard<std::mutex> guard(g_scratch_lock);
  return !g_scratch_tables.empty() && g_scratch_tables.count(ScratchKey(data_path)) != 0;
}

}  // namespace kt7
