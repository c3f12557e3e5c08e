// The printed item type and warehouse lists, on the set-up lists' report
// layout: title, the column "Name", one line per row in name order, page
// number and time of printing.
//
// Threads: the main thread only.
#pragma once

#include "app/shell/setup_reports.h"

namespace kt7 {

class TrptItemTypes : public TrptSetupList {
 public:
  explicit TrptItemTypes(TComponent* owner);
  std::string ClassName() const override { return "TrptItemTypes"; }
};

class TrptWarehouses : public TrptSetupList {
 public:
  explicit TrptWarehouses(TComponent* owner);
  std::string ClassName() const override { return "TrptWarehouses"; }
};

}  // namespace kt7
