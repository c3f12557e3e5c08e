// The rules of vendors, vendor types and their contacts that hold without a
// window: the vendor counter, the stored form of a web address, the filter
// texts of the vendor list and the search pop-up, and the checks and deletes
// that keep referenced rows.
//
// Filter texts carry only identifiers; typed search text is located, never
// put into a filter.
//
// Plain C++ (no Qt). Threads: the caller's, with its own table components.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/core/variant.h"

namespace kt7 {

class TMOVARIDatabase;
class TMOVARIQuery;
class TMOVARITable;

// The counter row as it stands before a vendor takes its number; the
// fields are what the row holds afterwards and what the vendor got.
struct TVendorNumber {
  std::string vendor_no;  // empty when every try failed
  int vendor_id = 0;      // 0 when every try failed
  std::string error;      // the last try's error when every try failed
};

// How often the counter table is tried before a new vendor is left without
// a number.
inline constexpr int kVendorCounterTries = 150;

// Advances the counter values `next_no` and `next_id` (as read from the row;
// null counts as 0) and gives the number and identifier they hand out. A
// number outside 1001..10,000,000 restarts at 1001; an identifier of 0
// starts at 10000.
TVendorNumber AdvanceVendorCounter(int& next_no, int& next_id);

// Takes a new vendor's number from `counter` (the VendCtl table, closed):
// opens it exclusively, adds its one row when empty, advances and writes it,
// then flushes and closes it. Errors are swallowed and the whole step is
// tried again, up to kVendorCounterTries times; all failing gives an empty
// number and identifier 0.
TVendorNumber TakeVendorNumber(TMOVARITable& counter);

// The value stored for a typed web address: null for empty text; after
// "http://" (exact case) at most 22 characters; else the text as typed.
Variant VendorWebPageValue(std::string_view typed);

// The vendor filter dialog's choice of suspended vendors.
enum class TSuspendedChoice { All, Yes, No };

// The vendor list's filter text: the type, currency and suspended parts in
// that order joined with " AND "; `type_id` or `currency_id` of 0 means none
// chosen. Empty means the filter is off.
std::string VendorFilterText(int type_id, int currency_id, TSuspendedChoice suspended);

// The search pop-up's filter after a vendor type is chosen (`type_id` 0:
// none): the list's filter alone, or joined with the type.
std::string VendorSearchFilter(const std::string& list_filter, int type_id);

// The counts behind the currency rule: runs `count` (a query
// "SELECT COUNT(*) FROM <table>" "WHERE <key>=:<key>") for `id` and tells
// whether it found any row. The query is left closed.
bool CountsAny(TMOVARIQuery& count, const std::string& param, const Variant& id);

// "Invoice(s) exist for this vendor" when an APInv row names `vendor_id`;
// empty when none. `invoices` is opened when closed, else re-read.
std::string VendorDeleteRefusal(TMOVARITable& invoices, const Variant& vendor_id);

// "Vendor(s) exist for this vendor type" when a vendor has `type_id`.
std::string VendorTypeDeleteRefusal(TMOVARITable& vendors, const Variant& type_id);

// Deletes the vendor's VBalance row (when any) and all its VContact rows.
// Requires: inside RunVendorDelete's transaction.
void DeleteVendorDependants(TMOVARITable& balances, TMOVARITable& contacts,
                            const Variant& vendor_id);

// Runs `delete_row` (the vendor table's Delete, whose before-delete handler
// asks, refuses and deletes the dependants) in one engine transaction over
// Vendor, VBalance and VContact of `database`; rolled back on any failure,
// which passes on. Requires: no transaction active on `database`.
void RunVendorDelete(TMOVARIDatabase& database, const std::function<void()>& delete_row);

// Opens `table` when closed, else re-reads it unless the session detects
// changes strictly, and tells whether a row has `value` in `field`.
bool TableNames(TMOVARITable& table, const char* field, const Variant& value);

}  // namespace kt7
