// The printed invoice and the printing run (see ar_invoice_print_window.h).
// Layout in millimetres from each band's top left; every text 4.5 mm high.
// The heading (Master, and Header on continuation pages) holds the logo
// (0,0 38×25), the company block at 40 (42 with a logo), the title at
// 140/0, the invoice facts at 140/12.., the sold-to box at 0/42 and the
// ship-to box at 100/42, and the column titles at 0/72.
#include "app/receivables/ar_invoice_print_window.h"

#include <QLocale>
#include <vector>

#include "app/common/company_tables.h"
#include "app/common_ui/batch_posting_dialogs.h"
#include "app/receivables/ar_money.h"
#include "app/receivables/ar_posting_window.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

// The part after the semicolon formats negatives, in parentheses, and the closing # shows a third
// decimal only when there is one: 1234.5 prints as 1,234.50 and -2.125 as (2.125).
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";
constexpr double kItemHeight = 4.5;
constexpr double kRow = 4.5;  // one line row

// The box is fixed: with autosize and wrapping off, a long caption cannot move or grow into the
// row below. Callers keep the returned pointer when the caption changes from one invoice or line
// to the next.
TReportLabel* Text(TReportBand* band, const char* name, double left, double top, double width,
                   const std::string& caption = {}, bool right = false) {
  auto* label = new TReportLabel(band);
  label->SetName(name);
  label->SetCaption(caption);
  label->SetAutoSize(false);
  label->SetWordWrap(false);
  label->SetBounds(Mm(left), Mm(top), Mm(width), Mm(kItemHeight));
  if (right) label->SetAlignment(TReportAlignment::taRightJustify);
  return label;
}

// Same fixed box as Text, but bound to a data set column, so it follows the current record and
// needs no filling in a BeforePrint handler.
TReportDBText* Field(TReportBand* band, TDataSet* data, const char* field, double left, double top,
                     double width, bool right = false) {
  auto* text = new TReportDBText(band);
  text->SetDataSet(data);
  text->SetDataField(field);
  text->SetAutoSize(false);
  text->SetWordWrap(false);
  text->SetBounds(Mm(left), Mm(top), Mm(width), Mm(kItemHeight));
  if (right) text->SetAlignment(TReportAlignment::taRightJustify);
  return text;
}

// Also draws the horizontal rules of the footers, as a rectangle 0.3 mm high.
TReportShape* Box(TReportBand* band, double left, double top, double width, double height) {
  auto* shape = new TReportShape(band);
  shape->SetShape(TReportShapeType::Rectangle);
  shape->SetBounds(Mm(left), Mm(top), Mm(width), Mm(height));
  return shape;
}

// An absent column and a null value both read as an empty string, so callers need not test for
// either.
std::string Str(const TDataSet* data, const char* field) {
  const TField* f = data->FindField(field);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

std::string Amount(Currency value) {
  return FormatCurr(kAmountMask, value);
}

}  // namespace

// Called anew each time a heading is filled, so a replacement takes effect from the next heading
// printed. The default gives Qt's English name of the system's territory.
std::function<std::string()> InvoiceLocaleCountry = [] {
  return QLocale::territoryToString(QLocale::system().territory()).toStdString();
};

// Reads the first company row through a read-only table of its own, which the local owner holds.
// With no row the result keeps the struct's defaults: empty texts, style 0, one copy.
TInvoiceCompany ReadInvoiceCompany() {
  TComponent owner;
  TMOVARITable* company = NewPayablesTable(&owner, "", "Company.DAT");
  company->SetReadOnly(true);
  company->Open();
  company->First();
  TInvoiceCompany c;
  if (!company->Eof()) {
    c.Name = Str(company, "CompanyName");
    // Joined once here; the heading and the page footer both print this one text.
    c.Address = CompanyAddressText(Str(company, "AddressLine1"), Str(company, "AddressLine2"),
                                   Str(company, "AddressLine3"));
    c.Phone = Str(company, "Phone");
    c.TaxNo = Str(company, "TaxNo");
    c.Message = Str(company, "ARInvoiceMessage");
    const TField* style = company->FieldByName("ARInvoiceStyle");
    // Null counts as style 0. The report only ever compares the style with 1, so any other value
    // gives the layout with the ship-to box and the warehouse.
    c.Style = style->IsNull() ? 0 : style->AsInteger();
    const TField* copies = company->FieldByName("ARInvoiceCopies");
    // Null gives one copy, and a stored 0 or negative number is raised to 1.
    c.Copies = copies->IsNull() ? 1 : std::max(1, copies->AsInteger());
  }
  company->Close();
  return c;
}

// ---- the printed invoice

struct TrptARInvoice::THeading {
  // Holds the items that FillHeading sets for each invoice. Texts bound to a column refresh
  // themselves and are not kept, except the two ship-to fields, which have to be switched on and
  // off.
  TReportLabel* title;
  TReportLabel* sold_to_title;
  TReportLabel* sold_lines[3];
  TReportLabel* ship_lines[3];
  std::vector<TReportItem*> ship_box;  // hidden with style 1
  TReportDBText* ship_name;
  TReportDBText* ship_line1;
  TReportLabel* same;
  TReportLabel* qty_title;
  TReportLabel* item_title;
  TReportLabel* desc_title;
  TReportLabel* price_title;
  // Stays null in the Master heading; only the page header's heading gets a page label.
  TReportLabel* page = nullptr;
};

// Lays out one heading, once, when the report is constructed; FillHeading later supplies what
// varies by invoice. It runs for both Header and Master, and the "H" prefix keeps the names of the
// two sets of labels apart.
void TrptARInvoice::BuildHeading(TReportBand* band, THeading& h, bool page_header) {
  const char* p = page_header ? "H" : "";
  auto name = [&](const char* n) { return std::string(p) + n; };
  // Decided once for the whole run, from the record tblLogo stands on, so the constructor has to
  // open the table and go to its first record before this. The tests run in this order so that the
  // field is read only when there is a record.
  const bool logo = dmLookUps->tblLogo->Active() && !dmLookUps->tblLogo->Eof() &&
                    !dmLookUps->tblLogo->FieldByName("Logo")->IsNull();
  if (logo) {
    auto* image = new TReportDBImage(band);
    image->SetDataSet(dmLookUps->tblLogo);
    image->SetDataField("Logo");
    image->SetStretch(true);
    image->SetKeepAspect(true);
    image->SetBounds(0, 0, Mm(38), Mm(25));
  }
  // Either way the company lines end at 138 mm, short of the title at 140: 96 mm wide from 42 with
  // a logo, 138 mm wide from 0 without.
  const double left = logo ? 42 : 0;
  // The company's lines take the paper up to the invoice's title.
  const double width = 138 - left;
  TReportLabel* company_name =
      Text(band, name("lblCompanyName").c_str(), left, 0, width, company_.Name);
  company_name->Font().Bold = true;
  Text(band, name("lblAddress").c_str(), left, 5, width, company_.Address);
  Text(band, name("lblPhone").c_str(), left, 10, width, CompanyPhoneText(company_.Phone));
  h.title = Text(band, name("lblInvoice").c_str(), 140, 0, 55, "", true);
  h.title->Font().Size = 16;
  h.title->Font().Bold = true;
  h.title->SetHeight(Mm(7));
  const bool classic = company_.Style != 1;
  struct Fact {
    const char* title;
    const char* field;
  };
  const Fact facts[] = {{" Invoice no.", "InvoiceNo"},
                        {" Invoice Date", "InvoiceDate"},
                        {" Purchase Order", "PurchaseOrderNo"},
                        {" Warehouse", "WarehouseName"},
                        {" Invoice Description", "Description"}};
  double top = 12;
  for (const Fact& fact : facts) {
    // Skipping comes before the step down, so no gap is left: the description stands at 30 mm
    // normally and moves up to 25.5 mm with style 1.
    if (!classic && std::string(fact.field) == "WarehouseName") continue;
    Text(band, "", 120, top, 34, fact.title);
    Field(band, q_, fact.field, 155, top, 45);
    top += kRow;
  }
  // Sold to.
  Box(band, 0, 42, 95, 27);
  h.sold_to_title =
      Text(band, name("lblSoldTo").c_str(), 1, 42, 40, classic ? " Sold to" : " Attn of");
  Field(band, q_, "CustomerName", 2, 47, 90);
  Field(band, q_, "AddressLine1", 2, 51.5, 90);
  for (int i = 0; i < 3; ++i) h.sold_lines[i] = Text(band, "", 2, 56 + kRow * i, 90);
  Field(band, q_, "CustomerNo", 70, 42, 24, true);
  // Ship to.
  h.ship_box.push_back(Box(band, 100, 42, 95, 27));
  h.ship_box.push_back(Text(band, name("lblShipTo").c_str(), 101, 42, 40, " Ship to"));
  h.ship_name = Field(band, q_, "ShipToName", 102, 47, 90);
  h.ship_line1 = Field(band, q_, "ShipToAddressLine1", 102, 51.5, 90);
  for (int i = 0; i < 3; ++i) h.ship_lines[i] = Text(band, "", 102, 56 + kRow * i, 90);
  // Shares its place with the ship-to name at 102/47; FillHeading enables one of the two, never
  // both.
  h.same = Text(band, name("lblSame").c_str(), 102, 47, 40, "Same");
  for (TReportItem* item :
       {static_cast<TReportItem*>(h.ship_name), static_cast<TReportItem*>(h.ship_line1),
        static_cast<TReportItem*>(h.same)})
    h.ship_box.push_back(item);
  for (TReportLabel* line : h.ship_lines) h.ship_box.push_back(line);
  // Style 1 has no ship-to box. The items are still created, so the pointers in THeading are
  // valid, but they are disabled here and FillHeading must not enable them again.
  if (!classic)
    for (TReportItem* item : h.ship_box) item->SetEnabled(false);
  // Column titles.
  Box(band, 0, 72, 195, 5.5);
  h.qty_title = Text(band, name("lblQty").c_str(), 0.5, 72.5, 24, " Quantity");
  h.item_title = Text(band, name("lblItemNo").c_str(), 25, 72.5, 33, " Item no.");
  // The left edge and width given here are provisional; FillHeading sets both for each invoice.
  h.desc_title = Text(band, name("lblDescription").c_str(), 59, 72.5, 79, " Description");
  h.price_title = Text(band, name("lblPrice").c_str(), 115, 72.5, 35, " Unit Price");
  Text(band, "", 151, 72.5, 12, " Tax");
  Text(band, "", 164, 72.5, 30, " Amount", true);
  if (page_header) h.page = Text(band, "lblPage", 140, 7, 55, "", true);
  band->SetHeight(Mm(78));
}

// Called from the BeforePrint of Master and of Header, while the query stands on the invoice being
// printed. The same items serve every invoice, so each setting is made in both directions; one
// made only for time invoices, say, would carry over to the next invoice.
void TrptARInvoice::FillHeading(THeading& h) {
  h.title->SetCaption(
      InvoiceTitle(InvoiceLocaleCountry(), q_->FieldByName("InvoiceAmount")->AsCurrency()));
  const TInvoiceAddressLines sold =
      InvoiceAddressLines(Str(q_, "AddressLine2"), Str(q_, "City"), Str(q_, "StateProv"),
                          Str(q_, "ZipCode"), Str(q_, "Country"));
  h.sold_lines[0]->SetCaption(sold.Line2);
  h.sold_lines[1]->SetCaption(sold.Line3);
  h.sold_lines[2]->SetCaption(sold.Line4);
  // Without this test the SetEnabled calls below would bring back parts of the ship-to box that
  // BuildHeading disabled for style 1.
  if (company_.Style != 1) {
    // Only the name and the first address line decide: with both empty "Same" is printed, even if
    // the ship-to city or country is filled in.
    const bool same = Str(q_, "ShipToName").empty() && Str(q_, "ShipToAddressLine1").empty();
    const TInvoiceAddressLines ship = InvoiceAddressLines(
        Str(q_, "ShipToAddressLine2"), Str(q_, "ShipToCity"), Str(q_, "ShipToStateProv"),
        Str(q_, "ShipToZipCode"), Str(q_, "ShipToCountry"));
    h.ship_lines[0]->SetCaption(ship.Line2);
    h.ship_lines[1]->SetCaption(ship.Line3);
    h.ship_lines[2]->SetCaption(ship.Line4);
    h.same->SetEnabled(same);
    h.ship_name->SetEnabled(!same);
    h.ship_line1->SetEnabled(!same);
    for (TReportLabel* line : h.ship_lines) line->SetEnabled(!same);
  }
  // A query without this column, or a null in it, counts as an ordinary invoice.
  const TField* time = q_->FindField("TimeInvoice");
  const bool time_invoice = time != nullptr && !time->IsNull() && time->AsBoolean();
  h.qty_title->SetCaption(time_invoice ? " Hours/Qty" : " Quantity");
  h.price_title->SetCaption(time_invoice ? " Rate/Unit Price" : " Unit Price");
  h.item_title->SetEnabled(!time_invoice);
  // Both layouts end at 114 mm, just before the price title at 115: 25 + 89 for a time invoice, 59
  // + 55 otherwise. The lines in Detail use the same edges.
  h.desc_title->SetLeft(Mm(time_invoice ? 25 : 59));
  h.desc_title->SetWidth(Mm(time_invoice ? 89 : 55));
}

// Builds all bands once and leaves the rest to their handlers, which share page_, lines_ and
// last_job_. The query is kept as a pointer and read throughout printing, so it must outlive the
// report; the company settings are copied.
TrptARInvoice::TrptARInvoice(TComponent* owner, TMOVARIQuery* invoices,
                             const TInvoiceCompany& company)
    : TReport(owner), q_(invoices), company_(company) {
  ReportTitle = "AR Invoice(s)";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  Page.TopMargin = Mm(12.7);
  Page.BottomMargin = Mm(15.24);
  Page.LeftMargin = Mm(5.08);
  Page.RightMargin = Mm(3.048);
  PrintIfEmpty = false;
  SetDataSet(q_);
  for (TMOVARITable* t :
       {dmLookUps->tblItem, dmLookUps->tblLogo, dmLookUps->tblJob, dmLookUps->tblTask})
    if (!t->Active()) t->Open();
  // BuildHeading looks at the current logo record, so this has to come before the two calls below.
  dmLookUps->tblLogo->First();
  // Set on the query's own field, so it applies wherever that field is shown as text, not only in
  // this report.
  if (auto* date = dynamic_cast<TDateTimeField*>(q_->FindField("InvoiceDate")))
    date->DisplayFormat = "dd mmm yyyy";
  dsARInv = new TDataSource(this);
  dsARInv->SetDataSet(q_);
  tblARInvDet = NewPayablesTable(this, "tblARInvDet", "ARInvDet.DAT");
  tblARInvDet->SetReadOnly(true);
  AddSchemaFields(tblARInvDet, "ARInvDet");
  // The lookups draw on the shared item, job and task tables, opened above. They are added, and
  // the master link set, while the detail table is still closed.
  AddLookupField(tblARInvDet, "ItemNo", ftString, 20, dmLookUps->tblItem, "ItemID", "ItemNo");
  AddLookupField(tblARInvDet, "ItemDescription", ftString, 40, dmLookUps->tblItem, "ItemID",
                 "ItemDescription");
  AddLookupField(tblARInvDet, "JobName", ftString, 60, dmLookUps->tblJob, "JobID", "JobName");
  AddLookupField(tblARInvDet, "TaskName", ftString, 100, dmLookUps->tblTask, "TaskID", "TaskName");
  if (auto* price = dynamic_cast<TFloatField*>(tblARInvDet->FieldByName("UnitPrice")))
    price->DisplayFormat = kAmountMask;
  // Limits the lines to the invoice the query stands on; when the report moves to the next invoice
  // the lines follow without further code.
  tblARInvDet->SetMasterSource(dsARInv);
  tblARInvDet->SetMasterFields("ARInvoiceID");
  tblARInvDet->Open();

  // The handlers keep these raw pointers. Each heading is allocated separately, so growing the
  // vector does not move it.
  auto* master_heading = headings_.emplace_back(std::make_unique<THeading>()).get();
  auto* page_heading = headings_.emplace_back(std::make_unique<THeading>()).get();

  Header = new TReportBand(this, TBandType::rbPageHeader);
  Header->SetName("Header");
  BuildHeading(Header, *page_heading, true);
  lblHInvoice = page_heading->title;
  // Prints only on a continuation page, that is, when lines of the current invoice have already
  // been printed; the invoice's first page gets its heading from Master. As Master sets page_ to
  // 1, the first continuation reads "Page 2".
  Header->BeforePrint = [this, page_heading](TReportBand*, bool& print) {
    print = lines_ > 0;
    if (!print) return;
    ++page_;
    page_heading->page->SetCaption("Page " + std::to_string(page_));
    FillHeading(*page_heading);
  };

  Master = new TReportBand(this, TBandType::rbDetail);
  Master->SetName("Master");
  BuildHeading(Master, *master_heading, false);
  lblInvoice = master_heading->title;
  // The page break relies on lines_ being 0 by now, reset in Footer's AfterPrint. If it still
  // counted the previous invoice's lines, Header would print a continuation heading on the new
  // page above this one.
  Master->BeforePrint = [this, master_heading](TReportBand*, bool&) {
    // Every invoice begins its own page.
    if (RecordNumber() > 1) NewPage();
    page_ = 1;
    lines_ = 0;
    // Makes the first task line print its job's name even when the previous invoice ended with the
    // same job.
    last_job_ = Variant();
    FillHeading(*master_heading);
  };

  Detail = new TReportSubDetail(this);
  Detail->SetName("Detail");
  Detail->SetDataSet(tblARInvDet);
  Detail->SetHeight(Mm(kRow));
  // The items from here to the task name overlap on purpose: a line shows either item number and
  // description, or a task with perhaps a job name above it. BeforePrint enables the right ones.
  TReportDBText* qty = Field(Detail, tblARInvDet, "Quantity", 0.5, 0, 23, true);
  TReportDBText* item_no = Field(Detail, tblARInvDet, "ItemNo", 25, 0, 33);
  TReportLabel* description = Text(Detail, "txtDescription", 59, 0, 55);
  TReportLabel* job = Text(Detail, "txtJobName", 25, 0, 89);
  job->Font().Bold = true;
  TReportDBText* task = Field(Detail, tblARInvDet, "TaskName", 27, 0, 87);
  TReportDBText* price = Field(Detail, tblARInvDet, "UnitPrice", 115, 0, 35, true);
  TReportLabel* codes = Text(Detail, "txtTaxCodes", 151, 0, 12);
  TReportLabel* ext = Text(Detail, "txtExtAmount", 164, 0, 30, "", true);
  // The lines stand between column rules, on the edges of the column titles
  // above them; a time invoice's description takes the item number's room,
  // so the rule between the two is left out there.
  std::vector<TReportShape*> rules;
  TReportShape* item_rule = nullptr;
  for (double x : {0.0, 24.5, 58.5, 114.5, 150.5, 163.5, 195.0}) {
    auto* rule = new TReportShape(Detail);
    rule->SetShape(TReportShapeType::VerticalLine);
    // Two report units wide and shifted by one, so that the rule is centred on the column edge.
    rule->SetBounds(Mm(x) - 1, 0, 2, Mm(kRow));
    rules.push_back(rule);
    // An exact comparison works here because x is copied from the same literal in the list.
    if (x == 58.5) item_rule = rule;
  }
  // Captures by value: the item pointers and the vector of rules are locals of the constructor,
  // which has returned by the time this runs.
  Detail->BeforePrint = [=, this](TReportBand* band, bool&) {
    TMOVARITable* d = tblARInvDet;
    const TField* time = q_->FindField("TimeInvoice");
    item_rule->SetEnabled(time == nullptr || time->IsNull() || !time->AsBoolean());
    const TField* job_id = d->FieldByName("JobID");
    // A null job or an identifier below 1 marks an item line; anything else is a task of a job.
    const bool item_line = job_id->IsNull() || job_id->AsInteger() < 1;
    const TField* quantity = d->FieldByName("Quantity");
    const TField* unit = d->FieldByName("UnitPrice");
    // A null quantity or price counts as zero, so the line still prints an amount.
    ext->SetCaption(Amount(ExtendedAmount(quantity->IsNull() ? 0 : quantity->AsFloat(),
                                          unit->IsNull() ? Currency() : unit->AsCurrency())));
    codes->SetCaption(
        ApplicableTaxCodes(Str(d, "TaxCodes"), Str(q_, "Tax1Code"), Str(q_, "Tax2Code")));
    item_no->SetEnabled(item_line);
    description->SetEnabled(item_line);
    task->SetEnabled(!item_line);
    // Positions for the three cases, in mm: an item, or a further task of the same job, has its
    // text at 0 and height 4.5; the first job has its name at 0, text at 4.5 and height 9; a later
    // job has its name at 1.6, text at 6.1 and height 10.6.
    double text_top = 0, height = kRow;
    job->SetEnabled(false);
    if (item_line) {
      // A description entered on the line itself takes precedence over the one looked up from the
      // item.
      const std::string over = Str(d, "ItemOvDesc");
      description->SetCaption(over.empty() ? Str(d, "ItemDescription") : over);
    } else if (job_id->Value() != last_job_) {
      // The job's name heads its tasks; a later job gets space above it.
      const bool first = last_job_.IsNull();
      job->SetEnabled(true);
      job->SetCaption(Str(d, "JobName"));
      job->SetTop(Mm(first ? 0 : 1.6));
      text_top = first ? kRow : kRow + 1.6;
      height = text_top + kRow;
    }
    // Must follow the comparison above, or no job name would ever print. Item lines leave it
    // alone, so a task after an item line does not repeat the name of the job before it.
    if (!item_line) last_job_ = job_id->Value();
    for (TReportItem* item : {static_cast<TReportItem*>(qty), static_cast<TReportItem*>(item_no),
                              static_cast<TReportItem*>(description),
                              static_cast<TReportItem*>(task), static_cast<TReportItem*>(price),
                              static_cast<TReportItem*>(codes), static_cast<TReportItem*>(ext)})
      item->SetTop(Mm(text_top));
    band->SetHeight(Mm(height));
    // The rules grow with the band so that they join up from line to line, also beside a job name.
    for (TReportShape* rule : rules) rule->SetHeight(Mm(height));
  };
  // Counts only lines that reached the paper; Header takes a count above 0 to mean the invoice is
  // continued.
  Detail->AfterPrint = [this](TReportBand*, bool printed) {
    if (printed) ++lines_;
  };

  Footer = new TReportBand(this, TBandType::rbGroupFooter);
  Footer->SetName("Footer");
  Footer->SetHeight(Mm(40));
  // Ties the totals to the end of the invoice's lines, so they print once for each invoice rather
  // than once a run.
  Detail->SetFooterBand(Footer);
  Box(Footer, 0, 0, 195, 0.3);
  TReportLabel* tax1 = Text(Footer, "txtTax1DescriptionRate", 110, 1, 50);
  TReportLabel* tax1_amount = Text(Footer, "txtTax1Amount", 164, 1, 30, "", true);
  TReportLabel* tax2 = Text(Footer, "txtTax2DescriptionRate", 110, 1 + kRow, 50);
  TReportLabel* tax2_amount = Text(Footer, "txtTax2Amount", 164, 1 + kRow, 30, "", true);
  Text(Footer, "lblSubtotal", 110, 1 + 2 * kRow, 50, "Subtotal");
  TReportLabel* subtotal = Text(Footer, "txtSubtotal", 164, 1 + 2 * kRow, 30, "", true);
  TReportLabel* total_title =
      Text(Footer, "lblInvoiceAmount", 110, 1 + 3 * kRow, 50, "Invoice Amount");
  total_title->Font().Bold = true;
  TReportLabel* total = Text(Footer, "txtInvoiceAmount", 164, 1 + 3 * kRow, 30, "", true);
  total->Font().Bold = true;
  auto* message = new TReportDBText(Footer);
  message->SetDataSet(q_);
  message->SetDataField("CustomerMessage");
  message->SetWordWrap(true);
  message->SetAutoSize(false);
  message->SetBounds(0, Mm(1), Mm(105), Mm(3 * kItemHeight));
  Field(Footer, q_, "CurrencyName", 0, 1 + 3 * kRow, 60);
  TReportLabel* terms = Text(Footer, "txtTerms", 0, 1 + 4 * kRow, 105);
  // Works out the totals from the invoice record, not by adding up the printed lines.
  Footer->BeforePrint = [=, this](TReportBand*, bool&) {
    const TInvoiceTaxes taxes = ReadInvoiceTaxes(*q_);
    const Currency t1 = taxes.Tax1(), t2 = taxes.Tax2();
    const Currency amount = q_->FieldByName("InvoiceAmount")->AsCurrency();
    tax1->SetCaption(
        TaxDescriptionRate(Str(q_, "Tax1Name"), Str(q_, "Tax1Description"), taxes.Tax1Rate));
    tax2->SetCaption(
        TaxDescriptionRate(Str(q_, "Tax2Name"), Str(q_, "Tax2Description"), taxes.Tax2Rate));
    tax1_amount->SetCaption(Amount(t1));
    tax2_amount->SetCaption(Amount(t2));
    // A zero tax hides both its description and its amount. The row keeps its room, so the
    // subtotal does not move up.
    for (TReportLabel* l : {tax1, tax1_amount}) l->SetEnabled(t1.value != 0);
    for (TReportLabel* l : {tax2, tax2_amount}) l->SetEnabled(t2.value != 0);
    // Found by subtraction, so the printed column always adds up to the invoice amount: 105.00
    // with taxes of 5.00 and 0 gives a subtotal of 100.00.
    subtotal->SetCaption(Amount(amount - t1 - t2));
    total->SetCaption(Amount(amount));
    const TField* cod = q_->FindField("COD");
    const TField* pc = q_->FindField("DiscPC");
    const TField* net = q_->FindField("NetDays");
    // Absent or null terms read as not COD, no discount and zero net days.
    terms->SetCaption(PrintedInvoiceTerms(cod != nullptr && !cod->IsNull() && cod->AsBoolean(),
                                          pc == nullptr || pc->IsNull() ? 0 : pc->AsFloat(),
                                          Str(q_, "DiscDays"),
                                          net == nullptr || net->IsNull() ? 0 : net->AsInteger()));
  };
  // Has to happen before Master asks for the next invoice's page, or Header would print there too.
  Footer->AfterPrint = [this](TReportBand*, bool) { lines_ = 0; };

  FooterChild = new TReportBand(this, TBandType::rbChild);
  FooterChild->SetName("FooterChild");
  // Puts the company's closing message at the foot of the page instead of directly below the
  // totals.
  FooterChild->SetAlignToBottom(true);
  FooterChild->SetHeight(Mm(3 * kItemHeight));
  Footer->SetChildBand(FooterChild);
  auto* closing = new TReportLabel(FooterChild);
  closing->SetName("lblARInvoiceMessage");
  closing->SetCaption(company_.Message);
  closing->SetAutoSize(false);
  closing->SetWordWrap(true);
  closing->SetBounds(0, 0, Mm(195), Mm(3 * kItemHeight));
  FooterChild->BeforePrint = [this](TReportBand*, bool& print) {
    print = !company_.Message.empty();
  };

  PageFooter = new TReportBand(this, TBandType::rbPageFooter);
  PageFooter->SetName("PageFooter");
  PageFooter->SetHeight(Mm(2 * kRow + 1));
  Box(PageFooter, 0, 0, 195, 0.3);
  Text(PageFooter, "lblFooterName", 0, 0.5, 195, CompanyNameLine(company_.Name, company_.TaxNo));
  Text(PageFooter, "lblFooterAddress", 0, 0.5 + kRow, 195,
       CompanyFooterAddressLine(company_.Address, CompanyPhoneText(company_.Phone)));
}

// Defined here, where THeading is complete; the header only declares it, and the unique_ptr
// members need the full type to delete it.
TrptARInvoice::~TrptARInvoice() = default;

// ---- the run's dialog

TfrmARInvoicesPrint::TfrmARInvoicesPrint(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, kARInvoicesPrintWindow, "Print AR Invoices", 300, 110);
  UseDesktopFont();
  for (TMOVARITable* t : {dmLookUps->tblItem, dmLookUps->tblLogo})
    if (!t->Active()) t->Open();
  lblRecordCount = NewLabel(this, "lblRecordCount", "0 invoice(s) to be printed", 12, 14, 276, 16);
  std::tie(ProgressBar1, btnOK, btnCancel) =
      NewProgressRow(this, {.left = 12, .top = 42, .width = 276, .height = 14, .buttons_top = 72});
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);
  qryARInv = new TMOVARIQuery(this);
  qryARInv->SetName("qryARInv");
  qryARInv->SetSessionName(kCompanySessionName);
  qryARInv->SetDatabaseName(kCompanyDatabaseName);
  // The default selection of the run. A caller that wants other invoices replaces it through
  // SetWhereLine before the dialog is shown, because FormShow opens the query.
  SetWhereLine(ARInvoicePrintSQL()[kARInvoicePrintWhereLine]);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

// Starts from a fresh copy of the query each time, so a later call replaces the earlier line
// instead of adding to it. The query is closed before its text changes, and count_ stays as it was
// until OpenQuery runs.
void TfrmARInvoicesPrint::SetWhereLine(const std::string& line) {
  std::vector<std::string> sql = ARInvoicePrintSQL();
  sql[kARInvoicePrintWhereLine] = line;
  std::string text;
  for (const std::string& l : sql) (text += l) += "\n";
  qryARInv->Close();
  qryARInv->SQL().SetText(text);
}

// Counts by walking through the whole result, then returns to the first record, where printing
// starts.
void TfrmARInvoicesPrint::OpenQuery() {
  if (!qryARInv->Active()) qryARInv->Open();
  count_ = 0;
  for (qryARInv->First(); !qryARInv->Eof(); qryARInv->Next()) ++count_;
  qryARInv->First();
}

void TfrmARInvoicesPrint::FormShow(TObject*) {
  OpenQuery();
  lblRecordCount->SetCaption(InvoicesToBePrinted(count_));
}

// Prints, then marks, the invoices counted when the dialog was shown. The result starts as
// mrCancel so that every early way out, an exception included, reads as a cancelled run; it
// becomes mrOk only once the lock is held.
void TfrmARInvoicesPrint::btnOKClick(TObject*) {
  SetModalResult(mrCancel);
  if (count_ == 0) return;
  if (RefuseWhileEditorOpen(kARInvoiceWindow, "AR Invoice")) return;
  // Read before the printer dialog because the company's number of copies is the one it proposes.
  const TInvoiceCompany company = ReadInvoiceCompany();
  PrintRequest request;
  request.printers = Printers().Names();
  request.printer = Printers().DefaultPrinter();
  request.copies = company.Copies;
  request.collate = true;
  if (!Dialogs().Print(request)) {
    // Backing out of the printer dialog keeps this dialog open, so the user can try again.
    SetModalResult(mrNone);
    return;
  }
  // One list serves both the lock and the marking, so exactly the invoices selected here are
  // marked, whatever happens to the query afterwards.
  std::vector<TInvoiceToPrint> invoices;
  for (qryARInv->First(); !qryARInv->Eof(); qryARInv->Next())
    invoices.push_back({qryARInv->FieldByName("ARInvoiceID")->AsInteger(),
                        qryARInv->FieldByName("InvoiceNo")->AsString()});
  qryARInv->First();
  // Declared before the lock so that it is destroyed after it: the lock holds a reference to the
  // table this owner keeps.
  TComponent owner;
  TMOVARITable* arinv = NewPayablesTable(&owner, "tblARInv", "ARInv.DAT");
  arinv->Open();
  TInvoicePrintLock lock(*arinv, invoices);
  if (!lock.Refusal().empty()) {
    // A lock held by another job is shown as an error message, while a deleted invoice is raised
    // as an exception; nothing has been printed in either case.
    if (lock.LockRefused())
      Application->MessageBox(lock.Refusal().c_str(), "", TMsgDlgType::mtError, mbCancel);
    else
      throw Exception(lock.Refusal());
    return;
  }
  SetModalResult(mrOk);
  ProgressBar1->SetMax(count_);
  {
    // The enclosing block ends the hourglass, the report and the job notice before the lock is
    // released and the user is asked anything.
    HourglassCursor wait;
    TrptARInvoice report(nullptr, qryARInv, company);
    report.PrinterSettings.PrinterName = request.printer;
    const int copies = std::max(1, request.copies);
    // The built-in printer makes one copy a job: a job per copy, their
    // files told in one message before the question whether they printed.
    report.PrinterSettings.Copies = 1;
    TPdfJobNotice notice;
    // Three copies mean three complete passes over the run, so the copies come out collated.
    for (int i = 0; i < copies; ++i) {
      report.Print();
      Application->ProcessMessages();  // repaints the window between copies
    }
  }
  // Released before the question so that other users are not kept waiting for the answer. An
  // invoice may therefore be changed or deleted in between, which MarkInvoicesPrinted reports one
  // by one.
  lock.Release();
  // The dialog's caption decides: one that starts with "Reprint" ends here without the question or
  // the marking. Whoever opens the dialog must therefore keep that start of the caption for
  // printed invoices.
  if (Caption().rfind(kReprintCaptionStart, 0) == 0) {
    SetModalResult(mrCancel);
    arinv->Close();
    return;
  }
  lblRecordCount->SetCaption(InvoicesToBeUpdated(count_));
  // Flushes and closes the table on every way out from here, whether the answer is No or the
  // marking throws. The catch is needed because an exception leaving a destructor ends the
  // program.
  struct Closer {
    TMOVARITable* t;
    ~Closer() {
      try {
        t->FlushBuffers();
        t->Close();
      } catch (...) {
        // the marks already posted stay; the run's own error is the one shown
      }
    }
  } closer{arinv};
  // Any answer but Yes leaves the invoices unmarked, so they can be printed again.
  if (Application->MessageBox(kDidInvoicesPrint, "", TMsgDlgType::mtConfirmation, mbYesNo) !=
      mrYes) {
    SetModalResult(mrCancel);
    return;
  }
  lblRecordCount->SetCaption(kUpdatingInvoices);
  ProgressBar1->SetPosition(0);
  HourglassCursor wait;
  // Each invoice moves the bar one step, marked or not, towards the maximum set from count_. The
  // result stays mrOk even if some could not be marked, as the user has been told of those.
  MarkInvoicesPrinted(
      *arinv, invoices,
      [](const std::string& m) {
        Application->MessageBox(m.c_str(), "", TMsgDlgType::mtInformation, mbOK);
      },
      [this] { ProgressBar1->SetPosition(ProgressBar1->Position() + 1); });
}

}  // namespace kt7
