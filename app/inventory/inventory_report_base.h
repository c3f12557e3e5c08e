// What the twelve inventory reports share and the report window relies on:
// the balance query with its selection slot, the title band with the
// selection and period labels, the page footer, and making a report by its
// entry in the window's list.
//
// A report lives for one run: made, given its selection (and period), opened
// and previewed; the preview frees it. Sums, counters and running balances
// restart with each rendering, so printing from the preview renders the
// same figures again. Threads: the main thread only.
#pragma once

#include <string>

#include "app/inventory/inventory_report_rules.h"
#include "engine/components/movari_query.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

class TrptInventoryReport : public TReport {
 public:
  TrptInventoryReport(TComponent* owner, TInvReport kind);

  TInvReport Kind() const { return kind_; }
  TMOVARIQuery* qryIBalance;
  // nullptr in the two reports without options.
  TReportLabel* lblSelection = nullptr;
  // The perpetual reports' "Period: 03/2005"; nullptr in the others.
  TReportLabel* lblPeriod = nullptr;

  // Writes `slot` into the statement's slot line (a report without one
  // ignores it).
  void SetSlot(const std::string& slot);

 protected:
  // One column of the column header: its caption, left and width.
  struct Column {
    const char* Title;
    double Left, Width;
    bool Right;  // numbers: right-aligned
  };
  void AddColumnHeader(const std::vector<Column>& columns);
  // A text of `band` under `column`, worked out when the band prints.
  TReportExpr* AddText(TReportBand* band, const Column& column, std::function<std::string()> text,
                       double top = 1);

 private:
  TInvReport kind_;
};

// Replaces the query's statement with `lines`, one line each.
void SetStatementLines(TMOVARIQuery* query, const std::vector<std::string>& lines);

// A new report of the window's entry `kind`, not opened, without an owner.
TrptInventoryReport* NewInventoryReport(TInvReport kind);

}  // namespace kt7
