// The printed receivable invoice list TrptARInvoices ("AR Invoices"), and
// the list fields that it shares with the invoice list window: the
// customer lookups, the calculated Periodppyyyy and Age, and the display
// formats.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/report/report.h"

namespace kt7 {

// Gives `table` (on ARInv.DAT) its persistent fields, CustomerNo and
// CustomerName (with `list_extras` also Phone, EMail and Age) from the
// lookups module's customer table, Periodppyyyy, and the formats.
void AddARInvoiceListFields(TMOVARITable* table, bool list_extras);

class TrptARInvoices : public TReport {
 public:
  explicit TrptARInvoices(TComponent* owner);
  std::string ClassName() const override { return "TrptARInvoices"; }

  TMOVARITable* tblARInv;

  // Opens the table in the list's order and view; the Outstanding view
  // titles the report "AR Invoices (Outstanding)".
  void OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
              bool outstanding);
};

}  // namespace kt7
