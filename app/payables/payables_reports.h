// The printed vendor type and bank lists, on the set-up lists' report
// layout: title, column header, one line per row in name order, page number
// and time of printing.
//
// Threads: the main thread only.
#pragma once

#include "app/shell/setup_reports.h"

namespace kt7 {

class TrptVendorTypes : public TrptSetupList {
 public:
  explicit TrptVendorTypes(TComponent* owner);
  std::string ClassName() const override { return "TrptVendorTypes"; }
};

// Vendors in name order with their number, phone and notes.
class TrptVendors : public TrptSetupList {
 public:
  explicit TrptVendors(TComponent* owner);
  std::string ClassName() const override { return "TrptVendors"; }
};

// Banks with their currency's name; a bank whose currency row is missing
// is left out by the join.
class TrptBanks : public TrptSetupList {
 public:
  explicit TrptBanks(TComponent* owner);
  std::string ClassName() const override { return "TrptBanks"; }
};

}  // namespace kt7
