// The engine's only door to the operating system for files, byte-range locks,
// folders, the clock and system identity. Every function makes one or a few
// system calls, returns a plain value and never throws; what a failure means
// is the caller's to decide, from LastOSError() or OSErrorToEngineError()
// read right after the failing call on the same thread (errno is per thread).
//
// Names enter in the engine's form: "\" is the path delimiter and table files
// are found ignoring case. Paths leave in the same form.
//
// Threads: every function may be called from any thread. Byte-range locks are
// held per handle and exclude every other handle, in this process or another,
// and also a second overlapping lock through the same handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/support/error_codes.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

// A system file handle; kNoFileHandle is what a failed open or create returns.
using FileHandle = int;
inline constexpr FileHandle kNoFileHandle = -1;

// Shared and exclusive opens are emulated with a lock on this one byte: a
// shared opener holds a read lock on it, an exclusive opener (and every
// create) a write lock. It is the highest 64-bit offset, 2^63 - 1: the
// engine's lock ranges end at most at the lock top minus one (2^32 - 2 without
// large-file support, 2^63 - 2 with it), so the byte lies outside all of them
// in both modes. LockFileRegion refuses any range that would reach it.
inline constexpr int64_t kShareByteOffset = INT64_MAX;

// ---- Files ---------------------------------------------------------------

// Opens an existing file. `read_only` asks for read access only, else read
// and write; the file is shared for reading and writing with other openers
// unless `exclusive`, which shares it with nobody. A file held exclusively
// elsewhere (or held at all, for an exclusive open) fails with EACCES.
// `temporary` and `hidden` are attributes this system does not keep.
FileHandle OpenExistingFile(std::string_view name, bool read_only, bool exclusive, bool temporary,
                            bool hidden);

// Creates the file, or empties an existing one, for exclusive read and write.
// A file another opener holds fails with EACCES and keeps its bytes. New table
// files get mode 0666 less the umask; `temporary` files get 0600. A name that
// is a symbolic link fails (ELOOP): the file is never reached through one.
FileHandle CreateOrTruncateFile(std::string_view name, bool temporary, bool hidden);

// Creates a new scratch file for exclusive read and write, mode 0600; fails
// with EEXIST when the name (in any letter case) is taken, so that the caller
// tries its next name, and never follows a symbolic link.
FileHandle CreateNewScratchFile(std::string_view name, bool hidden);
// The same for a name only this engine makes, always in one letter case
// (it is looked for under exactly that name): no search of the folder.
FileHandle CreateNewExactFile(std::string_view name);

// Creates a file in the folder that no other opener can reach: without a
// name where the file system allows it, else under a new name removed at
// once. Exclusive read and write, mode 0600; it vanishes when closed, also
// when the process is killed.
FileHandle CreateUnnamedScratchFile(std::string_view folder);

// Gives a file made by CreateNewScratchFile the mode of an ordinary table file
// (0666 less the umask), for scratch files that become tables other users of
// the folder must open (optimize, copy, restore).
bool SetOrdinaryFileMode(FileHandle handle);

// Closes the handle and drops every byte-range lock held through it.
// Handles from this layer must be closed here, never with close() directly.
bool CloseFileHandle(FileHandle handle);

// Read and write at the file pointer; the result is the byte count, or -1 on
// failure. Reading at the end of the file gives 0.
int32_t ReadFileBytes(FileHandle handle, void* buffer, int32_t count);
int32_t WriteFileBytes(FileHandle handle, const void* buffer, int32_t count);

// Read and write at an absolute position in one system call, leaving the file
// pointer where it is; for callers that would otherwise seek first.
int32_t ReadFileBytesAt(FileHandle handle, void* buffer, int32_t count, int64_t position);
int32_t WriteFileBytesAt(FileHandle handle, const void* buffer, int32_t count, int64_t position);

// A full disk for tests: while a budget is set (bytes >= 0), every write that
// makes a file longer draws on it, and a write that needs more than is left
// writes what fits and fails with ENOSPC. Overwriting within a file always
// works, as it does on a full disk. Negative (the default): no limit.
// Process-wide.
void SetFileGrowthBudget(int64_t bytes);
int64_t FileGrowthBudget();

// Takes room on the disk for the file up to `size` bytes (its size stays),
// so that no write below that end can fail for lack of space; `was` is the
// size before. False (errno set) when the disk has not the room: the file is
// then as long as it was.
bool ReserveFileSpace(FileHandle handle, int64_t size, int64_t& was);
// The same, the file growing to `size` (zeros) with its room taken: for a
// file whose readers stop at zeros, where the size then tells a later
// writer, of any process, how much room is already taken.
bool GrowFileSpace(FileHandle handle, int64_t size);

// Origin 0 start, 1 current, 2 end. Returns the new position as the system
// gives it (-1 on failure); no other check.
int64_t SeekFile64(FileHandle handle, int origin, int64_t distance);

// Sets the end of the file at the current file pointer.
bool TruncateFileAtPosition(FileHandle handle);
// Sets the end of the file at `size`, the file pointer left where it is;
// counted with the writes like TruncateFileAtPosition.
bool TruncateFileAt(FileHandle handle, int64_t size);
// Cuts the file to nothing where that stands for deleting it (a file kept
// for reuse): counted with the writes and with the renames and deletes.
bool EmptyFileInPlace(FileHandle handle);
// Writes `count` zeros at `position` where that stands for emptying the
// file (a mark a file kept for reuse is read by): counted like EmptyFileInPlace.
bool ZeroFileBytesInPlace(FileHandle handle, int64_t position, int32_t count);

// Writes the system's buffers of the file to the disk.
bool FlushFileToDisk(FileHandle handle);

// A read-only view of the file's first `bytes` bytes, shared with the
// system's cache: every write to the file, by any process on this machine,
// shows in it at once, so reading it needs no system call. Made only on a
// local disk file system (where the view and the writes share one cache) and
// only when the file holds `bytes` bytes; nullptr otherwise. The view lives
// until UnmapFileHead, whatever becomes of the handle. errno is ENODEV when
// the file can never be viewed so (its file system), EINVAL when it is short.
const uint8_t* MapFileHead(FileHandle handle, size_t bytes);
void UnmapFileHead(const uint8_t* head, size_t bytes);

// Asks the system to back the block with huge pages (one fault for 2 MB);
// a hint only, ignored where the system has none.
void AdviseHugePages(void* block, size_t bytes);

// Holds the names of a folder (engine form) for the object's life, so that
// the many names an operation looks up there ignoring case, most of them
// missing (files about to be made), are found without reading the folder
// each time. Names this layer creates, renames and deletes keep it right,
// from any thread. Requires: nothing else makes, renames or removes names in
// the folder meanwhile (another process, or calls outside this layer): the
// folder is the operation's own, as a new company's or one being packed is.
// Names that exist as written are always found on the disk.
class THeldFolderListing {
 public:
  explicit THeldFolderListing(std::string_view folder);
  ~THeldFolderListing();
  THeldFolderListing(const THeldFolderListing&) = delete;
  THeldFolderListing& operator=(const THeldFolderListing&) = delete;

 private:
  std::string folder_;  // the folder's system path
  bool held_ = false;   // false when the name could not be taken
};

// Writes a closed file (by name) or a folder's entries to the disk, so that a
// file just created, renamed into place or copied survives a power cut. The
// folder form is what makes a new or renamed name itself durable.
bool SyncFileByName(std::string_view name);
bool SyncFolderToDisk(std::string_view folder);
// Writes everything waiting for the file system that holds the folder to the
// disk with one call: the contents and names of many files just made there
// and the folder's own entries. False when the system reports a failure of
// the writes it waited for.
bool SyncFolderFileSystem(std::string_view folder);
// Fault tests' seam over the three calls above: with n > 0 the nth of them
// from now fails (EIO) without syncing; 0 (the default) turns it off.
void FailSyncAt(int64_t n);

// Locks or unlocks bytes offset .. offset + length - 1 (length >= 1), which may
// lie far beyond the end of the file. Never waits: an overlap with any held
// range - through another handle, another process, or this very handle -
// fails at once with EAGAIN. An unlock must name exactly a range that this
// handle holds, else it fails with EINVAL.
bool LockFileRegion(FileHandle handle, int64_t offset, int64_t length);
bool UnlockFileRegion(FileHandle handle, int64_t offset, int64_t length);
// Locks bytes offset .. offset + length - 1 with one system call, all or
// nothing, held as adjacent ranges of `unit` bytes each (length a multiple of
// unit): afterwards each is given back alone, exactly as if each had been
// locked alone. A transaction takes its tables' adjacent transaction bytes
// this way.
bool LockFileRegionRun(FileHandle handle, int64_t offset, int64_t length, int64_t unit);
// Unlocks, with one system call, every range this handle holds within bytes
// offset .. offset + length - 1; those ranges must fill the span without a
// gap, else nothing changes and it fails with EINVAL. A commit gives back a
// run of adjacent record locks this way.
bool UnlockFileRegionRun(FileHandle handle, int64_t offset, int64_t length);
// Unlocks the range this handle holds that starts at offset, whatever its
// length; EINVAL when it holds none there.
bool UnlockFileRegionAt(FileHandle handle, int64_t offset);
// The ranges this handle holds, by start: (first byte, length).
std::vector<std::pair<int64_t, int64_t>> HeldFileRegions(FileHandle handle);

// One byte-range lock system call, as the lock functions above (and the
// opens' share byte) make it.
enum class LockCallType : uint8_t { kRead, kWrite, kUnlock };
struct LockCall {
  FileHandle handle;
  LockCallType type;
  int64_t start;
  int64_t length;
  bool operator==(const LockCall&) const = default;
};
// Tests' seam over those system calls: while a recorder is set, each call is
// handed to it just before it is made, from the calling thread under the
// lock table's mutex (so the recorder must not lock or unlock itself). Null
// (the default) turns it off; a call then pays one relaxed load for it.
using LockCallRecorder = void (*)(const LockCall& call);
void RecordLockCalls(LockCallRecorder recorder);

// Kill tests' seam over the renames and deletes below and the syncs above
// (FlushFileToDisk, SyncFileByName, SyncFolderToDisk, SyncFolderFileSystem):
// with n > 0 the process kills itself (SIGKILL) just before its nth rename,
// delete or sync from now on; 0 (the default) turns it off. FileChangeCount
// counts them all.
void StopAtFileChange(int64_t n);
int64_t FileChangeCount();
// The same over writes and cuts of a file's contents (WriteFileBytes,
// WriteFileBytesAt, TruncateFileAtPosition): the process kills itself just before the nth
// from now on. FileWriteCount counts them all.
void StopAtFileWrite(int64_t n);
int64_t FileWriteCount();

// One call of this layer that changes what the disk may hold of a file or a
// folder, or makes it durable, as the power-cut tests' seam sees it.
enum class FileCallType : uint8_t {
  kCreate,      // handle: a file made (or emptied) under `name`
  kWrite,       // handle: `count` bytes at `position`
  kSize,        // handle: the file cut or grown (zeros) to `position` bytes
  kSync,        // handle: the file's contents and size made durable
  kSyncName,    // name: the same for the file of that name
  kSyncFolder,  // name: the folder's entries made durable
  kSyncAll,     // name: everything of the file system that holds the folder
  kDelete,      // name
  kRename,      // name to new_name
};
struct FileCall {
  FileCallType type;
  FileHandle handle = kNoFileHandle;
  int64_t position = 0;
  const void* bytes = nullptr;
  int32_t count = 0;
  std::string_view name;  // the system path
  std::string_view new_name;
};
// Power-cut tests' seam: while a recorder is set, each such call is handed
// to it once it has been made (successfully), from the calling thread. Null
// (the default) turns it off; a call then pays one relaxed load for it.
// Files made outside this layer are seen by their first write.
using FileCallRecorder = void (*)(const FileCall& call);
void RecordFileCalls(FileCallRecorder recorder);
// The syncs made (FlushFileToDisk and the three by name), from the start.
int64_t FileSyncCount();

// Deletes the file; fails with EACCES while any handle holds it open.
bool DeleteDiskFile(std::string_view name);
// Deletes the file under exactly this name (one the engine made so, as
// CreateNewExactFile does), without a search ignoring case and without
// asking who holds it open: for a file its maker alone has opened.
bool DeleteExactFile(std::string_view name);

// Moves the file to the new name, also into another folder of the same volume.
// Fails with EEXIST when the new name exists (in any letter case) as another
// file, and with EACCES while any handle holds the file open. A change of
// letter case alone is allowed.
bool RenameDiskFile(std::string_view old_name, std::string_view new_name);

// Last-write time as a 32-bit DOS date-time in local time; -1 when the file is
// missing or the name is a folder. Years outside 1980..2107 are clamped.
int32_t FileAgeDos(std::string_view name);

// FileAgeDos(name) != -1, so false for folders.
bool FileExistsOnDisk(std::string_view name);

// Whether the name (found ignoring case) is a symbolic link, dangling or not.
bool IsSymbolicLink(std::string_view name);

// 1 when this process may not write the file, 0 when it may, 255 when the file
// is missing (errno is then ENOENT, so OSErrorToEngineError() gives 11010).
uint8_t IsFileReadOnly(std::string_view name);

// Clears `list`, then fills it with the names (no folder) of the files - not
// folders - whose names match the pattern's last part, with * and ? wildcards,
// ignoring case; in case-insensitive name order. Without `keep_extension` each
// name loses its extension.
void ListFilesMatching(std::vector<std::string>& list, std::string_view pattern,
                       bool keep_extension);

// The system path of an engine name: "\" becomes "/", and when the path does
// not exist as written each missing part is looked up ignoring case. Parts
// that exist in no case stay as given (a new file takes the given name).
std::string NativePath(std::string_view name);

// ---- Process, clock and system ---------------------------------------------

// The current folder, in the engine's form ("\" delimiters); empty on failure.
std::string GetCurrentDirectoryText();
// $TMPDIR, else /tmp, in the engine's form with a trailing "\".
std::string GetTempDirectory();
// A new folder under GetTempDirectory that only this user may enter (mode
// 0700, made with mkdtemp), named prefix and six random characters; in the
// engine's form with a trailing "\", empty on failure.
std::string CreatePrivateTempFolder(std::string_view prefix);
// Removes a folder that is empty; false otherwise.
bool RemoveEmptyFolder(std::string_view name);
// The host name up to its first "." and at most 15 characters.
std::string GetComputerNameText();

uint32_t CurrentProcessID();
// The system-wide thread identifier (unique among live threads).
uint32_t CurrentThreadID();

// Milliseconds of the monotonic clock, 32 bits, wrapping after ~49.7 days.
uint32_t GetTickCountMs();
// later - earlier in 32-bit arithmetic: right across a wrap of the tick count.
inline uint32_t TickDifference(uint32_t later, uint32_t earlier) {
  return later - earlier;
}

// The current UTC date and time, to the millisecond.
TDateTime GetUtcNow();

// A new random (version 4) GUID as "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal; empty when the system's random source fails.
std::string NewGuidText();

// The engine asks for the system family and version only to tell the old
// consumer platform apart. This system always reports the NT family (2),
// version 6.1 (a currency value), so that check never applies.
inline constexpr int kPlatformNT = 2;
Currency OSVersionNumber();
int OSPlatformID();

// The calling thread's last system error number (errno).
int LastOSError();
// The engine code of the calling thread's last system error, or of `os_error`:
//   ENOENT ENOTDIR                        11010
//   EMFILE ENFILE                         11012
//   EACCES EPERM EEXIST EAGAIN EROFS      11013
//   EBADF                                 11014
//   ENOMEM                                11016
//   ENODEV ENXIO                          11023
//   EXDEV                                 11025
//   anything else                         11047
EngineErrorCode OSErrorToEngineError();
EngineErrorCode OSErrorToEngineError(int os_error);

}  // namespace kt7
