// Stock transaction names, the balance rounding and the cost choice. Relies
// on nothing but the C library's rounding.
#include "app/common/stock_rules.h"

#include <cmath>

namespace kt7 {

std::string_view TransTypeName(int code) {
  switch (code) {
    case ttAdjust:
      return "Adjust";
    case ttSale:
      return "Sale";
    case ttPOReceipt:
      return "PO Receipt";
    case ttMfgReceipt:
      return "Mfg Receipt";
    case ttUsage:
      return "Usage";
    default:
      return "";
  }
}

double NewQtyOnHand(std::optional<double> old, double change) {
  if (!old) return change;
  // The default rounding mode rounds halfway values to the even neighbour.
  return std::nearbyint((*old + change) * 1'000'000.0) / 1'000'000.0;
}

TItemCost SaleCost(std::optional<int> costing_method) {
  return costing_method == 1 ? TItemCost::WgtAvgCost : TItemCost::StandardCost;
}

TItemCost ValuationCost(std::optional<int> costing_method) {
  return costing_method == 2 ? TItemCost::StandardCost : TItemCost::WgtAvgCost;
}

const char* ItemCostField(TItemCost cost) {
  return cost == TItemCost::WgtAvgCost ? "WgtAvgCost" : "StandardCost";
}

}  // namespace kt7
