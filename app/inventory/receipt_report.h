// TrptInvReceipts, "Inventory Receipts", and TrptInvAdjustments,
// "Inventory Adjustments": the printed document lists as the list windows
// show them, newest period first and through the list's filter, with the
// vendor's and warehouse's names from the lookup lists. Each owns its query
// and opens it when made; a report handed to Preview is freed by the
// preview window.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/setup_reports.h"

namespace kt7 {

class TrptInvReceipts : public TrptSetupList {
 public:
  // `filter`: the list's filter text when filtering is on, else empty.
  TrptInvReceipts(TComponent* owner, const std::string& filter);
  std::string ClassName() const override { return "TrptInvReceipts"; }
};

class TrptInvAdjustments : public TrptSetupList {
 public:
  // `filter`: the list's filter text when filtering is on, else empty.
  TrptInvAdjustments(TComponent* owner, const std::string& filter);
  std::string ClassName() const override { return "TrptInvAdjustments"; }
};

// The period as the receipt list shows it: "3/2024".
std::string ReceiptPeriodText(TDataSet* receipt);
// The names the receipt list shows for the receipt's vendor and warehouse,
// from the lookup lists (opened when closed); empty when gone.
std::string ReceiptVendorName(TDataSet* receipt);
std::string ReceiptWarehouseName(TDataSet* receipt);

}  // namespace kt7
