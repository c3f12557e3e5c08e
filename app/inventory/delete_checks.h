// The checks that keep an item type or a warehouse that other records name,
// and the delete of a warehouse together with its stock balances.
//
// Each check first re-reads the table it looks in (unless the session
// detects changes strictly): an open table does not see another user's
// newest rows until it is re-read, and such a row must block the delete.
//
// Plain C++ (no Qt). Threads: the caller's, with its own table components.
#pragma once

#include <functional>
#include <string>

#include "platform/core/variant.h"

namespace kt7 {

class TMOVARIDatabase;
class TMOVARITable;

// "Item(s) exist for this item type" when an item (suspended or not) has
// `type_id`; empty when none. Opens `items` (the Item table) when closed.
std::string ItemTypeDeleteRefusal(TMOVARITable& items, const Variant& type_id);

// The first of "History exists for this warehouse", "Receipt(s) exist for
// this warehouse" and "Adjustment(s) exist for this warehouse" whose table
// (IHist, IReceipt, IAdjust, each opened when closed) names `warehouse_id`;
// empty when none does.
std::string WarehouseDeleteRefusal(TMOVARITable& history, TMOVARITable& receipts,
                                   TMOVARITable& adjustments, const Variant& warehouse_id);

// Deletes the current row of `warehouses` and every IBalance row of its
// warehouse in one engine transaction over Warehse and IBalance of
// `database`: either both go or, on any failure (the warehouse row locked
// by another user), nothing does and the error passes on. `delete_row`
// deletes the warehouse row (the list's Delete, whose before-delete handler
// may ask and refuse); it runs first so that a refusal touches nothing.
// Requires: no transaction active on `database`; `balance` on IBalance, open
// or closed.
void DeleteWarehouseWithBalances(TMOVARIDatabase& database, TMOVARITable& warehouses,
                                 TMOVARITable& balance, const std::function<void()>& delete_row);

}  // namespace kt7
