// The syncs SQLite makes, counted by a file-system layer put in front of its
// default one: every file it opens is the default layer's file behind a
// small header of ours, every call is passed through, and each xSync is
// counted first. Registered as the default before the first SQLite
// database of the process opens (CountSqliteSyncs), so every connection
// after it goes through it. Threads: the count is atomic; registering is
// done once.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace kt7 {

namespace sqlite_sync_detail {

inline std::atomic<int64_t>& Count() {
  static std::atomic<int64_t> count{0};
  return count;
}

inline sqlite3_vfs*& Real() {
  static sqlite3_vfs* real = nullptr;
  return real;
}

// Our header, then the real layer's file at an aligned offset.
struct TCountingFile {
  sqlite3_file base;
};
constexpr size_t kRealOffset = (sizeof(TCountingFile) + 15) & ~size_t{15};

inline sqlite3_file* RealFile(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
}
inline const sqlite3_io_methods* RealMethods(sqlite3_file* file) {
  return RealFile(file)->pMethods;
}

inline int Close(sqlite3_file* file) {
  const int status = RealMethods(file)->xClose(RealFile(file));
  file->pMethods = nullptr;
  return status;
}
inline int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return RealMethods(file)->xRead(RealFile(file), buffer, amount, offset);
}
inline int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return RealMethods(file)->xWrite(RealFile(file), buffer, amount, offset);
}
inline int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return RealMethods(file)->xTruncate(RealFile(file), size);
}
inline int Sync(sqlite3_file* file, int flags) {
  Count().fetch_add(1, std::memory_order_relaxed);
  return RealMethods(file)->xSync(RealFile(file), flags);
}
inline int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return RealMethods(file)->xFileSize(RealFile(file), size);
}
inline int Lock(sqlite3_file* file, int level) {
  return RealMethods(file)->xLock(RealFile(file), level);
}
inline int Unlock(sqlite3_file* file, int level) {
  return RealMethods(file)->xUnlock(RealFile(file), level);
}
inline int CheckReservedLock(sqlite3_file* file, int* out) {
  return RealMethods(file)->xCheckReservedLock(RealFile(file), out);
}
inline int FileControl(sqlite3_file* file, int op, void* argument) {
  return RealMethods(file)->xFileControl(RealFile(file), op, argument);
}
inline int SectorSize(sqlite3_file* file) {
  return RealMethods(file)->xSectorSize(RealFile(file));
}
inline int DeviceCharacteristics(sqlite3_file* file) {
  return RealMethods(file)->xDeviceCharacteristics(RealFile(file));
}
// The shared-memory and mapping calls exist from versions 2 and 3 of the
// real layer's methods; an older one has none to pass on.
inline int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  const sqlite3_io_methods* real = RealMethods(file);
  if (real->iVersion < 2 || real->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return real->xShmMap(RealFile(file), page, size, extend, out);
}
inline int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  const sqlite3_io_methods* real = RealMethods(file);
  if (real->iVersion < 2 || real->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return real->xShmLock(RealFile(file), offset, n, flags);
}
inline void ShmBarrier(sqlite3_file* file) {
  const sqlite3_io_methods* real = RealMethods(file);
  if (real->iVersion >= 2 && real->xShmBarrier != nullptr) real->xShmBarrier(RealFile(file));
}
inline int ShmUnmap(sqlite3_file* file, int delete_flag) {
  const sqlite3_io_methods* real = RealMethods(file);
  if (real->iVersion < 2 || real->xShmUnmap == nullptr) return SQLITE_OK;
  return real->xShmUnmap(RealFile(file), delete_flag);
}
inline int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  const sqlite3_io_methods* real = RealMethods(file);
  if (real->iVersion < 3 || real->xFetch == nullptr) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real->xFetch(RealFile(file), offset, amount, out);
}
inline int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  const sqlite3_io_methods* real = RealMethods(file);
  if (real->iVersion < 3 || real->xUnfetch == nullptr) return SQLITE_OK;
  return real->xUnfetch(RealFile(file), offset, page);
}

inline const sqlite3_io_methods& Methods() {
  static const sqlite3_io_methods methods = {
      .iVersion = 3,
      .xClose = Close,
      .xRead = Read,
      .xWrite = Write,
      .xTruncate = Truncate,
      .xSync = Sync,
      .xFileSize = FileSize,
      .xLock = Lock,
      .xUnlock = Unlock,
      .xCheckReservedLock = CheckReservedLock,
      .xFileControl = FileControl,
      .xSectorSize = SectorSize,
      .xDeviceCharacteristics = DeviceCharacteristics,
      .xShmMap = ShmMap,
      .xShmLock = ShmLock,
      .xShmBarrier = ShmBarrier,
      .xShmUnmap = ShmUnmap,
      .xFetch = Fetch,
      .xUnfetch = Unfetch,
  };
  return methods;
}

inline int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                int* out_flags) {
  sqlite3_file* real = RealFile(file);
  real->pMethods = nullptr;
  const int status = Real()->xOpen(Real(), name, real, flags, out_flags);
  // SQLite closes a file whose methods are set even when the open failed;
  // ours are set exactly when the real layer's are.
  file->pMethods = real->pMethods != nullptr ? &Methods() : nullptr;
  return status;
}

}  // namespace sqlite_sync_detail

// Puts the counting layer in front of SQLite's default one, once; later
// calls do nothing. Call before any SQLite database is opened.
inline void CountSqliteSyncs() {
  using namespace sqlite_sync_detail;
  // SQLite keeps the pointer it is given: the layer lives as long as the
  // process.
  static sqlite3_vfs counting;
  static const bool registered = [] {
    if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("sqlite: initialize");
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) throw std::runtime_error("sqlite: no default file-system layer");
    Real() = real;
    counting = *real;  // names, time, randomness: the real layer's own
    counting.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
    counting.zName = "kt7-sync-count";
    counting.pNext = nullptr;
    counting.xOpen = Open;
    if (sqlite3_vfs_register(&counting, 1) != SQLITE_OK)
      throw std::runtime_error("sqlite: the counting layer was not registered");
    return true;
  }();
  (void)registered;
}

// The syncs SQLite made through the counting layer, from its registration.
inline int64_t SqliteSyncCount() {
  return sqlite_sync_detail::Count().load(std::memory_order_relaxed);
}

}  // namespace kt7
