// The printed payables reports (see ap_reports_print.h).
#include "app/payables/ap_reports_print.h"

#include <cmath>

#include "app/common/company_names.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/core/format.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

constexpr char kDate[] = "dd mmm yy";
// Figures::Show prints amounts in this colour to make them vanish on the paper.
constexpr TColor kWhite = 0xFFFFFF;

TReportLabel* NewLabel(TReportBand* band, const std::string& caption, double left, double top,
                       double width, bool bold = false, bool right = false) {
  // Auto-size and word wrap are off so the label keeps the given width; right-aligned figures need
  // that to line up under their heading.
  auto* label = new TReportLabel(band);
  label->SetCaption(caption);
  label->SetAutoSize(false);
  label->SetWordWrap(false);
  label->SetBounds(left, top, width, 16);
  label->Font().Size = 8;
  if (bold) label->Font().Bold = true;
  if (right) label->SetAlignment(TReportAlignment::taRightJustify);
  return label;
}

TReportDBText* NewText(TReportBand* band, TDataSet* dataset, const char* field, double left,
                       double width, const char* mask = "", bool right = false) {
  // Bound to a field, so it follows the query's current record without a handler. Its right edge
  // matches a NewLabel of the same left and width, which keeps totals under the detail figures.
  auto* item = new TReportDBText(band);
  item->SetDataSet(dataset);
  item->SetDataField(field);
  item->SetMask(mask);
  item->SetAutoSize(false);
  item->SetWordWrap(false);
  item->Font().Size = 8;
  if (right) item->SetAlignment(TReportAlignment::taRightJustify);
  item->SetBounds(left, 1, width, 15);
  return item;
}

std::string Money(Currency amount) {
  // Uses the mask of the data-bound amounts, so totals and lines look alike: 1234.5 prints as
  // 1,234.50 and -1234.5 as (1,234.50).
  return FormatFloat(kAPMoneyMask, amount.ToDouble());
}

// A column of the report: its heading, left edge and width.
struct Col {
  const char* title;
  double left, width;
  bool right = false;
};

TReportBand* AddHeadings(TReport* report, std::initializer_list<Col> cols) {
  // Headings are 4 units narrower than their column, leaving a gap to the next one. A column at
  // 336 of width 76 gets a label ending at 408, the same right edge as a detail text of width 72
  // at 336.
  auto* header = new TReportBand(report, TBandType::rbColumnHeader);
  header->SetHeight(20);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  for (const Col& c : cols) NewLabel(header, c.title, c.left, 2, c.width - 4, true, c.right);
  return header;
}

// A row of figures shown in labels, written by the band's BeforePrint.
struct Figures {
  TReportLabel* caption;
  std::vector<TReportLabel*> amounts;
  // The caption is switched off, while the amounts stay enabled and only change colour. Their
  // captions may therefore be set before or after this call.
  void Show(bool shown) {
    caption->SetEnabled(shown);
    for (TReportLabel* a : amounts) a->Font().Color = shown ? 0x000000 : kWhite;
  }
};

Figures NewFigures(TReportBand* band, const char* caption, double top, double caption_left,
                   double caption_width, const std::vector<std::pair<double, double>>& cols) {
  // The amounts follow the order of `cols`, and callers address them by that index. They start
  // empty and are filled when the band is about to print.
  Figures f{NewLabel(band, caption, caption_left, top, caption_width, true), {}};
  for (auto [left, width] : cols)
    f.amounts.push_back(NewLabel(band, "", left, top, width - 4, false, true));
  return f;
}

// A null rate becomes 0, which the footers treat as a vendor without a domestic line.
double Rate(TDataSet* query) {
  TField* rate = query->FieldByName("ExchangeRate");
  return rate->IsNull() ? 0 : rate->AsFloat();
}

// A null amount counts as zero, so one incomplete record does not stop the totals.
Currency Amount(TDataSet* query, const char* name) {
  TField* f = query->FieldByName(name);
  return f->IsNull() ? Currency() : f->AsCurrency();
}

// Footer heights in report units before scaling: the domestic line makes it taller.
void SizeFooter(TReportBand* footer, double plain, double with_domestic, bool domestic) {
  // The scaled height is rounded to a whole number: at a scale of 1.25, a height of 38 gives 47.5
  // and so 48.
  footer->SetHeight(std::round((domestic ? with_domestic : plain) * ProgramScreenScale()));
}

}  // namespace

TrptAPReport::TrptAPReport(TComponent* owner, TAPReportKind kind, const char* title)
    : TReport(owner), kind_(kind) {
  // Sets up what the reports have in common: paper, query, title band and page footer. Derived
  // constructors add their bands and handlers afterwards and may bind texts to Query, which exists
  // by then. The SQL is not written until Open.
  ReportTitle = title;
  // Without a main window the A4 setting counts as off.
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  Page.Orientation = TPageOrientation::poLandscape;
  PrintIfEmpty = true;
  Query = new TMOVARIQuery(this);
  Query->SetName("qryAPReport");
  Query->SetSessionName(kCompanySessionName);
  Query->SetDatabaseName(kCompanyDatabaseName);
  SetDataSet(Query);

  auto* band = new TReportBand(this, TBandType::rbTitle);
  band->SetHeight(60);
  auto* caption = new TReportSysData(band);
  caption->SetData(TReportSysDataType::ReportTitle);
  caption->Font().Size = 14;
  caption->Font().Bold = true;
  caption->SetBounds(0, 2, 400, 24);
  // Both lines stay empty until Open knows the choices.
  lblSubTitle = NewLabel(band, "", 0, 28, 300, true);
  lblSelection = NewLabel(band, "", 0, 44, 500, true);
  AddListPageFooter(this);
}

void TrptAPReport::Open(const TAPReportChoice& choice, const std::string& currency_name,
                        const std::string& vendor_name, TDateTime as_of) {
  std::string text;
  // The line break after each entry keeps clauses apart; without it "FROM APInv I" would run into
  // "LEFT OUTER JOIN" in the history query.
  for (const std::string& line : APReportSQL(kind_, choice)) text += line + "\n";
  Query->SQL().SetText(text);
  // Must be set before printing, because the aged reports' detail handlers measure each invoice's
  // age against it.
  as_of_ = as_of;
  lblSelection->SetCaption(APSelectionLine(currency_name, vendor_name));
  if (kind_ == TAPReportKind::APHistory)
    lblSubTitle->SetCaption(APPeriodLine(choice.Period, choice.Year));
  else if (kind_ != TAPReportKind::OpenPayables)
    lblSubTitle->SetCaption("Aged as of: " + FormatDateTime(kDate, as_of));
  // Comes last, once the SQL text is complete.
  Query->Open();
}

// ---- open payables ----------------------------------------------------------------------------

TrptOpenPayables::TrptOpenPayables(TComponent* owner)
    : TrptAPReport(owner, TAPReportKind::OpenPayables, "Open Payables") {
  AddHeadings(this, {{"Vendor no.", 0, 60},
                     {"Name", 60, 140},
                     {"Invoice no.", 200, 80},
                     {"Date", 280, 56},
                     {"Amount", 336, 76, true},
                     {"Owing", 412, 76, true},
                     {"Due", 492, 56},
                     {"Paid", 610, 76, true},
                     {"Discount", 686, 76, true},
                     {"Date", 766, 56}});
  // A new group begins whenever VendorNo changes between consecutive records. The query therefore
  // sorts by vendor name and number; otherwise a vendor could appear in several groups with
  // partial totals.
  GroupHeader = new TReportGroup(this);
  GroupHeader->SetExpression("VendorNo");
  GroupHeader->SetHeight(18);
  NewText(GroupHeader, Query, "VendorNo", 0, 56);
  NewText(GroupHeader, Query, "VendorName", 60, 300);
  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(17);
  NewText(Detail, Query, "InvoiceNo", 200, 76);
  NewText(Detail, Query, "InvoiceDate", 280, 54, kDate);
  NewText(Detail, Query, "InvoiceAmount", 336, 72, kAPMoneyMask, true);
  NewText(Detail, Query, "Owing", 412, 72, kAPMoneyMask, true);
  NewText(Detail, Query, "DueDate", 492, 54, kDate);
  // Sits in the gap between the Due and Paid columns and has no heading of its own.
  TReportLabel* posted = NewLabel(Detail, "", 548, 1, 60);
  NewText(Detail, Query, "PaidAmount", 610, 72, kAPMoneyMask, true);
  NewText(Detail, Query, "DiscountAmount", 686, 72, kAPMoneyMask, true);
  NewText(Detail, Query, "DiscountDate", 766, 54, kDate);
  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);
  // The handlers below run long after this constructor has returned, so they share ownership of
  // the Figures structure instead of referring to a local variable.
  auto vendor =
      std::make_shared<Figures>(NewFigures(GroupFooter, "Vendor Total:", 3, 200, 200, {{412, 76}}));
  auto domestic = std::make_shared<Figures>(
      NewFigures(GroupFooter, "Vendor Total (Domestic):", 19, 200, 200, {{412, 76}}));
  Summary = new TReportBand(this, TBandType::rbSummary);
  Summary->SetHeight(24);
  Summary->Frame().DrawTop = true;
  // The caption is left empty because its wording depends on whether a domestic line was printed,
  // which is known only at the end.
  auto total = std::make_shared<Figures>(NewFigures(Summary, "", 4, 200, 200, {{412, 76}}));

  // Clears the totals at the start of each run, so printing the same report object again does not
  // add to the previous figures.
  BeforePrint = [this](TReport*, bool&) {
    vendor_owing_ = vendor_domestic_ = report_domestic_ = Currency();
    domestic_ = false;
  };
  Detail->BeforePrint = [this, posted](TReportBand*, bool&) {
    TField* p = Query->FieldByName("Posted");
    // A null Posted field is treated as not posted.
    posted->SetCaption(!p->IsNull() && p->AsBoolean() ? "" : "Not Posted");
    const Currency owing = Amount(Query, "Owing");
    // Kept in a member for the group footer, which cannot rely on the query still standing on this
    // vendor. The rate comes from the vendor's currency, so each line of the group carries the
    // same one.
    vendor_rate_ = Rate(Query);
    // Each invoice is converted once and the same result goes into both totals, so the report
    // total equals the sum of the vendors' domestic totals.
    const Currency home = OwingDomestic(owing, vendor_rate_);
    vendor_owing_ += owing;
    vendor_domestic_ += home;
    report_domestic_ += home;
  };
  // Works from the accumulated members and does not read the query, which may already be on the
  // next vendor's record.
  GroupFooter->BeforePrint = [this, vendor, domestic](TReportBand*, bool&) {
    const bool shown = vendor_rate_ > 0;
    // Once set it stays set for the run: a single vendor with a rate above 0 is enough to mark the
    // report total as domestic.
    domestic_ = domestic_ || shown;
    vendor->amounts[0]->SetCaption(Money(vendor_owing_));
    domestic->amounts[0]->SetCaption(Money(vendor_domestic_));
    domestic->Show(shown);
    // The domestic row starts at 19 and is 16 high, so it ends at 35 and needs the 38. Without it
    // the first row ends at 19 and 22 is enough.
    SizeFooter(GroupFooter, 22, 38, shown);
  };
  // The vendor totals are cleared after printing, since the footer has just read them and the next
  // vendor must start from zero. The report total is left alone.
  GroupFooter->AfterPrint = [this](TReportBand*, bool) {
    vendor_owing_ = vendor_domestic_ = Currency();
  };
  Summary->BeforePrint = [this, total](TReportBand*, bool&) {
    // Prints the sum of the domestic amounts, because plain owing amounts of vendors in different
    // currencies cannot be added together.
    total->caption->SetCaption(APReportTotalsCaption(domestic_, false));
    total->amounts[0]->SetCaption(Money(report_domestic_));
  };
}

// ---- aged payables ----------------------------------------------------------------------------

TrptAgedPayablesBase::TrptAgedPayablesBase(TComponent* owner, TAPReportKind kind, const char* title)
    : TrptAPReport(owner, kind, title) {
  // Shared by the detail and summary reports, which attach their own handlers to bands and leave
  // this one in place. A derived class that assigned the report's BeforePrint would replace it and
  // would have to clear the totals itself.
  BeforePrint = [this](TReport*, bool&) {
    vendor_ = report_ = TAgedAmounts();
    domestic_ = false;
  };
}

namespace {

// Owing and the four buckets, from `left` on, 76 units each.
std::vector<std::pair<double, double>> AgedColumns(double left) {
  // From 340 the columns start at 340, 416, 492, 568 and 644. Index 0 is the owing amount and 1 to
  // 4 are the buckets.
  std::vector<std::pair<double, double>> cols;
  for (int i = 0; i < 5; ++i) cols.push_back({left + 76 * i, 76});
  return cols;
}

// Expects the five amounts made from AgedColumns; bucket i of the array goes to label i + 1,
// because label 0 holds the owing amount.
void ShowAged(Figures& f, const TAgedAmounts& a, bool domestic) {
  f.amounts[0]->SetCaption(Money(domestic ? a.OwingDomestic : a.Owing));
  for (int i = 0; i < 4; ++i)
    f.amounts[i + 1]->SetCaption(Money(domestic ? a.BucketDomestic[i] : a.Bucket[i]));
}

}  // namespace

TrptAgedPayables::TrptAgedPayables(TComponent* owner)
    : TrptAgedPayablesBase(owner, TAPReportKind::AgedPayables, "Aged Payables") {
  // Left edge of the Owing column. The headings repeat the 76-unit steps of AgedColumns as fixed
  // offsets, so a change of step must be made in both places.
  constexpr double kOwing = 340;
  AddHeadings(this, {{"Vendor", 0, 120},
                     {"Invoice no.", 120, 80},
                     {"Date", 200, 60},
                     {"Amount", 260, 76, true},
                     {"Owing", kOwing, 76, true},
                     {"Current", kOwing + 76, 76, true},
                     {"Over 30", kOwing + 152, 76, true},
                     {"Over 60", kOwing + 228, 76, true},
                     {"Over 90", kOwing + 304, 76, true},
                     {"Age", kOwing + 380, 40, true}});
  GroupHeader = new TReportGroup(this);
  GroupHeader->SetExpression("VendorNo");
  GroupHeader->SetHeight(18);
  NewText(GroupHeader, Query, "VendorNo", 0, 60);
  TReportLabel* name_phone = NewLabel(GroupHeader, "", 60, 1, 500);
  // Name and phone share one label, so they are joined here instead of being bound to fields. The
  // header can read the query directly because it prints ahead of its vendor's lines.
  GroupHeader->BeforePrint = [this, name_phone](TReportBand*, bool&) {
    name_phone->SetCaption(Query->FieldByName("VendorName")->AsString() + "   " +
                           Query->FieldByName("Phone")->AsString());
  };
  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(17);
  NewText(Detail, Query, "InvoiceNo", 120, 76);
  NewText(Detail, Query, "InvoiceDate", 200, 56, kDate);
  NewText(Detail, Query, "InvoiceAmount", 260, 72, kAPMoneyMask, true);
  // Uses the Vendor column, which the invoice lines otherwise leave blank.
  TReportLabel* posted = NewLabel(Detail, "", 0, 1, 100);
  // The caption is empty and has no width; this set is used for its five amounts alone.
  auto line = std::make_shared<Figures>(NewFigures(Detail, "", 1, 0, 0, AgedColumns(kOwing)));
  TReportLabel* age = NewLabel(Detail, "", kOwing + 380, 1, 36, false, true);
  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);
  auto vendor = std::make_shared<Figures>(
      NewFigures(GroupFooter, "Vendor Totals:", 3, 120, 200, AgedColumns(kOwing)));
  auto domestic = std::make_shared<Figures>(
      NewFigures(GroupFooter, "Vendor Totals (Domestic):", 19, 120, 200, AgedColumns(kOwing)));
  Summary = new TReportBand(this, TBandType::rbSummary);
  Summary->SetHeight(24);
  Summary->Frame().DrawTop = true;
  auto total = std::make_shared<Figures>(NewFigures(Summary, "", 4, 120, 200, AgedColumns(kOwing)));

  Detail->BeforePrint = [this, posted, line, age](TReportBand*, bool&) {
    TField* p = Query->FieldByName("Posted");
    posted->SetCaption(!p->IsNull() && p->AsBoolean() ? "" : "Not Posted");
    const TDateTime date = Query->FieldByName("InvoiceDate")->AsDateTime();
    // Remembered for the footer, which decides by it whether to show the domestic row.
    vendor_rate_ = Rate(Query);
    const TAgedAmounts a = AgeInvoice(as_of_, date, Amount(Query, "Owing"), vendor_rate_);
    // The same aged amounts go into the vendor and the report totals, domestic figures included,
    // so the summary needs no conversion of its own.
    vendor_ += a;
    report_ += a;
    ShowAged(*line, a, false);
    // The detail line shows only the bucket the invoice falls in.
    const int days = InvoiceAge(as_of_, date);
    // ShowAged has filled all four buckets, and the ones that do not apply are blanked here. Label
    // numbers equal bucket numbers because label 0 is the owing amount: for bucket 2, label 2
    // under "Over 30" stays and labels 1, 3 and 4 are emptied.
    for (int i = 1; i <= 4; ++i)
      if (i != AgeBucket(days)) line->amounts[i]->SetCaption("");
    age->SetCaption(std::to_string(days));
  };
  // Both rows come from the same vendor_ totals, one showing the vendor's own currency and the
  // other the domestic amounts. The domestic row is always filled in and then shown or hidden by
  // the rate.
  GroupFooter->BeforePrint = [this, vendor, domestic](TReportBand*, bool&) {
    const bool shown = vendor_rate_ > 0;
    domestic_ = domestic_ || shown;
    ShowAged(*vendor, vendor_, false);
    ShowAged(*domestic, vendor_, true);
    domestic->Show(shown);
    SizeFooter(GroupFooter, 22, 38, shown);
  };
  // Clears the vendor totals for the next group after the footer has used them; report_ goes on
  // accumulating.
  GroupFooter->AfterPrint = [this](TReportBand*, bool) { vendor_ = TAgedAmounts(); };
  Summary->BeforePrint = [this, total](TReportBand*, bool&) {
    total->caption->SetCaption(APReportTotalsCaption(domestic_, true));
    // Shows the domestic side of the totals, as these span vendors with different currencies.
    ShowAged(*total, report_, true);
  };
}

TrptAgedPayablesSummary::TrptAgedPayablesSummary(TComponent* owner)
    : TrptAgedPayablesBase(owner, TAPReportKind::AgedPayablesSummary, "Aged Payables Summary") {
  // Prints one line per vendor by putting it in the group footer, where the vendor's totals are
  // complete. The columns stand where the detail report has them.
  constexpr double kOwing = 340;
  AddHeadings(this, {{"Vendor", 0, 120},
                     {"Owing", kOwing, 76, true},
                     {"Current", kOwing + 76, 76, true},
                     {"Over 30", kOwing + 152, 76, true},
                     {"Over 60", kOwing + 228, 76, true},
                     {"Over 90", kOwing + 304, 76, true}});
  GroupHeader = new TReportGroup(this);
  GroupHeader->SetExpression("VendorNo");
  // The header takes no space; the group is there to detect the change of vendor and to carry the
  // footer.
  GroupHeader->SetHeight(0);
  Detail = new TReportBand(this, TBandType::rbDetail);
  // Nothing is printed for an invoice, but the band is still needed: its BeforePrint adds each
  // record to the totals.
  Detail->SetHeight(0);
  GroupFooter = new TReportBand(this, TBandType::rbGroupFooter);
  GroupHeader->SetFooterBand(GroupFooter);
  TReportLabel* vendor_no = NewLabel(GroupFooter, "", 0, 1, 60);
  TReportLabel* name_phone = NewLabel(GroupFooter, "", 60, 1, 280);
  auto vendor =
      std::make_shared<Figures>(NewFigures(GroupFooter, "", 1, 0, 0, AgedColumns(kOwing)));
  // This row starts at 17, directly below the vendor's line, and ends at 33, within the taller
  // footer height of 34.
  auto domestic = std::make_shared<Figures>(
      NewFigures(GroupFooter, "Domestic:", 17, 200, 120, AgedColumns(kOwing)));
  Summary = new TReportBand(this, TBandType::rbSummary);
  Summary->SetHeight(24);
  Summary->Frame().DrawTop = true;
  auto total = std::make_shared<Figures>(NewFigures(Summary, "", 4, 120, 200, AgedColumns(kOwing)));

  // The vendor's texts are taken from its lines: the footer prints once the
  // query has moved on to the next vendor.
  auto names = std::make_shared<std::pair<std::string, std::string>>();
  Detail->BeforePrint = [this, names](TReportBand*, bool&) {
    vendor_rate_ = Rate(Query);
    const TAgedAmounts a = AgeInvoice(as_of_, Query->FieldByName("InvoiceDate")->AsDateTime(),
                                      Amount(Query, "Owing"), vendor_rate_);
    vendor_ += a;
    report_ += a;
    // Each record overwrites the texts. Within a group they are the same, so the footer finds
    // those of the vendor it is totalling.
    names->first = Query->FieldByName("VendorNo")->AsString();
    names->second = Query->FieldByName("VendorName")->AsString() + "   " +
                    Query->FieldByName("Phone")->AsString();
  };
  GroupFooter->BeforePrint = [this, vendor, domestic, names, vendor_no, name_phone](TReportBand*,
                                                                                    bool&) {
    const bool shown = vendor_rate_ > 0;
    domestic_ = domestic_ || shown;
    // Taken from the saved texts for the same reason; reading Query here could print the next
    // vendor's name beside this vendor's totals.
    vendor_no->SetCaption(names->first);
    name_phone->SetCaption(names->second);
    ShowAged(*vendor, vendor_, false);
    ShowAged(*domestic, vendor_, true);
    domestic->Show(shown);
    // Lower than in the detail report because the first row starts at 1, not 3.
    SizeFooter(GroupFooter, 18, 34, shown);
  };
  GroupFooter->AfterPrint = [this](TReportBand*, bool) { vendor_ = TAgedAmounts(); };
  Summary->BeforePrint = [this, total](TReportBand*, bool&) {
    total->caption->SetCaption(APReportTotalsCaption(domestic_, true));
    ShowAged(*total, report_, true);
  };
}

// ---- history ----------------------------------------------------------------------------------

TrptAPHistory::TrptAPHistory(TComponent* owner)
    : TrptAPReport(owner, TAPReportKind::APHistory, "AP History") {
  AddHeadings(this, {{"Vendor no.", 0, 70},
                     {"Name", 70, 200},
                     {"Invoice no.", 270, 90},
                     {"Cheque no.", 360, 80},
                     {"Date", 440, 70},
                     {"Amount", 510, 90, true}});
  // Groups by vendor for the heading alone; there is no group footer, and totals are kept for the
  // whole report.
  GroupHeader = new TReportGroup(this);
  GroupHeader->SetExpression("VendorNo");
  GroupHeader->SetHeight(18);
  NewText(GroupHeader, Query, "VendorNo", 0, 66);
  NewText(GroupHeader, Query, "VendorName", 70, 260);
  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(17);
  // An invoice record has no cheque number and a cheque record has a blank invoice number, so a
  // line fills one of these two columns.
  NewText(Detail, Query, "InvoiceNo", 270, 86);
  NewText(Detail, Query, "ChequeNo", 360, 76);
  NewText(Detail, Query, "InvChqDate", 440, 66, kDate);
  NewText(Detail, Query, "Amount", 510, 86, kAPMoneyMask, true);
  Summary = new TReportBand(this, TBandType::rbSummary);
  Summary->SetHeight(56);
  Summary->Frame().DrawTop = true;
  NewLabel(Summary, "Report Totals:", 0, 4, 120, true);
  // Invoices and cheques get a line each, at 4 and 22, both written when the summary band prints.
  TReportLabel* invoices = NewLabel(Summary, "", 120, 4, 300);
  TReportLabel* cheques = NewLabel(Summary, "", 120, 22, 300);

  // Counts and sums start from zero on each run, so a repeated print does not double them.
  BeforePrint = [this](TReport*, bool&) {
    invoices_ = cheques_ = 0;
    invoice_total_ = cheque_total_ = Currency();
  };
  Detail->BeforePrint = [this](TReportBand*, bool&) {
    // The query writes this letter as a constant in each half of its UNION: "I" for invoices, "P"
    // for cheques. The letters here and in APReportSQL must stay the same, or records would print
    // without being counted.
    const std::string type = Query->FieldByName("RecordType")->AsString();
    const Currency amount = Amount(Query, "Amount");
    if (type == "I") {
      ++invoices_;
      invoice_total_ += amount;
    } else if (type == "P") {
      ++cheques_;
      cheque_total_ += amount;
    }
  };
  Summary->BeforePrint = [this, invoices, cheques](TReportBand*, bool&) {
    // If the period has no records the report still prints, and both lines show a count of 0
    // without an amount.
    invoices->SetCaption(APHistoryCountText(invoices_, invoice_total_, "invoices"));
    cheques->SetCaption(APHistoryCountText(cheques_, cheque_total_, "cheques"));
  };
}

}  // namespace kt7
