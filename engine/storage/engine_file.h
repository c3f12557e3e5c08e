// TEngineFile: one logical file of the engine - a name, the flags it is opened
// with, and one handle on the shared file object of the registry
// (base_file.h). It opens, creates, renames and deletes files only through the
// registry, and raises EMOVARIEngineError (engine_error.h) with the positive
// code and this file's name (a table's files give the table's name) where the
// registry answers with a negated code or a transfer comes up short.
//
// Threads: one thread at a time per engine file; the file object it shares
// with other engine files is guarded by that object's own section, which
// Acquire/Release (or FileAcquireGuard) hold around a seek and its transfer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/base_file.h"

namespace kt7 {

class TCommitJournal;

// A write-out that keeps its writes back until its commit point (the redo
// journal, redo_journal.h): while one is set on a file, a write goes to it
// in place of the file, and reads and the file's end see what it holds laid
// over the file, so the write-out reads what it wrote.
class TWriteCapture {
 public:
  // A write of `count` bytes at `position` (0: the file is cut there).
  virtual void Captured(int index, int64_t position, const void* bytes, int32_t count) = 0;
  // `got` bytes were read from the file at `position` into `bytes` (room for
  // `count`): the captured bytes over them; the count read as it is now.
  virtual int32_t Overlay(int index, int64_t position, uint8_t* bytes, int32_t count,
                          int32_t got) = 0;
  // Where the file ends with the captured writes, from where it ends on disk.
  virtual int64_t End(int index, int64_t file_end) = 0;

 protected:
  ~TWriteCapture() = default;
};

class TEngineFile {
 public:
  // Closed. Without a registry the process's one is used.
  explicit TEngineFile(std::string_view file_name = {}, bool in_memory = false,
                       TFileRegistry* registry = nullptr);
  // Closes the file when open.
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // ---- Virtual operations.
  // The name used in messages: the file name; a table's files answer with the
  // table's name.
  virtual std::string GetFileName() const;
  // Opens the existing file with the flags below (11010 when it does not
  // exist; any registry failure raises its code). ReadOnly and
  // AttributeReadOnly then tell how the file was opened. An open file is left
  // as it is.
  virtual void Open();
  // Closes the handle when one is held.
  virtual void Close();
  // Creates the file empty (replacing an existing one), exclusive, and opens
  // it. A temporary file whose name is taken raises 11013 with the system
  // error EEXIST: the caller then asks for the next unique name.
  virtual void CreateFile();
  virtual void Delete();
  // Renames the (closed) file; the name becomes the new name.
  virtual void Rename(std::string_view new_name);
  // At the position: the bytes read. A failure, or fewer bytes than asked
  // unless `allow_short`, raises 9217.
  virtual int32_t Read(void* buffer, int32_t count, bool allow_short);
  // At the position; a count of 0 sets the end of the file there. A failure
  // or a short write raises 9218.
  virtual void Write(const void* buffer, int32_t count);
  // Writes the system's buffers to disk; a failure raises 9218 (the data may
  // not have reached the disk).
  virtual void Flush();

  // Origin 0 start, 1 current, 2 end; the new position (0 while closed).
  int64_t Seek(int origin, int64_t offset);
  // Seeks to the end and back; 0 while closed.
  int64_t GetSize();
  // Locks (lock true) or unlocks the range; false while closed.
  bool LockRegion(bool lock, int64_t length, int64_t offset);
  // Locks the bytes at once as adjacent regions of `unit` bytes, each then
  // unlocked alone; false while closed.
  bool LockRegionRun(int64_t length, int64_t offset, int64_t unit);
  // Unlocks the adjacent regions that fill the bytes at once.
  bool UnlockRegionRun(int64_t length, int64_t offset);
  bool Exists();
  // The shared file object's operation section; nothing while closed.
  void Acquire();
  void Release();

  // The file's bytes [offset, offset + count) as this process last read or
  // wrote them, copied into `out` with no system call; false when it keeps
  // no such copy of them all (`out` then holds nothing of use). Valid where
  // the caller holds the table's write lock and its caches are current.
  virtual bool KnownFileBytes(int64_t /*offset*/, uint8_t* /*out*/, int64_t /*count*/) {
    return false;
  }

  // While a journal is set (commit_journal.h), each write first lets it keep
  // the bytes written over; null (the default) turns that off.
  void SetJournal(TCommitJournal* journal, int index) {
    journal_ = journal;
    journal_index_ = index;
  }

  // While a capture is set, writes go to it (TWriteCapture); null ends it.
  void SetCapture(TWriteCapture* capture, int index) {
    capture_ = capture;
    capture_index_ = index;
  }
  bool Capturing() const { return capture_ != nullptr; }

  // Counts, for the whole process, the changes made through engine files that
  // no journal watched: a disk file opened, closed, made, removed, renamed, or
  // written while no journal was set. Unchanged between two moments, every
  // write to a disk file through an engine file went past its journal.
  static uint64_t UnwatchedChanges();

  bool IsOpen() const { return open_; }
  int32_t Handle() const { return handle_; }
  TBaseFile* FileObject() const { return file_; }
  TFileRegistry& Registry() const { return *registry_; }

  // Flags and name; set before Open or CreateFile.
  bool InMemory = false;
  std::string FileName;  // full path in the engine's form
  bool Exclusive = false;
  bool ReadOnly = false;           // in: requested; out: as opened
  bool AttributeReadOnly = false;  // out
  bool Temporary = false;
  bool Hidden = false;

 protected:
  [[noreturn]] void RaiseFileError(int32_t code) const;

 private:
  void NoteUnwatchedChange() const;

  TFileRegistry* registry_;
  TBaseFile* file_ = nullptr;  // the shared file object, null while closed
  int32_t handle_ = 0;         // 0 while closed
  bool open_ = false;
  TCommitJournal* journal_ = nullptr;  // the write-out under way, if any
  int journal_index_ = 0;              // this file's place in it
  TWriteCapture* capture_ = nullptr;   // the redo write-out under way, if any
  int capture_index_ = 0;
};

// Holds an engine file's Acquire for a scope (a seek and its transfer).
// Requires: the file stays open for the scope.
class FileAcquireGuard {
 public:
  explicit FileAcquireGuard(TEngineFile& file) : file_(file.FileObject()) {
    if (file_ != nullptr) file_->Acquire();
  }
  ~FileAcquireGuard() {
    if (file_ != nullptr) file_->Release();
  }
  FileAcquireGuard(const FileAcquireGuard&) = delete;
  FileAcquireGuard& operator=(const FileAcquireGuard&) = delete;

 private:
  TBaseFile* file_;
};

}  // namespace kt7
