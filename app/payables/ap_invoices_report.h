// TrptAPInvoices: the printed payable invoice list over APInv in the index,
// filter text and filter switch the list hands it, with each vendor's number
// and name, and the totals of the amounts and of what is owing. Titled "AP
// Invoices", or "AP Invoices (Outstanding)" for the Outstanding view. A
// report handed to Preview is freed by the preview.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/common_ui/list_report_bands.h"
#include "engine/components/movari_table.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

// Gives `table` (on APInv, closed) the fields the list and the report show:
// every column, the vendor's VendorNo and VendorName through the lookups
// module, the calculated Periodppyyyy, and their display formats; with
// `list_extras` also the vendor's Phone and EMail and the calculated Age
// (days since the invoice date).
void AddAPInvoiceListFields(TMOVARITable* table, bool list_extras);

class TrptAPInvoices : public TReport {
 public:
  explicit TrptAPInvoices(TComponent* owner);
  std::string ClassName() const override { return "TrptAPInvoices"; }

  TMOVARITable* tblAPInv;

  // Takes the list's index, filter and switch, opens the table and titles
  // the report by the list's Outstanding mark.
  void OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
              bool outstanding);
};

}  // namespace kt7
