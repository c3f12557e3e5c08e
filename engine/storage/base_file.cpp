// The file layer's shared file objects and the registries that hand them out.
// Relies on the OS layer (os_layer.h) for disk names, listings and errno
// mapping, on os_sync.h for critical sections and on the error capture of
// engine_error.h. Nothing here may raise: every failure is a negated engine
// code, and a failed create or open leaves no registry entry behind.
#include "engine/storage/base_file.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/spill_file.h"
#include "engine/support/locales.h"
#include "engine/support/os_layer.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

CriticalSectionRecord* NewSection() {
  CriticalSectionRecord* record = AllocCriticalSectionRecord();
  if (record == nullptr) throw std::bad_alloc();
  InitializeSectionLock(record);
  return record;
}

// Registry names are compared without surrounding blanks (codes up to the
// space).
std::string_view TrimBlanks(std::string_view name) {
  while (!name.empty() && static_cast<uint8_t>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<uint8_t>(name.back()) <= ' ') name.remove_suffix(1);
  return name;
}

// A refusal of the registry itself: no system error goes with it.
int32_t Refused(EngineErrorCode code) {
  return -static_cast<int32_t>(code);
}

// Whether the object's shared system file is open for reading only.
bool OpenedForReadingOnly(TBaseFile* file) {
  auto* physical = dynamic_cast<TPhysicalFile*>(file);
  return physical != nullptr && physical->OpenedReadOnly();
}

}  // namespace

// ---- TBaseFile ---------------------------------------------------------------

TBaseFile::TBaseFile(std::string_view file_name)
    : region_lock_(NewSection()), operation_lock_(NewSection()), file_name_(file_name) {
  handles_.reserve(4);
}

TBaseFile::~TBaseFile() {
  FreeCriticalSectionRecord(operation_lock_);
  FreeCriticalSectionRecord(region_lock_);
}

int64_t TBaseFile::GetSize() {
  SectionLockGuard guard(operation_lock_);
  return size_;
}

int32_t TBaseFile::AddHandle() {
  handles_.push_back(TFileHandleEntry{++last_handle_, 0});
  return last_handle_;
}

int32_t TBaseFile::CreateHandle() {
  SectionLockGuard guard(operation_lock_);
  size_ = 0;
  return AddHandle();
}

int32_t TBaseFile::OpenHandle() {
  SectionLockGuard guard(operation_lock_);
  return AddHandle();
}

void TBaseFile::CloseHandle(int32_t handle) {
  SectionLockGuard guard(operation_lock_);
  int32_t index = FindHandle(handle);
  if (index < 0) return;
  handles_.erase(handles_.begin() + index);
  if (handles_.empty()) {
    // Locks belong to open handles: a file nobody has open holds none.
    SectionLockGuard regions(region_lock_);
    ClearRegions();
  }
}

int32_t TBaseFile::Rename(std::string_view new_name) {
  SectionLockGuard guard(operation_lock_);
  file_name_ = new_name;
  return 0;
}

int32_t TBaseFile::Delete() {
  return 0;
}

int32_t TBaseFile::Read(int32_t handle, void* /*buffer*/, int32_t count) {
  SectionLockGuard guard(operation_lock_);
  int32_t index = FindHandle(handle);
  if (index < 0 || count < 0) return 0;
  int64_t& position = handles_[index].position;
  if (position < 0 || position > size_) return 0;
  if (count > size_ - position) {
    int32_t got = static_cast<int32_t>(size_ - position);
    position = size_;
    return got;
  }
  position += count;
  return count;
}

int32_t TBaseFile::Write(int32_t handle, const void* /*buffer*/, int32_t count) {
  SectionLockGuard guard(operation_lock_);
  int32_t index = FindHandle(handle);
  if (index < 0 || count < 0) return 0;
  int64_t& position = handles_[index].position;
  // A position before the start, or one whose end would overflow, holds no
  // bytes: nothing is written and the size stays.
  if (position < 0 || position > INT64_MAX - count) return 0;
  if (count == 0) {
    size_ = position;
    return 0;
  }
  if (position + count > size_) size_ = position + count;
  position += count;
  return count;
}

bool TBaseFile::Flush() {
  return true;
}

void TBaseFile::KeepPrivate() {
  SectionLockGuard guard(operation_lock_);
  Temporary = false;
}

bool TBaseFile::MakePermanent() {
  SectionLockGuard guard(operation_lock_);
  Temporary = false;
  return true;
}

int64_t TBaseFile::Seek(int32_t handle, int origin, int64_t offset) {
  SectionLockGuard guard(operation_lock_);
  int32_t index = FindHandle(handle);
  if (index < 0) return 0;
  int64_t& position = handles_[index].position;
  switch (origin) {
    case 0:
      position = offset;
      break;
    case 1:
      position += offset;
      break;
    case 2:
      position = size_ - offset;
      break;
    default:
      break;
  }
  return position;
}

bool TBaseFile::RegionIsFree(int64_t length, int64_t offset,
                             TRegionList::const_iterator& at) const {
  if (length < 1 || offset < 0 || offset > INT64_MAX - (length - 1)) return false;
  const int64_t end = offset + (length - 1);
  if (FindRegion(offset, at)) return false;
  if (at != regions_.begin() && std::prev(at)->end >= offset) return false;
  if (at != regions_.end() && at->start <= end) return false;
  return true;
}

void TBaseFile::InsertRegion(TRegionList::const_iterator at, int64_t length, int64_t offset) {
  const TRegionLock region{offset, offset + (length - 1), length};
  if (spare_region_.empty()) {
    regions_.emplace_hint(at, region);
    return;
  }
  spare_region_.value() = region;
  regions_.insert(at, std::move(spare_region_));
}

void TBaseFile::EraseRegion(TRegionList::const_iterator at) {
  spare_region_ = regions_.extract(at);
}

bool TBaseFile::LockRegion(int64_t length, int64_t offset) {
  SectionLockGuard guard(region_lock_);
  TRegionList::const_iterator at;
  if (!RegionIsFree(length, offset, at)) return false;
  InsertRegion(at, length, offset);
  return true;
}

bool TBaseFile::LockRegionRun(int64_t length, int64_t offset, int64_t unit) {
  if (unit < 1 || length % unit != 0) return false;
  SectionLockGuard guard(region_lock_);
  TRegionList::const_iterator at;
  if (!RegionIsFree(length, offset, at)) return false;
  for (int64_t piece = offset + length - unit; piece >= offset; piece -= unit) {
    InsertRegion(at, unit, piece);
    FindRegion(piece, at);
  }
  return true;
}

bool TBaseFile::UnlockRegion(int64_t /*length*/, int64_t offset) {
  SectionLockGuard guard(region_lock_);
  TRegionList::const_iterator at;
  if (!FindRegion(offset, at)) return false;
  EraseRegion(at);
  return true;
}

bool TBaseFile::FindRegionRun(int64_t length, int64_t offset, TRegionList::const_iterator& first,
                              TRegionList::const_iterator& last) const {
  if (length < 1 || offset < 0 || offset > INT64_MAX - (length - 1)) return false;
  const int64_t end = offset + (length - 1);
  first = regions_.lower_bound(offset);
  for (last = first; last != regions_.end() && last->start <= end; ++last) {
    const int64_t expected = last == first ? offset : std::prev(last)->end + 1;
    if (last->start != expected || last->end > end) return false;
  }
  return last != first && std::prev(last)->end == end;
}

bool TBaseFile::UnlockRegionRun(int64_t length, int64_t offset) {
  SectionLockGuard guard(region_lock_);
  TRegionList::const_iterator first;
  TRegionList::const_iterator last;
  if (!FindRegionRun(length, offset, first, last)) return false;
  regions_.erase(first, last);
  return true;
}

int32_t TBaseFile::FindHandle(int32_t handle) const {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].number == handle) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TBaseFile::FindRegion(int64_t start, TRegionList::const_iterator& at) const {
  at = regions_.lower_bound(start);
  return at != regions_.end() && at->start == start;
}

std::vector<TRegionLock> TBaseFile::Regions() {
  SectionLockGuard guard(region_lock_);
  return {regions_.begin(), regions_.end()};
}

// ---- TFileRegistry -------------------------------------------------------------

TFileRegistry::TFileRegistry() {
  for (FileList& list : lists_) list.lock = NewSection();
}

TFileRegistry::~TFileRegistry() {
  FreeAll();
  for (FileList& list : lists_) FreeCriticalSectionRecord(list.lock);
}

void TFileRegistry::FreeAll() {
  for (FileList& list : lists_) {
    SectionLockGuard guard(list.lock);
    list.files.clear();
  }
}

size_t TFileRegistry::Count(bool in_memory) {
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  return list.files.size();
}

void TFileRegistry::SetFileFactory(TFileFactory factory) {
  for (FileList& list : lists_) EnterSectionLock(list.lock);
  factory_ = std::move(factory);
  for (FileList& list : lists_) LeaveSectionLock(list.lock);
}

std::unique_ptr<TBaseFile> TFileRegistry::MakeFile(std::string_view name, bool in_memory,
                                                   bool temporary) {
  if (factory_) return factory_(name, in_memory);
  if (in_memory) return std::make_unique<TMemoryFile>(name);
  // A scratch file is this process's alone: its bytes may wait in memory.
  if (temporary) return std::make_unique<TSpillFile>(name);
  return std::make_unique<TPhysicalFile>(name);
}

namespace {

// The folder part of a name, up to its last delimiter.
std::string_view FolderOf(std::string_view name) {
  const size_t at = name.find_last_of("\\/");
  return at == std::string_view::npos ? std::string_view() : name.substr(0, at);
}

// Whether two names that are equal ignoring case lie in one folder. A file
// name is found ignoring case within its folder, but folders are told apart
// as the file system tells them: "Co" and "co" are two folders when both
// exist, one when only one of them does (the other spelling is resolved to
// it). In-memory folders are names only and ignore case throughout.
bool SameFolder(std::string_view a, std::string_view b, bool in_memory) {
  const std::string_view folder_a = FolderOf(a);
  const std::string_view folder_b = FolderOf(b);
  if (in_memory || folder_a == folder_b) return true;
  if (folder_a.empty() || folder_b.empty()) return false;
  return NativePath(folder_a) == NativePath(folder_b);
}

}  // namespace

bool TFileRegistry::Find(FileList& list, std::string_view trimmed_name, size_t& index) const {
  auto at = std::lower_bound(list.files.begin(), list.files.end(), trimmed_name,
                             [](const std::unique_ptr<TBaseFile>& f, std::string_view n) {
                               return CompareNamesNoCase(TrimBlanks(f->FileName()), n) < 0;
                             });
  // The list is ordered ignoring case; of the run of names equal to this
  // one that way, the one in the same folder is it. A name of no folder
  // there goes after the run.
  const bool in_memory = &list == &lists_[1];
  for (; at != list.files.end(); ++at) {
    const std::string_view name = TrimBlanks((*at)->FileName());
    if (CompareNamesNoCase(name, trimmed_name) != 0) break;
    if (SameFolder(name, trimmed_name, in_memory)) {
      index = static_cast<size_t>(at - list.files.begin());
      return true;
    }
  }
  index = static_cast<size_t>(at - list.files.begin());
  return false;
}

bool TFileRegistry::FindOpenFile(std::string_view name, bool in_memory, size_t& index) {
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  return Find(list, TrimBlanks(name), index);
}

bool TFileRegistry::FileExists(std::string_view name, bool in_memory) {
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  size_t index;
  if (Find(list, TrimBlanks(name), index)) return true;
  return !in_memory && FileExistsOnDisk(TrimBlanks(name));
}

int32_t TFileRegistry::CreateFile(std::string_view name, bool in_memory, bool temporary,
                                  bool hidden, TBaseFile*& file) {
  file = nullptr;
  name = TrimBlanks(name);
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  size_t index;
  if (Find(list, name, index)) {
    TBaseFile* found = list.files[index].get();
    if (found->HandleCount() > 0) return Refused(MOVARI_OSEACCES);
    found->Exclusive = true;
    found->Temporary = temporary;
    found->Hidden = hidden;
    int32_t result = found->CreateHandle();
    if (result > 0) file = found;
    return result;
  }
  std::unique_ptr<TBaseFile> made = MakeFile(name, in_memory, temporary);
  made->Exclusive = true;
  made->Temporary = temporary;
  made->Hidden = hidden;
  int32_t result = made->CreateHandle();
  if (result > 0) {
    file = made.get();
    list.files.insert(list.files.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
  }
  return result;
}

int32_t TFileRegistry::OpenFile(std::string_view name, bool in_memory, bool exclusive,
                                bool temporary, bool hidden, bool& read_only, TBaseFile*& file,
                                bool& attribute_read_only) {
  file = nullptr;
  attribute_read_only = false;
  name = TrimBlanks(name);
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  size_t index;
  if (Find(list, name, index)) {
    TBaseFile* found = list.files[index].get();
    if (found->HandleCount() > 0) {
      if (found->Exclusive || exclusive) return Refused(MOVARI_OSEACCES);
      // The system file is shared as it was first opened: a second user may
      // not write through a handle opened for reading only, so it is told so
      // (the object keeps its own flag, which describes that handle).
      int32_t result = found->OpenHandle();
      if (result <= 0) return result;
      read_only = read_only || OpenedForReadingOnly(found);
      attribute_read_only = found->AttributeReadOnly;
      file = found;
      return result;
    }
    found->Exclusive = exclusive;
    found->Temporary = temporary;
    found->Hidden = hidden;
    found->ReadOnly = read_only;
    int32_t result = found->OpenHandle();
    if (result <= 0) return result;
    read_only = found->ReadOnly;
    attribute_read_only = found->AttributeReadOnly;
    file = found;
    return result;
  }
  if (in_memory) return Refused(MOVARI_OSENOENT);
  std::unique_ptr<TBaseFile> made = MakeFile(name, false, temporary);
  made->Exclusive = exclusive;
  made->Temporary = temporary;
  made->Hidden = hidden;
  made->ReadOnly = read_only;
  int32_t result = made->OpenHandle();
  if (result <= 0) return result;
  read_only = made->ReadOnly;
  attribute_read_only = made->AttributeReadOnly;
  file = made.get();
  list.files.insert(list.files.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
  return result;
}

int32_t TFileRegistry::CloseFile(TBaseFile* file, bool in_memory, int32_t handle) {
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  // Found by identity, never through the pointer: an object already freed
  // must be refused, not read.
  auto at = std::find_if(list.files.begin(), list.files.end(),
                         [file](const std::unique_ptr<TBaseFile>& f) { return f.get() == file; });
  if (file == nullptr || at == list.files.end() || file->HandleCount() == 0) {
    return Refused(MOVARI_OSENOENT);
  }
  const size_t index = static_cast<size_t>(at - list.files.begin());
  file->CloseHandle(handle);
  if (file->HandleCount() > 0) return 0;
  if (file->Temporary) {
    file->Delete();
  } else if (in_memory) {
    return 0;
  }
  list.files.erase(list.files.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

int32_t TFileRegistry::RenameFile(std::string_view old_name, bool in_memory,
                                  std::string_view new_name) {
  old_name = TrimBlanks(old_name);
  new_name = TrimBlanks(new_name);
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  size_t new_index;
  size_t index;
  const bool found = Find(list, old_name, index);
  // A change of letter case alone names the same entry.
  if (Find(list, new_name, new_index) && !(found && new_index == index))
    return Refused(MOVARI_OSEACCES);
  if (found) {
    if (list.files[index]->HandleCount() > 0) return Refused(MOVARI_OSEACCES);
    int32_t result = list.files[index]->Rename(new_name);
    if (result < 0) return result;
    std::unique_ptr<TBaseFile> moved = std::move(list.files[index]);
    list.files.erase(list.files.begin() + static_cast<std::ptrdiff_t>(index));
    Find(list, new_name, new_index);
    list.files.insert(list.files.begin() + static_cast<std::ptrdiff_t>(new_index),
                      std::move(moved));
    return 0;
  }
  if (in_memory) return Refused(MOVARI_OSENOENT);
  TPhysicalFile disk_file(old_name);
  return disk_file.Rename(new_name);
}

int32_t TFileRegistry::DeleteFile(std::string_view name, bool in_memory) {
  name = TrimBlanks(name);
  FileList& list = ListOf(in_memory);
  SectionLockGuard guard(list.lock);
  size_t index;
  if (Find(list, name, index)) {
    if (list.files[index]->HandleCount() > 0) return Refused(MOVARI_OSEACCES);
    int32_t result = list.files[index]->Delete();
    if (result < 0) return result;
    list.files.erase(list.files.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
  }
  if (in_memory) return Refused(MOVARI_OSENOENT);
  TPhysicalFile disk_file(name);
  return disk_file.Delete();
}

void TFileRegistry::ListFiles(bool in_memory, std::string_view mask, std::vector<std::string>& list,
                              bool with_extension) {
  list.clear();
  if (!in_memory) {
    ListFilesMatching(list, TrimBlanks(mask), with_extension);
    return;
  }
  FileList& files = ListOf(true);
  SectionLockGuard guard(files.lock);
  for (const std::unique_ptr<TBaseFile>& file : files.files) {
    std::string_view name = TrimBlanks(file->FileName());
    if (!MatchWildcardPattern(name, TrimBlanks(mask), false, false, {})) continue;
    size_t cut = name.find_last_of("\\:");
    std::string_view bare = cut == std::string_view::npos ? name : name.substr(cut + 1);
    list.push_back(with_extension ? std::string(bare) : RemoveFileExtension(bare));
  }
}

std::string TFileRegistry::MakeUniqueFileName(std::string_view folder, std::string_view extension,
                                              bool in_memory) {
  std::string prefix = AddTrailingBackslash(folder);
  prefix += std::to_string(CurrentThreadID()).substr(0, 5);
  for (uint64_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter);
    name += extension;
    if (!FileExists(name, in_memory)) return name;
  }
}

TFileRegistry& FileRegistry() {
  static TFileRegistry* registry = new TFileRegistry;
  return *registry;
}

namespace {

// The registry outlives the engine object, so an in-memory table would
// otherwise survive a restart; the engine frees these at shut-down. A file
// still open belongs to a table some session (possibly of another engine
// object of this process) still uses: freeing it would leave that table
// reading freed memory, so it stays. An operating-system file is freed by
// the registry at its last close already.
void FreeIdleFiles() {
  TFileRegistry& registry = FileRegistry();
  std::vector<std::string> names;
  registry.ListFiles(true, "*", names, true);
  for (const std::string& name : names) registry.DeleteFile(name, true);
}

[[maybe_unused]] const bool kFreesIdleFiles = [] {
  StorageOps().free_idle_files = &FreeIdleFiles;
  return true;
}();

}  // namespace

}  // namespace kt7
