// The money rules of receivable invoices that the invoice editor, the
// billing run, the printing and the posting share: extended line amounts,
// the three taxable buckets and the two taxes drawn from them, the terms
// text, and the conversion of an item's domestic price into the customer's
// currency.
//
// Plain values, no tables and no windows; ReadTaxBuckets/WriteTaxBuckets
// move the buckets between an invoice row and these values. Any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/core/currency.h"

namespace kt7 {

class TDataSet;

// Rounds an amount given in whole currency units to cents, halves away
// from zero: RoundHalfAwayFromZero(x × 100) / 100.
Currency RoundToCents(long double units);

// A line's extended amount: quantity × unit price, rounded to cents.
Currency ExtendedAmount(double quantity, Currency unit_price);

// One taxable bucket: a tax letter (empty: the bucket is free) and the
// amount taxable under it.
struct TTaxBucket {
  std::string Code;
  Currency Amount;
};

// The three buckets of one invoice, TaxableAmtCode1..3 / TaxableAmount1..3.
using TTaxBuckets = std::array<TTaxBucket, 3>;

// Adds `amount` (signed) to the bucket of `letter`: the first bucket
// holding the letter takes it and is freed (letter emptied) when it comes
// back to exactly 0; with none holding it, the first free bucket takes the
// letter and the amount (replacing its value). False when all three hold
// other letters: nothing is recorded, and the caller refuses (the editor)
// or drops the amount (the billing run).
bool AddToTaxableBucket(TTaxBuckets& buckets, std::string_view letter, Currency amount);

// Adds `amount` under each of the first three letters of `tax_codes`,
// blanks skipped.
// False when a letter found no bucket (the letters before it are added).
bool AddToTaxableBuckets(TTaxBuckets& buckets, std::string_view tax_codes, Currency amount);

// `pc` percent of `amount`: RoundHalfAwayFromZero(amount × pc) / 100.
Currency PercentOf(Currency amount, double pc);

// The tax of `code` at `rate` percent: rate × the amount of the first
// bucket whose letter equals `code` (plain equality: two empty texts are
// equal), rounded to cents; 0 when no bucket has the letter.
Currency TaxAmount(const TTaxBuckets& buckets, std::string_view code, double rate);

// The message of a fourth tax letter on one invoice.
inline constexpr char kTooManyTaxes[] =
    "Too many taxes...\rMore than 3 tax codes were encountered while processing the items on "
    "this invoice. \rPlease check the items to ensure the tax codes are correct";

// The buckets of the current row of an ARInv table or query; empty fields
// read as an empty letter and 0.
TTaxBuckets ReadTaxBuckets(const TDataSet& invoice);
// Writes the buckets into the invoice row being edited; a free bucket's
// letter is written empty, its amount as it stands.
void WriteTaxBuckets(TDataSet& invoice, const TTaxBuckets& buckets);

// The invoice's two taxes as its row stores them.
struct TInvoiceTaxes {
  std::string Tax1Code, Tax2Code;
  double Tax1Rate = 0, Tax2Rate = 0;
  TTaxBuckets Buckets;
  Currency Tax1() const { return TaxAmount(Buckets, Tax1Code, Tax1Rate); }
  Currency Tax2() const { return TaxAmount(Buckets, Tax2Code, Tax2Rate); }
};
// Tax1Code/Tax1Rate, Tax2Code/Tax2Rate and the buckets of the current row.
TInvoiceTaxes ReadInvoiceTaxes(const TDataSet& invoice);

// "Terms: C.O.D." when `cod`; otherwise "Terms: ", then (with a discount
// above 0) the percentage, "% ", the discount days (or "0") and three
// spaces, then "Net " and the net days (or "Net 0"). Empty day counts are
// given as empty texts.
std::string InvoiceTerms(bool cod, double disc_pc, std::string_view disc_days,
                         std::string_view net_days);

// True when an item's domestic price must be converted for a customer whose
// currency stands at `rate`: the rate lies more than a millionth away from
// both 0 and 1.
bool PriceNeedsConversion(double rate);
// The domestic price in the customer's currency: price ÷ rate, to cents.
Currency ConvertPriceToCustomer(Currency domestic_price, double rate);
// The question asked before converting the price of item `description`.
std::string ConvertPriceQuestion(std::string_view description, double rate);

}  // namespace kt7
