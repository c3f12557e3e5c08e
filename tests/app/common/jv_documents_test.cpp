/*
 * Checks the voucher document routines: the text, balance and period rules, and the copy and
 * delete operations that change the JV, JVDet and JVCtl tables. The table tests put vouchers in
 * through the fixture's AddVoucher, call CopyJV or DeleteJV, and then read the tables again.
 * Refusals are compared word for word, and rows are counted afterwards to show that nothing was
 * removed or left behind. Many expected numbers rest on what the test added before, such as two
 * lines per voucher or a counter table not yet written.
 */
#include "app/common/jv_documents.h"

#include "../ledger/ledger_fixture.h"
#include "app/common/jv_posting.h"

namespace kt7::ledgertest {
namespace {

constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4, kEast = 1;

class JVDocumentsTest : public LedgerTest {
 protected:
  int CountRows(const std::string& table) {
    TMOVARITable* t = Table(table);
    t->Open();
    int n = t->GetCursorRecordCount();
    t->Close();
    return n;
  }
  // Returns the message of the Exception that run raises, so a test can compare the whole text. If
  // nothing is raised, "no error" makes that comparison fail readably.
  std::string Refusal(const std::function<void()>& run) {
    try {
      run();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }
  int NextJVID() {
    TMOVARITable* t = Table("JVCtl");
    t->Open();
    // An empty counter table gives -1, which cannot be mistaken for 0, the first identifier handed
    // out.
    int n = t->Eof() ? -1 : t->FieldByName("NextJVID")->AsInteger();
    t->Close();
    return n;
  }
};

TEST_F(JVDocumentsTest, TotalsTextAndBalanceChecks) {
  // Diff is the amount still needed to balance: debits of 250 and credits of -100 leave 150 to
  // credit, hence CR. Balanced totals show no Diff.
  EXPECT_EQ(JVTotalsText(Money(250), Money(-100)),
            "Debits: 250.00   Credits: 100.00CR   Diff: 150.00CR");
  EXPECT_EQ(JVTotalsText(Money(0), Money(0)), "Debits: 0.00   Credits: 0.00");
  EXPECT_EQ(JVTotalsText(Money(1234.5), Money(-1234.5)), "Debits: 1,234.50   Credits: 1,234.50CR");
  EXPECT_EQ(CheckJVBalance(Money(100), Money(-99.99)), kJVOutOfBalance);
  EXPECT_EQ(CheckJVBalance(Money(0), Money(0)), kJVNoAmounts);
  EXPECT_EQ(CheckJVBalance(Money(5), Money(-5)), std::nullopt);
}

TEST_F(JVDocumentsTest, DescriptionNamesThePartyOfAPAndARVouchers) {
  EXPECT_EQ(JVDescriptionText("AP", "AP Invoice 7", true, "Acme", "V01"),
            "AP Invoice 7 for Acme (V01)");
  EXPECT_EQ(JVDescriptionText("AR", "AR Cheque 5", false, "", ""), "AR Cheque 5");
  EXPECT_EQ(JVDescriptionText("GL", "Rent", true, "Acme", "V01"), "Rent");
}

TEST_F(JVDocumentsTest, CaptionAndNewVoucherPeriod) {
  EXPECT_EQ(JVCaption(true, 1001, ""), "New Journal Voucher");
  EXPECT_EQ(JVCaption(true, 0, "Rent"), "New Journal Voucher");
  EXPECT_EQ(JVCaption(true, 1001, "Rent"), "JV 1001");
  EXPECT_EQ(JVCaption(false, 1001, ""), "JV 1001");
  const TDateTime today = 46091;  // 10 Mar 2026
  EXPECT_EQ(NewJVPeriod(0, 0, today), std::make_pair(2026, 3));
  EXPECT_EQ(NewJVPeriod(2025, 11, today), std::make_pair(2025, 11));
}

TEST_F(JVDocumentsTest, DeleteRemovesLinesAndRowButRefusesOtherSourcesAndPostedOnes) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
  AddVoucher(2, 1002, 2026, 3, {{kCash, 0, 5}, {kSales, 0, -5}});
  AddVoucher(3, 1003, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "AP");
  AddVoucher(4, 1004, 2026, 3, {{kCash, 0, 5}, {kSales, 0, -5}}, false, "GL", true);
  DeleteJV(1);
  EXPECT_EQ(CountRows("JV"), 3);
  // Four vouchers of two lines made 8 rows; deleting voucher 1 takes its two lines along.
  EXPECT_EQ(CountRows("JVDet"), 6);
  EXPECT_EQ(Refusal([] { DeleteJV(3); }), "Unable to delete JV '1003'...\rIts source is not GL");
  EXPECT_EQ(Refusal([] { DeleteJV(4); }),
            "Unable to delete JV '1004'...\rIt has already been posted.\r(Posted JVs can be "
            "unposted from the \"Edit\" screen).");
  EXPECT_EQ(CountRows("JV"), 3);
  EXPECT_EQ(CountRows("JVDet"), 6);
}

TEST_F(JVDocumentsTest, DeleteRefusesAVoucherLockedByAnotherUser) {
  AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
  TMOVARITable* other = Table("JV");
  other->Open();
  // The table's one voucher is now in edit through another component, so DeleteJV must fail, and
  // must leave both lines in place.
  other->Edit();
  EXPECT_THROW(DeleteJV(1), Exception);
  other->Cancel();
  EXPECT_EQ(CountRows("JVDet"), 2);
}

TEST_F(JVDocumentsTest, CopyTakesNewNumbersAndCopiesTheLinesWithTheirSeq) {
  AddVoucher(2, 1002, 2026, 12, {{kRent, kEast, 1200}, {kPayables, 0, -1200}}, true, "GL", true);
  TJVCopy copy = CopyJV(2);
  EXPECT_EQ(copy.Numbers.JVID, 0);
  // AddVoucher does not move the counter, so the copy takes the first numbers, 0 and 1001,
  // although voucher 1002 exists.
  EXPECT_EQ(copy.Numbers.JVNumber, 1001);
  EXPECT_EQ(copy.TransDescription, "Voucher 1002");
  EXPECT_EQ(copy.JVAmount, Money(1200));
  EXPECT_TRUE(copy.AutoReverse);
  EXPECT_EQ(copy.NextSeq, 3);
  TMOVARITable* det = Table("JVDet");
  det->Open();
  auto lines = ReadJVLines(*det, copy.Numbers.JVID);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Seq.AsInteger(), 1);
  EXPECT_EQ(lines[0].SubAccount1ID.AsInteger(), kEast);
  EXPECT_EQ(lines[1].GLAmount, Money(-1200));
  det->Close();
}

TEST_F(JVDocumentsTest, CopyRefusesOtherSourcesAndAFailedCopyLeavesNothing) {
  AddVoucher(2, 1002, 2026, 12, {{kRent, kEast, 1200}, {kPayables, 0, -1200}});
  AddVoucher(3, 1003, 2026, 3, {{kRent, 0, 5}, {kPayables, 0, -5}}, false, "AP");
  EXPECT_EQ(Refusal([] { CopyJV(3); }), "Unable to copy JV '1003'...\rIts source is not GL");
  CopyJV(2);  // the counter row now exists
  const int next = NextJVID();
  for (const char* step : {"numbered", "lines"}) {
    EXPECT_THROW(CopyJV(2,
                        [&](const char* at) {
                          if (std::string(at) == step) throw Exception("injected");
                        }),
                 Exception);
    // A failure at either step must also undo the take from the counter. The 6 lines are two each
    // for voucher 2, voucher 3 and the copy that succeeded.
    EXPECT_EQ(NextJVID(), next);
    EXPECT_EQ(CountRows("JVDet"), 6);
  }
}

}  // namespace
}  // namespace kt7::ledgertest
