// TrptARPayments: the printed payment list over ARPmt in the index, filter
// text and filter switch the list hands it, with the list's currency rule.
// Portrait; titled "AR Payments" or "AR Payments (Outstanding)"; ends with
// "Report Total:" and the sum of the cheque amounts (not printed for an
// empty list). A report handed to Preview is freed by the preview.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

// The payment list's currency rule: false only when the payment filter
// dialog exists with a currency chosen and the payment's customer has
// another (a failing lookup passes).
bool PaymentInFilterCurrency(TDataSet& payment);

class TrptARPayments : public TReport {
 public:
  explicit TrptARPayments(TComponent* owner);
  std::string ClassName() const override { return "TrptARPayments"; }

  TMOVARITable* tblARPmt;
  TReportBand* Summary;

  // Takes the list's index, filter and switch, opens the table and titles
  // the report by the list's Outstanding mark.
  void OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
              bool outstanding);
};

}  // namespace kt7
