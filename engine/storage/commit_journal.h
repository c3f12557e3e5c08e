// TCommitJournal: makes one write-out of a table's caches (a transaction's
// commit or a single write) all or nothing against a kill or a power cut.
//
// While a journal is attached to a table's files, their writes past the end
// each file had before the write-out (appends) go to the file at once; writes
// over bytes the file already held are kept back. At Finish the kept writes
// are written to an intent log beside the table (the table's name with the
// extension ".jnl"), which ends with a checksummed trailer; only then are
// they written in place (the data file's header first, so that a process
// that watches the header's change counter sees that something changed),
// and the log is removed. The log's header, which holds each file's size
// before the write-out, is on the disk before the first append.
//
// After a crash the next opener, or a process that already holds the table
// open and sees its change counter move, finds the log (Recover): with its
// trailer whole the kept writes are written again (the write-out is
// finished), else the files are cut back to their earlier sizes (undone).
// Either way the log goes. Recovery runs under the table's write lock.
//
// Syncs follow the table's promise: with `sync` (flush to disk or forced
// flushes) the log's header is synced before the first append, the appended
// files before the log's trailer, the log before the writes in place, the
// files after them, and the folder after the log is removed; without it no
// sync is made, and a kill alone loses nothing the system was handed.
//
// Log layout (little-endian):
//
//   header   offset  size  meaning
//            0       8     "KT7JRNL1"
//            8       24    size of the data, index and BLOB file before (-1: not part)
//            32      8     checksum of bytes 0..31
//   record   0       4     kind: 1 bytes written at offset, 2 the file cut at offset
//            4       4     file: 0 data, 1 index, 2 BLOB
//            8       8     offset
//            16      4     length of the bytes that follow (0 for a cut)
//            20      4     0
//            24      n     the bytes
//   trailer  0       4     kind 3
//            4       4     record count
//            8       8     bytes of the records
//            16      8     checksum of the header and every record
//
// Threads: one thread at a time, the table's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/support/os_layer.h"

namespace kt7 {

class TEngineFile;

class TCommitJournal {
 public:
  static constexpr int kFiles = 3;
  static constexpr std::string_view kExtension = ".jnl";

  // `path`: the log's name in the engine's form; `sync`: the table promises
  // durability for this write-out.
  TCommitJournal(std::string path, bool sync);
  // A journal neither finished nor abandoned is abandoned.
  ~TCommitJournal();
  TCommitJournal(const TCommitJournal&) = delete;
  TCommitJournal& operator=(const TCommitJournal&) = delete;

  // Routes the open file's writes, reads and syncs through this journal
  // until Finish or Abandon. Requires: no write of the file since the
  // last write-out, and no log of an earlier crash beside the table.
  void Attach(int index, TEngineFile& file);

  // From the attached file (under its Acquire): a write of `count` bytes at
  // `position` (0: the file ends there), a read just made (the kept writes
  // laid over it), a sync asked for.
  void Write(int index, int64_t position, const void* bytes, int32_t count);
  void Overlay(int index, int64_t position, void* bytes, int32_t count) const;
  void NoteSync(int index);

  // Finishes the write-out as described above and detaches the files.
  // A failure raises 9218 with the log left for recovery.
  void Finish();
  // The write-out failed: the files are cut back and the log removed (what
  // cannot be undone now the next recovery undoes); the files detached.
  void Abandon() noexcept;
  // Whether the log is whole (the write-out counts from then on).
  bool Finished() const { return done_; }

  // Whether a log lies beside the table (one system call).
  static bool Exists(std::string_view path);
  // Finishes or undoes what the log describes, on the table's open files
  // (null: not open), syncs them and removes the log. True when it finished
  // the write-out, false when it undid it or found nothing to do. A failure
  // raises 9218 with the log left in place.
  static bool Recover(std::string_view path, const std::array<TEngineFile*, kFiles>& files);

 private:
  struct TKept {
    int index;
    int64_t offset;
    bool cut;
    std::vector<uint8_t> bytes;
  };

  void Detach() noexcept;
  void WriteHeader();
  void WriteThrough(TEngineFile& file, int64_t position, const void* bytes, int32_t count);
  void ApplyKept();

  std::string path_;
  bool sync_;
  std::array<TEngineFile*, kFiles> files_{};
  std::array<int64_t, kFiles> sizes_{-1, -1, -1};  // before the write-out
  std::array<bool, kFiles> written_{};             // written or synced asked
  std::vector<TKept> kept_;
  FileHandle log_ = kNoFileHandle;
  bool header_written_ = false;
  bool header_synced_ = false;
  bool done_ = false;
};

}  // namespace kt7
