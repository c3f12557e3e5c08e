/*
 * Checks the rules for payables invoices in two groups. The first calls plain functions for due
 * dates, discounts, amounts owing, the match between lines and amount, filter texts, captions and
 * messages, and needs no tables. The second works on company tables: it takes identifiers from
 * APInvCtl, deletes and copies invoices together with their APInvDet lines, and writes export
 * rows. The table tests also make an operation fail halfway and then check that neither lines nor
 * identifiers were lost.
 */
#include "app/payables/ap_invoice_rules.h"

#include "ap_invoice_fixture.h"
#include "app/common/company_tables.h"
#include "app/shell/list_export.h"
#include "app/shell/setup_list_window.h"

namespace kt7::payablestest {
namespace {

constexpr TDateTime kMar1 = 46082;  // 1 Mar 2026

TEST(APInvoiceRulesTest, DatesDiscountAndOwingFollowTheVendorsTerms) {
  EXPECT_EQ(APInvoiceDueDate(kMar1, 30), kMar1 + 30);  // 31 Mar
  EXPECT_EQ(APInvoiceDiscountDate(kMar1, 10), kMar1 + 10);
  // No discount days, or a negative number of them, means no discount date at all, not a discount
  // due on the invoice date.
  EXPECT_EQ(APInvoiceDiscountDate(kMar1, 0), std::nullopt);
  EXPECT_EQ(APInvoiceDiscountDate(kMar1, -3), std::nullopt);
  struct {
    double amount, pc;
    std::optional<double> discount;
  } cases[] = {{1000, 2, 20},          {0.50, 5, 0.03},    {-0.50, 5, -0.03}, {0, 2, std::nullopt},
               {100, 0, std::nullopt}, {333.33, 1.5, 5.0}, {10.01, 2.5, 0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    const auto got = APInvoiceDiscountAmount(Money(c.amount), c.pc);
    // Stops the test when only one side has a value, so that c.discount can be read below whenever
    // got is set.
    ASSERT_EQ(got.has_value(), c.discount.has_value());
    if (got) {
      EXPECT_EQ(*got, Money(*c.discount));
    }
  }
  // The discount is subtracted only when the last argument is true. Here 1000 stays owing; with
  // 980 paid and the discount counted, 1000 - 980 - 20 gives zero.
  EXPECT_EQ(APInvoiceOwing(Money(1000), Money(0), Money(20), false), Money(1000));
  EXPECT_EQ(APInvoiceOwing(Money(1000), Money(980), Money(20), true), Money(0));
  // Not clipped at zero: paying the full 1000 and counting the discount as well leaves -20.
  EXPECT_EQ(APInvoiceOwing(Money(1000), Money(1000), Money(20), true), Money(-20));
}

TEST(APInvoiceRulesTest, TheLinesMustAddUpToTheAmount) {
  // The first argument is the total of the lines, the second the invoice amount, and an empty text
  // means that they agree.
  EXPECT_EQ(APInvoiceLinesMismatch(Money(1000), Money(1000)), "");
  EXPECT_EQ(APInvoiceLinesMismatch(Money(1000), Money(1050)),
            "Invoice Amount does not match the total of the GL Amounts: 1,000.00\r"
            "If the invoice amount 1,050.00 is correct, increase the GL amount(s) by 50.00");
  EXPECT_EQ(APInvoiceLinesMismatch(Money(1000), Money(950)),
            "Invoice Amount does not match the total of the GL Amounts: 1,000.00\r"
            "If the invoice amount 950.00 is correct, decrease the GL amount(s) by 50.00");
  // The difference is amount less total: -0.5 - 0.125 = -0.625, so the advice is to decrease, and
  // the figure is shown without its sign. Amounts show at least two decimals and more when they
  // have them.
  EXPECT_EQ(APInvoiceLinesMismatch(Money(0.125), Money(-0.5)),
            "Invoice Amount does not match the total of the GL Amounts: 0.125\r"
            "If the invoice amount -0.50 is correct, decrease the GL amount(s) by 0.625");
  EXPECT_EQ(APInvoiceCaption("", true), "New Invoice");
  // A number wins over the flag for a new invoice; the flag only matters while the number is
  // empty.
  EXPECT_EQ(APInvoiceCaption("INV-7", true), "Invoice INV-7");
  EXPECT_EQ(APInvoiceCaption("", false), "Invoice ");
  EXPECT_EQ(APInvoiceVendorSuspended("1001", "Acme Supply"),
            "Vendor '1001: Acme Supply' has been suspended");
}

TEST(APInvoiceRulesTest, ListFilterCaptionAndFindTexts) {
  // Vendor 0 and currency 0 leave their condition out, as does the choice All. The remaining
  // conditions each stand in brackets and are joined by AND in the order vendor, currency, posted,
  // owing.
  EXPECT_EQ(APInvoicesFilterText(10000, 0, TAPPostedChoice::No, true),
            "(VendorID = 10000) AND (Posted <> true) AND (Owing <> 0)");
  EXPECT_EQ(APInvoicesFilterText(10000, 0, TAPPostedChoice::No, false),
            "(VendorID = 10000) AND (Posted <> true)");
  EXPECT_EQ(APInvoicesFilterText(0, 2, TAPPostedChoice::Yes, false),
            "(CurrencyID = 2) AND (Posted = true)");
  EXPECT_EQ(APInvoicesFilterText(0, 0, TAPPostedChoice::All, true), "(Owing <> 0)");
  // With nothing chosen the text is empty, which leaves the list unfiltered.
  EXPECT_EQ(APInvoicesFilterText(0, 0, TAPPostedChoice::All, false), "");
  EXPECT_EQ(APInvoicesCaption(true, true), "AP Invoices (Outstanding, Filtered)");
  EXPECT_EQ(APInvoicesCaption(true, false), "AP Invoices (Outstanding)");
  EXPECT_EQ(APInvoicesCaption(false, true), "AP Invoices (Filtered)");
  EXPECT_EQ(APInvoicesCaption(false, false), "AP Invoices");
  EXPECT_EQ(VendorInvoicesFilterText(10000, true), "(VendorID = 10000) AND (Owing <> 0)");
  EXPECT_EQ(VendorInvoicesFilterText(10000, false), "(VendorID = 10000)");
  EXPECT_EQ(APInvoiceNotFoundForVendor("X1", "Acme Supply"),
            "Invoice 'X1' not found for 'Acme Supply'");
  EXPECT_EQ(APInvoiceNotFound("X1"), "Invoice 'X1' not found");
  EXPECT_EQ(NoAPInvoicesForVendor("Bolt Ltd"), "No invoices found for 'Bolt Ltd'");
  EXPECT_EQ(APVendorNoNotFound("9999"), "Vendor no. '9999' not found");
  EXPECT_EQ(NoAPInvoicePayments("INV-7"), "No payments exist for invoice 'INV-7'.");
  EXPECT_EQ(APInvoiceDeleteQuestion("INV-7"), "Delete invoice 'INV-7'?");
  EXPECT_EQ(APInvoiceDeleteRefused("INV-7"),
            "Unable to delete invoice 'INV-7'...\rIt has already been posted");
}

// Gives the tests that need company tables their own suite; the ones above run without a fixture.
class APInvoiceTablesTest : public APInvoiceTest {};

TEST_F(APInvoiceTablesTest, TheCounterStartsAtZeroAndIsHeldOnlyWhileTaking) {
  EXPECT_EQ(TakeAPInvoiceID(), 0);
  EXPECT_EQ(TakeAPInvoiceID(), 1);
  TMOVARITable* other = Table("APInvCtl");
  // Exclusive use has to be set before Open. That the open succeeds shows that TakeAPInvoiceID
  // didn't keep the counter table open after the two calls above.
  other->SetExclusive(true);
  other->Open();
  EXPECT_THROW(TakeAPInvoiceID(), EDatabaseError);
  other->Close();
  // The refused call used up no identifier, so the sequence goes on with 2.
  EXPECT_EQ(TakeAPInvoiceID(), 2);
}

TEST_F(APInvoiceTablesTest, DeleteTakesTheLinesAlongAndRefusesAPostedInvoice) {
  AddInvoice({0, kAcme, "INV-7", 100, {{1, 60}, {2, 40}}});
  AddInvoice({1, kAcme, "INV-8", 10, {{1, 10}}}, true);
  AddInvoice({2, kBolt, "INV-9", 5, {{1, 5}}});
  TMOVARITable* inv = Table("APInv");
  TMOVARITable* det = Table("APInvDet");
  inv->Open();
  // DeleteAPInvoice works on the record the invoice table stands on, so the table has to be
  // positioned first.
  ASSERT_TRUE(inv->FindKey({1}));
  try {
    DeleteAPInvoice(*inv, *det);
    // Reached only if the delete of the posted invoice wasn't refused.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), APInvoiceDeleteRefused("INV-8"));
  }
  // The refusal must leave the table browsing, with no edit or delete pending, so that it can be
  // used again at once.
  EXPECT_EQ(inv->State(), dsBrowse);
  ASSERT_TRUE(inv->FindKey({0}));
  DeleteAPInvoice(*inv, *det);
  EXPECT_EQ(inv->RecordCount(), 2);
  std::vector<int> left;
  // The test never opens det itself and relies on it being open after the delete. Invoice 0 had
  // two lines; one line each of invoices 1 and 2 must remain.
  for (det->First(); !det->Eof(); det->Next())
    left.push_back(det->FieldByName("APInvoiceID")->AsInteger());
  EXPECT_EQ(left, (std::vector<int>{1, 2}));
}

TEST_F(APInvoiceTablesTest, AFailedDeleteLeavesTheInvoiceWithAllItsLines) {
  AddInvoice({0, kAcme, "INV-7", 100, {{1, 60}, {2, 40}}});
  // Another user's session holds the second line.
  auto* other_session = new TMOVARISession(owner_.get());
  // The session name ties the three objects together: the database and the table name the session
  // "other", and the table finds its directory through "otherdb". With the test's own session the
  // lock below would not conflict.
  other_session->SetSessionName("other");
  auto* other_db = new TMOVARIDatabase(owner_.get());
  other_db->SetSessionName("other");
  other_db->SetDatabaseName("otherdb");
  other_db->SetDirectory(folder_);
  TMOVARITable* held = NewCompanyTable(owner_.get(), "APInvDet", "other", "otherdb");
  held->Open();
  ASSERT_TRUE(held->FindKey({0, 2}));
  held->Edit();
  TMOVARITable* inv = Table("APInv");
  TMOVARITable* det = Table("APInvDet");
  inv->Open();
  ASSERT_TRUE(inv->FindKey({0}));
  EXPECT_THROW(DeleteAPInvoice(*inv, *det), EDatabaseError);
  held->Cancel();
  EXPECT_EQ(inv->RecordCount(), 1);
  // Reads the lines again from the table, so that the count is not taken from what det saw during
  // the failed delete.
  det->Refresh();
  EXPECT_EQ(det->RecordCount(), 2);
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(APInvoiceTablesTest, ACopyTakesANewIdentifierAndTheLinesWithTheirSeq) {
  AddInvoice({0, kAcme, "INV-7", 100, {{1, 60}, {3, 40}}});
  // AddInvoice doesn't move the counter, so identifier 0 is taken here by hand; otherwise the copy
  // would get the identifier of the invoice it copies.
  EXPECT_EQ(TakeAPInvoiceID(), 0);  // the counter stands at 1
  const TAPInvoiceCopy copy = CopyAPInvoice(0);
  EXPECT_EQ(copy.APInvoiceID, 1);
  EXPECT_EQ(copy.VendorID.AsInteger(), kAcme);
  EXPECT_EQ(copy.InvoiceAmount.AsCurrency(), Money(100));
  // One more than the highest copied Seq, 3, and not the number of lines plus one, so that a new
  // line cannot collide with a copied one.
  EXPECT_EQ(copy.NextSeq, 4);
  TMOVARITable* det = Table("APInvDet");
  det->Open();
  std::vector<std::pair<int, Currency>> lines;
  for (const TJVLine& l : ReadJVLines(*det, 1)) lines.push_back({l.Seq.AsInteger(), l.GLAmount});
  EXPECT_EQ(lines, (std::vector<std::pair<int, Currency>>{{1, Money(60)}, {3, Money(40)}}));
  EXPECT_EQ(TakeAPInvoiceID(), 2);
}

TEST_F(APInvoiceTablesTest, ACopyThatFailsUsesNoIdentifierAndWritesNoLine) {
  AddInvoice({0, kAcme, "INV-7", 100, {{1, 60}, {2, 40}}});
  // The hook throws at the step "lines", after which both the identifier and any line written so
  // far must be taken back.
  EXPECT_THROW(CopyAPInvoice(0,
                             [](const char* step) {
                               if (std::string(step) == "lines") throw Exception("disk full");
                             }),
               Exception);
  TMOVARITable* v = Table("Vendor");
  v->Open();
  ASSERT_TRUE(v->FindKey({kAcme}));
  v->Edit();
  v->FieldByName("Suspended")->SetAsBoolean(true);
  v->Post();
  try {
    CopyAPInvoice(0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Vendor '1001: Acme Supply' has been suspended");
  }
  TMOVARITable* det = Table("APInvDet");
  det->Open();
  // Just the two lines of the original are left after both attempts, and the counter still hands
  // out 0.
  EXPECT_EQ(det->RecordCount(), 2);
  EXPECT_EQ(TakeAPInvoiceID(), 0);
}

TEST_F(APInvoiceTablesTest, ExportLinesCarryEveryColumnOfTheView) {
  AddInvoice({0, kAcme, "INV-7", -1234.5, {}});
  AddInvoice({1, kBolt, "B-1", 100, {}}, true);
  TMOVARITable* inv = Table("APInv");
  TMOVARITable* vendors = Table("Vendor");
  vendors->Open();
  // The fields, including the two looked up through VendorID, are set up before inv is opened, and
  // the vendor table they look into is already open.
  AddSchemaFields(inv, "APInv");
  AddLookupField(inv, "VendorNo", ftString, 10, vendors, "VendorID", "VendorNo");
  AddLookupField(inv, "VendorName", ftString, 40, vendors, "VendorID", "VendorName");
  inv->Open();
  inv->FindKey({0});
  inv->Edit();
  inv->FieldByName("Description")->SetAsString("Say \"hi\", twice");
  inv->Post();
  TListExportWriter w(ExportSeparator("APInvoices.txt"));
  w.Header({std::begin(kAPInvoicesExportColumns), std::end(kAPInvoicesExportColumns)});
  // The day passed in is the one the age is counted to: 10 Mar less 1 Mar gives 9.
  ExportRows(*inv, [&] { WriteAPInvoiceExportRow(w, *inv, kMar1 + 9); });
  // Texts are quoted, even a vendor number made of digits, and a quote inside one is doubled. An
  // empty description is written as nothing at all, without quotes. Amounts carry no thousands
  // separator, and lines end with a carriage return and a line feed.
  EXPECT_EQ(w.Data(),
            "GLYear,Period,Date,Age,Due,Vendor no.,Name,Invoice no.,Description,Amount,Owing,"
            "Posted\r\n"
            "2026,3,3/1/2026,9,3/31/2026,\"1001\",\"Acme Supply\",\"INV-7\","
            "\"Say \"\"hi\"\", twice\",-1234.5,-1234.5,No\r\n"
            "2026,3,3/1/2026,9,3/31/2026,\"1002\",\"Bolt Ltd\",\"B-1\",,100,100,Yes\r\n");
  // The separator follows from the file name: a comma for .txt above, a tab for .xls here.
  TListExportWriter tabs(ExportSeparator("APInvoices.xls"));
  inv->First();
  WriteAPInvoiceExportRow(tabs, *inv, kMar1);
  EXPECT_EQ(tabs.Data().substr(0, 12), "2026\t3\t3/1/2");
  EXPECT_NE(tabs.Data().find("\t0\t"), std::string::npos);  // dated today: age 0
}

}  // namespace
}  // namespace kt7::payablestest
