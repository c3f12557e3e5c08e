// The money rules of receivable invoices (see ar_money.h).
#include "app/receivables/ar_money.h"

#include <array>
#include <cmath>

#include "app/shell/app_helpers.h"
#include "app/shell/lookups.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/field_cache.h"

namespace kt7 {
namespace {

// The names are paired by position: entry i of this array and of the next one belong to bucket i.
constexpr const char* kBucketCodes[] = {"TaxableAmtCode1", "TaxableAmtCode2", "TaxableAmtCode3"};
constexpr const char* kBucketAmounts[] = {"TaxableAmount1", "TaxableAmount2", "TaxableAmount3"};

// The tax fields an invoice is read through, found once per field list (the
// posting run reads them on every invoice); bucket i's code and amount are
// slots kFirstBucket + 2i and + 2i + 1.
enum TTaxField : size_t { tfTax1Code, tfTax2Code, tfTax1Rate, tfTax2Rate, kFirstBucket };
// The order must follow TTaxField, with code and amount alternating from kFirstBucket on, because
// fields are fetched by slot number and not by name.
constexpr std::array<const char*, 10> kTaxFieldNames = {
    "Tax1Code",       "Tax2Code",        "Tax1Rate",       "Tax2Rate",        "TaxableAmtCode1",
    "TaxableAmount1", "TaxableAmtCode2", "TaxableAmount2", "TaxableAmtCode3", "TaxableAmount3"};
// Each thread has its own cache, so reading invoices on several threads needs no lock here.
thread_local TFieldCache<kTaxFieldNames.size()> tax_fields(kTaxFieldNames);

Currency MoneyOrZero(const TField* f) {
  return f->IsNull() ? Currency() : f->AsCurrency();
}

}  // namespace

Currency RoundToCents(long double units) {
  const long double cents = RoundHalfAwayFromZero(units * 100);
  return Currency::FromRaw(static_cast<int64_t>(cents) * (Currency::kScale / 100));
}

Currency ExtendedAmount(double quantity, Currency unit_price) {
  // The cast makes the whole product floating point, so dividing by kScale drops no fraction
  // before the rounding. Example: 2.5 at 0.25 is 0.625, which becomes 0.63.
  return RoundToCents(static_cast<long double>(quantity) * unit_price.value / Currency::kScale);
}

Currency PercentOf(Currency amount, double pc) {
  // RoundHalfAwayFromZero(amount × pc) / 100, that is amount × pc / 100 to cents.
  return RoundToCents(static_cast<long double>(pc) * amount.value / Currency::kScale / 100);
}

// The search takes two passes because a freed bucket can sit in front of the one holding the
// letter. Taking the first free bucket straight away would record the letter twice, and TaxAmount
// reads only the first match.
bool AddToTaxableBucket(TTaxBuckets& buckets, std::string_view letter, Currency amount) {
  for (TTaxBucket& b : buckets) {
    if (b.Code != letter) continue;
    b.Amount += amount;
    // Freeing the bucket at exactly zero lets another letter use it, so the limit of three counts
    // the letters in use now and not those ever entered.
    if (b.Amount == Currency()) b.Code.clear();
    return true;
  }
  for (TTaxBucket& b : buckets) {
    if (!b.Code.empty()) continue;
    b.Code = letter;
    b.Amount = amount;
    return true;
  }
  return false;
}

bool AddToTaxableBuckets(TTaxBuckets& buckets, std::string_view tax_codes, Currency amount) {
  // Taking up to three characters is fine on a shorter text, and an empty one adds nothing, which
  // is how TInvoiceTotals::RemoveLine takes a line out without putting one in.
  for (char letter : tax_codes.substr(0, 3))
    // A masked code box stores "  T" for one letter: blanks are no tax.
    if (letter != ' ' && !AddToTaxableBucket(buckets, std::string_view(&letter, 1), amount))
      return false;
  return true;
}

// The tax is drawn from the bucket's sum and rounded once, not line by line. Example: 200.00 under
// the code at 7 percent gives 14.00.
Currency TaxAmount(const TTaxBuckets& buckets, std::string_view code, double rate) {
  for (const TTaxBucket& b : buckets)
    if (b.Code == code) return PercentOf(b.Amount, rate);
  return Currency();
}

TTaxBuckets ReadTaxBuckets(const TDataSet& invoice) {
  TTaxBuckets buckets;
  for (size_t i = 0; i < 3; ++i) {
    // Bucket i = 2 reads slots 4 + 4 = 8 and 9, that is TaxableAmtCode3 and TaxableAmount3.
    buckets[i].Code = tax_fields.Get(invoice, kFirstBucket + 2 * i)->AsString();
    buckets[i].Amount = MoneyOrZero(tax_fields.Get(invoice, kFirstBucket + 2 * i + 1));
  }
  return buckets;
}

void WriteTaxBuckets(TDataSet& invoice, const TTaxBuckets& buckets) {
  for (int i = 0; i < 3; ++i) {
    invoice.FieldByName(kBucketCodes[i])->SetAsString(buckets[i].Code);
    invoice.FieldByName(kBucketAmounts[i])->SetAsCurrency(buckets[i].Amount);
  }
}

TInvoiceTaxes ReadInvoiceTaxes(const TDataSet& invoice) {
  TInvoiceTaxes taxes;
  taxes.Tax1Code = tax_fields.Get(invoice, tfTax1Code)->AsString();
  taxes.Tax2Code = tax_fields.Get(invoice, tfTax2Code)->AsString();
  const TField* rate1 = tax_fields.Get(invoice, tfTax1Rate);
  const TField* rate2 = tax_fields.Get(invoice, tfTax2Rate);
  // A null rate reads as 0, so its tax comes out as 0.
  taxes.Tax1Rate = rate1->IsNull() ? 0 : rate1->AsFloat();
  taxes.Tax2Rate = rate2->IsNull() ? 0 : rate2->AsFloat();
  taxes.Buckets = ReadTaxBuckets(invoice);
  return taxes;
}

std::string InvoiceTerms(bool cod, double disc_pc, std::string_view disc_days,
                         std::string_view net_days) {
  return cod ? std::string("Terms: C.O.D.") : DiscountNetTerms(disc_pc, disc_days, net_days);
}

// Rates come as floating point, so closeness to 0 and 1 is tested with a tolerance. Near 1 a
// conversion would hardly change the price, and near 0 the rate cannot serve as a divisor.
bool PriceNeedsConversion(double rate) {
  return std::fabs(rate) > 1e-6 && std::fabs(rate - 1) > 1e-6;
}

// The rate must not be 0; ask PriceNeedsConversion first, as nothing is checked here. Example:
// 10.00 at a rate of 1.6 gives 6.25.
Currency ConvertPriceToCustomer(Currency domestic_price, double rate) {
  return RoundToCents(static_cast<long double>(domestic_price.value) / Currency::kScale / rate);
}

std::string ConvertPriceQuestion(std::string_view description, double rate) {
  std::string text = "Convert '";
  text += description;
  text += "' default unit price to customer currency?\r(Exchange rate is ";
  text += FloatToStr(rate);
  text += ")";
  return text;
}

}  // namespace kt7
