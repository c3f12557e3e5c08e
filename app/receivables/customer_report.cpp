// The printed customer list (see customer_report.h). Relies on the report
// layer for bands and pages and on the table component.
#include "app/receivables/customer_report.h"

#include "app/common/company_names.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_reports.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"
#include "platform/report/text_measure.h"

namespace kt7 {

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

  struct Column {
    const char* title;
    const char* field;
    double width;
  };
  constexpr Column kColumns[] = {{"Customer no.", "CustomerNo", 90},
                                 {"Name", "CustomerName", 200},
                                 {"Phone", "Phone", 110},
                                 {"Notes", "Notes", 300}};
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawBottom = true;
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(18);
  double left = 0;
  TReportFont bold = Font;
  bold.Bold = true;
  for (const Column& column : kColumns) {
    // Each column at least as wide as its heading prints.
    const double width = TextMeasure::ColumnWidth(bold, column.title, column.width);
    auto* label = new TReportLabel(header);
    label->SetCaption(column.title);
    label->Font().Bold = true;
    label->SetBounds(left, 2, width, 17);
    auto* item = new TReportDBText(detail);
    item->SetDataSet(tblCustomer);
    item->SetDataField(column.field);
    item->SetAutoSize(false);
    const bool notes = std::string_view(column.field) == "Notes";
    item->SetWordWrap(notes);
    item->SetAutoStretch(notes);
    item->SetBounds(left, 0, width - 4, 17);
    left += width;
  }

  AddListPageFooter(this);
}

void TrptCustomers::OpenAs(const std::string& index_name, const std::string& filter,
                           bool filtered) {
  tblCustomer->SetIndexName(index_name);
  tblCustomer->SetFilterText(filter);
  tblCustomer->SetFiltered(filtered);
  tblCustomer->Open();
}

}  // namespace kt7
