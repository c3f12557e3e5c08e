/*
 * Turns the current record of the sales history query into a row with its calculated values,
 * writes such a row as an export line, and puts a filter into the query. Stored values are read
 * with null as 0 for the calculations, while separate flags remember which were empty, so
 * WriteSalesHistoryRow can leave those blank.
 */
#include "app/inventory/sales_history_rows.h"

#include "app/inventory/inventory_report_fields.h"
#include "app/shell/list_export.h"
#include "engine/components/movari_query.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"

namespace kt7 {

TSalesHistoryRow SalesHistoryRowOf(const TDataSet& row, const TNameOf& job_name,
                                   const TNameOf& task_name) {
  TSalesHistoryRow r;
  r.ARInvoiceID = RowInt(row, "ARInvoiceID");
  r.GLYear = RowInt(row, "GLYear");
  r.GLPeriod = RowInt(row, "GLPeriod");
  r.Quantity = RowFloat(row, "Quantity");
  r.UnitPrice = RowMoney(row, "UnitPrice");
  r.UnitCost = RowMoney(row, "UnitCost");
  r.ExchangeRate = RowFloat(row, "ExchangeRate");
  r.JobID = RowInt(row, "JobID");
  r.ItemDescription = RowText(row, "ItemDescription");
  r.FirstName = RowText(row, "FirstName");
  r.LastName = RowText(row, "LastName");
  r.InvoiceNo = RowText(row, "InvoiceNo");
  r.CustomerName = RowText(row, "CustomerName");
  r.ItemNo = RowText(row, "ItemNo");
  // A column the statement lacks counts as empty, just as a null does.
  const auto empty = [&row](const char* name) {
    const TField* f = row.FindField(name);
    return f == nullptr || f->IsNull();
  };
  r.NoYear = empty("GLYear");
  r.NoPeriod = empty("GLPeriod");
  r.NoQuantity = empty("Quantity");
  r.NoUnitPrice = empty("UnitPrice");
  r.NoExchangeRate = empty("ExchangeRate");
  r.NoUnitCost = empty("UnitCost");
  if (const TField* date = row.FindField("InvoiceDate"); date != nullptr && !date->IsNull()) {
    r.InvoiceDate = date->AsDateTime();
    r.HasDate = true;
  }
  // Names are asked for only for a row with a job, and before the values are computed from the
  // filled row.
  if (r.JobID >= 1) {
    r.JobName = job_name(r.JobID);
    r.TaskName = task_name(RowInt(row, "TaskID"));
  }
  r.Values = SalesHistoryValues(r);
  return r;
}

void ApplySalesHistoryFilter(TMOVARIQuery& query, const TSalesHistorySQL& sql) {
  query.Close();
  query.SQL().Put(1, sql.From);
  query.SQL().Put(5, sql.Where);
  for (size_t i = 0; i < sql.Params.size(); ++i)
    query.Params()[static_cast<int>(i)]->SetAsDateTime(sql.Params[i]);
  query.Open();
}

void WriteSalesHistoryRow(TListExportWriter& w, const TSalesHistoryRow& r) {
  // The calls below follow the export header's column order; Null keeps an empty value's place in
  // the line.
  const auto integer = [&w](bool empty, int value) { empty ? w.Null() : w.Integer(value); };
  const auto number = [&w](bool empty, double value) { empty ? w.Null() : w.Float(value); };
  const auto amount = [&w](bool empty, Currency value) { empty ? w.Null() : w.Amount(value); };
  integer(r.NoYear, r.GLYear);
  integer(r.NoPeriod, r.GLPeriod);
  if (r.HasDate)
    w.Date(r.InvoiceDate);
  else
    w.Null();
  w.Text(r.InvoiceNo);
  w.Text(r.CustomerName);
  w.Text(r.ItemNo);
  w.Text(r.Values.Description);
  number(r.NoQuantity, r.Quantity);
  amount(r.NoUnitPrice, r.UnitPrice);
  w.Amount(r.Values.ExtAmount);
  w.Amount(r.Values.Domestic);
  number(r.NoExchangeRate, r.ExchangeRate);
  amount(r.NoUnitCost, r.UnitCost);
  w.Amount(r.Values.Profit);
  w.Text(r.Values.FullName);
  w.EndLine();
}

}  // namespace kt7
