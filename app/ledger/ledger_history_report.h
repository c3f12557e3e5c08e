// TrptGLHistory ("GL History"): the printed form of the history browser's
// current view (its index, range, filter text and account-type filter), one
// line per row with the account and name with subaccounts, voucher number,
// amount, date, description, period and source, and the report total when
// there are rows.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/ledger/ledger_history_window.h"
#include "platform/report/report.h"

namespace kt7 {

class TrptGLHistory : public TReport {
 public:
  // Reads the view of `browser`'s rows; its table is opened here.
  TrptGLHistory(TComponent* owner, const THistoryRows& browser);
  std::string ClassName() const override { return "TrptGLHistory"; }

  std::unique_ptr<THistoryRows> Rows;

 private:
  Currency total_;
};

}  // namespace kt7
