// The money and tax rules of receivable invoices and the invoice number
// rule, as values and over a company's ARInvCtl.
#include "app/receivables/ar_money.h"

#include <gtest/gtest.h>

#include "../shell/company_db_support.h"
#include "app/common/company_schema.h"
#include "app/receivables/ar_invoice_numbers.h"
#include "app/shell/company_create.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

Currency Money(double amount) {
  return Currency::FromDouble(amount);
}

TEST(ARMoney, RoundsExtendedAmountsAndPercentagesHalfAwayFromZero) {
  EXPECT_EQ(RoundToCents(2.675L), Money(2.68));
  EXPECT_EQ(RoundToCents(-2.675L), Money(-2.68));
  EXPECT_EQ(ExtendedAmount(3, Money(19.99)), Money(59.97));
  EXPECT_EQ(ExtendedAmount(-3, Money(19.99)), Money(-59.97));
  EXPECT_EQ(ExtendedAmount(2.5, Money(0.05)), Money(0.13));
  EXPECT_EQ(ExtendedAmount(0, Money(10)), Currency());
  EXPECT_EQ(PercentOf(Money(59.97), 7), Money(4.20));
  EXPECT_EQ(PercentOf(Money(59.97), 8), Money(4.80));
  EXPECT_EQ(PercentOf(Money(-50), 5), Money(-2.50));
}

TEST(ARMoney, TaxableBucketsFillFreeBucketsAndFreeThemAtZero) {
  TTaxBuckets b;
  const Currency line = ExtendedAmount(3, Money(19.99));
  ASSERT_TRUE(AddToTaxableBuckets(b, "GP", line));
  EXPECT_EQ(b[0].Code, "G");
  EXPECT_EQ(b[1].Code, "P");
  EXPECT_EQ(b[1].Amount, Money(59.97));
  EXPECT_EQ(TaxAmount(b, "G", 7) + TaxAmount(b, "P", 8), Money(9.00));
  // The line's letters become "G": P comes back to 0 and is freed.
  ASSERT_TRUE(AddToTaxableBuckets(b, "GP", -line));
  ASSERT_TRUE(AddToTaxableBuckets(b, "G", line));
  EXPECT_EQ(b[0].Code, "G");
  EXPECT_EQ(b[1].Code, "");
  EXPECT_EQ(TaxAmount(b, "P", 8), Currency());
  EXPECT_EQ(line + TaxAmount(b, "G", 7), Money(64.17));
  // A freed bucket is taken again first, its old value replaced.
  b[1].Amount = Money(99);
  ASSERT_TRUE(AddToTaxableBucket(b, "X", Money(1)));
  EXPECT_EQ(b[1].Code, "X");
  EXPECT_EQ(b[1].Amount, Money(1));
  ASSERT_TRUE(AddToTaxableBucket(b, "Y", Money(2)));
  // A fourth letter finds no bucket and records nothing.
  const TTaxBuckets before = b;
  EXPECT_FALSE(AddToTaxableBucket(b, "Z", Money(5)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i].Amount, before[i].Amount);
  EXPECT_FALSE(AddToTaxableBuckets(b, "GZ", Money(5)));
  EXPECT_EQ(b[0].Amount, before[0].Amount + Money(5));  // G before the refused letter
}

// An item's one tax letter is stored by its masked box with blanks around
// it: the blanks take no bucket, so two more letters still find one each.
TEST(ARMoney, BlanksInTaxCodesTakeNoBucket) {
  for (const char* codes : {"  T", "T  ", " T ", "T"}) {
    SCOPED_TRACE(std::string("\"") + codes + "\"");
    TTaxBuckets b;
    ASSERT_TRUE(AddToTaxableBuckets(b, codes, Money(100)));
    EXPECT_EQ(b[0].Code, "T");
    EXPECT_EQ(b[0].Amount, Money(100));
    EXPECT_EQ(b[1].Code, "");
    EXPECT_EQ(b[2].Code, "");
    ASSERT_TRUE(AddToTaxableBuckets(b, "GP ", Money(50)));
    EXPECT_EQ(b[1].Code, "G");
    EXPECT_EQ(b[2].Code, "P");
    // Taking the line off frees its bucket again.
    ASSERT_TRUE(AddToTaxableBuckets(b, codes, -Money(100)));
    EXPECT_EQ(b[0].Code, "");
  }
}

TEST(ARMoney, TaxOfALetterNoBucketHoldsIsZero) {
  TTaxBuckets b;
  AddToTaxableBucket(b, "G", Money(100));
  EXPECT_EQ(TaxAmount(b, "P", 7), Currency());
  EXPECT_EQ(TaxAmount(b, "G", 5), Money(5));
}

TEST(ARMoney, TermsText) {
  EXPECT_EQ(InvoiceTerms(false, 2, "10", "30"), "Terms: 2% 10   Net 30");
  EXPECT_EQ(InvoiceTerms(false, 2, "", "30"), "Terms: 2% 0   Net 30");
  EXPECT_EQ(InvoiceTerms(true, 2, "10", "30"), "Terms: C.O.D.");
  EXPECT_EQ(InvoiceTerms(false, 0, "", ""), "Terms: Net 0");
  EXPECT_EQ(InvoiceTerms(false, 1.5, "5", "15"), "Terms: 1.5% 5   Net 15");
}

TEST(ARMoney, PriceConversionIntoTheCustomersCurrency) {
  EXPECT_FALSE(PriceNeedsConversion(0));
  EXPECT_FALSE(PriceNeedsConversion(1));
  EXPECT_FALSE(PriceNeedsConversion(1.0000005));
  EXPECT_FALSE(PriceNeedsConversion(0.0000009));
  EXPECT_TRUE(PriceNeedsConversion(1.25));
  EXPECT_EQ(ConvertPriceToCustomer(Money(10), 1.25), Money(8.00));
  EXPECT_EQ(ConvertPriceToCustomer(Money(10), 1.35), Money(7.41));
  EXPECT_EQ(ConvertPriceQuestion("Widget", 1.25),
            "Convert 'Widget' default unit price to customer currency?\r(Exchange rate is 1.25)");
}

class ARInvoiceNumbersTest : public shelltest::CompanyDbTest {
 protected:
  void SetUp() override {
    CompanyDbTest::SetUp();
    for (const char* name : {"ARInvCtl", "ARInv"}) CreateCompanyTable(*FindCompanyTable(name));
  }
  void SetCounter(int id, int number) {
    TMOVARITable* ctl = Table("ARInvCtl");
    ctl->Open();
    AppendRow(ctl, {{"NextInvoiceID", id}, {"NextInvoiceNo", number}});
    ctl->Close();
  }
};

TEST_F(ARInvoiceNumbersTest, AnEmptyCounterGivesIdentifierZeroAndNumber10001) {
  TARInvoiceNumbers first = TakeInvoiceNumbers();
  EXPECT_EQ(first.ARInvoiceID, 0);
  EXPECT_EQ(first.InvoiceNo, "10001");
  TARInvoiceNumbers second = TakeInvoiceNumbers();
  EXPECT_EQ(second.ARInvoiceID, 1);
  EXPECT_EQ(second.InvoiceNo, "10002");
}

TEST_F(ARInvoiceNumbersTest, NumbersOutsideTheRangeRestartAndTheRunSkipsUsedOnes) {
  for (int32_t n : {0, 1000, 10000001}) EXPECT_EQ(RestartInvoiceNumber(n), 10001) << n;
  EXPECT_EQ(RestartInvoiceNumber(1001), 1001);
  EXPECT_EQ(RestartInvoiceNumber(10000000), 10000000);
  SetCounter(5, 10000001);
  TMOVARITable* inv = Table("ARInv");
  inv->Open();
  AppendRow(inv, {{"ARInvoiceID", 1}, {"InvoiceNo", "10001"}});
  AppendRow(inv, {{"ARInvoiceID", 2}, {"InvoiceNo", "10002"}});
  EXPECT_EQ(TakeInvoiceNumbers().InvoiceNo, "10001");  // the editor does not skip
  TMOVARITable* ctl = Table("ARInvCtl");
  ctl->SetExclusive(true);
  ctl->Open();
  TARInvCounter counter(*ctl);
  TARInvoiceNumbers run = counter.TakeUnused();  // counter now 10002: used, skipped
  EXPECT_EQ(run.ARInvoiceID, 6);
  EXPECT_EQ(run.InvoiceNo, "10003");
  // A second holder is refused while the run holds the table.
  EXPECT_THROW(TakeInvoiceNumbers(), EDatabaseError);
}

}  // namespace
}  // namespace kt7
