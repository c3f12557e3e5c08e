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

#include "engine/access/support/os_layer.h"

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

// TGroupCommitFile: the commit point of groups whose tables all write
// through the write-ahead journal (redo_journal.h). Each table's journal
// ends its write-out with a record naming this file, its salt and the
// group's number, and is synced; the number written here and synced is the
// commit point of the whole. A write-out so named has committed when the
// file lies beside the journal, whole, with that salt and a number not below
// its own: numbers only grow, so the file serves group after group, and a
// table's later write-outs lie after its earlier ones in its journal.
// Made at a committing directory's first commit point (the file and its
// name synced), held open, and removed at the end only when no journal it
// served may still hold a write-out naming it.
//
// Layout (little-endian): 0 "KT7GRP02" (8), 8 salt (8), 16 the number last
// committed (8), 24 checksum of bytes 0..23 (8).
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

  // The number the next group commits under (the file is made at the
  // first commit point).
  uint64_t Next();
  const std::string& Name() const { return name_; }
  uint64_t Salt() const { return salt_; }
  // The journal at `path` named this file.
  void Served(const std::string& journal_path);
  // The commit point of the group `number`. 9218 when it cannot be made
  // sure; the file is then given up.
  void Commit(uint64_t number);
  // Whether a failed Commit gave the file up (a new one is made for the next).
  bool GivenUp() const { return given_up_; }

  static bool Committed(std::string_view journal_path, std::string_view name, uint64_t salt,
                        uint64_t number);
  // Removes each such file in the folder of the journal at `journal_path`
  // that no process holds and no journal there may still name (a writer
  // killed while it held one leaves it).
  static void RemoveUnneeded(std::string_view journal_path);

 private:
  std::string folder_;
  std::string name_;
  uint64_t salt_ = 0;
  uint64_t committed_ = 0;
  int file_ = -1;
  bool given_up_ = false;
  std::vector<std::string> served_;
};

}  // namespace kt7
