// The printed payment list (see ar_payments_report.h). Customer names come
// from the lookups module's customers, opened here when closed.
#include "app/receivables/ar_payments_report.h"

#include "app/common/company_names.h"
#include "app/receivables/receivables_filters.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"
#include "platform/data/fields.h"
#include "platform/report/text_measure.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds the printed payment list as one table feeding column headings, detail rows and a closing
// total. The constructor prepares the table, its calculated fields, its row filter and the bands,
// but leaves the table closed. OpenAs then applies the caller's index and filter and opens it, so
// it has to run before there are rows to print. The currency test and the calculated customer
// columns both read the shared customer lookup table, which the constructor opens if needed and
// leaves open.
bool PaymentInFilterCurrency(TDataSet& payment) {
  auto* dialog =
      dynamic_cast<TfrmARPaymentsFilter*>(Application->FindForm(kARPaymentsFilterWindow));
  // A currency ID of 0 means no currency is chosen, so every payment passes, as it does when the
  // dialog does not exist.
  if (dialog == nullptr || dialog->GetCurrencyID() == 0) return true;
  try {
    const Variant id = payment.FieldByName("CustomerID")->Value();
    if (id.IsNull()) return true;
    const Variant currency = dmLookUps->tblCustomer->Lookup("CustomerID", id, "CurrencyID");
    // A null currency is rejected here, unlike a null customer or an exception, which pass. With
    // currency 2 chosen, a customer in currency 1 or with a null currency drops out.
    return !currency.IsNull() && currency.AsInteger() == dialog->GetCurrencyID();
  } catch (const std::exception&) {
    return true;  // a failing lookup lets the row through
  }
}

TrptARPayments::TrptARPayments(TComponent* owner) : TReport(owner) {
  ReportTitle = "AR Payments";
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  if (!dmLookUps->tblCustomer->Active()) dmLookUps->tblCustomer->Open();

  tblARPmt = new TMOVARITable(this);
  tblARPmt->SetName("tblARPmt");
  tblARPmt->SetSessionName(kCompanySessionName);
  tblARPmt->SetDatabaseName(kCompanyDatabaseName);
  tblARPmt->SetTableName("ARPmt.DAT");
  tblARPmt->SetIndexName("PaymentDateChequeNoDESC");
  // The three names listed with sizes are the extra columns that OnCalcFields fills. The fields
  // must exist before the FieldByName calls below can set their display formats.
  AddSchemaFields(tblARPmt, "ARPmt",
                  {{"CustomerNo", 10}, {"CustomerName", 40}, {"Periodppyyyy", 7}});
  tblARPmt->OnCalcFields = [](TDataSet* d) {
    // A payment without a customer gets null number and name, and no lookup is made.
    const Variant id = d->FieldByName("CustomerID")->Value();
    for (const char* name : {"CustomerNo", "CustomerName"})
      d->FieldByName(name)->SetValue(
          id.IsNull() ? Variant::Null() : dmLookUps->tblCustomer->Lookup("CustomerID", id, name));
    // Period and year are joined as they stand, with no zero padding added here: period 3 of 2024
    // gives "3/2024".
    d->FieldByName("Periodppyyyy")
        ->SetAsString(d->FieldByName("GLPeriod")->AsString() + "/" +
                      d->FieldByName("GLYear")->AsString());
  };
  // The list's currency choice, which its filter text cannot hold.
  tblARPmt->SetOnFilterRecord(
      [](TDataSet* d, bool& accept) { accept = PaymentInFilterCurrency(*d); });
  if (auto* amount = dynamic_cast<TFloatField*>(tblARPmt->FieldByName("ChequeAmount")))
    amount->DisplayFormat = "#,###,##0.00#;(#,###,##0.00#)";
  if (auto* date = dynamic_cast<TDateTimeField*>(tblARPmt->FieldByName("PaymentDate")))
    date->DisplayFormat = "dd mmm yy";
  for (const char* name : {"Posted", "Reconciled"})
    if (auto* flag = dynamic_cast<TBooleanField*>(tblARPmt->FieldByName(name)))
      flag->SetDisplayValues("Yes;No");
  SetDataSet(tblARPmt);

  AddListTitleBand(this);

  struct Column {
    const char* title;
    const char* field;
    double width;
    bool right;
  };
  constexpr Column kColumns[] = {
      {"Customer", "CustomerNo", 70, false}, {"Name", "CustomerName", 170, false},
      {"Cheque no.", "ChequeNo", 65, false}, {"Amount", "ChequeAmount", 80, true},
      {"Date", "PaymentDate", 65, false},    {"Period", "Periodppyyyy", 55, true},
      {"Posted", "Posted", 50, false},       {"Reconciled", "Reconciled", 65, false}};
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawBottom = true;
  auto* detail = new TReportBand(this, TBandType::rbDetail);
  detail->SetHeight(17);
  double left = 0, amount_left = 0, amount_width = 0;
  TReportFont bold = Font;
  bold.Bold = true;
  // Heading and data item share the same left edge and width, so a column widened for its heading
  // shifts those after it and both bands stay aligned. The 4 taken off each width keeps
  // neighbouring columns apart.
  for (const Column& column : kColumns) {
    // Each column at least as wide as its heading prints.
    const double width = TextMeasure::ColumnWidth(bold, column.title, column.width);
    auto* label = new TReportLabel(header);
    label->SetCaption(column.title);
    label->Font().Bold = true;
    label->SetBounds(left, 3, width - 4, 16);
    auto* item = new TReportDBText(detail);
    item->SetDataSet(tblARPmt);
    item->SetDataField(column.field);
    item->SetAutoSize(false);
    if (column.right) {
      label->SetAlignment(TReportAlignment::taRightJustify);
      item->SetAlignment(TReportAlignment::taRightJustify);
    }
    item->SetBounds(left, 0, width - 4, 15);
    // Kept for the total below, because widened columns can move the amount column from its
    // nominal place.
    if (std::string_view(column.field) == "ChequeAmount") amount_left = left, amount_width = width;
    left += width;
  }

  AddListPageFooter(this);

  Summary = new TReportBand(this, TBandType::rbSummary);
  Summary->SetHeight(22);
  Summary->Frame().DrawTop = true;
  auto* total_label = new TReportLabel(Summary);
  total_label->SetCaption("Report Total:");
  total_label->Font().Bold = true;
  total_label->SetBounds(0, 3, 120, 16);
  auto* total = new TReportExpr(Summary);
  total->SetExpression("Sum(ChequeAmount)");
  total->SetMask("#,###,##0.00#;(#,###,##0.00#)");
  total->SetAlignment(TReportAlignment::taRightJustify);
  total->SetAutoSize(false);
  // Starts 40 further left to give the sum more room, yet ends where the amounts do. With no
  // column widened, left is 305 and width 80: 265 + 116 = 381, the same as 305 + 80 - 4.
  total->SetBounds(amount_left - 40, 3, amount_width + 36, 16);
  Summary->BeforePrint = [this](TReportBand*, bool& print) { print = !tblARPmt->IsEmpty(); };
}

void TrptARPayments::OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
                            bool outstanding) {
  // The outstanding flag changes only the title; any restriction to outstanding payments has to
  // come in through the filter text.
  ReportTitle = outstanding ? "AR Payments (Outstanding)" : "AR Payments";
  // Replaces the constructor's default index; index and filter are set before Open, so the first
  // rows read already follow them.
  tblARPmt->SetIndexName(index_name);
  tblARPmt->SetFilterText(filter);
  tblARPmt->SetFiltered(filtered);
  tblARPmt->Open();
}

}  // namespace kt7
