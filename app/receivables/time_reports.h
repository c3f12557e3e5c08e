// The time billing reports: four reports of the hours on time sheets,
// grouped by employee or by customer, over a date range
// (TrptEmployeeTimeSummary, TrptEmployeeTimeDetail, TrptCustomerTimeSummary,
// TrptCustomerTimeDetail), and TrptJobStatusReport, the open jobs with
// their tasks' estimated and actual hours. Each reads its stored query
// (time_report_rules.h) with the chooser's selection appended.
//
// A group's name prints on its first line only; its total only when it
// printed more than one line. A report handed to Preview is freed by the
// preview. Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/receivables/time_report_rules.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

class TrptTimeReport : public TReport {
 public:
  TrptTimeReport(TComponent* owner, TTimeReportKind kind);

  TMOVARIQuery* Query;  // qryEmpTimeSum or qryCusTimeSum
  TReportLabel* lblDateSelection;
  TReportLabel* lblSelection;
  TReportGroup* GroupHeader;
  TReportBand* Detail;
  TReportBand* GroupFooter;
  TReportLabel* lblGroupTotal;  // "Employee Total:" or "Customer Total:"
  TReportShape* shpGroupTotal;
  TReportExpr* qrGroupTotal;

  // The dates bound, the selection appended (`id` 0: everyone, `name` the
  // chosen one's), the query opened.
  void Open(TDateTime from, TDateTime to, int id, const std::string& name);

 private:
  struct Column {
    const char* title;
    const char* field;  // of the query; "" for a name looked up
    double width;
  };
  std::vector<Column> Columns() const;
  void DetailBeforePrint(TReportBand* Sender, bool& PrintBand);
  void GroupFooterBeforePrint(TReportBand* Sender, bool& PrintBand);

  TTimeReportKind kind_;
  TReportLabel* group_name_ = nullptr;
  TReportLabel* task_name_ = nullptr;
  TReportLabel* employee_name_ = nullptr;
  int printed_lines_ = 0;  // detail lines of the current group
};

class TrptEmployeeTimeSummary : public TrptTimeReport {
 public:
  explicit TrptEmployeeTimeSummary(TComponent* owner)
      : TrptTimeReport(owner, TTimeReportKind::kEmployeeSummary) {}
  std::string ClassName() const override { return "TrptEmployeeTimeSummary"; }
};

class TrptEmployeeTimeDetail : public TrptTimeReport {
 public:
  explicit TrptEmployeeTimeDetail(TComponent* owner)
      : TrptTimeReport(owner, TTimeReportKind::kEmployeeDetail) {}
  std::string ClassName() const override { return "TrptEmployeeTimeDetail"; }
};

class TrptCustomerTimeSummary : public TrptTimeReport {
 public:
  explicit TrptCustomerTimeSummary(TComponent* owner)
      : TrptTimeReport(owner, TTimeReportKind::kCustomerSummary) {}
  std::string ClassName() const override { return "TrptCustomerTimeSummary"; }
};

class TrptCustomerTimeDetail : public TrptTimeReport {
 public:
  explicit TrptCustomerTimeDetail(TComponent* owner)
      : TrptTimeReport(owner, TTimeReportKind::kCustomerDetail) {}
  std::string ClassName() const override { return "TrptCustomerTimeDetail"; }
};

class TrptJobStatusReport : public TReport {
 public:
  explicit TrptJobStatusReport(TComponent* owner);
  std::string ClassName() const override { return "TrptJobStatusReport"; }

  TMOVARIQuery* qryJob;
  TReportLabel* lblSelection;
  TReportGroup* GroupHeader;
  TReportBand* Detail;
  TReportBand* GroupFooter;

  // The customer's open jobs (`customer_id` 0: every customer's).
  void Open(int customer_id, const std::string& name);

 private:
  void GroupHeaderBeforePrint(TReportBand* Sender, bool& PrintBand);
  void DetailBeforePrint(TReportBand* Sender, bool& PrintBand);
  void GroupFooterBeforePrint(TReportBand* Sender, bool& PrintBand);
  void FitCustomerWords();

  TJobStatusCounters counters_;
  TReportDBText* customer_ = nullptr;
  TReportLabel* hold_ = nullptr;
  TReportLabel* due_ = nullptr;
  TReportLabel* task_due_ = nullptr;
  TReportExpr* estimated_total_ = nullptr;
  TReportShape* estimated_rule_ = nullptr;
  TReportExpr* actual_total_ = nullptr;
  TReportShape* actual_rule_ = nullptr;
};

// A new report of the chooser's item `kind`, not opened.
TReport* NewTimeReport(TTimeReportKind kind);

}  // namespace kt7
