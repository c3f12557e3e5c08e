// The printed forms of the totals browser (TrptGLBalances, "GL Totals") and
// of the budget browser (TrptGLBudget, "GL Budget"), landscape: two lines per
// row of the browser's query with the account and name with subaccounts,
// the year, the opening balance and periods 1 to 6 on the first, periods 7
// to 12 under periods 1 to 6 on the second. The totals print
// their periods by display mode, and report totals except in the Auto
// mode; the budgets print their stored amounts and no totals.
//
// The browser gives the query its twelve lines, opens it and previews the
// report. Threads: the main thread only.
#pragma once

#include <array>
#include <string>

#include "app/ledger/ledger_totals.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"

namespace kt7 {

class TrptGLBalances : public TReport {
 public:
  explicit TrptGLBalances(TComponent* owner) : TrptGLBalances(owner, false) {}
  std::string ClassName() const override { return "TrptGLBalances"; }

  TMOVARIQuery* qryGLAccnt;
  // "Data: Balance" and the like, beside the title.
  std::string SelectionText;
  // "Auto", "NetChange" or "Balance"; any other text reads as "Auto".
  void SetMode(const std::string& mode);

 protected:
  TrptGLBalances(TComponent* owner, bool budget);

 private:
  // Opening balance and periods 1..12 of the current row as printed.
  std::array<std::optional<Currency>, 13> RowAmounts() const;

  bool budget_;
  TTotalsMode mode_ = TTotalsMode::Auto;
  std::array<Currency, 13> totals_{};
};

class TrptGLBudget : public TrptGLBalances {
 public:
  explicit TrptGLBudget(TComponent* owner) : TrptGLBalances(owner, true) {}
  std::string ClassName() const override { return "TrptGLBudget"; }
};

}  // namespace kt7
