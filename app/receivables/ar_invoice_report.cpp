/*
 * Builds the printed list of receivable invoices and the table fields behind it. The constructor
 * creates a read-only table, gives it its fields, makes it the report's data set and lays out the
 * bands, but leaves the table closed. OpenAs then sets the title, index and filter and opens the
 * table, so it has to run before there are rows to print. Customer columns are looked up in the
 * customer table of the shared lookups module, while period and age are worked out row by row in
 * the OnCalcFields handler.
 */
#include "app/receivables/ar_invoice_report.h"

#include "app/common/ap_invoice_common.h"
#include "app/common/company_tables.h"
#include "app/common_ui/list_report_bands.h"
#include "app/receivables/ar_invoice_list.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/core/clock.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";

}  // namespace

void AddARInvoiceListFields(TMOVARITable* table, bool list_extras) {
  // The lookup fields added below read from this table, so it is opened here when nothing has
  // opened it yet, and it stays open afterwards.
  if (!dmLookUps->tblCustomer->Active()) dmLookUps->tblCustomer->Open();
  AddSchemaFields(table, "ARInv", {{"Periodppyyyy", 7}});
  // Age is built by hand as a calculated field: it depends on today's date, so its value comes
  // from the OnCalcFields handler and not from the invoice row.
  TField* age = CreateFieldForType(ftInteger, table->Owner());
  age->SetFieldName("Age");
  age->SetFieldKind(TFieldKind::fkCalculated);
  age->SetDataSet(table);
  constexpr std::pair<const char*, int> kLookups[] = {
      {"CustomerNo", 10}, {"CustomerName", 40}, {"Phone", 40}, {"EMail", 40}};
  // The order of kLookups matters: the number and name come first because the plain list takes
  // only those two, and the extras follow them.
  for (size_t i = 0; i < (list_extras ? 4u : 2u); ++i)
    AddLookupField(table, kLookups[i].first, ftString, kLookups[i].second, dmLookUps->tblCustomer,
                   "CustomerID", kLookups[i].first);
  // The handler captures nothing and works only on the data set it is handed, so it does not
  // depend on this function's locals after the return. An invoice without a date gets no Age.
  table->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("Periodppyyyy")
        ->SetAsString(ARInvoicePeriodText(d->FieldByName("GLPeriod")->AsInteger(),
                                          d->FieldByName("GLYear")->AsInteger()));
    const TField* date = d->FieldByName("InvoiceDate");
    if (!date->IsNull())
      d->FieldByName("Age")->SetAsInteger(APInvoiceAge(date->AsDateTime(), ClockToday()));
  };
  // Formats are set through a cast to the expected field type, so a field of another type keeps
  // its own display instead of failing.
  if (auto* date = dynamic_cast<TDateTimeField*>(table->FieldByName("InvoiceDate")))
    date->DisplayFormat = "dd mmm yy";
  for (const char* name : {"InvoiceAmount", "Owing"})
    if (auto* amount = dynamic_cast<TFloatField*>(table->FieldByName(name)))
      amount->DisplayFormat = kAmountMask;
  for (const char* name : {"Printed", "Posted"})
    if (auto* flag = dynamic_cast<TBooleanField*>(table->FieldByName(name)))
      flag->SetDisplayValues("Yes;No");
}

TrptARInvoices::TrptARInvoices(TComponent* owner) : TReport(owner) {
  ReportTitle = "AR Invoices";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  tblARInv = NewPayablesTable(this, "tblARInv", "ARInv.DAT");
  tblARInv->SetReadOnly(true);
  // A starting order only; OpenAs replaces it with the index the caller passes.
  tblARInv->SetIndexName("InvoiceDateInvoiceNoDESC");
  AddARInvoiceListFields(tblARInv, false);
  SetDataSet(tblARInv);

  AddListTitleBand(this);
  // The last entry of a column names its total label, which only Amount and Owing have here.
  AddTableListBands(this, tblARInv,
                    {{"Date", "InvoiceDate", 62, false, nullptr},
                     {"Age", "Age", 34, true, nullptr},
                     {"Customer", "CustomerNo", 68, false, nullptr},
                     {"Name", "CustomerName", 140, false, nullptr},
                     {"Invoice no.", "InvoiceNo", 70, false, nullptr},
                     {"Amount", "InvoiceAmount", 80, true, "lblTotRInvoiceAmount"},
                     {"Owing", "Owing", 80, true, "lblTotROwing"},
                     {"Printed", "Printed", 48, false, nullptr},
                     {"Period", "Periodppyyyy", 52, true, nullptr},
                     {"Posted", "Posted", 46, false, nullptr}},
                    "Report Totals:");
  AddListPageFooter(this);
}

void TrptARInvoices::OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
                            bool outstanding) {
  ReportTitle = outstanding ? kARInvoicesOutstandingTitle : "AR Invoices";
  tblARInv->SetIndexName(index_name);
  tblARInv->SetFilterText(filter);
  tblARInv->SetFiltered(filtered);
  tblARInv->Open();
}

}  // namespace kt7
