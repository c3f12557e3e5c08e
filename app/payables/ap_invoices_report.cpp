// The printed payable invoice list (see ap_invoices_report.h). Vendor
// numbers and names come from the lookups module's vendor table, opened
// here when closed.
#include "app/payables/ap_invoices_report.h"

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/payables/ap_invoice_rules.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/core/clock.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

// The part after the semicolon formats negative amounts: 1234.5 shows as 1,234.50 and -1234.5 as
// (1,234.50). A third decimal appears only when it is not zero.
constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";

}  // namespace

// Builds the columns in code, so it has to run before the table is opened. With list_extras false,
// Age, Phone and EMail are never created, and asking for them by name would fail.
void AddAPInvoiceListFields(TMOVARITable* table, bool list_extras) {
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  // Seven characters hold the longest period text, such as 12/2024; period 3 gives 3/2024, without
  // a leading zero.
  AddSchemaFields(table, "APInv", {{"Periodppyyyy", 7}});
  if (list_extras) {
    TField* age = CreateFieldForType(ftInteger, table->Owner());
    age->SetFieldName("Age");
    age->SetFieldKind(TFieldKind::fkCalculated);
    age->SetDataSet(table);
  }
  // The list also dials and mails the vendor.
  constexpr std::pair<const char*, int> kLookups[] = {
      {"VendorNo", 10}, {"VendorName", 40}, {"Phone", 40}, {"EMail", 40}};
  // The count cuts off the tail of kLookups, so the number and name must stay its first two
  // entries.
  for (size_t i = 0; i < (list_extras ? 4u : 2u); ++i)
    AddLookupField(table, kLookups[i].first, ftString, kLookups[i].second, dmLookUps->tblVendor,
                   "VendorID", kLookups[i].first);
  // Captures list_extras by value because the handler runs long after this call has returned.
  table->OnCalcFields = [list_extras](TDataSet* d) {
    d->FieldByName("Periodppyyyy")
        ->SetAsString(std::to_string(d->FieldByName("GLPeriod")->AsInteger()) + "/" +
                      std::to_string(d->FieldByName("GLYear")->AsInteger()));
    // The list_extras test guards the access to Age, which exists only then. An invoice without a
    // date keeps an empty age.
    const TField* date = d->FieldByName("InvoiceDate");
    if (list_extras && !date->IsNull())
      d->FieldByName("Age")->SetAsInteger(APInvoiceAge(date->AsDateTime(), ClockToday()));
  };
  // The mask changes only what is shown; a field of another type is skipped by the cast.
  for (const char* name : {"InvoiceDate", "DueDate"})
    if (auto* date = dynamic_cast<TDateTimeField*>(table->FieldByName(name)))
      date->DisplayFormat = "dd mmm yy";
  for (const char* name : {"InvoiceAmount", "Owing"})
    if (auto* amount = dynamic_cast<TFloatField*>(table->FieldByName(name)))
      amount->DisplayFormat = kAmountMask;
  if (auto* posted = dynamic_cast<TBooleanField*>(table->FieldByName("Posted")))
    posted->SetDisplayValues("Yes;No");
}

// The added fields must exist before the bands that name VendorNo, VendorName and Periodppyyyy.
// The table stays closed here until OpenAs.
TrptAPInvoices::TrptAPInvoices(TComponent* owner) : TReport(owner) {
  ReportTitle = "AP Invoices";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  tblAPInv = NewPayablesTable(this, "tblAPInv", "APInv.DAT");
  tblAPInv->SetReadOnly(true);
  tblAPInv->SetIndexName("InvoiceDateInvoiceNoDESC");
  AddAPInvoiceListFields(tblAPInv, false);
  SetDataSet(tblAPInv);

  AddListTitleBand(this);
  AddTableListBands(this, tblAPInv,
                    {{"Date", "InvoiceDate", 66, false, nullptr},
                     {"Vendor no.", "VendorNo", 80, false, nullptr},
                     {"Name", "VendorName", 140, false, nullptr},
                     {"Invoice no.", "InvoiceNo", 80, false, nullptr},
                     {"Amount", "InvoiceAmount", 84, true, "lblTotRInvoiceAmount"},
                     {"Owing", "Owing", 84, true, "lblTotROwing"},
                     {"Due", "DueDate", 66, false, nullptr},
                     {"Period", "Periodppyyyy", 56, true, nullptr},
                     {"Posted", "Posted", 50, false, nullptr}},
                    "Report Totals:");
  AddListPageFooter(this);
}

// The outstanding flag picks only the title; it filters nothing, so the caller must pass a
// matching filter and set filtered. Index and filter are in place before the table opens.
void TrptAPInvoices::OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
                            bool outstanding) {
  ReportTitle = outstanding ? "AP Invoices (Outstanding)" : "AP Invoices";
  tblAPInv->SetIndexName(index_name);
  tblAPInv->SetFilterText(filter);
  tblAPInv->SetFiltered(filtered);
  tblAPInv->Open();
}

}  // namespace kt7
