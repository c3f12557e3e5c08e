// Row-level helpers of the general ledger's tables shared by posting,
// unposting and the voucher copy: the voucher lines as values, the period
// after a period, history rows and period amounts.
//
// Everything here works on open table components that the caller owns;
// nothing commits, flushes or locks. Used by the thread owning the tables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/components/movari_table.h"
#include "platform/core/currency.h"
#include "platform/core/variant.h"

namespace kt7 {

// One voucher line as values; subaccounts keep Null when empty.
struct TJVLine {
  Variant Seq;
  Variant GLAccountID, SubAccount1ID, SubAccount2ID, SubAccount3ID;
  Currency GLAmount;
};

// The lines of voucher `jvid` in Seq order, read through a range on the
// primary index of `jvdet` (which the call leaves without a range).
std::vector<TJVLine> ReadJVLines(TMOVARITable& jvdet, int32_t jvid);

// The same lines as ReadJVLines, found by a seek on the primary index of
// `jvdet` and read until the first row of another voucher; a range costs
// more to set and cancel than a voucher has lines. Requires: `jvdet` open on
// its primary index with no range, filter or master link. Leaves the cursor
// on the row after the last line (or at the end).
std::vector<TJVLine> SeekJVLines(TMOVARITable& jvdet, int32_t jvid);

// Appends `line` to `jvdet` under voucher `jvid`, keeping its Seq.
void AppendJVLine(TMOVARITable& jvdet, int32_t jvid, const TJVLine& line);
// The same with Seq `seq` in place of the line's own.
void AppendJVLine(TMOVARITable& jvdet, int32_t jvid, const TJVLine& line, const Variant& seq);

// The period after (year, period): period 12 goes to period 1 of the next year.
constexpr std::pair<int, int> NextGLPeriod(int year, int period) {
  return period == 12 ? std::pair{year + 1, 1} : std::pair{year, period + 1};
}

// Adds `delta` to Amount<period> of the GLActual row of the line's posting
// key and `year`, inserting the row ("A", other amounts empty) when it is
// missing. A period outside 1..12 changes no amount (the row is still
// inserted). Requires: `actual` open on its primary index.
void AddToGLActual(TMOVARITable& actual, const TJVLine& line, int year, int period, Currency delta);

// Appends one GLHist row for `line` of the voucher `jv` (positioned):
// period, type and amount as given, the six links 0 where the voucher has
// none, the marks false; JVID from the voucher unless `with_jvid` is false.
void AppendGLHist(TMOVARITable& hist, TDataSet& jv, const TJVLine& line, int year, int period,
                  const std::string& trans_type, Currency amount, bool with_jvid);

}  // namespace kt7
