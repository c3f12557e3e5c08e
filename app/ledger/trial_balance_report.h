// TrptTrialBalance: the trial balance of one period. One line per posting
// key of the year's GLActual and GLBudget rows (the rows of a key come
// together in the query), printed in the footer of a group on the key's
// identifiers while the rows themselves print nothing; report totals in the
// summary. The launcher sets the period, the period text and the query's two
// year parameters, opens the query and previews the report.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/common_ui/ledger_report_rules.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"

namespace kt7 {

class TrptTrialBalance : public TReport {
 public:
  explicit TrptTrialBalance(TComponent* owner);
  std::string ClassName() const override { return "TrptTrialBalance"; }

  // The period and year, with the period text and the query's parameters.
  void SetPeriod(int period, int year);

  TMOVARIQuery* qryTrialBalance;
  int Period = 0;
  std::string PeriodText;

 private:
  TTrialBalanceAmounts group_, totals_;
};

}  // namespace kt7
