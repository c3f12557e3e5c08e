// The invoice editor's rules (see ar_invoice_rules.h).
#include "app/receivables/ar_invoice_rules.h"

#include "platform/core/exceptions.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

constexpr char kAmountMask[] = "#,###,##0.00#;(#,###,##0.00#)";

}  // namespace

// Example with tax 1 on letter A at 10 percent: a line going from 100.00 to 150.00 under A moves
// its bucket to 150.00 and Amount up by 50.00, then ApplyTaxes adds the 5.00 by which the tax
// grew, so the total goes from 110.00 to 165.00.
void TInvoiceTotals::ChangeLine(Currency previous, std::string_view previous_codes, Currency amount,
                                std::string_view codes) {
  // The work is done on a copy, so the exception below leaves the real buckets, the taxes and
  // Amount untouched.
  TTaxBuckets buckets = Taxes.Buckets;
  // The old amount has to leave first: that may free a bucket which a new letter needs when all
  // three are taken.
  AddToTaxableBuckets(buckets, previous_codes, -previous);
  if (!AddToTaxableBuckets(buckets, codes, amount)) throw Exception(kTooManyTaxes);
  Taxes.Buckets = buckets;
  Amount += amount - previous;
  ApplyTaxes();
}

void TInvoiceTotals::SetTaxes(const std::string& code1, double rate1, const std::string& code2,
                              double rate2) {
  Taxes.Tax1Code = code1;
  Taxes.Tax1Rate = rate1;
  Taxes.Tax2Code = code2;
  Taxes.Tax2Rate = rate2;
  ApplyTaxes();
}

// The tax codes and rates stay, so the next line is taxed as before. Tax1 and Tax2 must be emptied
// together with Amount, because ApplyTaxes subtracts them from it.
void TInvoiceTotals::Clear() {
  Taxes.Buckets = TTaxBuckets();
  Amount = Tax1 = Tax2 = Currency();
}

// Amount already contains the taxes of the last call, so only the difference is added. Calling
// this again with unchanged buckets and rates changes nothing.
void TInvoiceTotals::ApplyTaxes() {
  const Currency tax1 = Taxes.Tax1(), tax2 = Taxes.Tax2();
  Amount += tax1 + tax2 - Tax1 - Tax2;
  Tax1 = tax1;
  Tax2 = tax2;
}

std::string InvoiceTaxLabel(const std::string& description1, Currency tax1,
                            const std::string& description2, Currency tax2) {
  std::string label;
  if (tax1 != Currency()) label = description1 + ": " + FormatCurr(kAmountMask, tax1) + "     ";
  if (tax2 != Currency()) label += description2 + ": " + FormatCurr(kAmountMask, tax2);
  return label;
}

std::string InvoiceCaption(bool inserting, const std::string& invoice_no, bool has_customer) {
  // Only an invoice being inserted can be called new; an existing one is captioned with its number
  // whatever else is absent.
  if (inserting && (invoice_no.empty() || !has_customer)) return "New Invoice";
  return "Invoice " + invoice_no;
}

std::string ShipToBoxText(const std::string& ship_to_name, const std::string& ship_to_address) {
  if (!ship_to_name.empty()) return ship_to_name;
  return ship_to_address.empty() ? "Same" : "";
}

TInvoiceSaveFault CheckInvoiceSave(const TInvoiceSaveFacts& f) {
  if (!f.HasLines) return TInvoiceSaveFault::NoLines;
  if (!f.CustomerExists) return TInvoiceSaveFault::CustomerGone;
  // A time invoice without item lines may leave the warehouse out, but if it names one, the next
  // check still requires that warehouse to exist.
  if (!f.HasWarehouse && !(f.TimeInvoice && !f.HasItemLines)) return TInvoiceSaveFault::NoWarehouse;
  if (f.HasWarehouse && !f.WarehouseExists) return TInvoiceSaveFault::WarehouseGone;
  return TInvoiceSaveFault::None;
}

std::string InvoiceSaveMessage(TInvoiceSaveFault fault) {
  switch (fault) {
    case TInvoiceSaveFault::NoLines:
      return "Items have not been entered";
    case TInvoiceSaveFault::CustomerGone:
      return "Customer no longer exists";
    case TInvoiceSaveFault::NoWarehouse:
      return "Field 'Warehouse' must have a value";
    case TInvoiceSaveFault::WarehouseGone:
      return "Warehouse no longer exists";
    case TInvoiceSaveFault::None:
      break;
  }
  return {};
}

}  // namespace kt7
