// The rules every stock movement and stock report agrees on: the names of
// the transaction types of stock history, the rounding of a quantity on
// hand, and which of an item's two costs a sale and a valuation use.
//
// Plain C++ (no Qt, no tables). Threads: any; no state.
#pragma once

#include <optional>
#include <string_view>

namespace kt7 {

// IHist.TransType codes. The program writes 1 to 3; 4 and 5 come only from
// companies imported from the previous version.
enum TTransType : int {
  ttAdjust = 1,
  ttSale = 2,
  ttPOReceipt = 3,
  ttMfgReceipt = 4,
  ttUsage = 5,
};

// The name every history view and report shows for a type code: "Adjust",
// "Sale", "PO Receipt", "Mfg Receipt", "Usage"; any other code gives "".
std::string_view TransTypeName(int code);

// The quantity on hand after `change`. An existing row (`old` given) holds
// old + change rounded to the nearest millionth, a halfway value to the even
// millionth, so repeated postings do not gather floating-point noise. A
// missing row starts with the change itself, unrounded.
double NewQtyOnHand(std::optional<double> old, double change);

// Which of the item's costs stands for it.
enum class TItemCost { WgtAvgCost, StandardCost };

// The cost of a sale: WgtAvgCost for costing method 1, StandardCost for any
// other method or none (no type).
TItemCost SaleCost(std::optional<int> costing_method);

// The cost of stock in a valuation: StandardCost for costing method 2,
// WgtAvgCost for any other method or none. The two rules differ on purpose
// for a missing type or method.
TItemCost ValuationCost(std::optional<int> costing_method);

// The Item field that holds the cost: "WgtAvgCost" or "StandardCost".
const char* ItemCostField(TItemCost cost);

}  // namespace kt7
