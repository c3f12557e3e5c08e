/*
 * Checks the texts, selection, locking and export behind printing receivable invoices, without
 * opening a window. The first tests pass literal values to plain functions and compare the
 * returned strings. The fixture tests put rows into the ARInv table first. The locking test then
 * opens two table objects on it, so that a lock taken through one can be seen to block the other.
 * The export test sends the rows through a writer and compares the whole result as one string, so
 * separators, quoting and line ends all count.
 */
#include "app/receivables/ar_invoice_print.h"

#include <gtest/gtest.h>

#include "app/common/ap_invoice_common.h"
#include "app/common/company_tables.h"
#include "app/receivables/ar_invoice_list.h"
#include "app/shell/list_export.h"
#include "app/shell/setup_list_window.h"
#include "ar_invoice_fixture.h"
#include "engine/components/movari_table.h"

namespace kt7::artest {
namespace {

TEST(ARInvoicePrintFieldsTest, AddressLinesMoveUpWithoutASecondLine) {
  // The empty zip leaves no trailing blanks after the state; with a zip, five blanks stand between
  // the two. The city line takes Line3 here and Line2 below, so an empty second line leaves no
  // gap.
  const TInvoiceAddressLines two = InvoiceAddressLines("Suite 4", "Springfield", "IL", "", "USA");
  EXPECT_EQ(two.Line2, "Suite 4");
  EXPECT_EQ(two.Line3, "Springfield, IL");
  EXPECT_EQ(two.Line4, "USA");
  const TInvoiceAddressLines one = InvoiceAddressLines("", "Springfield", "IL", "62701", "USA");
  EXPECT_EQ(one.Line2, "Springfield, IL     62701");
  EXPECT_EQ(one.Line3, "USA");
  EXPECT_EQ(one.Line4, "");
}

TEST(ARInvoicePrintFieldsTest, TermsTaxesTitleAndFooter) {
  // C.O.D. replaces everything else, even a discount that is set. Otherwise a discount percentage
  // of zero drops the discount part, and zero net days reads as payable on receipt.
  EXPECT_EQ(PrintedInvoiceTerms(false, 2, "10", 30), "Terms: 2% 10   Net 30");
  EXPECT_EQ(PrintedInvoiceTerms(false, 2, "10", 0), "Terms: 2% 10   Payable on Receipt");
  EXPECT_EQ(PrintedInvoiceTerms(false, 0, "", 0), "Terms: Payable on Receipt");
  EXPECT_EQ(PrintedInvoiceTerms(true, 2, "10", 0), "Terms: C.O.D.");

  EXPECT_EQ(TaxDescriptionRate("GST", "GST", 5), "GST @ 5%");
  EXPECT_EQ(TaxDescriptionRate("PST", "PST", 7.5), "PST @ 7.5%");
  // The two texts differ here, and the second comes back without a rate. Where they are equal the
  // rate is added, unless it is zero as in the next case.
  EXPECT_EQ(TaxDescriptionRate("Quebec QST", "QST", 7.5), "QST");
  EXPECT_EQ(TaxDescriptionRate("Nil", "Nil", 0), "Nil");

  // The line's letters are filtered by the two the invoice uses and keep the line's own order: GXP
  // loses its X, and PG is not turned round to GP.
  EXPECT_EQ(ApplicableTaxCodes("GXP", "G", "P"), "GP");
  EXPECT_EQ(ApplicableTaxCodes("PG", "G", "P"), "PG");
  EXPECT_EQ(ApplicableTaxCodes("XXXG", "G", "P"), "");  // only the first three letters count
  EXPECT_EQ(ApplicableTaxCodes("", "", ""), "");

  EXPECT_EQ(InvoiceTitle("Canada", Money(716.80)), "Invoice");
  // A zero amount is still an invoice; the title changes only below zero. For Australia it stays
  // "Tax Invoice" even then.
  EXPECT_EQ(InvoiceTitle("Canada", Money(0)), "Invoice");
  EXPECT_EQ(InvoiceTitle("unknown", Money(-1)), "Credit Note");
  EXPECT_EQ(InvoiceTitle("Australia", Money(-1)), "Tax Invoice");

  // The empty middle part must not leave a second comma. An empty phone likewise gives an empty
  // text, so that no bare "Tel:" label reaches the footer.
  const std::string address = CompanyAddressText("1 Main St", "", "Springfield");
  EXPECT_EQ(address, "1 Main St, Springfield");
  EXPECT_EQ(CompanyFooterAddressLine(address, CompanyPhoneText("555-1234")),
            "1 Main St, Springfield   Tel: 555-1234");
  EXPECT_EQ(CompanyPhoneText(""), "");
  EXPECT_EQ(CompanyNameLine("Books Ltd", "R123"), "Books Ltd     R123");
  EXPECT_EQ(CompanyNameLine("Books Ltd", ""), "Books Ltd");
}

TEST(ARInvoicePrintFieldsTest, RunQueryCaptionAndMessages) {
  const std::vector<std::string> sql = ARInvoicePrintSQL();
  // The where clause is replaced by its index, so a line added or removed above it has to move
  // kARInvoicePrintWhereLine as well.
  ASSERT_EQ(sql.size(), 15u);
  EXPECT_EQ(sql[kARInvoicePrintWhereLine], "WHERE I.Printed = false");
  EXPECT_EQ(SingleInvoicePrintWhere(7), "WHERE I.ARInvoiceID = 7");
  EXPECT_EQ(PrintInvoiceCaption("10001", true), "Reprint AR Invoice 10001");
  EXPECT_EQ(PrintInvoiceCaption("10001", false), "Print AR Invoice 10001");
  EXPECT_EQ(InvoicesToBePrinted(0), "0 invoice(s) to be printed");
  EXPECT_EQ(InvoiceNotMarked("10002"),
            "Invoice 10002 was not updated (to printed).\rProbably because it was being updated "
            "by another user.\r\rPlease reprint this invoice if necessary or check the printed "
            "checkbox on the invoice.");
}

TEST(ARInvoiceListTextsTest, CaptionsPeriodsAndMessages) {
  EXPECT_EQ(ARInvoicesCaption(false, false), "AR Invoices");
  EXPECT_EQ(ARInvoicesCaption(true, false), "AR Invoices (Outstanding)");
  EXPECT_EQ(ARInvoicesCaption(false, true), "AR Invoices (Filtered)");
  EXPECT_EQ(ARInvoicesCaption(true, true), "AR Invoices (Outstanding, Filtered)");
  EXPECT_EQ(ARInvoicePeriodText(3, 2008), "3/2008");
  EXPECT_EQ(ARInvoiceCopyRefused("10001"),
            "Unable to copy invoice '10001'...\rInvoices AutoCreated from time sheets cannot be "
            "copied");
  EXPECT_EQ(ARInvoiceDeletePostedRefused("10002"),
            "Unable to delete invoice '10002'...\rIt has already been posted");
  EXPECT_EQ(ARInvoiceDefaultPriceQuestion("Widget"),
            "'Widget' default price is not same as original invoice price.\rUse default price?");
  EXPECT_EQ(ARInvoiceNotFoundForCustomer("10009", "Acme"), "Invoice '10009' not found for 'Acme'");
  EXPECT_EQ(NoARInvoicePayments("10001"), "No payments exist for invoice '10001'.");
  EXPECT_EQ(InvoiceTimeSheetsFilter("10001"), "(InvoiceNo = '10001')");
  // The quote inside the number is doubled so that it does not end the literal early: O'1 is
  // written as 'O''1'.
  EXPECT_EQ(InvoiceTimeSheetsFilter("O'1"), "(InvoiceNo = 'O''1')");
}

class ARInvoicePrintTest : public ARInvoiceTest {
 protected:
  // Adds an unposted, non-time invoice on which nothing is paid yet, as Owing equals the amount.
  // Extra fields go at the end of the row through more, the way the export test adds a
  // description.
  void AddInvoice(int id, const std::string& number, double amount, bool printed,
                  const TRow& more = {}) {
    TRow row = {{"ARInvoiceID", id},
                {"CustomerID", kAcme},
                {"InvoiceNo", number},
                {"InvoiceDate", March(15)},
                {"InvoiceAmount", Money(amount)},
                {"Owing", Money(amount)},
                {"GLYear", 2024},
                {"GLPeriod", 3},
                {"CurrencyID", kHome},
                {"Printed", printed},
                {"Posted", false},
                {"TimeInvoice", false}};
    row.insert(row.end(), more.begin(), more.end());
    AddRows("ARInv", {row});
  }
  // Gives the flags as the texts "True" and "False" in the order Rows returns them, which is why
  // the tests can compare them by position.
  std::vector<std::string> PrintedFlags() {
    std::vector<std::string> flags;
    for (auto& row : Rows("ARInv")) flags.push_back(row["Printed"]);
    return flags;
  }
};

TEST_F(ARInvoicePrintTest, TheRunSelectsUnprintedInvoicesOrOne) {
  // The rows go in with number 10002 first, so the expected list also proves that the query sorts
  // and does not just return them as entered.
  AddInvoice(2, "10002", 100, false);
  AddInvoice(1, "10001", 716.80, false);
  AddInvoice(3, "10003", 50, true);
  const std::string session = kCompanySessionName;
  const std::string database = kCompanyDatabaseName;
  auto numbers = [](const std::vector<TInvoiceToPrint>& invoices) {
    std::vector<std::string> out;
    for (const auto& i : invoices) out.push_back(i.InvoiceNo);
    return out;
  };
  EXPECT_EQ(numbers(InvoicesToPrint(session, database, "WHERE I.Printed = false")),
            (std::vector<std::string>{"10001", "10002"}));
  // Picking one invoice by its ID takes the place of the Printed condition, so invoice 3 is found
  // although it is already printed. Reprinting depends on this.
  EXPECT_EQ(numbers(InvoicesToPrint(session, database, SingleInvoicePrintWhere(3))),
            (std::vector<std::string>{"10003"}));
}

TEST_F(ARInvoicePrintTest, LockRefusalsAndTheMarking) {
  AddInvoice(1, "10001", 716.80, false);
  AddInvoice(2, "10002", 100, false);
  AddInvoice(3, "10003", 50, false);
  // arinv is handed to the code under test, while other plays a second user on the same table.
  TMOVARITable* arinv = Table("ARInv");
  arinv->Open();
  TMOVARITable* other = Table("ARInv");
  other->Open();

  // One invoice: gone, locked elsewhere, then locked by the run.
  {
    // ID 9 was never added. Refusal gives a text, but LockRefused stays false, which lets a caller
    // tell a deleted invoice from one that is locked.
    TInvoicePrintLock lock(*arinv, {{9, "10009"}});
    EXPECT_EQ(lock.Refusal(), "Invoice 10009 has been deleted by another user.");
    EXPECT_FALSE(lock.LockRefused());
  }
  ASSERT_TRUE(other->FindKey({1}));
  // Edit holds the record lock until Cancel, so the run's attempt on the same invoice below has to
  // fail.
  other->Edit();
  {
    TInvoicePrintLock lock(*arinv, {{1, "10001"}});
    EXPECT_EQ(lock.Refusal(), kLockInvoiceRefused);
    EXPECT_TRUE(lock.LockRefused());
  }
  other->Cancel();
  {
    TInvoicePrintLock lock(*arinv, {{1, "10001"}});
    EXPECT_EQ(lock.Refusal(), "");
    ASSERT_TRUE(other->FindKey({1}));
    EXPECT_THROW(other->Edit(), EDatabaseError);
  }
  // No new FindKey is needed, because other still stands on invoice 1. The Edit that threw inside
  // the block succeeds now that the lock object has been destroyed.
  other->Edit();  // released with the lock
  other->Cancel();

  // Two or more lock the table.
  other->LockTable();
  {
    TInvoicePrintLock lock(*arinv, {{1, "10001"}, {2, "10002"}});
    EXPECT_EQ(lock.Refusal(), kLockInvoicesRefused);
  }
  other->UnlockTable();
  {
    TInvoicePrintLock lock(*arinv, {{1, "10001"}, {2, "10002"}});
    EXPECT_EQ(lock.Refusal(), "");
    EXPECT_THROW(other->LockTable(), EDatabaseError);
    // Release gives the table back before the object goes out of scope, so the other user can lock
    // it at once.
    lock.Release();
    EXPECT_NO_THROW(other->LockTable());
    other->UnlockTable();
  }

  // Marking: one held elsewhere and one gone are told, the others marked.
  ASSERT_TRUE(other->FindKey({2}));
  // Invoice 2 stays in edit during the whole marking and invoice 4 has no row, which gives one
  // failure of each kind among four entries.
  other->Edit();
  std::vector<std::string> told;
  int steps = 0;
  const int marked = MarkInvoicesPrinted(
      *arinv, {{1, "10001"}, {2, "10002"}, {3, "10003"}, {4, "10004"}},
      [&](const std::string& m) { told.push_back(m); }, [&] { ++steps; });
  other->Cancel();
  other->Close();
  arinv->Close();
  // Only invoices 1 and 3 are counted as marked, but the step callback runs for all four, so
  // progress reaches its end even when some are refused.
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(told, (std::vector<std::string>{
                      InvoiceNotMarked("10002"),
                      "Invoice 10004 was not updated (to printed) because it has been deleted by "
                      "another user."}));
  EXPECT_EQ(PrintedFlags(), (std::vector<std::string>{"True", "False", "True"}));
}

TEST_F(ARInvoicePrintTest, ExportLinesByteForByte) {
  // The quotes in the name and the comma in the description below are there to test the quoting of
  // text fields.
  SetField("Customer", "CustomerID", kAcme, "CustomerName", "Acme \"West\" Ltd");
  AddInvoice(1, "10001", 716.80, true);
  AddInvoice(2, "10002", 100, false, {{"Description", "Fees, \"March\""}});
  TMOVARITable* inv = Table("ARInv");
  TMOVARITable* customers = Table("Customer");
  customers->Open();
  // The fields are set up while inv is still closed, and customers is already open so that the
  // lookups have rows to read.
  AddSchemaFields(inv, "ARInv");
  AddLookupField(inv, "CustomerNo", ftString, 10, customers, "CustomerID", "CustomerNo");
  AddLookupField(inv, "CustomerName", ftString, 40, customers, "CustomerID", "CustomerName");
  inv->Open();
  // A fixed date format keeps the expected bytes independent of the machine's regional settings.
  TFormatSettings fs = FormatSettings;
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  for (const char* name : {"Report.xls", "Report.txt"}) {
    TListExportWriter w(ExportSeparator(name), fs);
    w.Header({std::begin(kARInvoicesExportColumns), std::end(kARInvoicesExportColumns)});
    // The date passed in is the day the age is counted to: from 15 March to 15 April is 31 days.
    ExportRows(*inv, [&] { WriteARInvoiceExportRow(w, *inv, EncodeDate(2024, 4, 15)); });
    // Text values are put in quotes with inner quotes doubled, but an empty description is written
    // as nothing at all. Amounts go out unformatted, so 716.80 becomes 716.8.
    std::string expected =
        "GLYear\tPeriod\tDate\tAge\tCustomer no.\tName\tInvoice no.\tDescription\tAmount\tOwing\t"
        "Printed\tPosted\r\n"
        "2024\t3\t15/03/2024\t31\t\"1001\"\t\"Acme \"\"West\"\" Ltd\"\t\"10001\"\t\t716.8\t716.8\t"
        "Yes\tNo\r\n"
        "2024\t3\t15/03/2024\t31\t\"1001\"\t\"Acme \"\"West\"\" Ltd\"\t\"10002\"\t"
        "\"Fees, \"\"March\"\"\"\t100\t100\tNo\tNo\r\n";
    // The .txt export differs only in its separator. Swapping every tab is enough because no value
    // holds one, and the comma in the description is already inside quotes.
    if (std::string(name) == "Report.txt")
      for (char& c : expected)
        if (c == '\t') c = ',';
    EXPECT_EQ(w.Data(), expected) << name;
  }
  EXPECT_EQ(ExportFileName("Report"), "Report.xls");
  inv->Close();
}

}  // namespace
}  // namespace kt7::artest
