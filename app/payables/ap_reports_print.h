// The printed payables reports: open payables, aged payables (detail and
// summary) and the payables history of one period. Each reads its query
// (ap_reports.h) through the query component; vendor and report totals are
// kept as the lines print, with the domestic line shown for vendors whose
// currency has a rate above 0. All print even when their query is empty.
//
// A report handed to Preview is freed by the preview. Threads: the main
// thread only.
#pragma once

#include <string>

#include "app/payables/ap_reports.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

class TrptAPReport : public TReport {
 public:
  TrptAPReport(TComponent* owner, TAPReportKind kind, const char* title);

  TMOVARIQuery* Query;
  TReportLabel* lblSelection;
  TReportLabel* lblSubTitle;  // the as-of or period line; empty otherwise
  TReportGroup* GroupHeader = nullptr;
  TReportBand* Detail = nullptr;
  TReportBand* GroupFooter = nullptr;
  TReportBand* Summary = nullptr;

  // Writes the SQL for `choice`, the selection and title lines, opens the
  // query. `as_of` is used by the aged reports.
  void Open(const TAPReportChoice& choice, const std::string& currency_name,
            const std::string& vendor_name, TDateTime as_of);

  TAPReportKind Kind() const { return kind_; }

 protected:
  TAPReportKind kind_;
  TDateTime as_of_ = 0;
};

class TrptOpenPayables : public TrptAPReport {
 public:
  explicit TrptOpenPayables(TComponent* owner);
  std::string ClassName() const override { return "TrptOpenPayables"; }

 private:
  Currency vendor_owing_, vendor_domestic_, report_domestic_;
  double vendor_rate_ = 0;
  bool domestic_ = false;
};

// The detail report (one line per invoice) and the summary (one line per
// vendor) share their ageing and totals.
class TrptAgedPayablesBase : public TrptAPReport {
 public:
  TrptAgedPayablesBase(TComponent* owner, TAPReportKind kind, const char* title);

 protected:
  TAgedAmounts vendor_, report_;
  double vendor_rate_ = 0;
  bool domestic_ = false;
};

class TrptAgedPayables : public TrptAgedPayablesBase {
 public:
  explicit TrptAgedPayables(TComponent* owner);
  std::string ClassName() const override { return "TrptAgedPayables"; }
};

class TrptAgedPayablesSummary : public TrptAgedPayablesBase {
 public:
  explicit TrptAgedPayablesSummary(TComponent* owner);
  std::string ClassName() const override { return "TrptAgedPayablesSummary"; }
};

class TrptAPHistory : public TrptAPReport {
 public:
  explicit TrptAPHistory(TComponent* owner);
  std::string ClassName() const override { return "TrptAPHistory"; }

 private:
  int invoices_ = 0, cheques_ = 0;
  Currency invoice_total_, cheque_total_;
};

}  // namespace kt7
