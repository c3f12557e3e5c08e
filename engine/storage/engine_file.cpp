// Logical engine files: where the file layer's negated codes and short counts
// become engine errors. Relies on the registry and file objects of
// base_file.h and on engine_error.h for raising. Every error names this
// file's message name (GetFileName), and a file is never left half open: the
// handle, the file object and the open flag are set together or not at all.
#include "engine/storage/engine_file.h"

#include <atomic>

#include "engine/storage/commit_journal.h"
#include "engine/support/engine_error.h"

namespace kt7 {

TEngineFile::TEngineFile(std::string_view file_name, bool in_memory, TFileRegistry* registry)
    : InMemory(in_memory),
      FileName(file_name),
      registry_(registry != nullptr ? registry : &FileRegistry()) {}

TEngineFile::~TEngineFile() {
  // Only the base close here: a derived close has already run in the
  // derived destructor, and a close never raises.
  if (handle_ != 0) {
    NoteUnwatchedChange();
    registry_->CloseFile(file_, InMemory, handle_);
  }
}

namespace {

std::atomic<uint64_t> g_unwatched_changes{0};

}  // namespace

uint64_t TEngineFile::UnwatchedChanges() {
  return g_unwatched_changes.load();
}

void TEngineFile::NoteUnwatchedChange() const {
  // A file in memory or a temporary one is never a table's journaled file.
  if (!InMemory && !Temporary) g_unwatched_changes.fetch_add(1);
}

std::string TEngineFile::GetFileName() const {
  return FileName;
}

void TEngineFile::RaiseFileError(int32_t code) const {
  RaiseTableError(static_cast<uint16_t>(code < 0 ? -code : code), GetFileName());
}

void TEngineFile::Open() {
  if (open_) return;
  NoteUnwatchedChange();
  AttributeReadOnly = false;
  TBaseFile* file = nullptr;
  bool read_only = ReadOnly;
  bool attribute_read_only = false;
  const int32_t result = registry_->OpenFile(FileName, InMemory, Exclusive, Temporary, Hidden,
                                             read_only, file, attribute_read_only);
  // A missing file is told as such whatever the open said; asked only
  // after a refusal, so an open that works costs no look of its own.
  if (result <= 0) RaiseFileError(result < 0 && Exists() ? result : MOVARI_OSENOENT);
  ReadOnly = read_only;
  AttributeReadOnly = attribute_read_only;
  file_ = file;
  handle_ = result;
  open_ = true;
}

void TEngineFile::Close() {
  NoteUnwatchedChange();
  if (handle_ != 0) registry_->CloseFile(file_, InMemory, handle_);
  handle_ = 0;
  file_ = nullptr;
  open_ = false;
}

void TEngineFile::CreateFile() {
  // A file still open here would keep its handle on the old object.
  if (open_) Close();
  NoteUnwatchedChange();
  TBaseFile* file = nullptr;
  const int32_t result = registry_->CreateFile(FileName, InMemory, Temporary, Hidden, file);
  if (result <= 0) RaiseFileError(result < 0 ? result : MOVARI_OSEACCES);
  Exclusive = true;
  ReadOnly = false;
  AttributeReadOnly = false;
  file_ = file;
  handle_ = result;
  open_ = true;
}

void TEngineFile::Delete() {
  NoteUnwatchedChange();
  const int32_t result = registry_->DeleteFile(FileName, InMemory);
  if (result < 0) RaiseFileError(result);
}

void TEngineFile::Rename(std::string_view new_name) {
  NoteUnwatchedChange();
  const int32_t result = registry_->RenameFile(FileName, InMemory, new_name);
  if (result < 0) RaiseFileError(result);
  FileName = new_name;
}

int32_t TEngineFile::Read(void* buffer, int32_t count, bool allow_short) {
  if (file_ == nullptr) RaiseFileError(MOVARI_READERR);
  if (capture_ != nullptr) {
    BaseFileGuard guard(*file_);
    const int64_t position = file_->Seek(handle_, 1, 0);
    int32_t got = file_->Read(handle_, buffer, count);
    if (got >= 0)
      got = capture_->Overlay(capture_index_, position, static_cast<uint8_t*>(buffer), count, got);
    if (got < 0 || (got < count && !allow_short)) RaiseFileError(MOVARI_READERR);
    file_->Seek(handle_, 0, position + got);
    return got;
  }
  const int32_t got = file_->Read(handle_, buffer, count);
  if (got < 0 || (got < count && !allow_short)) RaiseFileError(MOVARI_READERR);
  return got;
}

void TEngineFile::Write(const void* buffer, int32_t count) {
  if (file_ == nullptr) RaiseFileError(MOVARI_WRITEERR);
  if (capture_ != nullptr) {
    // Kept back, the file untouched, until the commit point.
    BaseFileGuard guard(*file_);
    const int64_t position = file_->Seek(handle_, 1, 0);
    capture_->Captured(capture_index_, position, buffer, count);
    file_->Seek(handle_, 0, position + count);
    return;
  }
  if (journal_ != nullptr) {
    BaseFileGuard guard(*file_);
    const int64_t position = file_->Seek(handle_, 1, 0);
    // The journal may write the data header first, through this very file.
    journal_->BeforeWrite(journal_index_, position, buffer, count);
    file_->Seek(handle_, 0, position);
    if (file_->Write(handle_, buffer, count) != count) RaiseFileError(MOVARI_WRITEERR);
    return;
  }
  NoteUnwatchedChange();
  if (file_->Write(handle_, buffer, count) != count) RaiseFileError(MOVARI_WRITEERR);
}

void TEngineFile::Flush() {
  if (file_ == nullptr) return;
  if (!file_->Flush()) RaiseFileError(MOVARI_WRITEERR);
}

int64_t TEngineFile::Seek(int origin, int64_t offset) {
  if (file_ == nullptr) return 0;
  if (capture_ != nullptr && origin == 2) {
    BaseFileGuard guard(*file_);
    const int64_t end = capture_->End(capture_index_, file_->Seek(handle_, 2, 0));
    return file_->Seek(handle_, 0, end + offset);
  }
  return file_->Seek(handle_, origin, offset);
}

int64_t TEngineFile::GetSize() {
  if (file_ == nullptr) return 0;
  BaseFileGuard guard(*file_);
  const int64_t position = file_->Seek(handle_, 1, 0);
  int64_t size = file_->Seek(handle_, 2, 0);
  if (capture_ != nullptr) size = capture_->End(capture_index_, size);
  file_->Seek(handle_, 0, position);
  return size;
}

bool TEngineFile::LockRegion(bool lock, int64_t length, int64_t offset) {
  if (file_ == nullptr) return false;
  return lock ? file_->LockRegion(length, offset) : file_->UnlockRegion(length, offset);
}

bool TEngineFile::LockRegionRun(int64_t length, int64_t offset, int64_t unit) {
  return file_ != nullptr && file_->LockRegionRun(length, offset, unit);
}

bool TEngineFile::UnlockRegionRun(int64_t length, int64_t offset) {
  return file_ != nullptr && file_->UnlockRegionRun(length, offset);
}

bool TEngineFile::Exists() {
  return registry_->FileExists(FileName, InMemory);
}

void TEngineFile::Acquire() {
  if (file_ != nullptr) file_->Acquire();
}

void TEngineFile::Release() {
  if (file_ != nullptr) file_->Release();
}

}  // namespace kt7
