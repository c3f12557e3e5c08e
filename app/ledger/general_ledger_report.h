// TrptGeneralLedger: the general ledger of one period. For each posting key
// of the year's GLActual rows (the master band) its opening balance; then
// the key's posted history rows of the period from GLHist (a sub-detail
// limited by an index range after the master band printed); after them,
// only when there were any, the period's debit, credit and net totals and
// the closing balance.
//
// The launcher sets the period and year (with the query's parameter), the
// period texts, opens the query and tblGLHist (so that it can ask about
// posting first) and previews the report.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/report/report.h"

namespace kt7 {

class TrptGeneralLedger : public TReport {
 public:
  explicit TrptGeneralLedger(TComponent* owner);
  std::string ClassName() const override { return "TrptGeneralLedger"; }

  // The period and year, with the query's parameter and both period texts.
  void SetPeriod(int period, int year);

  TMOVARIQuery* qryGeneralLedger;
  TMOVARITable* tblGLHist;  // on "GLAccountIDPeriodSourceJV"
  int Period = 0;
  int Year = 0;
  std::string PeriodText;
  std::string PeriodTotalsText;

 private:
  std::string DescriptionPlus();

  TMOVARITable* vendors_;
  TMOVARITable* customers_;
  Currency debits_, credits_;
};

}  // namespace kt7
