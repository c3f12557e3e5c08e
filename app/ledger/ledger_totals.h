// The ledger totals and budget browsers' rules that need no window: the
// query text with its selection (line 11) and order (line 12), the period
// columns of a totals row by display mode, and the sideways scrolling of
// their grid, which hides amount columns to keep account, name and year in
// view. Plain C++; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/currency.h"
#include "platform/core/variant.h"

namespace kt7 {

// The 0-based SQL lines of the selection and of the order.
inline constexpr int kLedgerWhereLine = 10;
inline constexpr int kLedgerOrderLine = 11;

// The twelve query lines of the totals browser (GLActual) or of the budget
// browser (GLBudget), unfiltered and sorted by number.
std::vector<std::string> LedgerQueryLines(bool budget);
// Line 12 for the sort by account number or by name.
std::string LedgerOrderLine(bool budget, bool by_name);
// Line 11 from the filter dialog's type (0..4, -1 none) and year (nullopt:
// "All"): empty without either.
std::string LedgerWhereLine(int type_item, std::optional<int> year);

enum class TTotalsMode { Auto, NetChange, Balance };

// Period 1..12 values of a totals row; nullopt shows blank. Auto shows
// revenue and expense accounts (3, 4) as net changes, others as balances.
std::array<std::optional<Currency>, 12> TotalsPeriodColumns(TTotalsMode mode, int account_type,
                                                            const Variant& opening,
                                                            const std::array<Variant, 12>& amounts);

// The grid's columns: 0 an empty column, 1..3 account, name and year, 4 the
// opening balance and 5..16 the periods. Hidden columns are one run from 4.
inline constexpr int kFirstAmountColumn = 4;
inline constexpr int kLastAmountColumn = 16;

struct TGridScroll {
  int LeftCol = 0;
  int Hidden = 0;  // columns hidden from column 4 on
};

enum class TScrollHit { ScrollBar, CurrentRow, OtherRow };

// The grid after its top-left cell moved to `new_left`, with the mouse last
// over the scroll bar or a row.
TGridScroll ScrollGrid(TGridScroll grid, int new_left, TScrollHit hit);

}  // namespace kt7
