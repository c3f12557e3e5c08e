// The printed customer list (see customer_report.h). Relies on the report
// layer for bands and pages and on the table component.
#include "app/receivables/customer_report.h"

#include "app/common/company_names.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_reports.h"

namespace kt7 {

// Lays out a customer list report over a table of its own, so printing does not move the row in
// the list on screen. The constructor sets up paper, bands and columns but leaves the table
// closed; OpenAs has to be called before there are rows to print.
TrptCustomers::TrptCustomers(TComponent* owner) : TReport(owner) {
  ReportTitle = "Customers";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  tblCustomer = new TMOVARITable(this);
  tblCustomer->SetName("tblCustomer");
  tblCustomer->SetSessionName(kCompanySessionName);
  tblCustomer->SetDatabaseName(kCompanyDatabaseName);
  tblCustomer->SetTableName("Customer.DAT");
  tblCustomer->SetIndexName("CustomerName1");
  SetDataSet(tblCustomer);

  AddListTitleBand(this);

  AddListColumnBands(this, tblCustomer,
                     {{"Customer no.", "CustomerNo", 90},
                      {"Name", "CustomerName", 200},
                      {"Phone", "Phone", 110},
                      {"Notes", "Notes", 300}},
                     "Notes");

  AddListPageFooter(this);
}

void TrptCustomers::OpenAs(const std::string& index_name, const std::string& filter,
                           bool filtered) {
  // Order and filter are set while the table is still closed, so the first rows read are already
  // the right ones.
  tblCustomer->SetIndexName(index_name);
  tblCustomer->SetFilterText(filter);
  tblCustomer->SetFiltered(filtered);
  tblCustomer->Open();
}

}  // namespace kt7
