// TRedoJournal: the write-ahead journal of a table's durable write-outs. A
// write-out's writes are kept back (TWriteCapture, engine_file.h) while the
// caches write out, then go to the journal as after-images with an end mark,
// and the journal's one sync is the commit point; only then are they made in
// place, under the same write lock and with no sync of their own. The
// table's files are synced at a checkpoint: when the journal grows long,
// when the table is closed by the last process that keeps the journal, and
// before any write-out that takes the rollback journal (commit_journal.h),
// which uses the same file.
//
// Who puts what back: a writer killed between its commit point and its last
// write in place leaves `pending` set in the header (written with no sync);
// whoever next takes the table's write lock, reader or writer, makes those
// writes again (or drops a write-out that never reached its end mark: it
// wrote nothing in place). An opener that finds the journal kept by no one
// makes every committed write-out of the epoch again, in order, then syncs
// the files and removes it: a power cut may have lost writes in place that
// the journal holds. Every record is a physical after-image, so making one
// again is harmless.
//
// Epochs: each record's checksum is seeded with the header's salt (and
// chained within its write-out), so the journal is emptied by a new header
// alone, synced before any record follows it. A journal belongs to its
// table's files when the data header's change counter and time are those
// the epoch began with (the counter maybe one past, MarkEpochs) or those one
// of its records writes: a copied folder is put right as the original, and
// files since replaced leave it stale.
//
// Layout (little-endian):
//   header  0   8  "KT7JNL03"
//           8   8  salt
//           16  4  the data header's change counter when the epoch began
//           20  4  0
//           24  8  the data header's time of last write then
//           32  8  checksum of bytes 0..31
//           40  8  pending: where the write-out being made begins, 0 none
//           48  8  where the records end (a hint: recovery reads them)
//           56  8  0
//   record  0   4  type: 1 begin, 2 bytes, 3 cut, 4 end, 5 end in a group
//                  (older files only), 6 in a group (the write-out lies in
//                  the group's file, group_journal.h)
//           4   4  n, the payload's length
//           8   8  bytes, cut: the file (0 data, 1 index, 2 BLOB);
//                  end/in a group: the group file's salt
//           16  8  bytes: the offset; cut: the new size; end/in a group:
//                  the group's commit number
//           24  8  checksum: of bytes 0..23 and the payload, seeded with
//                  the previous record's (a begin's: the salt and its offset)
//           32  n  bytes: the after-image; end/in a group: the group file's name
//
// Threads: one at a time, the table's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/engine_file.h"
#include "engine/support/os_layer.h"

namespace kt7 {

class TGroupCommitFile;

class TRedoJournal final : public TWriteCapture {
 public:
  static constexpr int kFiles = 3;
  using TFiles = std::array<TEngineFile*, kFiles>;
  // Past this length the journal is checkpointed after a commit.
  static constexpr int64_t kCheckpointLength = int64_t{4} << 20;

  explicit TRedoJournal(std::string path);
  // Closes the journal file; the file stays (Close removes it).
  ~TRedoJournal();
  TRedoJournal(const TRedoJournal&) = delete;
  TRedoJournal& operator=(const TRedoJournal&) = delete;

  // Starts a write-out over `files` (null: not part), the table's write lock
  // held: what a killed writer left pending is made first. False: the file
  // at the path is a rollback journal left hot, for the caller to recover
  // before it begins again. `look` false (the caller has nothing to write):
  // the look for a pending write-out waits until a write is kept back, and
  // a pending one found then fails the write-out before its records.
  bool Begin(const TFiles& files, bool look = true);
  // Whether this write-out's Begin made a pending write-out: the caller's
  // caches may then be older than the files, and nothing may be written
  // from them before the write-out is abandoned.
  bool MadePendingAtBegin() const { return made_pending_; }
  // A table's journal: each new epoch moves the data header's change
  // counter (file 0, 4 bytes at 0) by one, so that other processes holding
  // the table learn of the journal (TRedoWatch).
  void MarkEpochs() { mark_epochs_ = true; }
  // Writes to the files are kept back from here (Detach ends it).
  void Attach();
  void Detach() noexcept;
  // Whether a kept-back write is waiting for Commit.
  bool Captures() const { return !writes_.empty(); }
  // The write-out into the journal, its sync the commit point, then in
  // place. A failure before the commit point raises 9218 with nothing in
  // place, the journal as before and the writes kept (still Active(), for
  // Commit again or Abandon); one after it leaves the write-out pending for
  // the next writer or reader to make.
  void Commit();
  // The write-out ends with nothing in place (before Commit, or after a
  // failed one): the kept-back writes are dropped.
  void Abandon() noexcept;
  // Commit in two steps, for a group (group_journal.h): the write-out goes
  // into the group's file (Add), and here, with no sync, a record naming
  // that file and the group's number keeps its place; then, past the
  // group's commit point, in place (ApplyPrepared). Unprepare takes back a
  // prepared write-out whose group did not commit (written over in the
  // journal, synced), the writes kept for Commit or Prepare again.
  void Prepare(TGroupCommitFile& group, uint64_t number);
  bool Prepared() const { return prepared_; }
  void ApplyPrepared();
  void Unprepare() noexcept;
  bool Active() const { return active_; }
  const std::string& Path() const { return path_; }
  // Whether the journal's file is held open (kept) by this process: its
  // name stays while it is, since no one removes a journal another keeps.
  bool KeepsFile() const { return log_ != kNoFileHandle; }

  // Syncs the files and empties the journal under a new epoch, when it holds
  // any record: before a write-out of the rollback journal or maintenance.
  static void Checkpoint(std::string_view path, const TFiles& files);
  // At the table's close: when no other process keeps the journal, the
  // files are synced and the journal removed.
  void Close(const TFiles& files) noexcept;

  // Whether the file at `path` is a journal of this form.
  static bool IsRedo(std::string_view path);
  // The same of a file held open.
  static bool IsRedoFile(FileHandle file);
  // Under the table's write lock: makes again what the journal at `path`
  // holds committed and may be missing in place, and drops a write-out that
  // never committed. `all`: every write-out of the epoch when no other
  // process keeps the journal (then the files are synced and the journal
  // removed), else only a pending one. Whether a byte was written in place.
  static bool Recover(std::string_view path, const TFiles& files, bool all);
  // For a process that may not write: whether Recover would write.
  static bool IsHot(std::string_view path);
  // Whether a write-out its writer left (killed) is pending in the journal
  // at `path`: the next to take the table's lock makes it.
  static bool Pending(std::string_view path);

  // Whether the file at `path` is a journal of this form, and its epoch's salt.
  static bool EpochSalt(std::string_view path, uint64_t& salt);

  // Whether the journal at `path` may hold a write-out naming the group
  // file `name` with salt `salt` (records of its epoch, read or not).
  static bool MayName(std::string_view path, std::string_view name, uint64_t salt);

  // TWriteCapture.
  void Captured(int index, int64_t position, const void* bytes, int32_t count) override;
  int32_t Overlay(int index, int64_t position, uint8_t* bytes, int32_t count, int32_t got) override;
  int64_t End(int index, int64_t file_end) override;

 private:
  struct TWrite {
    int index;
    int64_t position;
    size_t at;      // the bytes' place in bytes_
    int32_t count;  // 0: a cut at position
  };

  // Begin's look for a write-out a killed writer left pending; false: a
  // rollback journal lies there.
  bool Look();
  void LookBeforeRecords();
  void OpenLog();
  void StartEpoch();
  // Writes the records and syncs them; sets start_ and end_.
  // A group's (`group` not null): the write-out goes to the group's file,
  // and only a record naming it into the journal, with no sync.
  void WriteRecords(TGroupCommitFile* group, uint64_t number);
  // The stretches of the i-th kept-back write (its `image`) that differ
  // from the file, as [from, to) within it.
  void ChangedRuns(size_t i, const uint8_t* image, std::vector<std::pair<int32_t, int32_t>>& runs);
  // Whether the files still hold what the last write-out here made in
  // place; and the old bytes of `write` from it, where it wrote them all.
  bool PriorInPlace();
  bool FromPrior(const TWrite& write, uint8_t* old) const;
  void Apply();
  // After Apply: the journal's end moved on, checkpointed when long.
  void Finish();

  std::string path_;
  std::string native_path_;
  TFiles files_{};
  FileHandle log_ = kNoFileHandle;
  uint64_t log_device_ = 0;
  uint64_t log_inode_ = 0;
  bool new_name_ = false;  // log_ was made here: its name wants a sync
  bool active_ = false;
  bool attached_ = false;
  bool prepared_ = false;
  bool made_pending_ = false;  // by the last Begin
  bool looked_ = false;        // the last Begin's look was made
  // log_ was found at the journal's name while held open: it stays there.
  bool name_held_ = false;
  // The header the look read through log_ this write-out, none pending.
  bool looked_header_ = false;
  std::array<uint8_t, 64> look_header_{};
  // The salt, records' end and file size this process's last write-out left
  // (known: nothing has been written to the journal here since).
  bool left_known_ = false;
  uint64_t left_salt_ = 0;
  int64_t left_end_ = 0;
  int64_t left_size_ = 0;
  // The last write-out's writes, made in place, over these file objects;
  // prior_in_place_: nothing written over them since (this write-out's).
  std::vector<TWrite> prior_writes_;
  std::vector<uint8_t> prior_bytes_;
  std::array<TBaseFile*, kFiles> prior_objects_{};
  bool prior_in_place_ = false;
  // Each file's end as the last write-out here left it and, in this one,
  // as it stands before its writes; -1 not known. A write wholly past it
  // has no old bytes to read. Taken too low, a write-out only keeps more
  // bytes than it must: a whole after-image is always right.
  std::array<int64_t, kFiles> prior_ends_{-1, -1, -1};
  std::array<int64_t, kFiles> ends_{-1, -1, -1};
  bool mark_epochs_ = false;
  int64_t start_ = 0;  // where the write-out's records begin in the journal
  int64_t end_ = 0;    // and end
  std::vector<TWrite> writes_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> records_;
  std::vector<uint8_t> old_;  // the file's bytes a kept-back write goes over
  std::vector<std::pair<int32_t, int32_t>> runs_;
  // The write-outs' bytes of the epoch of this salt this process wrote, those
  // kept in group files too: past the length limit the journal is checkpointed.
  uint64_t epoch_salt_ = 0;
  int64_t epoch_bytes_ = 0;
};

// A look, at every step of a table, for a write-out a killed writer left
// pending in its journal: a writer killed after its commit point but before
// its first write in place (in a group, this table's) leaves the data
// header as it was, so the header's change counter cannot tell. The journal
// is kept open here (read only, keeping nothing), so a look costs one read.
// A journal that was not there, or a new file under its name, appears only
// with the data header's counter moved (TRedoJournal::MarkEpochs), and the
// caller then forgets what it holds here.
// Threads: one at a time, the table's.
class TRedoWatch {
 public:
  TRedoWatch() = default;
  ~TRedoWatch();
  TRedoWatch(const TRedoWatch&) = delete;
  TRedoWatch& operator=(const TRedoWatch&) = delete;

  // Whether the journal at `path` holds a write-out pending that no writer
  // is at work on.
  bool MayBePending(std::string_view path);
  // Whether a file lies at the journal's name now, looked for anew unless
  // held open already: kept open when there, else known absent until
  // Forget. For a look made before the data header is taken as the table's
  // (a journal made after it moves the header's counter).
  bool Present(std::string_view path);
  // After the data header's counter moved: the journal is looked for anew.
  void Forget() noexcept;

 private:
  std::string path_;
  int log_ = -1;
  bool absent_ = false;  // no journal at the last look
};

}  // namespace kt7
