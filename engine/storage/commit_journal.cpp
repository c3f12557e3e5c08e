// The intent log of a table's write-out (commit_journal.h). Relies on the
// engine files' shared file objects for the table's bytes and on the OS
// layer for the log itself (a new file, O_EXCL and no link followed, 0600).
// Must never: write a byte in place before the log that describes it is
// whole, nor remove a log before what it describes is done.
#include "engine/storage/commit_journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/access/core/engine_error.h"
#include "engine/storage/base_file.h"
#include "engine/storage/engine_file.h"

namespace kt7 {
namespace {

constexpr char kMagic[8] = {'K', 'T', '7', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeaderSize = 40;
constexpr size_t kRecordHead = 24;
constexpr size_t kTrailerSize = 24;
constexpr uint32_t kKindWrite = 1;
constexpr uint32_t kKindCut = 2;
constexpr uint32_t kKindEnd = 3;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

uint64_t Get64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// A 64-bit multiply-rotate hash, a word at a time: it tells a whole log
// from one cut short or left over from another write-out.
uint64_t Checksum(const uint8_t* bytes, size_t count, uint64_t hash = 0x9E3779B97F4A7C15ull) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = ((hash ^ word) * 0x100000001B3ull);
    hash = (hash << 29) | (hash >> 35);
  }
  for (; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash ^ count;
}

std::string FolderOf(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

[[noreturn]] void RaiseWriteError(const TEngineFile* file) {
  RaiseTableError(MOVARI_WRITEERR, file != nullptr ? file->GetFileName() : std::string());
}

// Bytes through the shared file object, past the journal.
bool PutBytes(TEngineFile& file, int64_t position, const void* bytes, int32_t count) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return false;
  BaseFileGuard guard(*object);
  if (object->Seek(file.Handle(), 0, position) != position) return false;
  return object->Write(file.Handle(), bytes, count) == count;
}

bool SyncFile(TEngineFile& file) {
  return file.FileObject() != nullptr && file.FileObject()->Flush();
}

int64_t SizeOf(TEngineFile& file) {
  TBaseFile* object = file.FileObject();
  if (object == nullptr) return -1;
  BaseFileGuard guard(*object);
  const int64_t position = object->Seek(file.Handle(), 1, 0);
  const int64_t size = object->Seek(file.Handle(), 2, 0);
  object->Seek(file.Handle(), 0, position);
  return size;
}

}  // namespace

TCommitJournal::TCommitJournal(std::string path, bool sync) : path_(std::move(path)), sync_(sync) {}

TCommitJournal::~TCommitJournal() {
  if (!done_) Abandon();
}

void TCommitJournal::Attach(int index, TEngineFile& file) {
  if (!file.IsOpen()) return;
  files_[index] = &file;
  sizes_[index] = SizeOf(file);
  file.SetJournal(this, index);
}

void TCommitJournal::Detach() noexcept {
  for (TEngineFile* file : files_)
    if (file != nullptr) file->SetJournal(nullptr, 0);
  done_ = true;
}

void TCommitJournal::WriteHeader() {
  if (header_written_) return;
  log_ = CreateNewScratchFile(path_, false);
  if (log_ == kNoFileHandle) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  std::vector<uint8_t> header(kMagic, kMagic + 8);
  for (int64_t size : sizes_) Put64(header, static_cast<uint64_t>(size));
  Put64(header, Checksum(header.data(), header.size()));
  header_written_ = true;
  if (WriteFileBytesAt(log_, header.data(), static_cast<int32_t>(header.size()), 0) !=
      static_cast<int32_t>(header.size())) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
}

void TCommitJournal::WriteThrough(TEngineFile& file, int64_t position, const void* bytes,
                                  int32_t count) {
  // The sizes to cut back to must be in the log before any file grows.
  WriteHeader();
  if (sync_ && !header_synced_) {
    if (!FlushFileToDisk(log_)) {
      CaptureOSError();
      RaiseWriteError(&file);
    }
    header_synced_ = true;
  }
  if (!PutBytes(file, position, bytes, count)) RaiseWriteError(&file);
}

void TCommitJournal::Write(int index, int64_t position, const void* bytes, int32_t count) {
  TEngineFile& file = *files_[index];
  written_[index] = true;
  const int64_t before = sizes_[index];
  const auto* in = static_cast<const uint8_t*>(bytes);
  if (count == 0) {
    if (position >= before) {
      WriteThrough(file, position, nullptr, 0);
    } else {
      kept_.push_back(TKept{index, position, true, {}});
    }
    return;
  }
  const int64_t end = position + count;
  if (position < before) {
    const auto held = static_cast<int32_t>(std::min<int64_t>(count, before - position));
    kept_.push_back(TKept{index, position, false, std::vector<uint8_t>(in, in + held)});
    in += held;
    position += held;
    count -= held;
  }
  if (count > 0) WriteThrough(file, position, in, count);
  if (TBaseFile* object = file.FileObject()) object->Seek(file.Handle(), 0, end);
}

void TCommitJournal::Overlay(int index, int64_t position, void* bytes, int32_t count) const {
  const int64_t end = position + count;
  auto* out = static_cast<uint8_t*>(bytes);
  for (const TKept& kept : kept_) {
    if (kept.index != index || kept.cut) continue;
    const int64_t from = std::max(position, kept.offset);
    const int64_t to = std::min(end, kept.offset + static_cast<int64_t>(kept.bytes.size()));
    if (from < to)
      std::memcpy(out + (from - position), kept.bytes.data() + (from - kept.offset),
                  static_cast<size_t>(to - from));
  }
}

void TCommitJournal::NoteSync(int index) {
  written_[index] = true;
}

void TCommitJournal::ApplyKept() {
  // The data header first: a process that holds the table open then sees
  // its change counter move, whatever part of the rest a crash cut off.
  size_t front_end = 0;
  std::vector<size_t> order;
  for (size_t i = 0; i < kept_.size(); ++i)
    if (kept_[i].index == 0 && kept_[i].offset == 0 && !kept_[i].cut) {
      order.push_back(i);
      front_end = std::max(front_end, kept_[i].bytes.size());
    }
  bool overlaps = false;
  for (size_t i = 0; i < kept_.size() && !order.empty(); ++i) {
    const TKept& k = kept_[i];
    if (k.index == 0 && k.offset < static_cast<int64_t>(front_end) && !(k.offset == 0 && !k.cut))
      overlaps = true;
  }
  if (overlaps) order.clear();
  std::vector<bool> done(kept_.size(), false);
  for (size_t i : order) done[i] = true;
  for (size_t i = 0; i < kept_.size(); ++i)
    if (!done[i]) order.push_back(i);
  for (size_t i : order) {
    const TKept& k = kept_[i];
    TEngineFile& file = *files_[k.index];
    const bool ok =
        k.cut ? PutBytes(file, k.offset, nullptr, 0)
              : PutBytes(file, k.offset, k.bytes.data(), static_cast<int32_t>(k.bytes.size()));
    if (!ok) RaiseWriteError(&file);
  }
}

void TCommitJournal::Finish() {
  if (kept_.empty() && !header_written_) {
    // Nothing reached a file: only syncs asked for.
    for (int i = 0; i < kFiles; ++i)
      if (written_[i] && sync_ && files_[i] != nullptr && !SyncFile(*files_[i]))
        RaiseWriteError(files_[i]);
    Detach();
    return;
  }
  // What was appended is on the disk before the log says the write-out counts.
  const bool appended = header_written_;
  if (sync_ && appended) {
    for (int i = 0; i < kFiles; ++i)
      if (written_[i] && files_[i] != nullptr && !SyncFile(*files_[i])) RaiseWriteError(files_[i]);
  }
  std::vector<uint8_t> log;
  int64_t at = 0;
  if (!header_written_) {
    WriteHeader();
  }
  at = static_cast<int64_t>(kHeaderSize);
  size_t record_bytes = 0;
  for (const TKept& k : kept_) record_bytes += kRecordHead + k.bytes.size();
  log.reserve(record_bytes + kTrailerSize);
  for (const TKept& k : kept_) {
    Put32(log, k.cut ? kKindCut : kKindWrite);
    Put32(log, static_cast<uint32_t>(k.index));
    Put64(log, static_cast<uint64_t>(k.offset));
    Put32(log, static_cast<uint32_t>(k.bytes.size()));
    Put32(log, 0);
    log.insert(log.end(), k.bytes.begin(), k.bytes.end());
  }
  // The checksum covers the header as written.
  std::vector<uint8_t> header(kMagic, kMagic + 8);
  for (int64_t size : sizes_) Put64(header, static_cast<uint64_t>(size));
  Put64(header, Checksum(header.data(), header.size()));
  const uint64_t sum = Checksum(log.data(), log.size(), Checksum(header.data(), header.size()));
  Put32(log, kKindEnd);
  Put32(log, static_cast<uint32_t>(kept_.size()));
  Put64(log, record_bytes);
  Put64(log, sum);
  for (size_t done = 0; done < log.size();) {
    const auto chunk = static_cast<int32_t>(std::min<size_t>(log.size() - done, size_t{1} << 30));
    if (WriteFileBytesAt(log_, log.data() + done, chunk, at + static_cast<int64_t>(done)) !=
        chunk) {
      CaptureOSError();
      RaiseWriteError(files_[0]);
    }
    done += static_cast<size_t>(chunk);
  }
  if (sync_ && !FlushFileToDisk(log_)) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  // From here on the write-out counts: a failure leaves the log, whose
  // recovery finishes it.
  done_ = true;
  ApplyKept();
  if (sync_) {
    for (int i = 0; i < kFiles; ++i)
      if (written_[i] && files_[i] != nullptr && !SyncFile(*files_[i])) RaiseWriteError(files_[i]);
  }
  CloseFileHandle(log_);
  log_ = kNoFileHandle;
  if (!DeleteDiskFile(path_)) {
    CaptureOSError();
    RaiseWriteError(files_[0]);
  }
  if (sync_) SyncFolderToDisk(FolderOf(path_));
  Detach();
}

void TCommitJournal::Abandon() noexcept {
  if (done_) {
    // The log is whole: recovery finishes the write-out.
    if (log_ != kNoFileHandle) CloseFileHandle(log_);
    log_ = kNoFileHandle;
    Detach();
    return;
  }
  bool undone = true;
  if (header_written_) {
    for (int i = 0; i < kFiles; ++i) {
      if (files_[i] == nullptr || sizes_[i] < 0) continue;
      files_[i]->SetJournal(nullptr, 0);
      if (SizeOf(*files_[i]) > sizes_[i] && !PutBytes(*files_[i], sizes_[i], nullptr, 0))
        undone = false;
    }
  }
  if (log_ != kNoFileHandle) CloseFileHandle(log_);
  log_ = kNoFileHandle;
  if (header_written_ && undone) DeleteDiskFile(path_);
  Detach();
}

bool TCommitJournal::Exists(std::string_view path) {
  // The log is made under exactly this name: one stat, no search ignoring case.
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0;
}

bool TCommitJournal::Recover(std::string_view path, const std::array<TEngineFile*, kFiles>& files) {
  const FileHandle log = OpenExistingFile(path, true, false, false, false);
  if (log == kNoFileHandle) {
    if (errno == ENOENT) return false;
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
  std::vector<uint8_t> bytes;
  const int64_t size = SeekFile64(log, 2, 0);
  bool read_ok = size >= 0;
  if (read_ok) {
    bytes.resize(static_cast<size_t>(size));
    for (size_t done = 0; done < bytes.size();) {
      const auto chunk =
          static_cast<int32_t>(std::min<size_t>(bytes.size() - done, size_t{1} << 30));
      const int32_t got =
          ReadFileBytesAt(log, bytes.data() + done, chunk, static_cast<int64_t>(done));
      if (got <= 0) {
        read_ok = false;
        break;
      }
      done += static_cast<size_t>(got);
    }
  }
  CloseFileHandle(log);
  if (!read_ok) {
    CaptureOSError();
    RaiseWriteError(files[0]);
  }

  // A header cut short or not whole: the log was being made, no file changed.
  bool header_ok = bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kMagic, 8) == 0 &&
                   Get64(bytes.data() + 32) == Checksum(bytes.data(), 32);
  std::array<int64_t, kFiles> sizes{-1, -1, -1};
  bool whole = false;
  struct Step {
    uint32_t kind;
    uint32_t file;
    int64_t offset;
    size_t at;
    uint32_t length;
  };
  std::vector<Step> steps;
  if (header_ok) {
    for (int i = 0; i < kFiles; ++i)
      sizes[i] = static_cast<int64_t>(Get64(bytes.data() + 8 + 8 * i));
    size_t at = kHeaderSize;
    while (at + kRecordHead <= bytes.size()) {
      const uint32_t kind = Get32(bytes.data() + at);
      if (kind == kKindEnd) {
        if (at + kTrailerSize > bytes.size()) break;
        const uint64_t sum = Checksum(bytes.data() + kHeaderSize, at - kHeaderSize,
                                      Checksum(bytes.data(), kHeaderSize));
        whole = Get32(bytes.data() + at + 4) == steps.size() &&
                Get64(bytes.data() + at + 8) == at - kHeaderSize &&
                Get64(bytes.data() + at + 16) == sum;
        break;
      }
      const uint32_t file = Get32(bytes.data() + at + 4);
      const uint32_t length = Get32(bytes.data() + at + 16);
      if ((kind != kKindWrite && kind != kKindCut) || file >= kFiles ||
          length > bytes.size() - at - kRecordHead)
        break;
      steps.push_back(Step{kind, file, static_cast<int64_t>(Get64(bytes.data() + at + 8)),
                           at + kRecordHead, length});
      at += kRecordHead + length;
    }
  }
  std::array<bool, kFiles> touched{};
  if (whole) {
    for (const Step& s : steps) {
      TEngineFile* file = files[s.file];
      if (file == nullptr || !file->IsOpen()) RaiseWriteError(files[0]);
      const bool ok = s.kind == kKindCut ? PutBytes(*file, s.offset, nullptr, 0)
                                         : PutBytes(*file, s.offset, bytes.data() + s.at,
                                                    static_cast<int32_t>(s.length));
      if (!ok) RaiseWriteError(file);
      touched[s.file] = true;
    }
  } else if (header_ok) {
    for (int i = 0; i < kFiles; ++i) {
      TEngineFile* file = files[i];
      if (sizes[i] < 0 || file == nullptr || !file->IsOpen()) continue;
      if (SizeOf(*file) > sizes[i]) {
        if (!PutBytes(*file, sizes[i], nullptr, 0)) RaiseWriteError(file);
        touched[i] = true;
      }
    }
  }
  for (int i = 0; i < kFiles; ++i)
    if (touched[i] && !SyncFile(*files[i])) RaiseWriteError(files[i]);
  if (!DeleteDiskFile(path)) {
    CaptureOSError();
    RaiseWriteError(files[0]);
  }
  SyncFolderToDisk(FolderOf(path));
  return whole;
}

}  // namespace kt7
