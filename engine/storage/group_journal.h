// TGroupJournal: makes one commit over several tables all or nothing. Each
// table's write-out has its rollback journal (commit_journal.h); a group
// adds one file beside them that names those journals, and each journal
// records the group's name before any table byte is written in place. The
// group file's removal is the commit point of the whole:
//   1. every table's journal written (synced where promised), not finished,
//      the group's name among its first records;
//   2. the group file written and synced (the folder too);
//   3. every table written in place;
//   4. the group file removed (the folder synced), or its magic written
//      over with zeros (synced) when it is kept: committed;
//   5. every table journal finished (its header written over).
// Recovering a table journal that names a group: the group file whole (its
// magic and checksum) and listing that journal means the group never
// committed, and the table is put back as any other; absent, zeroed, torn
// or not listing it means it did, or that it was cut short before step 3
// wrote a byte in place, and either way the journal is stale (removed, not
// applied). The group file goes once none of the journals it names still
// names it; a zeroed one names none.
//
// A committing directory keeps one group file while all goes well: made
// once, held open (and so locked against removal) and written over by each
// group's step 2. It is given up, left or removed as above, after any
// failure, so that no whole journal of an older group may name a file that
// a newer group made whole again; the listing covers journals whose finish
// a power cut lost while the file was in use for a group without them.
//
// Layout (little-endian):
//   offset  size  meaning
//   0       8     "KT7GRP01"
//   8       4     n, the count of journals
//   12      ...   per journal: 4 bytes length, then its name (relative to
//                 the group's folder when it lies there)
//   end     8     checksum of every byte before
//
// Threads: one at a time, the committing directory's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/support/os_layer.h"

namespace kt7 {

class TGroupJournal {
 public:
  // `folder`: where the group file goes, in the engine's form, ending with
  // its delimiter; `sync`: a table of the group promises durability.
  TGroupJournal(std::string folder, bool sync);
  // Closes the file; a group neither committed nor abandoned stays on disk,
  // a kept one (CommitKeeping) goes.
  ~TGroupJournal();
  TGroupJournal(const TGroupJournal&) = delete;
  TGroupJournal& operator=(const TGroupJournal&) = delete;

  // Makes the group file naming the table journals (by their paths) under a
  // new name, or under the one UseName gave; a kept file is written over
  // instead. 9218 on failure, with no file left.
  void Begin(const std::vector<std::string>& journal_paths);
  // Whether the next group promises durability (a kept file's next Begin).
  void SetSync(bool sync) { sync_ = sync; }
  // A name of the group form, new; none that lies in the folder is likely.
  static std::string NewName();
  // Begin makes the file under `name` (NewName's), which the table journals
  // recorded with their first write: a file already there fails Begin, since
  // no other name would do for them.
  void UseName(std::string name) { name_ = std::move(name); }
  // The group file's name, as the table journals record it.
  const std::string& Name() const { return name_; }
  // Removes the group file: the commit point. 9218 when it cannot be
  // removed (the group then did not commit).
  void Commit();
  // The commit point of a file kept for the next group: its magic written
  // over with zeros (synced where promised). 9218 when that fails (the group
  // then did not commit).
  void CommitKeeping();
  // Committed by CommitKeeping and still held: the next Begin may use it.
  bool Kept() const { return kept_; }
  // Gives up a kept file: removed (it names nothing).
  void Discard() noexcept;
  // The group did not commit: the file goes once none of its journals names
  // it any more (each put back or never joined), else it stays for the
  // recovery of those that do.
  void Abandon() noexcept;

  // Whether `name` has the form of a group file's name (a bare name, never
  // a path): only such names are looked for, read or removed.
  static bool IsGroupName(std::string_view name);
  // Whether the group `name` that the journal at `journal_path` records has
  // not committed: its file lies beside the journal, whole, and lists it.
  static bool Pending(std::string_view journal_path, std::string_view name);
  // Removes the group file `name` beside the journal at `journal_path` when
  // no journal it names records it any more and no live writer holds it.
  static void RemoveIfDone(std::string_view journal_path, std::string_view name);
  // RemoveIfDone for every group file in the folder of the journal at
  // `journal_path`: after a journal that records no group is put back, the
  // group its writer was making when it died (if any) may be needed no more.
  static void RemoveUnneeded(std::string_view journal_path);

 private:
  std::string folder_;
  bool sync_;
  std::string name_;
  FileHandle file_ = kNoFileHandle;
  bool done_ = false;           // committed or abandoned
  bool kept_ = false;           // committed by CommitKeeping, the file held
  bool folder_synced_ = false;  // the file's name made durable
  int64_t size_ = 0;            // the file's length
};

// TGroupCommitFile: the log and commit point of groups whose tables all
// write through the write-ahead journal (redo_journal.h). A group's
// write-outs go into this one file, each under the name of its table's
// journal, that journal's epoch salt and the offset its place holds there,
// followed by a mark with the group's number; the file's one sync is the
// commit point of the whole. Each table's journal gets, at that offset and
// with no sync, a short record naming this file and the number, which keeps
// its order; after a power cut that lost such a record, the table's lone
// opener finds the write-outs here by the journal's name, salt and offset.
// Only its maker writes it, one group at a time; it is made at the first
// commit point (its name synced), held open, given a successor when long,
// and removed only when no journal in its folder is still in an epoch one of
// its write-outs names.
//
// Layout (little-endian): header 0 "KT7GRP03" (8), 8 salt (8), 16 0 (8),
// 24 checksum of bytes 0..23 (8). Then groups, each records of 32 bytes'
// head: type (4), n (4), a (8), b (8), checksum (8) of the head's first 24
// bytes and the payload, seeded with the salt and the group's offset, then
// each previous record's; then n bytes of payload:
//   1 write-out: a the journal's salt, b its offset there; payload: the
//     journal's bare name's length (4), the name, the write-out's records
//   2 mark: a the group's number, b the count of write-outs
// Zeros may follow the last group (written ahead; read as the end).
// Files of the older form "KT7GRP02" (salt and the number last committed,
// 32 bytes) are still read for journals that name them.
//
// Threads: one at a time, the committing directory's.
class TGroupCommitFile {
 public:
  // `folder`: where the file goes, in the engine's form, ending with its
  // delimiter.
  explicit TGroupCommitFile(std::string folder);
  ~TGroupCommitFile();
  TGroupCommitFile(const TGroupCommitFile&) = delete;
  TGroupCommitFile& operator=(const TGroupCommitFile&) = delete;

  // Starts a group: the number it commits under. A long file is given a
  // successor here (the file is made at the first commit point).
  uint64_t Next();
  const std::string& Name() const { return name_; }
  uint64_t Salt() const { return salt_; }
  // A table's write-out of the group: its records as they would lie at
  // `offset` of the journal at `journal_path`, in the epoch of `journal_salt`.
  void Add(const std::string& journal_path, uint64_t journal_salt, int64_t offset,
           const std::vector<uint8_t>& records);
  // The commit point of the group `number`: its write-outs and mark written
  // and synced. 9218 when it cannot be made sure; the file is then given up
  // (the group's first record written over first, so that it never counts).
  void Commit(uint64_t number);
  // Whether a failed Commit gave the file up (a new one is made for the next).
  bool GivenUp() const { return given_up_; }

  // The older form's test: the file `name` beside the journal, of salt
  // `salt`, has committed `number`.
  static bool Committed(std::string_view journal_path, std::string_view name, uint64_t salt,
                        uint64_t number);
  // The write-out at `offset` of the journal at `journal_path` (epoch salt
  // `journal_salt`) that the group `number` of file `name` (salt `salt`)
  // holds, when that group committed: its records into `records`. A file
  // found so is synced first: what is applied from it must not rest on a
  // commit point still short of the disk.
  static bool Find(std::string_view journal_path, std::string_view name, uint64_t salt,
                   uint64_t number, uint64_t journal_salt, int64_t offset,
                   std::vector<uint8_t>& records);
  // Every committed write-out, in any such file beside the journal at
  // `journal_path`, of its epoch `journal_salt` at an offset not below
  // `from`: by offset (synced as for Find).
  static void FindFrom(std::string_view journal_path, uint64_t journal_salt, int64_t from,
                       std::vector<std::pair<int64_t, std::vector<uint8_t>>>& found);
  // Removes each such file in the folder of the journal at `journal_path`
  // that no process holds and no journal there may still need (a writer
  // killed while it held one leaves it).
  static void RemoveUnneeded(std::string_view journal_path);

 private:
  // Removes the retired files no journal needs any more.
  void RemoveRetired(bool all);

  struct TNamed {
    std::string name;  // a journal's bare name
    uint64_t salt;
  };
  struct TRetired {
    std::string name;
    std::vector<TNamed> named;
  };

  std::string folder_;
  std::string name_;
  uint64_t salt_ = 0;
  uint64_t committed_ = 0;
  int file_ = -1;
  int64_t end_ = 0;
  int64_t zeroed_ = 0;  // the file's bytes up to here are written (zeros past end_)
  bool given_up_ = false;
  std::vector<uint8_t> group_;  // the group's records so far
  uint32_t sections_ = 0;
  std::vector<TNamed> named_;  // the (journal, epoch) pairs this file holds write-outs of
  std::vector<TRetired> retired_;
};

}  // namespace kt7
