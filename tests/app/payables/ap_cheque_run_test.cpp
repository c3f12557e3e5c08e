/*
 * Checks the cheque run on a small company: whom it pays, from which bank, how much, and what is
 * left when one cheque fails. Run turns a few arguments into a selection and calls RunAPCheques;
 * Cheques reads the cheques and their lines back as plain values to compare. A test makes several
 * runs on the same tables, so each run sees the cheques and the counter left by the ones before
 * it. The last test calls APDefaultPayment alone, with no tables.
 */
#include "app/payables/ap_cheque_run.h"

#include "ap_invoice_fixture.h"

namespace kt7::payablestest {
namespace {

constexpr double kMar10 = 46091, kMar20 = 46101, kMar31 = 46112;

class APChequeRunTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    AddBanks();
    // A1 300.00 and A2 200.00 of Acme due 31 Mar; B1 150.00 of Bolt due
    // 20 Mar with 3.00 off until 10 Mar.
    AddThreeInvoices();
    PostInvoices();
    // The discount's last day is the date Run puts on the cheques, so it is still open: B1 pays
    // 150.00 - 3.00 = 147.00.
    SetDiscount(2, 3, kMar10);
    SetDueDate(2, kMar20);
  }
  // An unknown id fails the test and leaves this helper before Edit, so no other invoice is
  // changed by mistake.
  void SetDueDate(int id, double date) {
    TMOVARITable* t = Table("APInv");
    t->Open();
    ASSERT_TRUE(t->FindKey({id}));
    t->Edit();
    t->FieldByName("DueDate")->SetAsDateTime(date);
    t->Post();
    t->Close();
  }
  // Vendor 0 leaves the run open to every vendor of the currency. The cheque date stays at 10 Mar
  // whatever the due date, so a change of `due` moves who is paid and not whether a discount is
  // open.
  int Run(int currency, double due = kMar31, int vendor = 0) {
    TAPChequeRunSelection s;
    s.CurrencyID = currency;
    s.VendorID = vendor;
    s.DueDate = due;
    s.ChequeDate = kMar10;
    s.GLYear = 2026;
    s.GLPeriod = 3;
    s.BankID = APChequeRunBank(currency);
    int created = 0;
    RunAPCheques(s, created, {});
    return created;
  }
  struct TCheque {
    int Id, Vendor, Bank;
    Currency Amount;
    std::vector<std::tuple<int, int, Currency>> Lines;  // (Seq, invoice, payment)
  };
  // Scans all lines once for each cheque. The cheques come in the table's own order, and the tests
  // pick them by position.
  std::vector<TCheque> Cheques() {
    std::vector<TCheque> result;
    TMOVARITable* c = Table("APCheq");
    TMOVARITable* l = Table("APInvChq");
    c->Open();
    l->Open();
    for (c->First(); !c->Eof(); c->Next()) {
      TCheque cheque{c->FieldByName("ChequeID")->AsInteger(),
                     c->FieldByName("VendorID")->AsInteger(),
                     c->FieldByName("BankID")->AsInteger(),
                     c->FieldByName("ChequeAmount")->AsCurrency(),
                     {}};
      if (cheque.Vendor != 0) {  // a void cheque has only its number and bank
        EXPECT_TRUE(c->FieldByName("ChequeNo")->IsNull());
        EXPECT_EQ(c->FieldByName("ChequeDate")->AsDateTime(), kMar10);
      }
      for (l->First(); !l->Eof(); l->Next())
        if (l->FieldByName("ChequeID")->AsInteger() == cheque.Id)
          cheque.Lines.push_back({l->FieldByName("Seq")->AsInteger(),
                                  l->FieldByName("APInvoiceID")->AsInteger(),
                                  l->FieldByName("PaymentAmount")->AsCurrency()});
      // The tuples start with Seq, so the lines compare in that order however the table returns
      // them.
      std::sort(cheque.Lines.begin(), cheque.Lines.end());
      result.push_back(std::move(cheque));
    }
    return result;
  }
};

TEST_F(APChequeRunTest, OneChequePerVendorOnTheCurrencysBankNetOfOpenDiscounts) {
  EXPECT_EQ(APChequeRunBank(3), 0);
  EXPECT_EQ(Run(1), 1);
  auto cheques = Cheques();
  ASSERT_EQ(cheques.size(), 1u);
  EXPECT_EQ(cheques[0].Id, 0);
  EXPECT_EQ(cheques[0].Vendor, kAcme);
  EXPECT_EQ(cheques[0].Bank, 1);
  EXPECT_EQ(cheques[0].Amount, Money(500));
  EXPECT_EQ(cheques[0].Lines,
            (std::vector<std::tuple<int, int, Currency>>{{1, 0, Money(300)}, {2, 1, Money(200)}}));
  EXPECT_EQ(Run(2), 1);
  cheques = Cheques();
  ASSERT_EQ(cheques.size(), 2u);
  EXPECT_EQ(cheques[1].Vendor, kBolt);
  EXPECT_EQ(cheques[1].Bank, 2);
  EXPECT_EQ(cheques[1].Amount, Money(147));
  // The vendors now have unposted cheques: nothing more.
  EXPECT_EQ(Run(1), 0);
  EXPECT_EQ(Run(2), 0);
  EXPECT_EQ(ChequesCreatedMessage(0), "0 cheque(s) were created.");
  // Ids 0 and 1 went to the two cheques; the runs that made none used no number.
  EXPECT_EQ(TakeAPChequeID(), 2);
}

TEST_F(APChequeRunTest, DueDatesCreditsAndVoidChequesDecideWhoIsPaid) {
  // An unposted void cheque (no vendor) does not stop the run.
  AddCheque({50, 77, 0, {}});
  // The counter is set past the void cheque's 50 by hand, so the run's first cheque must be 51.
  TMOVARITable* ctl = Table("APChqCtl");
  ctl->Open();
  ctl->Append();
  ctl->FieldByName("NextChequeID")->SetAsInteger(51);
  ctl->Post();
  ctl->Close();
  EXPECT_EQ(Run(2, kMar20 - 1), 0);  // B1 is due a day later
  AddInvoice({3, kBolt, "CR", -200, {{1, -200}}}, true);
  SetDueDate(3, kMar10);
  EXPECT_EQ(Run(2), 0);  // 147.00 - 200.00 is below zero: no cheque
  EXPECT_EQ(Cheques().size(), 1u);
  AddInvoice({4, kBolt, "B2", 53, {{1, 53}}}, true);
  SetDueDate(4, kMar10);
  EXPECT_EQ(Run(2), 1);  // 147.00 - 200.00 + 53.00 = 0.00: a cheque of 0
  const auto cheques = Cheques();
  ASSERT_EQ(cheques.size(), 2u);
  // Still 51: the run refused for a total of -53.00 used no number.
  EXPECT_EQ(cheques[1].Id, 51);
  EXPECT_EQ(cheques[1].Amount, Money(0));
  EXPECT_EQ(cheques[1].Lines.size(), 3u);
  // The vendor choice narrows the currency and does not replace it: Bolt is paid in currency 2
  // (and has an unposted cheque by now), so nothing is made.
  EXPECT_EQ(Run(1, kMar31, kBolt), 0);
  EXPECT_EQ(Run(1, kMar31, kAcme), 1);
}

TEST_F(APChequeRunTest, AFailedChequeLeavesNothingAndTheOnesBeforeItStay) {
  AddInvoice({3, kAcme + 0, "A3", 10, {{1, 10}}});
  TMOVARITable* v = Table("Vendor");
  v->Open();
  v->Append();
  v->FieldByName("VendorID")->SetAsInteger(10002);
  v->FieldByName("VendorNo")->SetAsString("1003");
  v->FieldByName("VendorName")->SetAsString("Cog Inc");
  v->FieldByName("CurrencyID")->SetAsInteger(1);
  v->Post();
  v->Close();
  AddInvoice({4, 10002, "C1", 40, {{1, 40}}}, true);
  TAPChequeRunSelection s{1, 0, kMar31, kMar10, 2026, 3, 1};
  int created = 0;
  EXPECT_THROW(RunAPCheques(s, created, {}, {},
                            [](int32_t id, const char*) {
                              // The callback gets each cheque's id before its commit. Id 0 is
                              // Acme's and passes; the throw at id 1 undoes Cog's.
                              if (id == 1) throw Exception("disk full");
                            }),
               Exception);
  EXPECT_EQ(created, 1);  // Acme (first by name) stays; Cog's failed whole
  const auto cheques = Cheques();
  ASSERT_EQ(cheques.size(), 1u);
  EXPECT_EQ(cheques[0].Vendor, kAcme);
  // The failed cheque's number went back with it, so 1 is free again.
  EXPECT_EQ(TakeAPChequeID(), 1);
  // Another user holds the counter: Retry, then Cancel.
  TMOVARITable* other = Table("APChqCtl");
  other->SetExclusive(true);
  other->Open();
  std::vector<std::string> asked;
  EXPECT_THROW(RunAPCheques(s, created,
                            [&](const std::string& m) {
                              // True asks for another try. After the first question one text is
                              // held, 1 < 2, so it retries; after the second, 2 < 2 is false and
                              // the refusal comes out as an exception.
                              asked.push_back(m);
                              return asked.size() < 2;
                            }),
               EDatabaseError);
  EXPECT_EQ(asked, (std::vector<std::string>{kAPChqCtlOpenRefused, kAPChqCtlOpenRefused}));
}

TEST(APDefaultPaymentTest, TheDiscountComesOffWhileItIsOpen) {
  const Currency owing = Money(150), discount = Money(3);
  // The last discount day still counts; one day later the full 150.00 is due. A true flag or a
  // discount date of 0 also leaves the full amount.
  EXPECT_EQ(APDefaultPayment(owing, discount, kMar10, false, kMar10), Money(147));
  EXPECT_EQ(APDefaultPayment(owing, discount, kMar10, false, kMar10 + 1), Money(150));
  EXPECT_EQ(APDefaultPayment(owing, discount, kMar10, true, kMar10), Money(150));
  EXPECT_EQ(APDefaultPayment(owing, discount, 0, false, kMar10), Money(150));
}

}  // namespace
}  // namespace kt7::payablestest
