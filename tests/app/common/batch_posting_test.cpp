/*
 * Exercises the batch posting helper on the fixture's ledger tables: its refusal texts, a waiting
 * voucher written with its lines, and what happens when another holder has a table or the voucher
 * counter. A batch's end step runs when it goes out of scope, so the tests that look at tables
 * afterwards put the batch in an inner block. The callbacks play the user: true asks for another
 * try, false gives up and lets the error out.
 */
#include "app/common/batch_posting.h"

#include "../ledger/ledger_fixture.h"
#include "engine/components/movari_table.h"

namespace kt7::ledgertest {
namespace {

class BatchPostingTest : public LedgerTest {};

TEST_F(BatchPostingTest, Messages) {
  EXPECT_EQ(ConflictingProgramMessage("AR Invoice"),
            "A conflicting program is running...\rPlease close 'AR Invoice' form");
  EXPECT_EQ(TableLockRefusedMessage("Customer Balance"),
            "Unable to lock Customer Balance table... this table is being updated by another job.");
  EXPECT_EQ(ExclusiveOpenRefusedMessage("AR Invoice Control table"),
            "Unable to open AR Invoice Control table exclusively.");
}

TEST_F(BatchPostingTest, WaitingVoucherSkipsNumbersUsedInItsPeriodAndKeepsUnsetLinksNull) {
  // Number 1001 is now used in period 3 of 2026, the period of the new voucher, which must
  // therefore get 1002.
  AddVoucher(1, 1001, 2026, 3, {{1, 0, 10}, {2, 0, -10}});
  TMOVARITable* jv = Table("JV");
  TMOVARITable* jvdet = Table("JVDet");
  TJVNumbers taken;
  {
    TBatchPosting batch;
    TJVCounter& counter = batch.OpenJVCounter({});
    jv->Open();
    jvdet->Open();
    batch.Track(*jv);
    batch.Track(*jvdet);
    TWaitingJV v;
    v.GLYear = 2026;
    v.GLPeriod = 3;
    v.TransDate = 46091;
    v.Source = "AR";
    v.TransType = "Inv";
    v.TransDescription = "AR Invoice 10001";
    // Only the customer and invoice links are set; the vendor and payment links stay unset and
    // must be stored as null, not as 0.
    v.CustomerID = Variant(12);
    v.ARInvoiceID = Variant(40);
    v.JVAmount = Money(107);
    TJVLine debit, credit;
    debit.GLAccountID = Variant(1);
    debit.GLAmount = Money(107);
    credit.GLAccountID = Variant(2);
    credit.SubAccount1ID = Variant(3);
    credit.GLAmount = Money(-107);
    // The lines carry no sequence number: their order here gives Seq 1 and 2.
    v.Lines = {debit, credit};
    taken = WriteWaitingJV(counter, *jv, *jvdet, v);
  }
  EXPECT_FALSE(jv->Active());  // the end step closed what the run tracked
  EXPECT_EQ(taken.JVNumber, 1002);
  jv->Open();
  ASSERT_TRUE(jv->Locate("JVID", Variant(taken.JVID), {}));
  EXPECT_EQ(jv->FieldByName("TransDescription")->AsString(), "AR Invoice 10001");
  EXPECT_EQ(jv->FieldByName("CustomerID")->AsInteger(), 12);
  EXPECT_TRUE(jv->FieldByName("VendorID")->IsNull());
  EXPECT_TRUE(jv->FieldByName("PaymentID")->IsNull());
  EXPECT_FALSE(jv->FieldByName("Posted")->AsBoolean());
  EXPECT_EQ(jv->FieldByName("JVAmount")->AsCurrency(), Money(107));
  jvdet->Open();
  // The same JVID at both ends keeps the first voucher's lines out of the comparison.
  jvdet->SetRange({taken.JVID}, {taken.JVID});
  std::vector<std::pair<int, Currency>> lines;
  for (jvdet->First(); !jvdet->Eof(); jvdet->Next())
    lines.emplace_back(jvdet->FieldByName("Seq")->AsInteger(),
                       jvdet->FieldByName("GLAmount")->AsCurrency());
  EXPECT_EQ(lines, (std::vector<std::pair<int, Currency>>{{1, Money(107)}, {2, Money(-107)}}));
}

TEST_F(BatchPostingTest, CancelReleasesEarlierLocksAndTheEndStepReleasesAll) {
  TMOVARITable* ours_jv = Table("JV");
  TMOVARITable* ours_actual = Table("GLActual");
  TMOVARITable* other_actual = Table("GLActual");
  other_actual->Open();
  // A second table object holds the lock, so the batch is refused GLActual until the unlock
  // further down.
  other_actual->LockTable();
  std::vector<std::string> asked;
  {
    TBatchPosting batch;
    batch.Lock(*ours_jv, TableLockRefusedMessage("JVs"), {});
    EXPECT_TRUE(batch.Locked());
    EXPECT_THROW(batch.Lock(*ours_actual, TableLockRefusedMessage("GL Actual"),
                            [&](const std::string& m) {
                              asked.push_back(m);
                              // The size is tested after the push: 1 gives true, 2 gives false, so
                              // exactly two questions are asked.
                              return asked.size() < 2;  // Retry once, then Cancel
                            }),
                 EDatabaseError);
    EXPECT_FALSE(batch.Locked());
    // JV was let go at once, before the end step.
    TMOVARITable* probe = Table("JV");
    probe->Open();
    EXPECT_NO_THROW(probe->LockTable());
    // The probe must let go, or the second batch could not lock JV.
    probe->UnlockTable();
    probe->Close();
  }
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(ours_jv->Active());
  other_actual->UnlockTable();
  {
    TBatchPosting batch;
    batch.Lock(*ours_jv, "", {});
    batch.Lock(*ours_actual, "", {});
  }
  // Both unlocked and closed by the end step.
  EXPECT_FALSE(ours_actual->Active());
  EXPECT_NO_THROW(other_actual->LockTable());
}

TEST_F(BatchPostingTest, CounterHeldElsewhereAsksThenPassesTheErrorOn) {
  // Holds the counter exclusively for the whole test.
  TJVCounter held;
  int asked = 0;
  TBatchPosting batch;
  EXPECT_THROW(batch.OpenJVCounter([&](const std::string& m) {
    EXPECT_EQ(m, kJVCtlExclusiveRefused);
    // Counts 1 and 2 ask again; 3 gives up, and the error passes on.
    return ++asked < 3;
  }),
               EDatabaseError);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(batch.JVCounter(), nullptr);
}

}  // namespace
}  // namespace kt7::ledgertest
