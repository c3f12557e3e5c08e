// The history report (see ledger_history_report.h).
#include "app/ledger/ledger_history_report.h"

#include "app/common_ui/ledger_reports_items.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/shell/main_window.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {

// Builds the printed ledger history from its own set of rows, which takes over the browser's view.
// Each column's text is read from the current row as the detail band prints, and the band's
// AfterPrint adds the amount to the total shown in the summary. The table is opened last, after
// the bands and their readers are in place.
TrptGLHistory::TrptGLHistory(TComponent* owner, const THistoryRows& browser) : TReport(owner) {
  ReportTitle = "GL History";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  Rows = std::make_unique<THistoryRows>(this);
  Rows->CopyView(browser);
  TMOVARITable* t = Rows->tblGLHist;
  SetDataSet(t);
  // Starts each run at zero; printing again after a preview would otherwise add to the earlier
  // total.
  BeforePrint = [this](TReport*, bool&) { total_ = {}; };

  AddLedgerTitleBand(this, [] { return std::string(); });
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = header->Frame().DrawBottom = true;
  header->Frame().Width = 2;
  struct TColumnSpec {
    const char* title;
    const char* field;
    double left, width;
    bool right;
  };
  const TColumnSpec columns[] = {
      {"Account no.", "GLAccountwSubs", 0, 70, false},
      {"Name", "AccountNamewSubs", 74, 150, false},
      // Room for "999,999,999.99CR"; the last column ends at 698, A4's
      // printable width.
      {"JV no.", "JVNumber", 228, 40, true},
      {"Amount", "Amount", 270, 92, true},
      {"Date", "TransDate", 366, 60, false},
      {"Description", "TransDescription", 430, 160, false},
      {"Period", "Periodppyyyy", 594, 50, false},
      {"Source", "SourceType", 648, 50, false},
  };
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(16);
  for (const TColumnSpec& c : columns) {
    AddReportLabel(header, c.title, c.left, 3, c.width, true, c.right);
    // Kept as a std::string so that the comparisons below compare text and not pointers.
    const std::string field = c.field;
    AddReportText(
        detail,
        [t, field] {
          const TField* f = t->FieldByName(field);
          if (f->IsNull()) return std::string();
          if (field == "Amount") return FormatCurr(kLedgerMask, f->AsCurrency());
          if (field == "TransDate") return FormatDateTime("dd mmm yy", f->AsDateTime());
          return f->AsString();
        },
        c.left, 0, c.width, c.right);
  }
  // Added once the row has printed, so the total covers the rows on paper. A null amount adds
  // nothing.
  detail->AfterPrint = [this, t](TReportBand*, bool) {
    const TField* amount = t->FieldByName("Amount");
    if (!amount->IsNull()) total_ += amount->AsCurrency();
  };

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(26);
  // Suppresses the total when no rows match.
  summary->BeforePrint = [t](TReportBand*, bool& print) { print = !t->IsEmpty(); };
  AddReportLabel(summary, "Report Total:", 74, 7, 150, true);
  AddReportRule(summary, 302, 2, 60);
  AddReportText(
      summary, [this] { return FormatCurr(kLedgerMask, total_); }, 270, 7, 92, true);

  AddLedgerPageFooter(this);
  Rows->Open();
  // CopyView only stores the range, so it has to be applied here, once the table is open.
  if (!Rows->Range().empty()) t->SetRange(Rows->Range(), Rows->Range());
}

}  // namespace kt7
