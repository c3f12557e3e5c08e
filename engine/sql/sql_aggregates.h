// Aggregate arithmetic of grouped SELECTs: how one value folds into an
// accumulator (SUM, RUNSUM, MIN, MAX, AVG, STDDEV, COUNT), and the record
// steps that fold a candidate row into a group record of the result table,
// finish the averages and deviations, and carry running sums.
//
// Values are in the engine's stored forms (field_descriptor.h): a string is
// its zero-terminated characters, BCD the 34-byte TBcd, and so on. Records
// are result-table records read and written through the result cursor
// (FResultCursor), whose field numbers are the result fields' FResultNumber,
// FCountField and FSumField.
//
// Hidden columns an aggregate item needs besides its own:
//   AVG      FCountField  Integer count of the non-NULL values
//            FSumField    LargeInt sum, for Date and Time items only (their
//                         own 32-bit column would wrap); 0 elsewhere
//   STDDEV   FCountField  Integer count
//            FSumField    Float sum of the values; the own column holds the
//                         sum of the squares until finished
// A fresh candidate row holds its own contribution in every one of them
// (the value, 1 for COUNT unless the value is NULL, count 1, the square).
//
// Threads: the statement's.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/sql_query.h"
#include "engine/support/locales.h"

namespace kt7 {

// Folds value into the accumulator by the aggregate kind (kAgg...) and the
// item's data type; acc_null tells that the accumulator holds no value yet
// (MIN and MAX then take the value). A string accumulator must have room
// for the value's characters and terminator. Types a kind does not know
// leave the accumulator as it was.
void AccumulateValue(uint8_t kind, uint8_t type, bool acc_null, void* acc, const void* value,
                     uint8_t scale, LocaleID locale);

// A row that becomes a new group record: COUNT items whose values were all
// NULL so far count 0, not NULL.
void StartGroupRecord(TDataQuery& query, uint8_t* group);
// Folds the aggregate columns of a candidate row into a group record.
void AccumulateGroupRow(TDataQuery& query, const uint8_t* row, uint8_t* group);
// AccumulateGroupRow for one statement's result columns, with each
// column's slot found once: the values are added where they lie in the two
// records instead of being read out and stored back through the cursor. It
// does exactly what AccumulateGroupRow does, to the byte; a statement with an
// aggregate column it cannot place so (texts, booleans, a computed or
// wider-than-usual column) folds through AccumulateGroupRow instead.
// Requires: the result cursor stays open on the same table while in use.
class TGroupFold {
 public:
  explicit TGroupFold(TDataQuery& query);
  void Fold(const uint8_t* row, uint8_t* group) const;

  // Makes every later fold go through AccumulateGroupRow, for a test that
  // compares the two (false restores the default).
  static void ForceGenericForTest(bool generic);

 private:
  // One aggregate column; offsets are of a column's presence byte, its
  // value following it, -1 where the column has none.
  struct Step {
    uint8_t kind = 0;       // kAgg...
    uint8_t type = 0;       // the column's stored type
    uint8_t scale = 0;      // BCD scale
    bool wide_sum = false;  // AVG of a Date or Time: sums in its 64-bit column
    int32_t own = -1;
    int32_t own_size = 0;  // bytes of its value
    int32_t count = -1;    // the hidden Integer count
    int32_t sum = -1;      // the hidden sum: LargeInt (wide_sum) or Float (STDDEV)
  };
  TDataQuery& query_;
  LocaleID locale_;
  bool direct_ = false;  // false: every row goes through AccumulateGroupRow
  std::vector<Step> steps_;
};

// Turns the sums of AVG and the sums of squares of STDDEV into their
// results. A deviation that rounding would make the root of a negative
// number is 0.
void FinishAggregates(TDataQuery& query, uint8_t* group);
// Running sums: the first record of the order starts the accumulator; every
// later one adds its value and then shows the total so far.
void StartRunningSums(TDataQuery& query, const uint8_t* row, uint8_t* accumulator);
void AddRunningSums(TDataQuery& query, uint8_t* row, uint8_t* accumulator);

}  // namespace kt7
