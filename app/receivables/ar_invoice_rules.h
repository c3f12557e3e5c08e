// The invoice editor's rules that hold without a window: keeping the
// invoice total and its taxes up to date as lines are posted and deleted
// (InvoiceAmount = the lines' extended amounts + tax 1 + tax 2), the tax
// label, the caption, the ship-to box, and the save checks after the
// period rule, in their order.
//
// Plain C++ (no Qt). Threads: the caller's; no state beyond the values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/receivables/ar_money.h"

namespace kt7 {

// The invoice's total, buckets and the taxes drawn from them, as the
// editor keeps them while lines change.
struct TInvoiceTotals {
  TInvoiceTaxes Taxes;
  Currency Amount;      // InvoiceAmount
  Currency Tax1, Tax2;  // the taxes last added into Amount

  // A line's (previous amount, previous letters) become (amount, letters):
  // the previous amount leaves the buckets of the previous letters, the new
  // one enters those of the first three new letters, and Amount moves by
  // the line's change and the taxes' change. A fourth letter raises
  // Exception(kTooManyTaxes) and changes nothing.
  void ChangeLine(Currency previous, std::string_view previous_codes, Currency amount,
                  std::string_view codes);
  // The line is gone.
  void RemoveLine(Currency previous, std::string_view previous_codes) {
    ChangeLine(previous, previous_codes, Currency(), "");
  }
  // Other taxes (a customer change): the buckets stay, the taxes and Amount
  // follow.
  void SetTaxes(const std::string& code1, double rate1, const std::string& code2, double rate2);
  // No line is left: total, buckets and taxes empty.
  void Clear();
  // Recomputes Tax1 and Tax2 from the buckets, moving Amount by the change.
  void ApplyTaxes();
};

// The tax label: "<tax 1 description>: <amount>" and five spaces when tax
// 1 is not 0, then "<tax 2 description>: <amount>" when tax 2 is not 0;
// amounts as "#,###,##0.00#;(#,###,##0.00#)".
std::string InvoiceTaxLabel(const std::string& description1, Currency tax1,
                            const std::string& description2, Currency tax2);

// "New Invoice" while a new invoice has no number or no customer, else
// "Invoice " and the number.
std::string InvoiceCaption(bool inserting, const std::string& invoice_no, bool has_customer);

// The ship-to box: the customer's ship-to name; without one "Same" when the
// customer has no ship-to address, else nothing.
std::string ShipToBoxText(const std::string& ship_to_name, const std::string& ship_to_address);

// What the save checks after the period rule look at.
struct TInvoiceSaveFacts {
  bool HasLines = false;
  bool CustomerExists = false;
  bool HasWarehouse = false;
  bool WarehouseExists = false;
  bool TimeInvoice = false;
  bool HasItemLines = false;
};

enum class TInvoiceSaveFault { None, NoLines, CustomerGone, NoWarehouse, WarehouseGone };

// The first failing check of a new or changed unposted invoice, after the
// customer presence and the period rule: no lines, the customer gone, no
// warehouse (unless a time invoice without item lines), the warehouse gone.
TInvoiceSaveFault CheckInvoiceSave(const TInvoiceSaveFacts& facts);
std::string InvoiceSaveMessage(TInvoiceSaveFault fault);

inline constexpr char kInvoiceNoUnique[] = "Invoice no. must be unique";
inline constexpr char kInvoiceCustomerRequired[] = "Field 'Customer' must have a value";
inline constexpr char kPostedInvoiceNoChange[] =
    "Posted invoices cannot be changed...\r\rTo undo an invoice after posting, you must "
    "\"reverse\" it (enter it again with the opposite amount). You can then remove the invoice "
    "and credit if desired by entering a \"dummy\" payment for zero amount.";
inline constexpr char kTimeLineNoEdit[] =
    "Invoice data AutoCreated from time sheets cannot be edited.";
inline constexpr char kTimeLineNoDelete[] =
    "Invoice data AutoCreated from time sheets cannot be deleted.";
inline constexpr char kLineItemRequired[] =
    "Field 'Item no.' must have a value...\rMake changes or press Esc to undo";
inline constexpr char kLineItemMissing[] = "Item not found...\rMake changes or press Esc to undo";

}  // namespace kt7
