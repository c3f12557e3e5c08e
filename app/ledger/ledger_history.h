// The ledger history browser's rules that need no window: reading the year
// and period boxes, and the index, range and filter text that the filter
// dialog's choices give the history table.
//
// Typed values never reach a filter or range as text: the boxes are read as
// whole numbers first. Plain C++; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/variant.h"

namespace kt7 {

inline constexpr char kHistoryPeriodIndex[] = "PeriodDateJVDESC";
inline constexpr char kHistoryAccountIndex[] = "GLAccntIDPeriodDateJVDESC";

// A year box (up-down 0..2050): text that is no whole number raises
// EConvertError ("'20x8' is not a valid integer value"); a number outside
// the range raises Exception("Year must be between 0 and 2050").
int ReadYearBox(std::string_view text);
// A period box (up-down 1..12): as above, "Period must be between 1 and 12".
int ReadPeriodBox(std::string_view text);

// "Account no. '<text>' not found"
std::string AccountNumberNotFound(const std::string& text);

// The filter dialog's choices; nullopt year or period is "All".
struct THistoryChoice {
  int TypeItem = -1;      // 0 "Asset" .. 4 "Equity"; -1 none
  int32_t AccountID = 0;  // 0: none
  std::optional<int> Year = {}, Period = {};
  int SourceItem = -1;  // kJVSourceItems; -1 none
};

// What the browser's table gets from the choices.
struct THistoryView {
  bool FilterItem = false;  // the "&Filter..." item ticked
  std::string IndexName;
  std::vector<Variant> Range;  // empty: no range
  std::string FilterText;
  bool Filtered = false;  // filtering switched on (the type filter runs per row)
};

THistoryView HistoryView(const THistoryChoice& choice);

}  // namespace kt7
