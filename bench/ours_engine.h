// OursEngine: our engine's side of engine_bench. It runs the same workload as
// SqliteEngine (same method set) through the engine's public classes only:
// the process engine, one local session, one database directory on a folder,
// and one TDataCursor on the table
//
//   Work: ID integer (primary index), Name string(40) (secondary index
//         "ByName", case-insensitive), Amount float, WorkDate date
//
// opened shared (not exclusive), as the program opens its tables. A write
// committed on its own is the program's post: append, then the cursor's
// forced FlushBuffers and, when durable, FlushOSBuffers.
//
// Can...() answer whether the engine does an operation (the driver prints
// n/a for one it does not). Engine failures pass on as the engine's error
// class. Threads: one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/ours_cursor.h"

namespace kt7 {

class OursEngine {
 public:
  OursEngine() = default;
  ~OursEngine();  // closes; errors swallowed
  OursEngine(const OursEngine&) = delete;
  OursEngine& operator=(const OursEngine&) = delete;

  static constexpr const char* kName = "ours";

  // Creates the table "Work" with its indexes in folder (a POSIX path that
  // exists) and opens a cursor on it.
  void Create(const std::string& folder);
  // Closes the cursor, the directory and the session, and shuts the process
  // engine down.
  void Close();

  static bool CanModify() { return true; }
  static bool CanDelete() { return true; }

  // One transaction of the database around many writes.
  void BeginBatch();
  void CommitBatch();
  // One row; outside a batch it is posted as the program posts a record.
  void Insert(int32_t id, const char* name, double amount, int32_t work_date);
  // Whether each post outside a batch also asks the system to write the
  // table files to disk.
  void SetDurableCommits(bool durable) { durable_ = durable; }

  // Reads the row with the ID through the primary index; adds its values to
  // checksum. False when absent.
  bool LookupById(int32_t id, double& checksum);
  // Reads every row whose Name lies in low..high (both included, letter case
  // ignored) through a range on "ByName"; adds their values to checksum; the
  // row count.
  int64_t ScanNameRange(const char* low, const char* high, double& checksum);
  // The program's edit of the row with the ID: a locking read, the change,
  // the post. False when absent.
  bool UpdateAmount(int32_t id, double amount);
  // Reads the row with the ID and deletes it. False when absent.
  bool DeleteById(int32_t id);
  // Stands on the n-th row in ID order (TDataCursor::SetToRecordNumber, as a
  // grid scrolled to a place) and reads it; adds its values to checksum.
  // Answers the row's ID, 0 when the cursor did not reach n.
  int32_t ReadAtPosition(int32_t n, double& checksum);
  // A list window's filter: the text added as a filter of the cursor (the
  // case-insensitive option when asked), activated, and the visible records
  // counted; level gets how far the table's indexes served it (0 none,
  // 2 fully). The filter is dropped again on every path.
  int64_t CountFiltered(const std::string& text, bool case_insensitive, uint8_t& level);

 private:
  // Adds the four values of a record buffer to checksum.
  void AddRecord(const uint8_t* record, double& checksum) const;
  // Runs a key search of key_search.h on the cursor as the cursor runs its
  // own reads: change detection first, the table read lock given back after.
  template <typename Search>
  void InReadStep(Search&& search);
  // Makes index `number` active (0 primary, 1 "ByName") unless it is.
  void UseIndex(int number);
  // Stands on the row with the ID through the primary index; false when
  // absent. The record read lands in read_.
  bool FindById(int32_t id);
  // What the program does after each post outside a transaction.
  void AfterPost();

  OursCursor table_;  // the engine, the directory and the cursor on "Work"
  bool in_batch_ = false;
  bool durable_ = false;
  // Record buffers of the cursor's record size: the row written, the search
  // values (and the end of a range), the row read.
  std::vector<uint8_t> write_;
  std::vector<uint8_t> search_;
  std::vector<uint8_t> search_end_;
  std::vector<uint8_t> read_;
};

}  // namespace kt7
