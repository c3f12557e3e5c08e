// The printed sales reports: the eight analysis reports (TrptSalesBy*), the
// invoice register and the sales history list. Figures and texts come from
// sales_analysis.h and sales_history_rows.h; this file lays them out in
// bands.
//
// A report lives for one run: made, given its selection line and captions,
// opened and previewed; the preview frees it. Sums and counters restart with
// each rendering. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/inventory/sales_analysis.h"
#include "app/inventory/sales_history_rows.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

class TrptSalesAnalysis : public TReport {
 public:
  TrptSalesAnalysis(TComponent* owner, TSalesReport kind);
  std::string ClassName() const override { return SalesReportEntry(kind_).ClassName; }

  TSalesReport Kind() const { return kind_; }
  TMOVARIQuery* qryARInvDet;
  int ReportPeriod = 1;
  TReportLabel* lblSelection;
  TReportLabel* lblSelection2;
  TReportLabel* lblPeriod;
  TReportLabel* lblPeriodColumn;

  // Writes the run's selection line (statement line 6).
  void SetSelectionLine(const std::string& line);

 private:
  void StartRendering();

  TSalesReport kind_;
  int depth_ = 0;
  TSalesRowReader reader_;  // qryARInvDet's fields, found once per open
  TSalesRow row_;
  std::vector<TSalesFigures> sums_;
  std::vector<int> children_;
  std::vector<TSalesPrintLine> footer_;  // per level, filled before it prints
  TSalesFigures total_;
};

class TrptSalesInvoiceRegister : public TReport {
 public:
  explicit TrptSalesInvoiceRegister(TComponent* owner);
  std::string ClassName() const override { return "TrptSalesInvoiceRegister"; }

  TMOVARIQuery* qryARInv;
  TReportLabel* lblPeriod;
  TReportLabel* lblReportTotals;
  std::vector<TReportExpr*> lblTaxTotal;  // 51 lines
  void SetSelectionLine(const std::string& line);

 private:
  TTaxTally tally_;
  TRegisterLine row_;
  Currency sub_domestic_;
  TReportBand* summary_ = nullptr;
};

class TrptSalesHistory : public TReport {
 public:
  explicit TrptSalesHistory(TComponent* owner);
  std::string ClassName() const override { return "TrptSalesHistory"; }
  TMOVARIQuery* qryARInvDet;

 private:
  TSalesHistoryRow row_;
  double quantity_ = 0;
  int rows_ = 0;
  Currency amount_, domestic_;
};

// The job's and task's names from the lookups' tables ("" when unknown).
std::string SalesJobName(int job_id);
std::string SalesTaskName(int task_id);

}  // namespace kt7
