// TBaseFile: the one abstract file of the engine, shared by every user of a
// file name in the process, and TFileRegistry: the engine's two registries of
// such objects (operating-system files and in-memory files).
//
// A file object is reached through numbered handles: each user of the file
// (the engine file of a table, a lock file, a backup) holds one. Handle
// numbers are 1, 2, 3 ... in the order of opening and are never reused while
// the object lives. The base class keeps a position per handle and the size
// itself; TPhysicalFile (physical_file.h) works on one system file shared by
// all handles, TMemoryFile (memory_file.h) on 64 KB blocks in memory.
//
// Failures come back as negated engine error codes (-11010, -11013, ...),
// with the system error captured for the next raise (engine_error.h); reads
// and writes return byte counts. Nothing here raises.
//
// Threads: any thread may use a file object. Its operations are serialised by
// its operation section (re-entrant); a caller that seeks and then reads or
// writes holds Acquire around both, because the position of an operating-
// system file is shared by all handles. The region-lock list has a section of
// its own. The registry holds one critical section per list for the whole of
// each operation; lock order: registry section, then a file's sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/os_sync.h"

namespace kt7 {

// One byte range held through TBaseFile::LockRegion.
struct TRegionLock {
  int64_t start;
  int64_t end;  // start + length - 1
  int64_t length;
};

// Orders regions by start; a start alone finds one. A tree rather than a
// sorted array: a transaction keeps one lock per record it wrote, taken at
// descending offsets, and each insert or removal must stay O(log n).
struct TRegionLockOrder {
  using is_transparent = void;
  bool operator()(const TRegionLock& a, const TRegionLock& b) const { return a.start < b.start; }
  bool operator()(const TRegionLock& a, int64_t b) const { return a.start < b; }
  bool operator()(int64_t a, const TRegionLock& b) const { return a < b.start; }
};
using TRegionList = std::set<TRegionLock, TRegionLockOrder>;

// One open handle of a file object.
struct TFileHandleEntry {
  int32_t number;
  int64_t position;  // the handle's own position (in-memory files)
};

class TBaseFile {
 public:
  // Creates the two critical sections and empty handle and region lists
  //. The name is kept as given (trimmed by the registry).
  explicit TBaseFile(std::string_view file_name);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // ---- Virtual operations.
  // The size in bytes.
  virtual int64_t GetSize();
  // A new handle at position 0 on an emptied file; the handle number or a
  // negative engine code.
  virtual int32_t CreateHandle();
  // A new handle at position 0, the contents kept; the handle number or a
  // negative engine code.
  virtual int32_t OpenHandle();
  // Removes the handle; unknown handles are ignored.
  virtual void CloseHandle(int32_t handle);
  // 0 or a negative engine code.
  virtual int32_t Rename(std::string_view new_name);
  virtual int32_t Delete();
  // Byte counts: fewer than asked at the end of the file; -1 (or 0 for an
  // unknown handle) on failure. A write of 0 bytes sets the end of the file
  // at the handle's position.
  virtual int32_t Read(int32_t handle, void* buffer, int32_t count);
  virtual int32_t Write(int32_t handle, const void* buffer, int32_t count);
  virtual bool Flush();
  // Takes room on the disk for the file up to `size` bytes (its size stays),
  // so that no write below that end can fail for lack of space; `was` is the
  // size before. False when there is no room. A file in memory grows as it is
  // written and reserves nothing.
  virtual bool Reserve(int64_t /*size*/, int64_t& was) {
    was = -1;
    return true;
  }
  // Turns a temporary file into an ordinary one that outlives its last close
  // and that other users of the folder may open.
  virtual bool MakePermanent();
  // Ends the temporary state of a scratch file but keeps its private mode
  // (0600): a statement's result table, which only its owner reads.
  void KeepPrivate();
  // Origin 0 start, 1 current, 2 end; the new position (0 for an unknown
  // handle). Callers use origin 2 only with offset 0, to learn the size.
  virtual int64_t Seek(int32_t handle, int origin, int64_t offset);
  // Bytes offset .. offset + length - 1. A lock fails on any overlap with a
  // region this object holds; an unlock names the region by its start.
  virtual bool LockRegion(int64_t length, int64_t offset);
  virtual bool UnlockRegion(int64_t length, int64_t offset);
  // Locks the bytes at once, all or nothing, as adjacent regions of `unit`
  // bytes each (length a multiple of unit), each then unlocked alone.
  virtual bool LockRegionRun(int64_t length, int64_t offset, int64_t unit);
  // Unlocks every region held within the bytes at once; they must fill the
  // span without a gap, else nothing changes and it fails.
  virtual bool UnlockRegionRun(int64_t length, int64_t offset);

  // ---- The operation and region sections.
  void Acquire() { EnterSectionLock(operation_lock_); }
  void Release() { LeaveSectionLock(operation_lock_); }
  void AcquireRegions() { EnterSectionLock(region_lock_); }
  void ReleaseRegions() { LeaveSectionLock(region_lock_); }

  // Index of the handle in the handle list, -1 when absent.
  int32_t FindHandle(int32_t handle) const;
  // Search of the region list by start: found, and the entry or the place to
  // insert one (the first entry after it). Requires: the region section is held.
  bool FindRegion(int64_t start, TRegionList::const_iterator& at) const;

  const std::string& FileName() const { return file_name_; }
  size_t HandleCount() const { return handles_.size(); }
  // Regions held (a copy, for checks); takes the region section.
  virtual std::vector<TRegionLock> Regions();
  // Copies the file's first `bytes` bytes as they stand now without a
  // system call, for files whose head is checked at every step; false where
  // the file cannot (the caller then reads them).
  virtual bool CopyHead(void* /*out*/, size_t /*bytes*/) { return false; }

  // Set by the registry before the first handle is opened or created.
  bool Exclusive = false;
  bool ReadOnly = false;           // in: asked for; after an open: as opened
  bool AttributeReadOnly = false;  // the file may not be written by this process
  bool Temporary = false;
  bool Hidden = false;

 protected:
  // Adds a handle at position 0 and returns its number.
  int32_t AddHandle();
  void SetFileName(std::string_view name) { file_name_ = name; }
  // Checks a region against the list (same start, or an overlap with the
  // entries on either side) and gives the insertion place. Requires: the
  // region section is held.
  bool RegionIsFree(int64_t length, int64_t offset, TRegionList::const_iterator& at) const;
  // Requires: the region section is held and RegionIsFree gave `at`.
  void InsertRegion(TRegionList::const_iterator at, int64_t length, int64_t offset);
  // Requires: the region section is held and `at` is an entry.
  void EraseRegion(TRegionList::const_iterator at);
  // The regions that fill offset .. offset + length - 1 without a gap:
  // [first, last). False when they do not. Requires: the region section.
  bool FindRegionRun(int64_t length, int64_t offset, TRegionList::const_iterator& first,
                     TRegionList::const_iterator& last) const;
  // Requires: the region section is held.
  void ClearRegions() { regions_.clear(); }

  std::vector<TFileHandleEntry> handles_;
  TRegionList regions_;  // never overlapping
  // The node of the last region removed, reused by the next insert: a lock
  // taken and given back once per cursor step then allocates nothing.
  TRegionList::node_type spare_region_;
  int64_t size_ = 0;

 private:
  CriticalSectionRecord* region_lock_ = nullptr;
  CriticalSectionRecord* operation_lock_ = nullptr;
  std::string file_name_;
  int32_t last_handle_ = 0;
};

// Hold a file object's operation section, or its region section, for a scope.
class BaseFileGuard {
 public:
  explicit BaseFileGuard(TBaseFile& file) : file_(file) { file_.Acquire(); }
  ~BaseFileGuard() { file_.Release(); }
  BaseFileGuard(const BaseFileGuard&) = delete;
  BaseFileGuard& operator=(const BaseFileGuard&) = delete;

 private:
  TBaseFile& file_;
};

class RegionListGuard {
 public:
  explicit RegionListGuard(TBaseFile& file) : file_(file) { file_.AcquireRegions(); }
  ~RegionListGuard() { file_.ReleaseRegions(); }
  RegionListGuard(const RegionListGuard&) = delete;
  RegionListGuard& operator=(const RegionListGuard&) = delete;

 private:
  TBaseFile& file_;
};

// The engine's registries of open files: one shared file object per name in
// the whole process, one list of operating-system files and one of in-memory
// files. Names are compared after trimming blanks; a file's name is compared
// ignoring letter case within its folder, while folders are told apart as the
// file system tells them ("Co" and "co" are two folders when both exist), so
// "Co\T.dat" and "Co\t.DAT" name one file but "co\T.dat" another.
// Operations return 0 (or a handle number) or a negated engine code.
//
// The engine object holds the process's registry (FileRegistry()); its
// shut-down frees whatever is left. Threads: any thread; each list has its own
// critical section, held for the whole of each operation.
class TFileRegistry {
 public:
  // Makes the file object for a name not yet registered. The default makes a
  // TMemoryFile, for a temporary file a TSpillFile, else a TPhysicalFile;
  // tests install their own (counting or failing files).
  using TFileFactory =
      std::function<std::unique_ptr<TBaseFile>(std::string_view name, bool in_memory)>;

  TFileRegistry();
  // Frees every file object left (FreeAll).
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // Binary search: found, and the index of the entry or the insertion point.
  bool FindOpenFile(std::string_view name, bool in_memory, size_t& index);
  // In the in-memory registry; or in the operating-system registry or on disk.
  bool FileExists(std::string_view name, bool in_memory);
  // Creates (empties) the file: the handle, or -11013 while it is open, or the
  // mapped system error. A temporary operating-system file is a scratch file:
  // created new, never through a symbolic link, mode 0600; when its name is
  // taken the result is -11013 with EEXIST captured, and the caller asks
  // MakeUniqueFileName for the next name.
  int32_t CreateFile(std::string_view name, bool in_memory, bool temporary, bool hidden,
                     TBaseFile*& file);
  // Opens the file: the handle, or -11010 when it does not exist, -11013 for
  // an exclusive conflict, or the mapped system error. `read_only` comes back
  // as opened: a file that cannot be written by this process, or whose shared
  // system file is open for reading only, comes back read-only.
  int32_t OpenFile(std::string_view name, bool in_memory, bool exclusive, bool temporary,
                   bool hidden, bool& read_only, TBaseFile*& file, bool& attribute_read_only);
  // Closes the handle: 0, or -11010 when the object is not registered or has
  // no handles. After the last handle a temporary file is deleted and freed,
  // any other operating-system file freed; an in-memory file that is not
  // temporary stays registered with its contents.
  int32_t CloseFile(TBaseFile* file, bool in_memory, int32_t handle);
  // 0, or -11013 when the new name is registered or the old one is open,
  // -11010 for an unknown in-memory name, or the mapped system error.
  int32_t RenameFile(std::string_view old_name, bool in_memory, std::string_view new_name);
  // 0, or -11013 while open, -11010 for an unknown in-memory name or a file
  // missing on disk, or the mapped system error.
  int32_t DeleteFile(std::string_view name, bool in_memory);
  // Clears `list`, then fills it with the names (no folder) that match the
  // wildcard mask, with or without their extension; operating-system files
  // are listed from the disk.
  void ListFiles(bool in_memory, std::string_view mask, std::vector<std::string>& list,
                 bool with_extension);
  // folder\ + the first five digits of the thread's identifier + a counter
  // from 0 + extension, the first such name that FileExists denies.
  std::string MakeUniqueFileName(std::string_view folder, std::string_view extension,
                                 bool in_memory);

  // Frees every registered object of both lists (engine shut-down).
  void FreeAll();
  size_t Count(bool in_memory);
  // Installs a factory; an empty one restores the default.
  void SetFileFactory(TFileFactory factory);

 private:
  struct FileList {
    CriticalSectionRecord* lock = nullptr;
    std::vector<std::unique_ptr<TBaseFile>> files;  // ordered by trimmed name, ignoring case
  };
  FileList& ListOf(bool in_memory) { return lists_[in_memory ? 1 : 0]; }
  // Requires: the list's section is held.
  bool Find(FileList& list, std::string_view trimmed_name, size_t& index) const;
  std::unique_ptr<TBaseFile> MakeFile(std::string_view name, bool in_memory, bool temporary);

  FileList lists_[2];
  TFileFactory factory_;
};

// The process's registry of open files.
TFileRegistry& FileRegistry();

}  // namespace kt7
