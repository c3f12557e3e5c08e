// Ledger history rules (see ledger_history.h).
#include "app/ledger/ledger_history.h"

#include "app/common/jv_list_rules.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Turns the filter dialog's typed numbers and choices into checked integers and into the index,
// range and filter text for the history table.
int ReadBox(std::string_view text, int low, int high, const char* message) {
  const int value = StrToInt(text);
  if (value < low || value > high) throw Exception(message);
  return value;
}

}  // namespace

int ReadYearBox(std::string_view text) {
  return ReadBox(text, 0, 2050, "Year must be between 0 and 2050");
}

int ReadPeriodBox(std::string_view text) {
  return ReadBox(text, 1, 12, "Period must be between 1 and 12");
}

std::string AccountNumberNotFound(const std::string& text) {
  return "Account no. '" + text + "' not found";
}

THistoryView HistoryView(const THistoryChoice& c) {
  THistoryView view;
  view.IndexName = c.AccountID != 0 ? kHistoryAccountIndex : kHistoryPeriodIndex;
  if (c.TypeItem < 0 && c.SourceItem < 0 && !c.Year && !c.Period && c.AccountID == 0) return view;
  view.FilterItem = true;
  // Range values must follow the index's key order: account, year, period. Account 7 with period 3
  // and no year gives the range {7}, and the period moves to the text "(GLPeriod = 3)".
  if (c.AccountID != 0) view.Range.push_back(c.AccountID);
  if (c.Year) {
    view.Range.push_back(*c.Year);
    if (c.Period) view.Range.push_back(*c.Period);
  } else if (c.Period) {
    view.FilterText = "(GLPeriod = " + std::to_string(*c.Period) + ")";
  }
  if (c.SourceItem >= 0) {
    if (!view.FilterText.empty()) view.FilterText += " AND ";
    view.FilterText += JVsFilterText(c.SourceItem, TJVPostedChoice::All);
  }
  // A type adds no filter text, so it has to switch filtering on by itself.
  view.Filtered = !view.FilterText.empty() || c.TypeItem >= 0;
  return view;
}

}  // namespace kt7
