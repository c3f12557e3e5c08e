// The six stock valuation reports: today's balances priced at each item's
// unit cost (valuation.h), by item, warehouse, item type or inventory
// ledger account, with group totals and a report total.
//
// Threads: the main thread only.
#pragma once

#include <map>

#include "app/inventory/inventory_report_base.h"
#include "app/inventory/valuation.h"

namespace kt7 {

class TrptValuation : public TrptInventoryReport {
 public:
  TrptValuation(TComponent* owner, TInvReport kind);

 private:
  void StartRendering();
  void DetailBeforePrint(bool& print);
  void ItemFooterBeforePrint();

  std::map<int, int> methods_;  // item type -> costing method
  TValuationRow row_;           // the row being printed
  Currency report_sum_, group_sum_, item_sum_;
  double item_qty_ = 0;
  int warehouse_lines_ = 0;  // detail lines of the current item
  TReportBand* item_footer_ = nullptr;
  std::vector<TReportItem*> item_total_items_;
};

class TrptValueByItem : public TrptValuation {
 public:
  explicit TrptValueByItem(TComponent* owner) : TrptValuation(owner, TInvReport::kValueByItem) {}
  std::string ClassName() const override { return "TrptValueByItem"; }
};

class TrptValueByItemWhse : public TrptValuation {
 public:
  explicit TrptValueByItemWhse(TComponent* owner)
      : TrptValuation(owner, TInvReport::kValueByItemWhse) {}
  std::string ClassName() const override { return "TrptValueByItemWhse"; }
};

class TrptValueByType : public TrptValuation {
 public:
  explicit TrptValueByType(TComponent* owner) : TrptValuation(owner, TInvReport::kValueByType) {}
  std::string ClassName() const override { return "TrptValueByType"; }
};

class TrptValueByTypeItem : public TrptValuation {
 public:
  explicit TrptValueByTypeItem(TComponent* owner)
      : TrptValuation(owner, TInvReport::kValueByTypeItem) {}
  std::string ClassName() const override { return "TrptValueByTypeItem"; }
};

class TrptValueByTypeItemWhse : public TrptValuation {
 public:
  explicit TrptValueByTypeItemWhse(TComponent* owner)
      : TrptValuation(owner, TInvReport::kValueByTypeItemWhse) {}
  std::string ClassName() const override { return "TrptValueByTypeItemWhse"; }
};

class TrptValueByGLAccountItem : public TrptValuation {
 public:
  explicit TrptValueByGLAccountItem(TComponent* owner)
      : TrptValuation(owner, TInvReport::kValueByGLAccountItem) {}
  std::string ClassName() const override { return "TrptValueByGLAccountItem"; }
};

}  // namespace kt7
