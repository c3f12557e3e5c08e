// The receivables reports (see ar_reports.h). Amounts are summed by the
// report itself rather than by band expressions, so that a customer left out
// by the minimums adds nothing to any total.
#include "app/receivables/ar_reports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/receivables/ar_report_layout.h"
#include "app/shell/field_values.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/core/format.h"
#include "platform/report/text_measure.h"

namespace kt7 {
namespace {

using namespace report_layout;

// Lays out and fills the aged, history and statement reports band by band. The constructors build
// the queries, bands and empty labels; Open then puts the selection into the SQL, sets what is
// known in advance and opens the query; the band events fill in the rest while printing. In the
// aged reports and the statements the group header's event asks the customer filter and keeps the
// answer in selected_, which the detail and group footer events obey, so the order header, detail,
// footer matters. NewARReport and OpenARReport choose the class by kind and belong together, in
// that order and with the same kind.
constexpr char kLongDate[] = "dd mmmm yyyy";

std::string Money(Currency amount) {
  return FormatCurr(kReportMoney, amount);
}

// The caption stays empty until a band's BeforePrint sets it. Right alignment makes the figures of
// a column end at left + width, however many digits they have.
TReportLabel* NewAmount(TReportBand* band, double left, double top, double width) {
  TReportLabel* label = NewLabel(band, "", left, top, width);
  label->SetAlignment(TReportAlignment::taRightJustify);
  return label;
}

// A left-aligned heading sizes itself to its caption, so its width is only a starting value. A
// right-aligned one keeps the given width, because its right edge has to meet that of the amounts
// beneath it.
TReportLabel* Heading(TReportBand* band, const char* caption, double left, double width,
                      bool right = false) {
  TReportLabel* label = NewLabel(band, caption, left, 2, width, true);
  if (right)
    label->SetAlignment(TReportAlignment::taRightJustify);
  else
    label->SetAutoSize(true);
  return label;
}

// A NULL amount counts as zero, so it leaves the running sums as they are.
Currency CurrencyOf(TDataSet* data, const char* field) {
  TField* f = data->FieldByName(field);
  return f->IsNull() ? Currency() : f->AsCurrency();
}

// Called near the start of the constructors, before PrintableWidth is asked, since the columns are
// fitted to the paper chosen here. Without a main window the report is not set to A4.
void StartReport(TReport* report) {
  report->UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
}

}  // namespace

// The as-of date affects only the age, not the sum: every invoice with a non-zero Owing is added,
// including credits and invoices dated after as_of. A customer with no such invoice gets no entry
// at all, which the filter relies on.
std::map<int, TCustomerOpen> LoadCustomerOpen(TDateTime as_of) {
  std::unique_ptr<TMOVARIQuery> query(NewQuery(nullptr, "qryCustomerOpen"));
  SetSQL(query.get(), {"SELECT CustomerID, SUM(Owing), MIN(InvoiceDate)", "FROM ARInv",
                       "WHERE Owing <> 0", "GROUP BY CustomerID"});
  query->Open();
  std::map<int, TCustomerOpen> open;
  for (query->First(); !query->Eof(); query->Next()) {
    TField* id = query->Fields()[0];
    // Invoices without a customer come back as one group with a NULL id; it belongs to nobody and
    // is dropped.
    if (id->IsNull()) continue;
    TField* sum = query->Fields()[1];
    TField* oldest = query->Fields()[2];
    // MIN skips NULL dates, so a NULL here means that none of the customer's open invoices has a
    // date; the age is then taken as 0.
    open[id->AsInteger()] = {sum->IsNull() ? Currency() : sum->AsCurrency(),
                             oldest->IsNull() ? 0 : InvoiceAge(as_of, oldest->AsDateTime())};
  }
  query->Close();
  return open;
}

// The map is cleared first, so that a filter started again does not judge by the figures of an
// earlier as-of date. The query is run only if at least one minimum is above zero.
void TARCustomerFilter::Start(const TARReportChoice& choice) {
  min_owing_ = choice.MinOwing;
  min_days_old_ = choice.MinDaysOld;
  open_.clear();
  if (min_owing_ > Currency() || min_days_old_ > 0) open_ = LoadCustomerOpen(choice.AsOfDate);
}

// With no minimum set everyone passes, even a customer with nothing open; with either one set, a
// customer missing from the map is left out. This test must stay the exact opposite of the one in
// Start: if they drifted apart, the map could be empty while it is being consulted, and everybody
// would be left out.
bool TARCustomerFilter::Selected(int customer_id) const {
  if (min_owing_ <= Currency() && min_days_old_ <= 0) return true;
  const auto found = open_.find(customer_id);
  return found != open_.end() && CustomerSelected(min_owing_, min_days_old_, found->second);
}

// ---- aged receivables -----------------------------------------------------------------------

TrptAgedReport::TrptAgedReport(TComponent* owner, TARReportKind kind)
    : TReport(owner), kind_(kind) {
  const bool summary = kind == TARReportKind::kAgedSummary;
  ReportTitle = kARReportNames[static_cast<size_t>(kind)];
  StartReport(this);
  Font.Size = 8;
  PrintIfEmpty = true;
  qryAged = NewQuery(this, "qryAged");
  SetSQL(qryAged, ARReportQuery(kind));
  SetDataSet(qryAged);

  // Columns: where each amount stands in the detail and in the footers.
  // Each amount column prints the widest amount whole at the report's font;
  // where they do not fit the page beside the other columns, the font
  // shrinks by half points (to 6), and the other columns with it.
  constexpr double kGap = 4;
  const double printable = PrintableWidth(this);
  double scale = 1, amount_width = 0, owing_left = 0;
  // At most five passes, at sizes 8, 7.5, 7, 6.5 and 6. Size 6 is accepted whether or not the
  // columns fit, which is what ends the loop on narrow paper.
  for (;;) {
    // The fixed widths are meant for size 8. At size 7 the scale is 0.875, and the 70 units of the
    // invoice number become 61.25.
    scale = Font.Size / 8;
    amount_width = AmountColumnWidth(Font);
    // Detail: invoice no., date, amount, owing, "Not Posted", four ages
    // and the age in days; summary: the customer, owing and four ages.
    const double needed =
        summary ? 5 * amount_width + 4 * kGap : 232 * scale + 6 * (amount_width + kGap);
    // The 232 is 70 + 60 for invoice number and date, 62 for the "Not Posted" column and 40 for
    // the age in days. In the summary, Owing starts at 330 or further left: with amounts 80 wide,
    // 5 * 80 + 4 * 4 = 416 is needed, and 700 printable units put it at 284. Below 200 the
    // customer's name would get too little room, so the font shrinks instead.
    owing_left = summary ? std::min(330.0, printable - needed) : 130 * scale + amount_width + kGap;
    if ((summary ? owing_left >= 200 : needed <= printable) || Font.Size <= 6) break;
    Font.Size -= 0.5;
  }
  // The detailed report keeps 62 scaled units between Owing and the first age for the "Not Posted"
  // note; the summary has no such column.
  const double bucket_left =
      summary ? owing_left + amount_width + kGap : owing_left + amount_width + kGap + 62 * scale;
  // Counts the age columns from 0, while AgeBucket's result is compared from 1. With bucket_left
  // 300 and amounts 80 wide, column 2 starts at 300 + 2 * 84 = 468.
  auto bucket_at = [&](int i) { return bucket_left + i * (amount_width + kGap); };
  const double age_left = bucket_at(3) + amount_width + kGap;

  auto* title = new TReportBand(this, TBandType::rbTitle);
  title->SetHeight(76);
  auto* caption = new TReportSysData(title);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 2, 400, 24);
  lblSelection = NewLabel(title, "", 0, 26, 600, true);
  lblMinimums = NewLabel(title, "", 0, 42, 600, true);
  lblAsOf = NewLabel(title, "", 0, 58, 300, true);

  TReportBand* header = AddColumnHeader(this);
  Heading(header, "Customer", 0, 120);
  if (!summary) {
    Heading(header, "Invoice no.", 0, 70 * scale)->SetTop(2);
    header->SetHeight(36);
    // Only "Customer" and "Invoice no." exist at this point. The first stays on the upper line and
    // the other moves to the lower one; headings added later set their own top, so adding one
    // above this loop would change its place.
    for (TReportItem* item : header->Items()) item->SetTop(item == header->Items()[0] ? 2 : 18);
    Heading(header, "Date", 70 * scale, 60 * scale)->SetTop(18);
    Heading(header, "Amount", 130 * scale, amount_width, true)->SetTop(18);
  }
  Heading(header, "Owing", owing_left, amount_width, true)->SetTop(summary ? 2 : 18);
  for (int i = 0; i < 4; ++i)
    Heading(header, kAgeBucketNames[static_cast<size_t>(i)], bucket_at(i), amount_width, true)
        ->SetTop(summary ? 2 : 18);
  if (!summary) Heading(header, "Age", age_left, 40 * scale, true)->SetTop(18);

  GroupHeader = new TReportGroup(this);
  // A change of CustomerNo ends the group, so a customer's rows have to come from the query one
  // after another; scattered rows would give several sets of totals.
  GroupHeader->SetExpression("CustomerNo");
  // The summary shows nothing in this band, yet the band must stay: its event resets the
  // customer's sums and asks the filter.
  GroupHeader->SetHeight(summary ? 0 : 18);
  if (!summary) {
    customer_no_ = NewLabel(GroupHeader, "", 0, 1, 80, true);
    name_phone_ = NewLabel(GroupHeader, "", 80, 1, 500, true);
  }

  Detail = new TReportBand(this, TBandType::rbDetail);
  // In the summary the detail band is empty as well, but its event still adds up the invoices.
  Detail->SetHeight(summary ? 0 : 16);
  if (!summary) {
    NewText(Detail, qryAged, "InvoiceNo", 0, 68 * scale);
    NewText(Detail, qryAged, "InvoiceDate", 70 * scale, 58 * scale, kReportDate);
    for (auto [field, left] :
         {std::pair{"InvoiceAmount", 130 * scale}, std::pair{"Owing", owing_left}})
      NewText(Detail, qryAged, field, left, amount_width, kReportMoney)
          ->SetAlignment(TReportAlignment::taRightJustify);
    posted_ = NewLabel(Detail, "", owing_left + amount_width + kGap, 1, 60 * scale);
    for (int i = 0; i < 4; ++i)
      buckets_[static_cast<size_t>(i)] = NewAmount(Detail, bucket_at(i), 1, amount_width);
    age_ = NewAmount(Detail, age_left, 1, 40 * scale);
  }

  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);
  if (summary) {
    // In the summary the customer shares a line with the totals, so these two labels live in the
    // footer. They are the same members that the detailed report places in the group header, and
    // the band that owns them fills them.
    customer_no_ = NewLabel(GroupFooter, "", 0, 1, 60);
    name_phone_ = NewLabel(GroupFooter, "", 60, 1, owing_left - 62);
    lblCustomerTotals = name_phone_;
  } else {
    NewRule(GroupFooter, owing_left, 0, bucket_at(3) + amount_width - owing_left);
    lblCustomerTotals = NewLabel(GroupFooter, "Customer Totals:", 0, 4, owing_left - kGap, true);
  }
  // Top of the first totals row; the detailed report starts lower to clear the rule. The domestic
  // row stands 16 below, at 17 in the summary and at 20 in the detailed report.
  const double first = summary ? 1 : 4;
  lblDomestic =
      NewLabel(GroupFooter, summary ? "Domestic:" : "Customer Totals (Domestic):", summary ? 60 : 0,
               first + 16, std::min(268.0, owing_left - kGap - (summary ? 60 : 0)), true);
  // Index 0 is the sum owing and 1 to 4 are the age columns. GroupFooterBeforePrint and
  // SummaryBeforePrint fill the labels by the same numbering.
  for (int i = 0; i < 5; ++i) {
    const double left = i == 0 ? owing_left : bucket_at(i - 1);
    customer_sums_[static_cast<size_t>(i)] = NewAmount(GroupFooter, left, first, amount_width);
    domestic_sums_[static_cast<size_t>(i)] = NewAmount(GroupFooter, left, first + 16, amount_width);
  }

  auto* totals = new TReportBand(this, TBandType::rbSummary);
  totals->SetHeight(26);
  totals->Frame().DrawTop = true;
  lblReportTotals = NewLabel(totals, "Report Totals:", 0, 6, owing_left - kGap, true);
  for (int i = 0; i < 5; ++i)
    report_sums_[static_cast<size_t>(i)] =
        NewAmount(totals, i == 0 ? owing_left : bucket_at(i - 1), 6, amount_width);
  AddPrintedFirstPageFooter(this);

  // The report-wide sums start from zero on each run, so printing the same report object a second
  // time does not add to the first run's totals.
  BeforePrint = [this](TReport*, bool&) {
    report_.Reset();
    domestic_flag_ = false;
  };
  GroupHeader->BeforePrint = [this](TReportBand* b, bool& p) { GroupHeaderBeforePrint(b, p); };
  Detail->BeforePrint = [this](TReportBand* b, bool& p) { DetailBeforePrint(b, p); };
  GroupFooter->BeforePrint = [this](TReportBand* b, bool& p) { GroupFooterBeforePrint(b, p); };
  totals->BeforePrint = [this](TReportBand* b, bool& p) { SummaryBeforePrint(b, p); };
}

// Replaces the constructor's query, which carries no selection, before opening it. The filter is
// started here too, since the group header's event needs it as soon as printing begins.
void TrptAgedReport::Open(const TARReportChoice& choice) {
  AsOfDate = choice.AsOfDate;
  MinDaysOld = choice.MinDaysOld;
  MinOwing = choice.MinOwing;
  SetSQL(qryAged, ARReportSQL(kind_, choice.History.CurrencyID, choice.History.CustomerID));
  const std::string selection =
      ARSelectionText(choice.History.CurrencyID != 0 ? choice.CurrencyName : std::string(),
                      choice.History.CustomerID != 0 ? choice.CustomerName : std::string());
  const std::string minimums = ARMinimumsText(MinOwing, MinDaysOld);
  // Without minimums the selection moves down into their line.
  lblSelection->SetCaption(minimums.empty() ? std::string() : selection);
  lblMinimums->SetCaption(minimums.empty() ? selection : minimums);
  lblAsOf->SetCaption(AgedAsOfText(AsOfDate));
  filter_.Start(choice);
  qryAged->Open();
}

void TrptAgedReport::GroupHeaderBeforePrint(TReportBand*, bool& PrintBand) {
  // A customer left out leaves nothing behind for the next one.
  customer_.Reset();
  customer_domestic_.Reset();
  selected_ = filter_.Selected(IntOf(qryAged, "CustomerID"));
  // For the summary the header stays hidden even when the customer is selected. That is why the
  // later events look at selected_ and not at whether this band printed.
  PrintBand = selected_ && kind_ == TARReportKind::kAged;
  if (!PrintBand) return;
  customer_no_->SetCaption(qryAged->FieldByName("CustomerNo")->AsString());
  name_phone_->SetCaption(qryAged->FieldByName("CustomerName")->AsString() + "   " +
                          qryAged->FieldByName("Phone")->AsString());
}

void TrptAgedReport::DetailBeforePrint(TReportBand*, bool& PrintBand) {
  if (!selected_) {
    PrintBand = false;
    return;
  }
  // The age counts to the as-of date of the report, not to today.
  const int age = InvoiceAge(AsOfDate, qryAged->FieldByName("InvoiceDate")->AsDateTime());
  const int bucket = AgeBucket(age);
  const Currency owing = CurrencyOf(qryAged, "Owing");
  TField* rate = qryAged->FieldByName("ExchangeRate");
  const Currency domestic = OwingDomestic(owing, rate->IsNull() ? 0 : rate->AsFloat());
  customer_.Add(owing, bucket);
  customer_domestic_.Add(domestic, bucket);
  // The report total takes the domestic value, since customers may owe in different currencies and
  // their own amounts could not be added together.
  report_.Add(domestic, bucket);
  // This return has to come after the three Add calls: the summary hides the line but needs its
  // amounts in the footer.
  if (kind_ == TARReportKind::kAgedSummary) {
    PrintBand = false;
    return;
  }
  posted_->SetCaption(qryAged->FieldByName("Posted")->AsBoolean() ? "" : "Not Posted");
  // Buckets are numbered from 1, so an invoice in bucket 3 fills buckets_[2]. The other labels are
  // blanked explicitly, because they still hold the captions of the previous line.
  for (int i = 0; i < 4; ++i)
    buckets_[static_cast<size_t>(i)]->SetCaption(i + 1 == bucket ? Money(owing) : std::string());
  age_->SetCaption(std::to_string(age));
}

void TrptAgedReport::GroupFooterBeforePrint(TReportBand*, bool& PrintBand) {
  if (!selected_) {
    customer_.Reset();
    customer_domestic_.Reset();
    PrintBand = false;
    return;
  }
  const bool summary = kind_ == TARReportKind::kAgedSummary;
  if (summary) {
    customer_no_->SetCaption(qryAged->FieldByName("CustomerNo")->AsString());
    name_phone_->SetCaption(qryAged->FieldByName("CustomerName")->AsString() + "   " +
                            qryAged->FieldByName("Phone")->AsString());
  }
  TField* rate = qryAged->FieldByName("ExchangeRate");
  const bool domestic = DomesticShown(rate->IsNull() ? 0 : rate->AsFloat());
  // Stays set for the rest of the run: a single selected customer with a domestic row is enough to
  // have the report totals labelled as domestic.
  domestic_flag_ = domestic_flag_ || domestic;
  for (size_t i = 0; i < 5; ++i) {
    customer_sums_[i]->SetCaption(Money(i == 0 ? customer_.Owing : customer_.Bucket[i - 1]));
    // Blanked when there is no domestic row, or the previous customer's figures would remain in
    // the labels.
    domestic_sums_[i]->SetCaption(
        domestic ? Money(i == 0 ? customer_domestic_.Owing : customer_domestic_.Bucket[i - 1])
                 : std::string());
  }
  lblDomestic->SetEnabled(domestic);
  // The domestic row adds 16 units, the distance between the rows: 18 becomes 34 in the summary
  // and 22 becomes 38 in the detailed report. The height is set for every printed footer, as one
  // customer may need the row and the next may not. At a screen scale of 1.25, 22 gives 27.5 and
  // is rounded to 28.
  const double height = summary ? (domestic ? 34 : 18) : (domestic ? 38 : 22);
  GroupFooter->SetHeight(std::round(height * ProgramScreenScale()));
}

void TrptAgedReport::SummaryBeforePrint(TReportBand*, bool&) {
  lblReportTotals->SetCaption(domestic_flag_ ? "Report Totals (Domestic):" : "Report Totals:");
  for (size_t i = 0; i < 5; ++i)
    report_sums_[i]->SetCaption(Money(i == 0 ? report_.Owing : report_.Bucket[i - 1]));
}

// ---- history -----------------------------------------------------------------------------------

TrptARHistory::TrptARHistory(TComponent* owner) : TReport(owner) {
  ReportTitle = kARReportNames[static_cast<size_t>(TARReportKind::kHistory)];
  StartReport(this);
  PrintIfEmpty = true;
  qryHistory = NewQuery(this, "qryHistory");
  // Built from an empty choice; Open puts the chosen one in its place.
  SetSQL(qryHistory, ARHistorySQL({}));
  SetDataSet(qryHistory);
  AddTitle(this, &lblPeriod, &lblSelection);

  struct Column {
    const char* title;
    double left, width;
  };
  constexpr Column kColumns[] = {{"Customer", 0, 70},      {"Name", 70, 200},
                                 {"Invoice no.", 270, 80}, {"Cheque no.", 350, 80},
                                 {"Date", 430, 80},        {"Amount", 510, 100}};
  // Each column at least as wide as its heading prints.
  TReportFont bold = Font;
  bold.Bold = true;
  std::array<double, std::size(kColumns)> left{}, width{};
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    // Each column starts where the one before it ends, so a heading that needs more room pushes
    // all later columns to the right. If none does, the starts equal those in the table, for
    // example 70 + 200 = 270 for the invoice number.
    left[i] = i == 0 ? 0 : left[i - 1] + width[i - 1];
    width[i] = TextMeasure::ColumnWidth(bold, kColumns[i].title, kColumns[i].width);
  }
  TReportBand* header = AddColumnHeader(this);
  for (size_t i = 0; i < std::size(kColumns); ++i)
    Heading(header, kColumns[i].title, left[i], width[i] - 4, i + 1 == std::size(kColumns));

  auto* group = new TReportGroup(this);
  group->SetExpression("CustomerNo");
  group->SetHeight(18);
  NewText(group, qryHistory, "CustomerNo", left[0], width[0] - 4)->Font().Bold = true;
  NewText(group, qryHistory, "CustomerName", left[1], width[1] - 4)->Font().Bold = true;

  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(16);
  NewText(detail, qryHistory, "InvoiceNo", left[2], width[2] - 4);
  NewText(detail, qryHistory, "ChequeNo", left[3], width[3] - 4);
  NewText(detail, qryHistory, "InvPmtDate", left[4], width[4] - 2, kReportDate);
  NewText(detail, qryHistory, "Amount", left[5], width[5] - 4, kReportMoney)
      ->SetAlignment(TReportAlignment::taRightJustify);

  auto* totals = new TReportBand(this, TBandType::rbSummary);
  totals->SetHeight(44);
  totals->Frame().DrawTop = true;
  NewLabel(totals, "Report Totals:", 0, 6, 150, true);
  lblInvoices = NewLabel(totals, "", 150, 6, 300, true);
  lblCheques = NewLabel(totals, "", 150, 22, 300, true);
  AddPrintedFirstPageFooter(this);

  // Counts and totals belong to one run; without the reset a second printing would double them.
  BeforePrint = [this](TReport*, bool&) {
    invoices_ = cheques_ = 0;
    invoice_total_ = cheque_total_ = Currency();
  };
  // Counts after printing, so that a line which did not print is not in the totals either. Record
  // types other than "I" and "P" print but count in neither total.
  detail->AfterPrint = [this](TReportBand*, bool printed) {
    if (!printed) return;
    const std::string type = qryHistory->FieldByName("RecordType")->AsString();
    const Currency amount = CurrencyOf(qryHistory, "Amount");
    if (type == "I") {
      ++invoices_;
      invoice_total_ += amount;
    } else if (type == "P") {
      ++cheques_;
      cheque_total_ += amount;
    }
  };
  totals->BeforePrint = [this](TReportBand*, bool&) {
    lblInvoices->SetCaption(ARHistoryCountText(invoices_, invoice_total_, "invoices"));
    lblCheques->SetCaption(ARHistoryCountText(cheques_, cheque_total_, "cheques"));
  };
}

void TrptARHistory::Open(const TARReportChoice& choice) {
  const TARHistoryChoice& c = choice.History;
  SetSQL(qryHistory, ARHistorySQL(c));
  lblPeriod->SetCaption(ARHistoryPeriodText(c));
  lblSelection->SetCaption(ARSelectionText(c.CurrencyID != 0 ? choice.CurrencyName : "",
                                           c.CustomerID != 0 ? choice.CustomerName : ""));
  // The SQL is set first, then its parameters, then the query is opened. A zero date means no
  // limit on that side, and its parameter is not touched.
  if (c.DateFrom != 0) qryHistory->ParamByName("DateFrom")->SetAsDate(c.DateFrom);
  if (c.DateTo != 0) qryHistory->ParamByName("DateTo")->SetAsDate(c.DateTo);
  qryHistory->Open();
}

// ---- statements --------------------------------------------------------------------------------

TrptARStatements::THeading TrptARStatements::AddHeading(TReportBand* band, bool continued) {
  THeading h;
  // Only the continuation heading has a page label. On a first page Page stays null, so
  // FillHeading, which serves both, must not use it.
  if (continued) h.Page = NewLabel(band, "", 560, 0, 100);
  for (size_t i = 0; i < 4; ++i)
    h.Company[i] = NewLabel(band, "", 0, static_cast<double>(i) * 16, 300, i == 0);
  TReportLabel* word = NewLabel(band, "Statement", 420, 20, 240, true);
  word->Font().Size = 16;
  word->SetHeight(26);
  h.Date = NewLabel(band, "", 420, 48, 240, true);
  NewLabel(band, "Customer:", 0, 80, 86, true);
  h.Customer = NewLabel(band, "", 90, 80, 400, true);
  for (size_t i = 0; i < 4; ++i)
    h.Address[i] = NewLabel(band, "", 90, 96 + static_cast<double>(i) * 16, 300);
  struct Column {
    const char* title;
    double left, width;
    bool right;
  };
  // Reads amount_left_ and amount_width_, so the constructor has to work those out before it calls
  // this. The shift is zero or negative: with amount_left_ at 340 it is -20, the description
  // narrows from 200 to 180, and invoice number and date start at 180 and 260 instead of 200 and
  // 280. The detail band uses the same sums.
  const double shift = amount_left_ - 360, step = amount_width_ + 4;
  const Column kColumns[] = {
      {"Description", 0, 200 + shift, false},     {"Invoice no.", 200 + shift, 80, false},
      {"Date", 280 + shift, 80, false},           {"Amount", amount_left_, step, true},
      {"Owing", amount_left_ + step, step, true}, {"Due", amount_left_ + 2 * step, 80, false}};
  for (const Column& c : kColumns) {
    TReportLabel* label = NewLabel(band, c.title, c.left, 168, c.width - 4, true);
    if (c.right) label->SetAlignment(TReportAlignment::taRightJustify);
  }
  band->SetHeight(188);
  return h;
}

// Reads the query's current record, so it is called only from band events, while that record
// belongs to the statement being printed.
void TrptARStatements::FillHeading(const THeading& h) {
  for (size_t i = 0; i < 4; ++i) h.Company[i]->SetCaption(company_[i]);
  h.Date->SetCaption(FormatDateTime(kLongDate, AsOfDate));
  h.Customer->SetCaption(qryStatement->FieldByName("CustomerNo")->AsString() + "   " +
                         qryStatement->FieldByName("CustomerName")->AsString());
  const TStatementAddress a =
      StatementAddress(qryStatement->FieldByName("AddressLine2")->AsString(),
                       qryStatement->FieldByName("City")->AsString(),
                       qryStatement->FieldByName("StateProv")->AsString(),
                       qryStatement->FieldByName("ZipCode")->AsString(),
                       qryStatement->FieldByName("Country")->AsString());
  h.Address[0]->SetCaption(qryStatement->FieldByName("AddressLine1")->AsString());
  h.Address[1]->SetCaption(a.Line2);
  h.Address[2]->SetCaption(a.Line3);
  h.Address[3]->SetCaption(a.Line4);
}

TrptARStatements::TrptARStatements(TComponent* owner) : TReport(owner) {
  ReportTitle = kARReportNames[static_cast<size_t>(TARReportKind::kStatements)];
  StartReport(this);
  PrintIfEmpty = false;
  qryStatement = NewQuery(this, "qryStatement");
  SetSQL(qryStatement, ARReportQuery(TARReportKind::kStatements));
  SetDataSet(qryStatement);
  // The group footer looks up the currency's name in this table.
  OpenLookup(dmLookUps->tblCurrency);
  amount_width_ = AmountColumnWidth(Font);
  // Amount, owing and the due date end inside the page.
  amount_left_ = std::min(360.0, PrintableWidth(this) - 80 - 2 * (amount_width_ + 4));
  const double shift = amount_left_ - 360, step = amount_width_ + 4;
  const double owing_left = amount_left_ + step;

  PageHeader = new TReportBand(this, TBandType::rbPageHeader);
  continued_ = AddHeading(PageHeader, true);
  GroupHeader = new TReportGroup(this);
  GroupHeader->SetExpression("CustomerNo");
  GroupHeader->SetForceNewPage(true);
  first_ = AddHeading(GroupHeader, false);

  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(16);
  description_ = NewLabel(Detail, "", 0, 1, 196 + shift);
  NewText(Detail, qryStatement, "InvoiceNo", 200 + shift, 76);
  NewText(Detail, qryStatement, "InvoiceDate", 280 + shift, 78, kReportDate);
  for (auto [field, left] :
       {std::pair{"InvoiceAmount", amount_left_}, std::pair{"Owing", owing_left}})
    NewText(Detail, qryStatement, field, left, amount_width_, kReportMoney)
        ->SetAlignment(TReportAlignment::taRightJustify);
  due_ = NewLabel(Detail, "", owing_left + step, 1, 80);

  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);
  GroupFooter->SetHeight(44);
  NewRule(GroupFooter, owing_left, 0, amount_width_);
  NewLabel(GroupFooter, "Total:", 200 + shift, 4, 76, true);
  // Ends 10 units before the Owing column whatever the shift, so that the name does not run into
  // the total.
  currency_ = NewLabel(GroupFooter, "", 280 + shift, 4, owing_left - 290 - shift, true);
  total_ = NewAmount(GroupFooter, owing_left, 4, amount_width_);
  total_->Font().Bold = true;
  auto* message = new TReportRichText(GroupFooter);
  message->SetDataSet(qryStatement);
  message->SetDataField("CustomerMessage");
  message->SetAutoStretch(true);
  message->SetBounds(0, 26, GroupFooter->Width(), 16);
  // No report-wide page numbers: each statement numbers its own pages.

  PageHeader->BeforePrint = [this](TReportBand*, bool& PrintBand) {
    // On the page where a statement begins, the group header brings its own heading. This one
    // prints only once a line of the statement has printed and its footer has not been reached.
    PrintBand = in_statement_;
    if (!PrintBand) return;
    // Counts from the page that holds the statement's first heading: if that was page 5 of the
    // run, page 6 prints as "Page 2".
    continued_.Page->SetCaption("Page " + std::to_string(PageNumber() - first_page_ + 1));
    FillHeading(continued_);
  };
  // Starts the customer's total from zero and settles whether the customer is printed. A customer
  // left out keeps header, lines and footer hidden, because the other events follow selected_.
  GroupHeader->BeforePrint = [this](TReportBand*, bool& PrintBand) {
    owing_ = Currency();
    in_statement_ = false;
    selected_ = filter_.Selected(IntOf(qryStatement, "CustomerID"));
    PrintBand = selected_;
    if (PrintBand) FillHeading(first_);
  };
  GroupHeader->AfterPrint = [this](TReportBand*, bool printed) {
    // Taken after printing, when the header stands on its final page; a header that did not print
    // leaves the number alone.
    if (printed) first_page_ = PageNumber();
  };
  Detail->BeforePrint = [this](TReportBand*, bool& PrintBand) {
    PrintBand = selected_;
    if (!PrintBand) return;
    const Currency amount = CurrencyOf(qryStatement, "InvoiceAmount");
    description_->SetCaption(
        StatementDescription(qryStatement->FieldByName("Description")->AsString(), amount));
    TField* date = qryStatement->FieldByName("InvoiceDate");
    // Dates count in days, so the net days are simply added: 10 March with 30 net days is due on 9
    // April. Without an invoice date the label is blanked, or it would show the previous line's
    // due date.
    due_->SetCaption(
        date->IsNull()
            ? std::string()
            : FormatDateTime(kReportDate, date->AsDateTime() + IntOf(qryStatement, "NetDays")));
    owing_ += CurrencyOf(qryStatement, "Owing");
  };
  Detail->AfterPrint = [this](TReportBand*, bool printed) {
    // Once true it stays true until the group footer or the next group header clears it; a later
    // line that does not print has no effect.
    in_statement_ = in_statement_ || printed;
  };
  GroupFooter->BeforePrint = [this](TReportBand*, bool& PrintBand) {
    // Cleared even for a customer left out, so that the new page forced by the next customer does
    // not open with a continuation heading.
    in_statement_ = false;
    PrintBand = selected_;
    if (!PrintBand) return;
    currency_->SetCaption(LookupText(dmLookUps->tblCurrency, "CurrencyID",
                                     qryStatement->FieldByName("CurrencyID"), "CurrencyName"));
    total_->SetCaption(Money(owing_));
  };
}

void TrptARStatements::Open(const TARReportChoice& choice) {
  AsOfDate = choice.AsOfDate;
  MinDaysOld = choice.MinDaysOld;
  MinOwing = choice.MinOwing;
  std::unique_ptr<TMOVARIQuery> company(NewQuery(nullptr, "qryCompany"));
  SetSQL(company.get(),
         {"SELECT CompanyName, AddressLine1, AddressLine2, AddressLine3 FROM Company"});
  company->Open();
  // Emptied first, so an empty Company table leaves the lines blank. The loop takes the fields by
  // position, which ties the order of the SELECT list to the order of the printed lines.
  company_ = {};
  if (!company->Eof())
    for (size_t i = 0; i < 4; ++i) company_[i] = company->Fields()[static_cast<int>(i)]->AsString();
  company->Close();
  SetSQL(qryStatement, ARReportSQL(TARReportKind::kStatements, choice.History.CurrencyID,
                                   choice.History.CustomerID));
  filter_.Start(choice);
  qryStatement->Open();
}

// The report has no owner, so the caller must free it or hand it on. Statements are handled after
// the switch, which gives the function a return value on every path.
TReport* NewARReport(TARReportKind kind) {
  switch (kind) {
    case TARReportKind::kAged:
      return new TrptAgedTrialBalance(nullptr);
    case TARReportKind::kAgedSummary:
      return new TrptAgedReceivablesSummary(nullptr);
    case TARReportKind::kHistory:
      return new TrptARHistory(nullptr);
    case TARReportKind::kStatements:
      break;
  }
  return new TrptARStatements(nullptr);
}

// The casts are not checked at run time: the report must have been made by NewARReport for the
// same kind. Both aged kinds share one case because their classes inherit Open from
// TrptAgedReport.
void OpenARReport(TReport* report, TARReportKind kind, const TARReportChoice& choice) {
  switch (kind) {
    case TARReportKind::kAged:
    case TARReportKind::kAgedSummary:
      static_cast<TrptAgedReport*>(report)->Open(choice);
      return;
    case TARReportKind::kHistory:
      static_cast<TrptARHistory*>(report)->Open(choice);
      return;
    case TARReportKind::kStatements:
      break;
  }
  static_cast<TrptARStatements*>(report)->Open(choice);
}

}  // namespace kt7
