// The printed sales reports (see sales_reports.h).
#include "app/inventory/sales_reports.h"

#include <algorithm>
#include <cmath>

#include "app/common/company_names.h"
#include "app/common_ui/ledger_reports_items.h"
#include "app/inventory/inventory_report_base.h"
#include "app/inventory/inventory_report_fields.h"
#include "app/inventory/valuation.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/core/format.h"
#include "platform/report/text_measure.h"

namespace kt7 {
namespace {

// Lays out the printed sales reports: the grouped analysis, the invoice register and the sales
// history list. Each constructor gives a query its statement and builds the bands once; the texts
// are closures that read members while printing, so nothing is fixed at layout time. For each
// record the detail band loads the row member from the query and adds it to running totals, which
// the footer and summary bands then print. Each report clears its totals in its own BeforePrint,
// so rendering it again starts from zero. A selection is applied by replacing the query's
// statement before printing.
TMOVARIQuery* NewCompanyQuery(TComponent* owner, const char* name) {
  auto* query = new TMOVARIQuery(owner);
  query->SetName(name);
  query->SetSessionName(kCompanySessionName);
  query->SetDatabaseName(kCompanyDatabaseName);
  return query;
}

// The title at the left in bold 16 points.
// The title band; `title_right` receives where the printed title ends, so
// that what shares its line can start after it.
TReportBand* AddTitle(TReport* report, double* title_right = nullptr) {
  auto* title = new TReportBand(report, TBandType::rbTitle);
  title->SetHeight(42);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 16;
  caption->Font().Bold = true;
  // The measure uses the caption's own font, so size and bold must be set first. A title measuring
  // 250 still gets 330, one measuring 400 gets 400; as the caption starts at 0, the width is also
  // its right end.
  const double width = std::max(330.0, TextMeasure::Width(caption->Font(), report->ReportTitle));
  caption->SetBounds(0, 4, width, 28);
  if (title_right != nullptr) *title_right = width;
  return title;
}

// Finds a name by ID in a lookup table, opening the table on first use and leaving it open. An ID
// of 0 or less, a missing table or an ID that is not found gives an empty string, so callers can
// print the result directly.
std::string NameOf(TMOVARITable* table, const char* key, int id, const char* field) {
  if (id <= 0 || table == nullptr) return {};
  if (!table->Active()) table->Open();
  const Variant v = table->Lookup(key, id, field);
  return v.IsNull() ? std::string() : v.AsString();
}

// Four figures, 90 wide each, the period pair first, ending inside the
// printable width of A4 (698).
constexpr double kFigures = 330, kFigure = 90;
// Group texts left of the figures.
constexpr double kTextLefts[3] = {0, 80, 160};

// Adds the three group texts. `line` is called anew at each print, so the line it refers to may be
// refilled between bands but must live as long as the report. A line with fewer than three texts
// leaves the remaining columns blank. The third column stops where the figures begin: 330 - 160 =
// 170 wide.
void AddTexts(TReportBand* band, const std::function<const TSalesPrintLine&()>& line, double top,
              bool bold) {
  for (int i = 0; i < 3; ++i) {
    const double left = kTextLefts[i];
    auto* text = AddReportText(
        band,
        [line, i] {
          const TSalesPrintLine& l = line();
          return i < static_cast<int>(l.Texts.size()) ? l.Texts[i] : std::string();
        },
        left, top, (i == 2 ? kFigures : kTextLefts[i + 1] + 220) - left);
    text->Font().Bold = bold;
  }
}

// Adds the four figures as texts that read through the `figures` pointer while printing, so that
// object must outlive the band and stay at the same address. The returned items include the rules,
// which lets the caller switch the whole line on or off together.
std::vector<TReportItem*> AddFigures(TReportBand* band, const TSalesFigures* figures, double top,
                                     bool rules) {
  std::vector<TReportItem*> items;
  const auto amount = [](Currency c) { return FormatInvAmount(c); };
  items.push_back(AddReportText(
      band, [figures] { return FormatSalesQuantity(figures->QuantityP); }, kFigures, top, kFigure,
      true));
  items.push_back(AddReportText(
      band, [figures, amount] { return amount(figures->AmountP); }, kFigures + kFigure, top,
      kFigure, true));
  items.push_back(AddReportText(
      band, [figures] { return FormatSalesQuantity(figures->Quantity); }, kFigures + 2 * kFigure,
      top, kFigure, true));
  items.push_back(AddReportText(
      band, [figures, amount] { return amount(figures->Amount); }, kFigures + 3 * kFigure, top,
      kFigure, true));
  // Each rule is 60 wide and ends flush with its right-aligned figure: the first runs from 360 to
  // 420, where the second figure starts.
  if (rules)
    for (int i = 0; i < 4; ++i)
      items.push_back(AddReportRule(band, kFigures + i * kFigure + 30, 2, kFigure - 30));
  return items;
}

}  // namespace

// Resolves the ID at the moment of the call, and is also handed to the history list as its job
// name lookup. Without the lookups module the name is empty.
std::string SalesJobName(int job_id) {
  return NameOf(dmLookUps != nullptr ? dmLookUps->tblJob : nullptr, "JobID", job_id, "JobName");
}
std::string SalesTaskName(int task_id) {
  return NameOf(dmLookUps != nullptr ? dmLookUps->tblTask : nullptr, "TaskID", task_id, "TaskName");
}

// ---- The analysis reports ----

TrptSalesAnalysis::TrptSalesAnalysis(TComponent* owner, TSalesReport kind)
    : TReport(owner), kind_(kind) {
  ReportTitle = SalesReportEntry(kind).Name;
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  Page.TopMargin = Inches(0.35);
  Page.BottomMargin = Inches(0.6);
  Page.LeftMargin = Inches(0.2);
  Page.RightMargin = Inches(0.23);
  PrintIfEmpty = true;
  Font.Size = 8;
  qryARInvDet = NewCompanyQuery(this, "qryARInvDet");
  SetStatementLines(qryARInvDet, SalesReportStatement(kind));
  SetDataSet(qryARInvDet);

  double title_right = 0;
  TReportBand* title = AddTitle(this, &title_right);
  // Beside a long title ("Sales by Customer Type/Customer") the period moves
  // right rather than print into it.
  lblPeriod = AddReportLabel(title, "", std::max(340.0, title_right + 10), 19, 150, true);
  lblSelection = AddReportLabel(title, "", title->Width() - 300, 19, 300, true, true);
  lblSelection2 = AddReportLabel(title, "", title->Width() - 300, 0, 300, true, true);

  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(41);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  lblPeriodColumn = AddReportLabel(header, "", kFigures, 4, 2 * kFigure, true);
  lblPeriodColumn->SetAlignment(TReportAlignment::taCenter);
  AddReportLabel(header, kSalesYearColumn, kFigures + 2 * kFigure, 4, 2 * kFigure, true)
      ->SetAlignment(TReportAlignment::taCenter);
  // Captions sit over the group texts and share their left positions, so a report kind can have at
  // most three of them.
  const std::vector<std::string> captions = SalesGroupCaptions(kind);
  for (size_t i = 0; i < captions.size(); ++i)
    AddReportLabel(header, captions[i], kTextLefts[i], 22, 80, true);
  const char* const figures[4] = {"Quantity", "Amount", "Quantity", "Amount"};
  for (int i = 0; i < 4; ++i)
    AddReportLabel(header, figures[i], kFigures + i * kFigure, 22, kFigure, true, true);

  const std::vector<std::string> fields = SalesGroupFields(kind);
  depth_ = static_cast<int>(fields.size());
  // Sized before the groups are built, because each footer keeps the address of its own element.
  // The number of levels must not change afterwards, or those addresses would no longer be valid.
  sums_.assign(depth_, {});
  children_.assign(depth_, 0);
  footer_.assign(depth_, {});
  const double scale = ProgramScreenScale();
  // Level 0 is the outermost group. Every level gets a header and a footer band, even where its
  // header prints nothing, because the header's BeforePrint also resets the level's child count.
  for (int level = 0; level < depth_; ++level) {
    auto* group = new TReportGroup(this);
    group->SetExpression(fields[level]);
    // One line per level, shared by the closure that fills it and the texts that print it; their
    // copies of the pointer keep it alive after the constructor returns.
    auto header_line = std::make_shared<TSalesPrintLine>();
    group->SetHeight(0);
    TSalesPrintLine probe;
    // Asks with an empty row only whether this level has a heading and whether it is bold. Without
    // a heading the band keeps height 0 and gets no texts.
    if (SalesGroupHeader(kind, level, {}, probe)) {
      group->SetHeight(18);
      AddTexts(
          group, [header_line]() -> const TSalesPrintLine& { return *header_line; }, 2, probe.Bold);
    }
    // The header prints before the detail band reaches the group's first record, so the row is
    // read here as well. The child count restarts for the new group.
    group->BeforePrint = [this, level, header_line](TReportBand*, bool&) {
      reader_.Read(*qryARInvDet, row_);
      children_[level] = 0;
      *header_line = {};
      SalesGroupHeader(kind_, level, row_, *header_line);
    };
    auto* footer = new TReportBand(this, TBandType::rbGroupFooter);
    group->SetFooterBand(footer);
    const bool innermost = level == depth_ - 1;
    // Only levels outside the innermost one are totals. With three levels, 0 and 1 get 30 high
    // footers with the text at 12, and level 2 gets a 16 high line; a single level gets 18.
    const bool totals = depth_ > 1 && !innermost;
    footer->SetHeight(totals ? 30 : (depth_ > 1 ? 16 : 18));
    const double top = totals ? 12 : 2;
    // Only the totals directly above the innermost lines carry rules: level 1 of three, level 0 of
    // two.
    std::vector<TReportItem*> items =
        AddFigures(footer, &sums_[level], top, totals && level == depth_ - 2);
    AddTexts(
        footer, [this, level]() -> const TSalesPrintLine& { return footer_[level]; }, top, false);
    // Runs before the totals are cleared, with `row_` still holding the last record the detail
    // band read. `siblings` counts the footers already finished in the enclosing group, not this
    // one, so the first child sees 0. The innermost level has no children and passes 0 for its own
    // count.
    footer->BeforePrint = [this, level, footer, items, totals, scale](TReportBand*, bool&) {
      footer_[level] = {};
      const int siblings = level > 0 ? children_[level - 1] : 0;
      const bool shown =
          SalesGroupFooter(kind_, level, depth_, row_, children_[level], siblings, footer_[level]);
      if (!shown) footer_[level].Texts.clear();
      // The band is reused for each group, so the items are set both ways; a footer hidden once
      // must be able to show again.
      for (TReportItem* item : items) item->SetEnabled(shown);
      // A hidden total shrinks to a small gap. At a scale of 1.25 the heights are 37 when shown
      // and 5 * 1.25 = 6.25, so 6, when hidden.
      if (totals) footer->SetHeight(std::floor((shown ? 30 : 5) * scale));
    };
    // Sums are cleared only after the figures have printed, since the texts read them directly. A
    // hidden footer still counts as a child of the enclosing group.
    footer->AfterPrint = [this, level](TReportBand*, bool) {
      if (level > 0) ++children_[level - 1];
      sums_[level] = {};
    };
  }

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(0);
  // Prints nothing and only accumulates. Each record goes straight into every level and the grand
  // total, not rolled up from level to level, so clearing an inner sum loses nothing outside it.
  // `ReportPeriod` is read for each record and must be set before printing starts.
  detail->BeforePrint = [this](TReportBand*, bool& print) {
    reader_.Read(*qryARInvDet, row_);
    const TSalesLineValues v = SalesLineValues(row_.Quantity, row_.UnitPrice, row_.ExchangeRate,
                                               row_.GLPeriod, ReportPeriod);
    for (TSalesFigures& s : sums_) s.Add(row_.Quantity, v);
    total_.Add(row_.Quantity, v);
    print = false;
  };

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(30);
  AddReportLabel(summary, kSalesReportTotals, 0, 12, 200, true);
  // With a single level no group footer carries rules, so the grand total draws them instead.
  AddFigures(summary, &total_, 12, depth_ == 1);
  AddPrintedFirstPageFooter(this);
  BeforePrint = [this](TReport*, bool&) { StartRendering(); };
}

// Builds the statement again from the report kind and the given line, not from the query's current
// text, so an earlier selection is not carried over.
void TrptSalesAnalysis::SetSelectionLine(const std::string& line) {
  SetStatementLines(qryARInvDet, SalesReportSQL(kind_, line));
}

// The grand total is cleared nowhere else, so without this a second rendering would add to the
// first. The group sums are cleared too, as a rendering that stopped halfway leaves them part
// filled.
void TrptSalesAnalysis::StartRendering() {
  sums_.assign(depth_, {});
  children_.assign(depth_, 0);
  total_ = {};
}

// ---- The invoice register ----

TrptSalesInvoiceRegister::TrptSalesInvoiceRegister(TComponent* owner) : TReport(owner) {
  ReportTitle = "Sales Invoice Register";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  PrintIfEmpty = true;
  Font.Size = 8;
  // Tax names changed since the lookups opened the table print.
  if (dmLookUps != nullptr) {
    TMOVARITable* taxes = dmLookUps->tblTax;
    // A table opened here has just been read, so only one that was already open needs a refresh,
    // and only where its session does not use strict change detection.
    if (!taxes->Active())
      taxes->Open();
    else if (!taxes->Database()->Session()->StrictChangeDetection())
      taxes->Refresh();
  }
  qryARInv = NewCompanyQuery(this, "qryARInv");
  SetStatementLines(qryARInv, SalesReportStatement(TSalesReport::kInvoiceRegister));
  SetDataSet(qryARInv);

  TReportBand* title = AddTitle(this);
  lblPeriod = AddReportLabel(title, "", title->Width() - 300, 19, 300, true, true);

  struct Col {
    const char* Caption;
    double Left, Width;
    bool Right;
  };
  // The gaps after the two tax columns hold the tax codes: Tax 1 ends at 495 and its code takes
  // 497 to 509, just before Tax 2 at 510. Moving or widening a column must keep that room.
  static const Col kCols[] = {{"Invoice no.", 0, 70, false}, {"Date", 70, 55, false},
                              {"Customer", 125, 155, false}, {"Subtotal", 280, 75, true},
                              {"Domestic", 355, 75, true},   {"Tax 1", 430, 65, true},
                              {"Tax 2", 510, 65, true},      {"Total", 590, 80, true}};
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(28);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  for (const Col& c : kCols) AddReportLabel(header, c.Caption, c.Left, 8, c.Width, true, c.Right);

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(16);
  const auto money = [](Currency c) { return FormatInvAmount(c); };
  AddReportText(
      detail, [this] { return row_.InvoiceNo; }, kCols[0].Left, 1, kCols[0].Width);
  AddReportText(
      detail,
      [this] {
        // A zero date means none and prints blank instead of as the calendar's base day.
        return row_.InvoiceDate != 0 ? FormatDateTime("dd mmm yy", row_.InvoiceDate)
                                     : std::string();
      },
      kCols[1].Left, 1, kCols[1].Width);
  AddReportText(
      detail, [this] { return row_.CustomerName; }, kCols[2].Left, 1, kCols[2].Width);
  AddReportText(
      detail, [this, money] { return money(row_.Figures.Subtotal); }, kCols[3].Left, 1,
      kCols[3].Width, true);
  AddReportText(
      detail, [this, money] { return money(row_.Figures.SubDomestic); }, kCols[4].Left, 1,
      kCols[4].Width, true);
  AddReportText(
      detail, [this, money] { return money(row_.Figures.Tax1Amount); }, kCols[5].Left, 1,
      kCols[5].Width, true);
  AddReportText(
      detail, [this] { return row_.Taxes.Tax1Code; }, kCols[5].Left + kCols[5].Width + 2, 1, 12);
  AddReportText(
      detail, [this, money] { return money(row_.Figures.Tax2Amount); }, kCols[6].Left, 1,
      kCols[6].Width, true);
  AddReportText(
      detail, [this] { return row_.Taxes.Tax2Code; }, kCols[6].Left + kCols[6].Width + 2, 1, 12);
  AddReportText(
      detail, [this, money] { return money(row_.InvoiceAmount); }, kCols[7].Left, 1, kCols[7].Width,
      true);
  // Fills the row that all texts of this band read, so it has to happen before they print.
  detail->BeforePrint = [this](TReportBand*, bool&) { row_ = RegisterLineOf(*qryARInv); };
  detail->AfterPrint = [this](TReportBand*, bool) {
    // A tax ID of 0 or less means the invoice has no such tax, and nothing is tallied. An invoice
    // with both taxes adds two amounts but its domestic subtotal only once.
    if (row_.Tax1ID > 0) tally_.Add(row_.Tax1ID, row_.Taxes.Tax1Rate, row_.Figures.Tax1Amount);
    if (row_.Tax2ID > 0) tally_.Add(row_.Tax2ID, row_.Taxes.Tax2Rate, row_.Figures.Tax2Amount);
    sub_domestic_ += row_.Figures.SubDomestic;
  };

  summary_ = new TReportBand(this, TBandType::rbSummary);
  summary_->SetHeight(20);
  lblReportTotals = AddReportLabel(summary_, kRegisterTotal, 160, 4, 195, true, true);
  AddReportText(
      summary_, [this, money] { return money(sub_domestic_); }, kCols[4].Left, 4, kCols[4].Width,
      true)
      ->Font()
      .Bold = true;
  AddReportRule(summary_, kCols[4].Left + 20, 2, kCols[4].Width - 20);
  auto* line_tax_totals = AddReportRule(summary_, 539, 2, 126);
  line_tax_totals->SetEnabled(false);
  auto lines = std::make_shared<std::vector<std::string>>();
  // The number of tax lines is known only when the summary prints, so a label for each possible
  // line is made now and left disabled. Their tops are 16 apart: 4, 20, 36 and so on.
  for (int n = 1; n <= TTaxTally::kEntries + 1; ++n) {
    auto* label = AddReportText(
        summary_,
        [lines, n] {
          return n <= static_cast<int>(lines->size()) ? (*lines)[n - 1] : std::string();
        },
        539, 16 * n - 12, 200);
    label->SetEnabled(false);
    lblTaxTotal.push_back(label);
  }
  // The detail bands have filled the tally by now. The lines are written into the shared vector
  // first, then just as many labels are enabled, and those beyond are disabled again in case an
  // earlier rendering used them.
  summary_->BeforePrint = [this, lines, line_tax_totals](TReportBand*, bool&) {
    *lines = tally_.Lines([](int id) {
      return NameOf(dmLookUps != nullptr ? dmLookUps->tblTax : nullptr, "TaxID", id, "TaxName");
    });
    const int count = static_cast<int>(lines->size());
    lblReportTotals->SetCaption(count > 0 ? kRegisterTotals : kRegisterTotal);
    line_tax_totals->SetEnabled(count > 0);
    for (int n = 1; n <= static_cast<int>(lblTaxTotal.size()); ++n)
      lblTaxTotal[n - 1]->SetEnabled(n <= count);
    // Makes room for the last line: three lines need 16 * 3 + 4 = 52, where the third label starts
    // at 36. One line or none keeps 20.
    summary_->SetHeight(count > 0 ? std::max(20, 16 * count + 4) : 20);
  };
  AddListPageFooter(this);
  // Tallied taxes and the domestic subtotal start afresh, so printing after a preview does not
  // count the invoices twice.
  BeforePrint = [this](TReport*, bool&) {
    tally_.ResetAmounts();
    sub_domestic_ = {};
  };
}

void TrptSalesInvoiceRegister::SetSelectionLine(const std::string& line) {
  SetStatementLines(qryARInv, SalesReportSQL(TSalesReport::kInvoiceRegister, line));
}

// ---- The sales history list ----

TrptSalesHistory::TrptSalesHistory(TComponent* owner) : TReport(owner) {
  ReportTitle = kSalesHistoryCaption;
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  PrintIfEmpty = true;
  Font.Size = 8;
  qryARInvDet = NewCompanyQuery(this, "qryARInvDet");
  SetStatementLines(qryARInvDet, SalesHistoryStatement());
  SetDataSet(qryARInvDet);
  AddTitle(this);

  struct Col {
    const char* Caption;
    double Left, Width;
    bool Right;
  };
  // Each column starts where the one before it ends, the last ending at 675. The detail and
  // summary texts below repeat these positions as plain numbers, so a moved column has to be
  // changed there too.
  static const Col kCols[] = {{"Period", 0, 45, false},         {"Date", 45, 55, false},
                              {"Invoice no.", 100, 55, false},  {"Customer", 155, 130, false},
                              {"Description", 285, 150, false}, {"Quantity", 435, 50, true},
                              {"Unit Price", 485, 60, true},    {"Amount", 545, 65, true},
                              {"Domestic", 610, 65, true}};
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(24);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  for (const Col& c : kCols) AddReportLabel(header, c.Caption, c.Left, 6, c.Width, true, c.Right);

  const auto money = [](Currency c) { return FormatInvAmount(c); };
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(16);
  AddReportText(
      detail, [this] { return row_.Values.Periodppyyyy; }, 0, 1, 45);
  AddReportText(
      detail,
      [this] {
        return row_.HasDate ? FormatDateTime("dd mmm yy", row_.InvoiceDate) : std::string();
      },
      45, 1, 55);
  AddReportText(
      detail, [this] { return row_.InvoiceNo; }, 100, 1, 55);
  AddReportText(
      detail, [this] { return row_.CustomerName; }, 155, 1, 130);
  AddReportText(
      detail, [this] { return row_.Values.Description; }, 285, 1, 150);
  AddReportText(
      detail, [this] { return FloatToStr(row_.Quantity); }, 435, 1, 50, true);
  AddReportText(
      detail, [this, money] { return money(row_.UnitPrice); }, 485, 1, 60, true);
  AddReportText(
      detail, [this, money] { return money(row_.Values.ExtAmount); }, 545, 1, 65, true);
  AddReportText(
      detail, [this, money] { return money(row_.Values.Domestic); }, 610, 1, 65, true);
  // Reads the record once for all the texts and adds it to the totals in the same step. The two
  // name functions are passed in so that the row can be built with job and task names from the
  // lookup tables.
  detail->BeforePrint = [this](TReportBand*, bool&) {
    row_ = SalesHistoryRowOf(*qryARInvDet, SalesJobName, SalesTaskName);
    ++rows_;
    quantity_ += row_.Quantity;
    amount_ += row_.Values.ExtAmount;
    domestic_ += row_.Values.Domestic;
  };

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(20);
  summary->Frame().DrawTop = true;
  // Quantity, amount and domestic amount are totalled under their own columns; the unit price
  // column stays empty, as a sum of prices would mean nothing.
  AddReportLabel(summary, kSalesReportTotals, 285, 4, 150, true);
  AddReportText(
      summary, [this] { return FloatToStr(quantity_); }, 435, 4, 50, true);
  AddReportText(
      summary, [this, money] { return money(amount_); }, 545, 4, 65, true);
  AddReportText(
      summary, [this, money] { return money(domestic_); }, 610, 4, 65, true);
  // Left out when there are no rows.
  summary->BeforePrint = [this](TReportBand*, bool& print) { print = rows_ > 0; };
  AddListPageFooter(this);
  BeforePrint = [this](TReport*, bool&) {
    quantity_ = 0;
    // Has to be reset with the sums, since it decides whether the summary prints: a count left
    // from an earlier rendering would show totals under an empty list.
    rows_ = 0;
    amount_ = domestic_ = {};
  };
}

}  // namespace kt7
