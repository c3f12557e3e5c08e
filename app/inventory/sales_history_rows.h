// The sales history's rows as the window, its printed list and its export
// read them, and the filter's lines and date parameters put into the
// window's query.
//
// Plain C++ (no Qt). Threads: the caller's, with its own data sets.
#pragma once

#include <functional>
#include <string>

#include "app/inventory/sales_rules.h"

namespace kt7 {

class TDataSet;
class TMOVARIQuery;
class TListExportWriter;

struct TSalesHistoryRow : TSalesHistoryLine {
  int ARInvoiceID = 0;
  std::string InvoiceNo, CustomerName, ItemNo;
  TDateTime InvoiceDate = 0;
  bool HasDate = false;
  // Stored values that were empty: the export writes nothing for them, not
  // the 0 they count as in the calculated columns.
  bool NoYear = false, NoPeriod = false, NoQuantity = false, NoUnitPrice = false,
       NoExchangeRate = false, NoUnitCost = false;
  TSalesHistoryValues Values;
};
// The job's and the task's name by identity ("" when unknown).
using TNameOf = std::function<std::string(int)>;
TSalesHistoryRow SalesHistoryRowOf(const TDataSet& row, const TNameOf& job_name,
                                   const TNameOf& task_name);

// Closes `query`, writes the FROM and WHERE lines, sets the date parameters
// by position after the text is in place, and opens it.
void ApplySalesHistoryFilter(TMOVARIQuery& query, const TSalesHistorySQL& sql);

// One export line of a row, after the header (SalesHistoryExportHeader).
void WriteSalesHistoryRow(TListExportWriter& writer, const TSalesHistoryRow& row);

}  // namespace kt7
