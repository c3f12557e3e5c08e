// The invoice editor's rules as values: totals kept through line changes,
// customer changes and the last line's deletion, the labels and the save
// checks in their order.
#include "app/receivables/ar_invoice_rules.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

Currency Money(double amount) {
  return Currency::FromDouble(amount);
}

// The common start of a totals test: letter G taxed at 7% and letter P at 8%, with no lines yet.
TInvoiceTotals GPInvoice() {
  TInvoiceTotals t;
  t.SetTaxes("G", 7, "P", 8);
  return t;
}

TEST(ARInvoiceRules, TotalsFollowEveryLineChange) {
  TInvoiceTotals t = GPInvoice();
  // 3 x 19.99 is 59.97. 7% of it is 4.1979, rounded to 4.20, and 8% is 4.7976, rounded to 4.80,
  // which makes 68.97.
  const Currency line = ExtendedAmount(3, Money(19.99));
  t.ChangeLine(Currency(), "", line, "GP");
  EXPECT_EQ(t.Tax1, Money(4.20));
  EXPECT_EQ(t.Tax2, Money(4.80));
  EXPECT_EQ(t.Amount, Money(68.97));
  // The old amount and letters are taken out and the new ones put in. Without P its bucket empties
  // and the total is 59.97 + 4.20 = 64.17.
  t.ChangeLine(line, "GP", line, "G");
  EXPECT_EQ(t.Tax2, Currency());
  EXPECT_EQ(t.Taxes.Buckets[1].Code, "");
  EXPECT_EQ(t.Amount, Money(64.17));
  // A fourth letter is refused and changes nothing.
  t.ChangeLine(Currency(), "", Money(10), "XY");
  const TInvoiceTotals before = t;
  try {
    t.ChangeLine(Currency(), "", Money(5), "Z");
    FAIL() << "no refusal";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kTooManyTaxes);
  }
  EXPECT_EQ(t.Amount, before.Amount);
  EXPECT_EQ(t.Taxes.Buckets[2].Amount, before.Taxes.Buckets[2].Amount);
  // An exempt customer drops tax 1; the buckets stay.
  t.SetTaxes("", 0, "P", 8);
  EXPECT_EQ(t.Tax1, Currency());
  EXPECT_EQ(t.Amount, Money(69.97));
  t.RemoveLine(Money(10), "XY");
  t.RemoveLine(line, "G");
  EXPECT_EQ(t.Amount, Currency());
  t.Clear();
  for (const TTaxBucket& b : t.Taxes.Buckets) EXPECT_EQ(b.Code, "");
}

TEST(ARInvoiceRules, LabelsCaptionAndShipTo) {
  EXPECT_EQ(InvoiceTaxLabel("GST", Money(32), "PST", Money(44.8)), "GST: 32.00     PST: 44.80");
  // A zero tax is left out together with its name, and a negative one is shown in brackets.
  EXPECT_EQ(InvoiceTaxLabel("GST", Currency(), "PST", Money(1234.5)), "PST: 1,234.50");
  EXPECT_EQ(InvoiceTaxLabel("GST", Money(-2), "PST", Currency()), "GST: (2.00)     ");
  EXPECT_EQ(InvoiceCaption(true, "10001", false), "New Invoice");
  EXPECT_EQ(InvoiceCaption(true, "", true), "New Invoice");
  EXPECT_EQ(InvoiceCaption(true, "10001", true), "Invoice 10001");
  EXPECT_EQ(InvoiceCaption(false, "10001", false), "Invoice 10001");
  EXPECT_EQ(ShipToBoxText("Depot", "1 Road"), "Depot");
  EXPECT_EQ(ShipToBoxText("", ""), "Same");
  // "Same" needs both texts empty; an address without a name leaves the box blank.
  EXPECT_EQ(ShipToBoxText("", "1 Road"), "");
}

TEST(ARInvoiceRules, SaveChecksInTheirOrder) {
  TInvoiceSaveFacts f;
  EXPECT_EQ(CheckInvoiceSave(f), TInvoiceSaveFault::NoLines);
  f.HasLines = true;
  EXPECT_EQ(CheckInvoiceSave(f), TInvoiceSaveFault::CustomerGone);
  f.CustomerExists = true;
  EXPECT_EQ(CheckInvoiceSave(f), TInvoiceSaveFault::NoWarehouse);
  // A time invoice needs no warehouse until it has item lines.
  f.TimeInvoice = true;
  EXPECT_EQ(CheckInvoiceSave(f), TInvoiceSaveFault::None);
  f.HasItemLines = true;
  EXPECT_EQ(InvoiceSaveMessage(CheckInvoiceSave(f)), "Field 'Warehouse' must have a value");
  f.HasWarehouse = true;
  EXPECT_EQ(InvoiceSaveMessage(CheckInvoiceSave(f)), "Warehouse no longer exists");
  f.WarehouseExists = true;
  EXPECT_EQ(CheckInvoiceSave(f), TInvoiceSaveFault::None);
}

}  // namespace
}  // namespace kt7
