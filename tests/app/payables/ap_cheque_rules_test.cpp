/*
 * Checks the rules and texts for AP cheques in two groups. The first calls plain functions with
 * values and needs no tables: what a void cheque may contain, how much may be paid on an invoice,
 * and the wording of captions, filters and messages. The second works on real cheque and line
 * tables, where deleting and reconciling act on the record the table stands on.
 */
#include "app/payables/ap_cheque_rules.h"

#include "ap_invoice_fixture.h"

namespace kt7::payablestest {
namespace {

constexpr double kMar10 = 46091;

TEST(APChequeRulesTest, AVoidChequeHasOnlyItsNumberAndBank) {
  EXPECT_EQ(CheckVoidCheque({false, false, 77, false, false}), std::nullopt);
  // The first case breaks every rule at once and still gets the message about invoices, so that
  // check comes before the others. The remaining cases break one rule each.
  struct {
    TVoidChequeState state;
    const char* message;
  } cases[] = {
      {{true, true, 0, true, true}, "Invoices must not be entered if \"Void\" selected"},
      {{false, true, 77, false, false}, "Vendor must not be entered if \"Void\" selected"},
      {{false, false, 0, false, false}, "Cheque no. must be entered if \"Void\" selected"},
      {{false, false, 77, true, false}, "Cheque Date must not be entered if \"Void\" selected"},
      {{false, false, 77, false, true}, "GL Period must not be entered if \"Void\" selected"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckVoidCheque(c.state), c.message);
}

// The limit is what is owed less the discount, as long as the cheque date is not past the discount
// date; one day later the full 150 may be paid. For a credit the limit lies on the negative side,
// so -60 goes too far while +10 is accepted.
TEST(APChequeRulesTest, APaymentMayNotExceedWhatIsDue) {
  // B1 owes 150.00 with 3.00 off until the cheque date: 147.00 is due.
  EXPECT_FALSE(PaymentExceedsDue(Money(150), Money(3), kMar10, kMar10, Money(147)));
  EXPECT_TRUE(PaymentExceedsDue(Money(150), Money(3), kMar10, kMar10, Money(150)));
  EXPECT_FALSE(PaymentExceedsDue(Money(150), Money(3), kMar10 - 1, kMar10, Money(150)));
  // A credit owing -50.00 takes -50.00, -20.00 and +10.00, not -60.00.
  for (double ok : {-50.0, -20.0, 10.0})
    EXPECT_FALSE(PaymentExceedsDue(Money(-50), Money(0), 0, kMar10, Money(ok))) << ok;
  EXPECT_TRUE(PaymentExceedsDue(Money(-50), Money(0), 0, kMar10, Money(-60)));
  EXPECT_EQ(APInvoiceNotPosted("A3"), "Invoice 'A3' has not been posted");
  EXPECT_EQ(APInvoiceAlreadyOnCheque("A1"), "Invoice 'A1' is already on this cheque");
}

TEST(APChequeRulesTest, CaptionsNumbersAndListTexts) {
  EXPECT_EQ(APChequeCaption(true, false, 0), "New Cheque");
  EXPECT_EQ(APChequeCaption(true, true, 0), "Cheque (Not Printed)");
  EXPECT_EQ(APChequeCaption(false, true, 501), "Cheque 501");
  EXPECT_EQ(APChequeNoText(Variant::Null()), "Not Printed ");
  EXPECT_EQ(APChequeNoText(Variant(501)), "501");
  EXPECT_EQ(ReadFirstChequeNo("501"), 501);
  // Zero is accepted as a first number; only a negative number gets the message below, and text
  // that is no number raises a conversion error.
  EXPECT_EQ(ReadFirstChequeNo("0"), 0);
  try {
    ReadFirstChequeNo("-1");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'-1' is not a valid cheque no");
  }
  EXPECT_THROW(ReadFirstChequeNo("x"), EConvertError);
  EXPECT_EQ(APChequesFilterText(10000, TYesNoAllChoice::No, TYesNoAllChoice::Yes, false),
            "(VendorID = 10000) AND (ChequeNo = null) AND (Posted = true)");
  EXPECT_EQ(
      APChequesFilterText(10000, TYesNoAllChoice::No, TYesNoAllChoice::Yes, true),
      "(VendorID = 10000) AND (ChequeNo = null) AND (Posted = true) AND (Reconciled <> true)");
  // Vendor 0 puts no condition on the vendor, and a choice of All adds none either, so with
  // nothing chosen the filter is empty.
  EXPECT_EQ(APChequesFilterText(0, TYesNoAllChoice::Yes, TYesNoAllChoice::No, false),
            "(ChequeNo <> null) AND (Posted <> true)");
  EXPECT_EQ(APChequesFilterText(0, TYesNoAllChoice::All, TYesNoAllChoice::All, false), "");
  EXPECT_EQ(APChequesCaption(true, true), "AP Cheques (Outstanding, Filtered)");
  EXPECT_EQ(APChequesCaption(false, false), "AP Cheques");
  EXPECT_EQ(VendorChequesFilterText(10000, true), "(VendorID = 10000) AND (Reconciled <> true)");
  EXPECT_EQ(APChequeNotFoundForVendor("1234", "Acme Supply"),
            "Cheque '1234' not found for 'Acme Supply'");
  EXPECT_EQ(APChequeNotFound("1234"), "Cheque '1234' not found");
  EXPECT_EQ(NoAPChequesForVendor("Bolt Ltd"), "No cheques found for 'Bolt Ltd'");
  // A cheque without a number is named by its vendor in the question, a numbered one by its number
  // alone.
  EXPECT_EQ(APChequeDeleteQuestion(0, "Acme Supply"), "Delete cheque for 'Acme Supply'?");
  EXPECT_EQ(APChequeDeleteQuestion(501, "Acme Supply"), "Delete cheque '501'?");
}

class APChequeTablesTest : public APInvoiceTest {};

TEST_F(APChequeTablesTest, DeleteTakesTheLinesAlongAndRefusesAPostedCheque) {
  AddInvoice({0, kAcme, "A1", 300, {{1, 300}}}, true);
  AddCheque({1, 0, kAcme, {{0, 100}}});
  AddCheque({2, 501, kAcme, {{0, 50}}});
  TMOVARITable* c = Table("APCheq");
  c->Open();
  ASSERT_TRUE(c->FindKey({2}));
  c->Edit();
  // The flag is set by hand, since the refusal depends on this field and not on a posting run.
  c->FieldByName("Posted")->SetAsBoolean(true);
  c->Post();
  TMOVARITable* lines = Table("APInvChq");
  try {
    DeleteAPCheque(*c, *lines);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to delete cheque '501'...\rIt has already been posted");
  }
  // The refused delete leaves the table on cheque 501, so this toggles that same record.
  ToggleChequeReconciled(*c);  // a posted cheque may be reconciled
  EXPECT_TRUE(c->FieldByName("Reconciled")->AsBoolean());
  ASSERT_TRUE(c->FindKey({1}));
  DeleteAPCheque(*c, *lines);
  EXPECT_EQ(c->RecordCount(), 1);
  // RecordCount counts only what lies within a range, so any range on the lines is lifted first.
  // The one line left is that of cheque 501.
  lines->CancelRange();
  EXPECT_EQ(lines->RecordCount(), 1);
}

}  // namespace
}  // namespace kt7::payablestest
