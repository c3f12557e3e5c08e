// The bank reconciliation's rules without its window: the filters over the
// history and the ledger totals, the figures B (ledger balance), O (the
// unticked rows) and B - O, and the ticking and the walks of Select
// All/None, Reconcile and Unreconcile All. Rows drill through the ledger's
// registry (app/common/drilldown.h).
//
// Each mark is written under the row's record lock and flushed at once; a
// walk that fails part-way leaves the rows it changed so far.
//
// Threads: the main thread (works on the window's tables).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/components/movari_table.h"
#include "platform/core/currency.h"
#include "platform/data/dataset.h"

namespace kt7 {

// "(GLAccountID = n) AND (Reconciled <> true)", or "(Reconciled = true)"
// for the rows already reconciled.
std::string BankRecHistoryFilter(int32_t account_id, bool reconciled = false);
// "(GLAccountID = n) AND (ActualBudget = 'A')"
std::string BankRecActualFilter(int32_t account_id);

// B: OpeningBal + Amount1..12 summed over every row of the latest year of
// the filtered ledger totals (all subaccount keys); 0 without rows.
Currency BankRecBalance(TDataSet& actual);
// O: the Amount of every listed row not ticked. The list returns to its
// first row.
Currency BankRecOutstanding(TDataSet& history);

// "Balance: B       Outstanding: O       Adjusted Balance: B-O"
std::string BankRecLabel(Currency balance, Currency outstanding);

// Writes Reconciling on the current row when it changes it: edit, post and
// flush. True when the row was changed.
bool SetReconciling(TMOVARITable& history, bool ticked);

// Select All (`ticked`) or Select None from the first row; `changed` runs
// after each changed row with its amount and new tick.
void SelectAllRows(TMOVARITable& history, bool ticked,
                   const std::function<void(Currency amount, bool ticked)>& changed = {});
// Marks every ticked listed row Reconciled; with the filter of the list they
// leave it. Returns the number of rows marked.
int ReconcileTicked(TMOVARITable& history);
// Clears Reconciled on every row the dataset lists (filtered to the
// reconciled rows of the account). Returns the number of rows cleared.
int UnreconcileAll(TMOVARITable& history);

inline constexpr char kUnreconcileAllPrompt[] =
    "Unreconcile all previously reconciled transactions for this bank account?";
// "JV '1005' not found...\rIt may have been unposted and deleted."
std::string BankRecJVNotFound(int32_t jv_number);

}  // namespace kt7
