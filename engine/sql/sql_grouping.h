// Grouped results: the steps of a grouped SELECT around its row loop. Row
// production builds each accepted candidate row (every aggregate column
// holding that row's own contribution, sql_aggregates.h) and hands it here:
// with GROUP BY it joins the group record of equal grouping columns, found
// through the result table's "GroupBy" index, or becomes a new one; without
// GROUP BY all rows fold into one group record. After the loop the groups
// get their running sums, finished averages and deviations, grouped
// expressions and HAVING, and TOP cuts them.
//
// Requires: the result cursor (FResultCursor) is open on the result table,
// with the "GroupBy" index active while rows are added.
//
// Threads: the statement's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sql/sql_aggregates.h"
#include "engine/sql/sql_query.h"
#include "engine/storage/index_keys.h"

namespace kt7 {

class TDataCursor;

// Folds built rows into their groups. The groups are held in memory, found
// by their grouping columns' bytes or, failing that, by their key as the
// "GroupBy" index compares it, and each is appended once by Flush, in the
// order the groups first came. Past a memory limit (or with BLOB grouping
// columns) the groups held so far are appended and the rest are found
// through the index: a group record changed by several rows is then kept in
// memory and written back once (Flush, also when too many are held).
class TGroupWriter {
 public:
  explicit TGroupWriter(TDataQuery& query);
  TGroupWriter(const TGroupWriter&) = delete;
  TGroupWriter& operator=(const TGroupWriter&) = delete;

  // One built row into its group: folded into the group record of equal
  // grouping columns, or appended as a new group.
  void Add(uint8_t* row);
  // Appends the groups held in memory, or writes back every changed group
  // record. Requires: the "GroupBy" index is active.
  void Flush();

  // The bytes of group records held in memory before they go to the result
  // table (32 MB); a test sets it small (0 restores the default).
  static void SetMemoryLimitForTest(size_t bytes);

 private:
  struct KeyOrder {
    const TIndexLayout* layout;
    bool operator()(const std::string& a, const std::string& b) const;
  };
  void AddHeld(uint8_t* row);
  void WriteHeldGroups();
  // The held groups' byte forms (bytes_ of the rows that found them).
  bool FindHeldForm(uint64_t hash, uint32_t& group) const;
  void AddHeldForm(uint64_t hash, uint32_t group);
  void ClearHeldForms();

  TDataQuery& query_;
  TDataCursor& cursor_;
  TGroupFold fold_;
  std::vector<uint8_t> found_;
  std::unordered_map<int32_t, std::vector<uint8_t>> changed_;  // by record number
  size_t limit_;                                               // the most changed records held
  // The record slots (null byte and value) of the grouping columns; empty
  // when a column's bytes do not decide its key (BLOBs).
  std::vector<std::pair<uint16_t, uint16_t>> key_slots_;
  // Record numbers of held groups by their grouping columns' bytes: a row
  // whose bytes match folds into the held record without a key search.
  // Equal bytes make equal keys, so a hit is always the right group.
  std::unordered_map<std::string, int32_t> held_by_bytes_;
  std::string bytes_;  // scratch for one row's grouping bytes
  // Groups in memory: records in the order the groups first came, found by
  // their grouping bytes or by their key (the key's fields, no record ID).
  bool in_memory_ = false;
  std::vector<std::vector<uint8_t>> held_;
  // By bytes: an open-addressing table over the byte forms, which all have
  // the grouping columns' size; several forms may name one group.
  struct HeldForm {
    uint64_t hash;
    uint32_t group;  // index into held_
  };
  std::vector<HeldForm> held_forms_;
  std::string held_form_bytes_;         // the forms' bytes, one after another
  std::vector<uint32_t> held_buckets_;  // 1 + index into held_forms_, 0 empty
  std::map<std::string, uint32_t, KeyOrder> held_index_by_key_;
  std::string key_;  // scratch for one row's key
  size_t memory_limit_;
};
// After a GROUP BY loop that was not stopped: running sums in the order of
// index 0, then per group the finished aggregates and grouped expressions,
// then HAVING; the primary index is made active and TOP keeps the first
// groups.
void FinishGroupedRows(TDataQuery& query);

// Aggregates without GROUP BY: group is the work record the rows folded
// into (the first row copied whole, each later one through
// AccumulateGroupRow), had_rows whether any row came. Finishes and appends
// it: exactly one record, with counts 0 when no row came.
void StoreSingleGroup(TDataQuery& query, uint8_t* group, bool had_rows);

// TOP on a result: the records after the first count in the cursor's
// active order go. record is a work record of the result size.
void KeepFirstRecords(TDataCursor& cursor, int32_t count, uint8_t* record);

// The single group of COUNT(*), or of MIN or MAX of a column that leads an
// index (FIndexedAggregate): the driving cursor's record count, or the
// first value that is not NULL from the right end of that index, instead of
// a pass over the table. WHERE acts through the cursor's filters. Appends
// the one group record.
void ProduceIndexedAggregate(TDataQuery& query);

// Every grouped expression computed from the group record's columns.
void ComputeGroupedExpressions(TDataQuery& query, uint8_t* group);
// The HAVING condition on a group record.
bool EvaluateHaving(TDataQuery& query, const uint8_t* group);

}  // namespace kt7
