// TCommitJournal: the rollback journal of one write-out of a table (a commit
// or a single write). Before a byte that a table file already held is
// written over, its old bytes go to a journal beside the table (the table's
// name with the extension ".jnl", made new with O_EXCL and never reached
// through a link); once the write-out is done its header's magic is written
// over with zeros, and that write is the commit point. The file stays, open
// and as long as it was (the room it took kept), for the table's next
// write-out and is removed when the table closes and no one else holds it:
// a journal without its header whole is not hot, so its bare presence means
// nothing. Every process that writes the table opens the same file,
// shared, so its mode is an ordinary table file's (it holds only bytes the
// table files held). A write-out cut short at any instant (a kill, a power cut
// where the table promises syncs) leaves a journal from which the next
// opener, or a process that holds the table open and sees the data header's
// change counter move, puts every file back as it was before the write-out:
// old bytes restored, each file cut back to its old size.
//
// The owner lists the ranges it will write over ahead (Protect, then
// WriteProtected): their old bytes reach the journal with one write, before
// any table byte, so a full disk fails the write-out while the files and
// caches are untouched. Every write through an attached engine file is also
// checked here (BeforeWrite): a range below the old size that the journal
// does not hold yet is added first, unless the write would put back the very
// bytes the file holds. The first write of the write-out that is not the data
// header itself is preceded by the data header (the owner's callback), so a
// process watching the change counter learns that something changed.
//
// A journal without its header whole is not hot (nothing was written in
// place before the header was, and the commit point undoes it). Room ahead
// is taken by growing the file with zeros, which end the records: the
// length then tells the next writer, of any process, what is taken. The writer holds a lock on the journal's
// first byte from Begin until the write-out is finished or rolled back (not
// between write-outs): a journal whose lock is held belongs to a live writer (one
// whose write-out failed and waits to be made again or rolled back) and is
// never recovered under it. Each record carries a checksum seeded with
// the journal's nonce: recovery applies records up to the first that is cut
// short, since a record is whole before the write it protects begins (and
// synced first where the table promises syncs). A journal is tied to its
// table's files by what travels with them, the data header's change counter
// and time, not by where they lie, so a folder copied, restored or mounted
// elsewhere after a crash is put back as the original would be; a journal
// whose files hold neither the header it found nor one it wrote belongs to
// files since replaced: it is stale and is removed without touching them.
//
// Layout (little-endian):
//   header  offset  size  meaning
//           0       8     "KT7JNL02"
//           8       8     nonce
//           16      72    per file (data, index, BLOB): 16 bytes that tie the
//                         journal to the file, then its size before the
//                         write-out (-1: not part of it); the data file's
//                         are its header's change counter as found and as
//                         held in memory (4 + 4) and the time of its last
//                         header write (8), the others' zero
//                         ("KT7JNL01": device and inode of each)
//           88      8     checksum of bytes 0..87
//   record  0       4     file: 0 data, 1 index, 2 BLOB
//           4       4     n, the count of old bytes
//           8       8     offset in the file
//           16      8     checksum of the nonce, bytes 0..15 and the old bytes
//           24      n     the old bytes
//   group   0       4     0x4752504F in place of the file
//   record  4       4     n, the length of the group's name
//           8       8     0
//           16      8     checksum as above
//           24      n     the name of the group file (group_journal.h)
//
// Threads: one at a time, the table's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/support/os_layer.h"
#include "engine/support/uninit_allocator.h"

namespace kt7 {

class TBufferedFile;
class TEngineFile;
struct TImageChange;

class TCommitJournal {
 public:
  static constexpr int kFiles = 3;
  using TFiles = std::array<TEngineFile*, kFiles>;

  // `path`: the journal's name in the engine's form; `sync`: the table
  // promises durability, so the journal is synced before the first write in
  // place and the folder after it is made and removed. `files`: the table's
  // open files (null: not part). `lead`: writes the data header, called once
  // before the first other write in place.
  TCommitJournal(std::string path, bool sync, const TFiles& files, std::function<void()> lead);
  // As a journal made anew with these arguments (and the same path and
  // lead) that adopted this one's log (AdoptLog), for the table's next
  // write-out. Requires: not Active().
  void Renew(bool sync, const TFiles& files);
  // Detaches the files and closes the journal; a journal neither finished
  // nor rolled back stays on disk for recovery.
  ~TCommitJournal();
  TCommitJournal(const TCommitJournal&) = delete;
  TCommitJournal& operator=(const TCommitJournal&) = delete;

  // Records each file's identity and size and writes the journal's header,
  // into the file kept from the last write-out when it is still the one at
  // `path`, else into one opened or made now. False when the journal there
  // is hot (left by a crash) or a live writer holds it: the caller
  // recovers it under the table's write lock and begins again. A failure
  // raises 9218 and leaves no hot journal.
  bool Begin();
  // Under way without a journal yet, for a write-out that finds nothing to
  // journal ahead (no unit changed): the first Protect or write in place
  // begins it, and one that finds another's journal there (see Begin) raises
  // 9218 before any byte in place. Finished or rolled back unbegun, it writes
  // nothing and takes no lock.
  void Defer();
  // The data header's change counter as the table holds it in memory before
  // the write-out: each header the write-out writes moves it on by one.
  // Recorded by Begin, so that recovery tells the table's files from others
  // put in their place.
  void ExpectDataCounter(uint32_t counter) { data_counter_ = counter; }
  // A unit the write-out will write at `offset` of file `index`, as it will
  // be written: the bytes that differ from the file's are kept for the
  // journal (any part beyond the old size is ignored).
  void Protect(int index, int64_t offset, const uint8_t* image, uint32_t size);
  // Protect with the image made in place: room for `size` bytes, filled by
  // the caller before Protected(index, offset, size, change) queues them;
  // null for a unit Protect would pass over. An image made over a copy of
  // the file's unit image store's image of the unit differs from it only
  // within `change` (buffered_file.h), and only that part is compared;
  // any other image comes with the whole image as its change.
  uint8_t* ProtectRoom(int index, int64_t offset, uint32_t size);
  void Protected(int index, int64_t offset, uint32_t size, const TImageChange& change);
  // Where the old bytes of file `index` end (0 for a file not journaled):
  // Protect passes over ranges from there on. Begins a deferred journal.
  int64_t ProtectedEnd(int index);
  // The header of file `index` will be written too: its old bytes go to the
  // journal with the units' (read from the file's head view, not the file).
  void ProtectHead(int index);
  // Puts what Protect kept into the journal (synced when promised) and
  // attaches the files. A failure raises 9218 with no table byte written
  // by this call. Called again after a failed write-out, it goes on with
  // the same journal.
  void WriteProtected();
  // Takes over the open journal file of `previous`, a journal of the same
  // table that is not under way, so that Begin writes into it again.
  void AdoptLog(TCommitJournal& previous) noexcept;
  // The journal file this process holds open between write-outs, else
  // kNoFileHandle. While held it is the file at the name: the name goes
  // only while no one else holds it.
  FileHandle KeptFile() const { return active_ ? kNoFileHandle : log_; }
  // Detaches the files, the journal kept for a later WriteProtected.
  void Pause() noexcept {
    Detach();
    ends_known_ = false;
  }
  // From an attached file, under its Acquire: a write of `count` bytes at
  // `position` (0: the file is cut there) is about to be made.
  void BeforeWrite(int index, int64_t position, const void* bytes, int32_t count);
  // The write-out is done: the journal's header is made not whole (the
  // commit point) and the journal kept for the next Begin. A failure raises 9218, the journal then
  // still in place. `own_point` false: the write-out's commit point was
  // another file's, already durable (a group's), and this one needs no sync:
  // a journal whose group committed is stale, whole or not.
  void Finish(bool own_point = true);
  // The write-out failed: every file is put back from the journal and the
  // journal removed. False when that could not be done (the journal stays).
  bool RollBack() noexcept;
  // Whether a table byte has been written in place.
  bool Written() const { return written_; }
  // Records that the write-out is part of the group `group_name`
  // (group_journal.h), synced when promised. Called before any byte in place:
  // before WriteProtected it goes with the journal's first write, after it
  // with a write of its own; a second call with the same name does nothing.
  // A failure raises 9218 with no table byte written by it.
  void JoinGroup(std::string_view group_name);
  // Whether a write-out is under way: begun, neither finished nor rolled back.
  bool Active() const { return active_; }
  const std::string& Path() const { return path_; }

  // Whether a journal that may be hot lies at `path`: one whose header is
  // whole (one system call when none lies there, one read more when one does).
  static bool Exists(std::string_view path);
  // The same; `present`: whether any file lies there, hot or not.
  static bool Exists(std::string_view path, bool& present);
  // Removes a journal at `path` that is not hot (its write-out reached its
  // commit point) when no writer holds it and no other opener keeps it for
  // its next write-out; one that cannot be removed stays.
  static void RemoveLeft(std::string_view path) noexcept;
  // Puts the files back from the journal at `path` when it is hot, removes
  // it either way, and says whether it was hot. The files are opened for
  // writing by the caller, who holds the table's write lock. A failure
  // raises 9218 with the journal left in place.
  static bool Recover(std::string_view path, const TFiles& files);
  // For a process that cannot write the files (opened read-only): whether
  // the journal at `path` is one Recover would apply, so the table must not
  // be read before a writer puts it back. A journal whose writer lives is
  // not; one this process may not read is.
  static bool IsHot(std::string_view path, const TFiles& files);
  // The group the journal at `path` records (empty when none, or when no
  // journal lies there). False when a journal lies there that cannot be
  // read (its writer lives, or it is another user's).
  static bool GroupOf(std::string_view path, std::string& group);

  // Whether, since the last ClearRoomRefused on this thread, a write-out
  // failed in its journal before any byte in place: like a table file that
  // found no room, the write then wrote nothing, and the caches the failed
  // write leaves go (a write made again would start from what they held).
  static bool TakeRoomRefused();
  static void ClearRoomRefused();
  // A write-out of another journal (redo_journal.h) failed the same way.
  static void NoteRoomRefused();

  // Scratch tables (the copies maintenance builds and then moves in or
  // throws away) need no journal: a crash leaves them to be removed, never
  // read. The directory notes each scratch name it hands out, by the data
  // file's path in the engine's form, for the life of the process.
  static void NoteScratchTable(std::string_view data_path);
  static bool IsScratchTable(std::string_view data_path);

 private:
  struct TIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
  };

  void Attach();
  void Detach() noexcept;
  // Whether the files are as the last write-out here left them, by what
  // this process saw (see Begin).
  bool FilesAsLeft() const;
  // Begins a deferred journal (nothing when it is not deferred).
  void Start();
  // Writes pending_ (the header first when it is not written yet), with
  // the room for the way, synced when promised; `collect`: Protect's units
  // are collected into it first. A failure before any byte in place ends
  // the journal, as WriteProtected says.
  void WritePending(bool collect);
  // Adds the record naming the group to `out`.
  void AddGroupRecord(std::string_view group_name, TUninitBytes& out);
  // Opens the journal at `path_` shared (making it when missing) into log_;
  // false when the one there is hot.
  bool OpenLog();
  // Closes log_, removing the file when it is not hot and no one else holds it.
  void CloseLog() noexcept;
  // For a table whose write-outs never opened the journal: removes one left
  // at path_ as CloseLog would.
  void TidyLeftLog() noexcept;
  // Reads the queued Protect ranges' old bytes, adjacent ones with one read,
  // and journals what the incoming images change.
  void CollectProtected();
  // Keeps the old bytes of Protect's units queued_[first..last] of file
  // `index` from the file's cached images, with no read; false (nothing
  // kept) unless the cache holds them all.
  bool KeepKnown(int index, size_t first, size_t last);
  // The old bytes of [from, from + count) of file `index`: from the images
  // kept this write-out where they cover them, else from the cache's images
  // of the file, else from the file.
  bool OldBytes(int index, int64_t from, uint8_t* out, int64_t count);
  // Adds the old bytes of the part of [offset, end) not yet held to `out`
  // as records; skips bytes equal to `incoming` when given. `old`, when
  // given, holds the old bytes of [offset, end) (else OldBytes finds them).
  void Collect(int index, int64_t offset, int64_t end, const uint8_t* incoming, TUninitBytes& out,
               const uint8_t* old = nullptr);
  // Collect for a write in place of [position, end) of file `index`, from
  // `incoming`: a part that puts a promised image as it is needs nothing
  // more, and a part the cache's store holds is compared in place.
  void CollectWrite(int index, int64_t position, int64_t end, const uint8_t* incoming,
                    TUninitBytes& out);
  // The store's old bytes of Protect's units queued_[first..last] of file
  // `index` in place: true, with the records made, when it holds them all
  // and nothing was written in place yet.
  bool CollectKnown(int index, size_t first, size_t last);
  void DropPromises() noexcept;
  // Gives back the buffers' room past what a write-out of common size takes.
  void TrimRoom() noexcept;
  void Hold(int index, int64_t start, int64_t stop);
  // Keeps the queued units' images (queued_ sorted) as the promises.
  void Promise();
  // Takes the ranges of `records` from byte `from` on (not in the journal
  // after all) out of what it holds.
  void Release(const TUninitBytes& records, size_t from = 0);
  void Unhold(int index, int64_t start, int64_t stop);
  // Room on the disk for the journal up to `end`; 9218 when there is none.
  void Reserve(int64_t end);
  void Append(const TUninitBytes& records);
  void SyncJournal();

  std::string path_;
  bool sync_;
  TFiles files_{};
  std::function<void()> lead_;
  std::array<TIdentity, kFiles> identity_{};
  struct TRange {
    int64_t start;
    int64_t stop;
  };
  // The ranges in the journal by file, in order, none touching another.
  std::array<std::vector<TRange>, kFiles> held_;
  // The header Begin made and the records Protect made, not yet in the journal.
  // This and the other buffers below keep their room from one write-out to
  // the next (within bounds): a commit then allocates nothing for them.
  TUninitBytes pending_;
  struct TQueued {
    int index;
    int64_t offset;
    size_t at;  // the image's place in queued_bytes_
    uint32_t size;
    // Where the image may differ from the store's (Protected): its first
    // `head` bytes and [from, to); elsewhere it is the store's image.
    uint32_t head;
    uint32_t from;
    uint32_t to;
  };
  std::vector<TQueued> queued_;  // Protect's units, collected by WriteProtected
  TUninitBytes queued_bytes_;    // their images, one after another
  // The queued unit's image as Protect was given it.
  const uint8_t* QueuedImage(const TQueued& unit) const { return queued_bytes_.data() + unit.at; }
  // Collect for the queued `unit` of file `index` whose old bytes are `old`,
  // the store's image of it, compared only where its image may differ.
  void CollectChange(int index, const TQueued& unit, const uint8_t* old);
  std::array<bool, kFiles> heads_{};  // ProtectHead's files
  // Old bytes read this write-out, by file and start: what the files held
  // before it, whatever it has written since.
  std::array<std::map<int64_t, std::vector<uint8_t>>, kFiles> kept_;
  size_t kept_bytes_ = 0;
  // The images Protect was given, by file and offset, once journaled: each
  // byte of one is either held or equal to the file's, so a write in place
  // that puts the image as it is needs no look at the old bytes.
  struct TPromise {
    int64_t offset;
    size_t at;  // the image's place in promised_images_
    uint32_t size;
  };
  std::array<std::vector<TPromise>, kFiles> promised_;  // by file, in offset order
  TUninitBytes promised_images_;
  size_t promised_bytes_ = 0;
  std::vector<uint8_t> old_scratch_;             // Collect's old bytes read for a stretch
  TUninitBytes write_records_;                   // BeforeWrite's records
  std::vector<const uint8_t*> known_scratch_;    // CollectKnown's pointers, kept for reuse
  std::array<TBufferedFile*, kFiles> cached_{};  // files_ with a unit image store
  std::string native_path_;                      // path_ as the system names it, found once
  uint64_t log_device_ = 0;  // log_'s file, to tell it is still the one at path_
  uint64_t log_inode_ = 0;
  // The first bytes of log_ as the last write-out here left them (its header
  // with the magic written over) and the room it had taken in the file: read
  // back unchanged under the lock on the first byte, they show that no
  // writer has begun on the file since, so it is still the one at path_ and
  // not hot. `left_known_` false: nothing known, the name is looked at.
  std::array<uint8_t, 96> left_header_{};
  int64_t left_size_ = 0;
  bool left_known_ = false;
  std::array<uint8_t, 96> begun_header_{};  // the header this write-out wrote
  // Where each file ends as this write-out's own writes left it, from the
  // size Begin found; not known once the write-out was paused (a write that
  // failed part way may have grown the file by less than it asked).
  std::array<int64_t, kFiles> ends_{};
  bool ends_known_ = false;
  // The files as the last write-out here left them: their identities and
  // sizes, their shared file objects, the data file's head and the count of
  // unwatched changes (engine_file.h) then. Taken by the next Begin in place
  // of asking the system only when all of them still hold (see Begin).
  std::array<TIdentity, kFiles> left_identity_{};
  std::array<const void*, kFiles> left_objects_{};
  std::vector<uint8_t> left_head_;
  uint64_t left_changes_ = 0;
  bool left_files_known_ = false;
  uint64_t nonce_ = 0;
  uint32_t data_counter_ = 0;  // ExpectDataCounter's
  FileHandle log_ = kNoFileHandle;
  int64_t log_size_ = 0;
  int64_t reserved_end_ = 0;  // room taken ahead up to here
  bool unsynced_ = false;     // records written since the last sync
  bool attached_ = false;
  bool led_ = false;           // the data header went first
  bool written_ = false;       // a table byte was written in place
  bool done_ = false;          // finished or rolled back
  bool active_ = false;        // begun, neither finished nor rolled back
  bool new_name_ = false;      // log_ was made by this process: its name wants a sync
  bool deferred_ = false;      // under way, not begun (Defer)
  bool tidy_ = false;          // deferred with no journal open: TidyLeftLog when it ends
  std::string group_;          // the group the journal records, empty: none
  std::string group_pending_;  // the group a deferred journal records once begun
  std::string group_written_;  // the group record being written
};

}  // namespace kt7
