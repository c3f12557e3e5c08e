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

// Deletes every IBalance row of `warehouse_id`, whatever its quantity,
// through `balance` (opened when closed, else re-read), which is left on
// the index "WarehouseID" without a range. Requires: inside the transaction
// of RunWarehouseDelete, so that a later failure brings the rows back.
void DeleteWarehouseBalances(TMOVARITable& balance, const Variant& warehouse_id);

// Runs `delete_row` (the warehouse table's Delete, whose before-delete
// handler asks, refuses and deletes the balance rows) in one engine
// transaction over Warehse and IBalance of `database`: committed when it
// succeeds; on any failure (the warehouse row locked by another user, a
// cancelled question) rolled back, so no balance row is lost, and the error
// passes on. Requires: no transaction active on `database`.
void RunWarehouseDelete(TMOVARIDatabase& database, const std::function<void()>& delete_row);

}  // namespace kt7
