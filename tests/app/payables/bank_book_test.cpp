/*
 * Checks the bank book and the figures behind bank reconciliation, both read from the ledger
 * history of one account. The book turns history rows into lines of text with a running balance,
 * looking up vendor and customer names on the way. Reconciliation works on a filtered table of the
 * same rows: ticking sets Reconciling, reconciling moves ticked rows out of the filter, and
 * unreconciling brings them back. Many of its steps act on the table's current row, so a test
 * locates a row before it ticks it.
 */
#include "app/payables/bank_book.h"

#include "app/payables/bank_rec.h"
#include "engine/components/movari_query.h"
#include "payables_fixture.h"

namespace kt7 {
namespace {

// The vendor and the customer share the number 1001 on purpose of the checks below: a lookup in
// the wrong table would show in the name.
class BankBookTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    vendors_ = Open("Vendor");
    AppendRow(vendors_, {{"VendorID", 7}, {"VendorNo", "1001"}, {"VendorName", "Acme Supply"}});
    customers_ = Open("Customer");
    AppendRow(customers_,
              {{"CustomerID", 8}, {"CustomerNo", "1001"}, {"CustomerName", "Corner Shop"}});
    history_ = Open("GLHist");
  }
  // Appends one row to period 3 of 2026, neither ticked nor reconciled. A vendor or customer of 0
  // means that the row has no such party.
  void AddHistory(int account, TDateTime date, double amount, const char* source,
                  const char* description, int vendor = 0, int customer = 0) {
    // The source is compared as a std::string because two char pointers would compare by address.
    // Anything but GL gets the type Chq, AR rows included.
    const std::pair<const char*, Variant> values[] = {
        {"GLAccountID", account},
        {"GLYear", 2026},
        {"GLPeriod", 3},
        {"JVNumber", 1},
        {"TransDate", date},
        {"Amount", amount},
        {"Source", source},
        {"TransType", source == std::string("GL") ? "JV" : "Chq"},
        {"TransDescription", description},
        {"VendorID", vendor},
        {"CustomerID", customer},
        {"Reconciled", false},
        {"Reconciling", false}};
    history_->Append();
    for (const auto& [name, value] : values) history_->FieldByName(name)->SetValue(value);
    history_->Post();
  }
  // Runs the book's query for one account and turns the rows into lines. The parameter has to be
  // set before Open, and the lines are built before the query is deleted. An account without
  // history gives an empty list.
  std::vector<TBankBookLine> Load(int account) {
    auto* query = new TMOVARIQuery(owner_.get());
    query->SetSessionName(kCompanySessionName);
    query->SetDatabaseName(kCompanyDatabaseName);
    query->SQL().SetText(kBankBookSQL);
    query->ParamByName("SelectedGLAccountID")->SetAsInteger(account);
    query->Open();
    auto lines = BankBookLines(*query, vendors_, customers_);
    delete query;
    return lines;
  }
  TMOVARITable* vendors_ = nullptr;
  TMOVARITable* customers_ = nullptr;
  TMOVARITable* history_ = nullptr;
};

// The rows are written out of date order and must come back sorted, with the balance running
// 1,000, then 600, then 625.50. Vendor 99 does not exist, and the row of account 11 must not show.
TEST_F(BankBookTest, RowsShowChequeDepositAndPartyWithARunningBalance) {
  const TDateTime day = EncodeDate(2026, 3, 5);
  AddHistory(10, day + 1, -400, "AP", "AP Cheque 1234", 7);
  AddHistory(10, day, 1000, "AR", "AR Payment 12", 0, 8);
  AddHistory(10, day + 1, 25.5, "GL", "Interest");
  AddHistory(10, day + 2, -10, "AP", "AP Cheque 1235", 99);  // vendor gone
  AddHistory(11, day, 5, "GL", "Other account");
  const auto lines = Load(10);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Date, "05 Mar 26");
  EXPECT_EQ(lines[0].ChequeDeposit, "Deposit");
  EXPECT_EQ(lines[0].Description, "Corner Shop (1001)");
  EXPECT_EQ(lines[0].Amount, "1,000.00");
  // Same date: in the order written.
  EXPECT_EQ(lines[1].ChequeDeposit, "1234");
  EXPECT_EQ(lines[1].Description, "Acme Supply (1001)");
  EXPECT_EQ(lines[1].Amount, "(400.00)");
  EXPECT_EQ(lines[1].Balance, "600.00");
  EXPECT_EQ(lines[2].ChequeDeposit, "");
  EXPECT_EQ(lines[2].Description, "Interest");
  EXPECT_EQ(lines[2].Balance, "625.50");
  EXPECT_EQ(lines[3].Description, "");  // the vendor is gone: no name to show
  EXPECT_TRUE(Load(12).empty());
}

// There are 301 rows, so the oldest one is cut off. Its -1000 still counts: the first line shown
// has -1000 + 1 = -999, and the last has -1000 + 300 = -700.
TEST_F(BankBookTest, OnlyTheLast300RowsShowButTheBalanceRunsOverAll) {
  const TDateTime day = EncodeDate(2026, 1, 1);
  AddHistory(10, day, -1000, "GL", "First");
  // The dates repeat every 50 rows, and row 50 falls on the same day as "First". Since "First" was
  // written earlier it still sorts ahead, so it is the row that is cut.
  for (int i = 1; i <= 300; ++i) AddHistory(10, day + i % 50, 1, "GL", "Row");
  const auto lines = Load(10);
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front().Balance, "(999.00)");
  EXPECT_EQ(lines.back().Balance, "(700.00)");
}

// The cheque number is read from the text after "AP Cheque " and cut at ten characters, so an
// eleventh digit is lost. A text too short to hold a number gives an empty one. The source decides
// first: AR is a deposit whatever its text says, and GL stays blank even when the text looks like
// a cheque.
TEST(BankBookTexts, ChequeDeposit) {
  EXPECT_EQ(ChequeDepositText("AP", "AP Cheque 501"), "501");
  EXPECT_EQ(ChequeDepositText("AP", "AP Cheque 12345678901"), "1234567890");
  EXPECT_EQ(ChequeDepositText("AP", "short"), "");
  EXPECT_EQ(ChequeDepositText("AR", "anything"), "Deposit");
  EXPECT_EQ(ChequeDepositText("GL", "AP Cheque 501"), "");
}

// Account 10 holds 1000 and -400, so 600 is outstanding before anything is ticked. The list is its
// own table, with the index and filter set before it is opened, while history_ stays unfiltered
// for writing.
class BankRecTest : public BankBookTest {
 protected:
  void SetUp() override {
    BankBookTest::SetUp();
    AddHistory(10, EncodeDate(2026, 3, 1), 1000, "AR", "AR Payment 1", 0, 8);
    AddHistory(10, EncodeDate(2026, 3, 2), -400, "AP", "AP Cheque 501", 7);
    AddHistory(11, EncodeDate(2026, 3, 2), -5, "GL", "Other account");
    list_ = Table("GLHist");
    list_->SetIndexName("TransDate");
    list_->SetFilterText(BankRecHistoryFilter(10));
    list_->SetFiltered(true);
    list_->Open();
  }
  // The balance is fixed at 600, so changes in the label come from the outstanding sum alone. The
  // adjusted balance is the balance less the outstanding amount.
  std::string Label() { return BankRecLabel(Currency::FromInt(600), BankRecOutstanding(*list_)); }
  // Moves the list to the row with this amount, which the next tick then applies to.
  bool LocateAmount(double amount) { return list_->Locate("Amount", amount, {}); }
  TMOVARITable* list_ = nullptr;
};

// The outstanding figure is the sum of the unticked rows. Ticking the -400 leaves 1000
// outstanding, and the adjusted balance becomes 600 - 1000 = -400.
TEST_F(BankRecTest, TicksMoveTheOutstandingAndAdjustedFigures) {
  EXPECT_EQ(Label(), "Balance: 600.00       Outstanding: 600.00       Adjusted Balance: 0.00");
  ASSERT_TRUE(LocateAmount(-400));
  EXPECT_TRUE(SetReconciling(*list_, true));
  EXPECT_FALSE(SetReconciling(*list_, true));  // "y" on a ticked row
  EXPECT_EQ(Label(),
            "Balance: 600.00       Outstanding: 1,000.00       Adjusted Balance: (400.00)");
  Currency moved;
  // The callback is told only of rows whose tick changes. The -400 is already ticked, so 1000 is
  // reported; counting both rows would give 600.
  SelectAllRows(*list_, true, [&](Currency a, bool ticked) { moved += ticked ? a : -a; });
  EXPECT_EQ(moved, Currency::FromInt(1000));
  EXPECT_EQ(Label(), "Balance: 600.00       Outstanding: 0.00       Adjusted Balance: 600.00");
  SelectAllRows(*list_, false);
  EXPECT_EQ(BankRecOutstanding(*list_), Currency::FromInt(600));
}

TEST_F(BankRecTest, ReconcileRemovesTickedRowsAndUnreconcileBringsThemBackTicked) {
  ASSERT_TRUE(LocateAmount(-400));
  SetReconciling(*list_, true);
  EXPECT_EQ(ReconcileTicked(*list_), 1);
  EXPECT_EQ(list_->RecordCount(), 1);
  EXPECT_EQ(BankRecOutstanding(*list_), Currency::FromInt(1000));
  // Ticking the remaining row and reconciling empties the list.
  SetReconciling(*list_, true);
  EXPECT_EQ(ReconcileTicked(*list_), 1);
  EXPECT_EQ(list_->RecordCount(), 0);

  // With true the filter picks the reconciled rows instead of the open ones. UnreconcileAll works
  // through the rows the table shows, so the filter and the refresh must come first.
  list_->SetFilterText(BankRecHistoryFilter(10, true));
  list_->Refresh();
  EXPECT_EQ(UnreconcileAll(*list_), 2);
  list_->SetFilterText(BankRecHistoryFilter(10));
  list_->Refresh();
  EXPECT_EQ(list_->RecordCount(), 2);
  // The rows return with their ticks kept, so they can be reconciled again without being marked
  // one by one.
  for (list_->First(); !list_->Eof(); list_->Next())
    EXPECT_TRUE(list_->FieldByName("Reconciling")->AsBoolean());
  // The other account's row was never touched.
  auto* all = Open("GLHist");
  ASSERT_TRUE(all->Locate("GLAccountID", 11, {}));
  EXPECT_FALSE(all->FieldByName("Reconciled")->AsBoolean());
}

// Rows that differ in their sub-account are added together, but only for the latest year: 400 +
// 200 = 600, without the 999 of 2025. The row marked B is shut out by the filter. An account with
// no rows has a balance of zero.
TEST_F(BankRecTest, BalanceSumsEveryKeyOfTheLatestYear) {
  auto* actual = Open("GLActual");
  auto add = [&](int sub, int year, double amount3) {
    AppendRow(actual, {{"GLAccountID", 10},
                       {"SubAccount1ID", sub},
                       {"SubAccount2ID", 0},
                       {"SubAccount3ID", 0},
                       {"GLYear", year},
                       {"ActualBudget", "A"},
                       {"OpeningBal", 0},
                       {"Amount3", amount3}});
  };
  add(1, 2025, 999);
  add(1, 2026, 400);
  add(2, 2026, 200);
  AppendRow(actual, {{"GLAccountID", 10},
                     {"SubAccount1ID", 3},
                     {"SubAccount2ID", 0},
                     {"SubAccount3ID", 0},
                     {"GLYear", 2026},
                     {"ActualBudget", "B"},
                     {"Amount3", 50}});
  actual->SetFilterText(BankRecActualFilter(10));
  actual->SetFiltered(true);
  actual->Refresh();
  EXPECT_EQ(BankRecBalance(*actual), Currency::FromInt(600));
  actual->SetFilterText(BankRecActualFilter(12));
  actual->Refresh();
  EXPECT_EQ(BankRecBalance(*actual), Currency());
}

TEST(BankRecTexts, VoucherNotFound) {
  EXPECT_EQ(BankRecJVNotFound(1005),
            "JV '1005' not found...\rIt may have been unposted and deleted.");
}

}  // namespace
}  // namespace kt7
