/*
 * Checks the year-end run, which carries balance sheet accounts into the next year's opening
 * balances and gathers revenue and expense into the one retained earnings account. Tests seed
 * GLActual with openings and posted vouchers, close a year through RunYearEnd and read the next
 * year's rows back with Openings. Others check that a refused or failed run leaves the ledger as
 * it was. The window tests put the same data behind the dialog and look at its modal result and
 * messages.
 */
#include "app/ledger/year_end.h"

#include "../../platform/ui/ui_driver.h"
#include "app/common/company_schema.h"
#include "app/common/jv_posting.h"
#include "app/ledger/year_end_window.h"
#include "app/shell/company_create.h"
#include "ledger_fixture.h"
#include "platform/ui/application.h"

namespace kt7::ledgertest {
namespace {

// 1 = 1000 Cash (asset), 2 = 2000 Payables (liability), 3 = 3100 Retained
// (equity, RE), 4 = 4000 Sales (revenue), 5 = 5000 Rent (expense),
// 6 = 3000 Capital (equity); subaccount 1 = 01 East.
constexpr int kCash = 1, kPayables = 2, kRetained = 3, kSales = 4, kRent = 5, kEast = 1;

class YearEndTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    // The run searches these tables for unposted documents of the year.
    for (const char* name : {"APInv", "APCheq", "ARInv", "ARPmt"})
      CreateCompanyTable(*FindCompanyTable(name));
    TMOVARITable* a = Table("GLAccnt");
    a->Open();
    struct {
      int id;
      const char* no;
      const char* name;
      int type;
      bool re;
    } chart[] = {{1, "1000", "Cash", 1, false},    {2, "2000", "Payables", 2, false},
                 {3, "3100", "Retained", 5, true}, {4, "4000", "Sales", 3, false},
                 {5, "5000", "Rent", 4, false},    {6, "3000", "Capital", 5, false}};
    // Retained is the only account that starts with the flag, and it is of equity type (5). Both
    // are needed for a run to be accepted.
    for (const auto& c : chart) {
      a->Append();
      a->FieldByName("GLAccountID")->SetAsInteger(c.id);
      a->FieldByName("GLAccount")->SetAsString(c.no);
      a->FieldByName("AccountName")->SetAsString(c.name);
      a->FieldByName("AccountType")->SetAsInteger(c.type);
      a->FieldByName("RetainedEarnings")->SetAsBoolean(c.re);
      a->Post();
    }
    a->Close();
  }

  // Adds a row holding nothing but an opening balance; credits are given as negative amounts. It
  // appends without looking for an existing row, so use it once per account and year.
  void SetOpening(int account, int year, double amount) {
    TMOVARITable* t = Table("GLActual");
    t->Open();
    t->Append();
    t->FieldByName("GLAccountID")->SetAsInteger(account);
    t->FieldByName("GLYear")->SetAsInteger(year);
    t->FieldByName("ActualBudget")->SetAsString("A");
    t->FieldByName("OpeningBal")->SetAsCurrency(Money(amount));
    t->Post();
    t->Close();
  }

  // Opening balances and the three vouchers of the worked example, posted.
  void PostedYear() {
    // The openings cancel out and so does each voucher, so the carried balances must add up to
    // zero as well.
    SetOpening(kCash, 2026, 1000);
    SetOpening(kRetained, 2026, -1000);
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 900}, {kSales, 0, -900}});
    AddVoucher(2, 1002, 2026, 5, {{kRent, 0, 300}, {kCash, 0, -300}});
    // The last argument makes the voucher reverse itself in period 1 of 2027, so some 2027 rows
    // exist before any year-end has run.
    AddVoucher(3, 1003, 2026, 12, {{kRent, kEast, 200}, {kPayables, 0, -200}}, true);
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
  }

  TYearEndResult RunYearEnd(int year, std::vector<std::string>* labels = nullptr,
                            const std::function<void(int)>& on_row = {}) {
    // The run is a local, so its lock ends with this call, also when Run throws. Lock has to come
    // before Run.
    TYearEndRun run(year);
    run.OnRow = on_row;
    run.Lock({});
    return run.Run([&](const std::string& s) {
      // Progress labels are collected only if the caller passed a vector.
      if (labels) labels->push_back(s);
    });
  }

  // OpeningBal of every row of `year`, by key (0 for empty).
  std::map<TKeyYear, std::pair<bool, Currency>> Openings(int year) {
    std::map<TKeyYear, std::pair<bool, Currency>> result;
    TMOVARITable* t = Table("GLActual");
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
      if (t->FieldByName("GLYear")->AsInteger() != year) continue;
      TField* f = t->FieldByName("OpeningBal");
      // The first part is true when the field is null. That lets a test tell a blank opening from
      // a stored zero, which both have a zero amount.
      result[KeyOf(*t, year)] = {f->IsNull(), f->IsNull() ? Currency() : f->AsCurrency()};
    }
    t->Close();
    return result;
  }

  // True when a row of `year` holds an opening balance.
  bool AnyOpening(int year) {
    // Rows alone do not count: the reversal leaves 2027 rows whose opening is null.
    for (const auto& [key, value] : Openings(year))
      if (!value.first) return true;
    return false;
  }

  // The key field is passed in because its name differs from table to table. Only the fields
  // needed to find an unposted document of a year are filled.
  void AddDocument(const char* table, const char* id_field, int id, int year, bool posted) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->Append();
    t->FieldByName(id_field)->SetAsInteger(id);
    t->FieldByName("GLYear")->SetAsInteger(year);
    t->FieldByName("Posted")->SetAsBoolean(posted);
    t->Post();
    t->Close();
  }
};

TEST_F(YearEndTest, CarriesBalancesAndGathersIncomeIntoRetainedEarnings) {
  PostedYear();
  std::vector<std::string> labels;
  TYearEndResult r = RunYearEnd(2026, &labels);
  ASSERT_TRUE(r.Ok) << r.Refusal;
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Checking data...", "GL: Carry forward balances, etc."}));

  auto open = Openings(2027);
  using K = TKeyYear;
  // 1000 opening + 900 - 300.
  EXPECT_EQ(open[K(kCash, 0, 0, 0, 2027)].second, Money(1600));
  EXPECT_EQ(open[K(kPayables, 0, 0, 0, 2027)].second, Money(-200));
  // An expense starts the new year at zero. The reversal had already made this row, so the run
  // stores a real zero in it.
  EXPECT_EQ(open[K(kRent, kEast, 0, 0, 2027)], std::pair(false, Currency()));
  // The income is -900 sales + 300 rent + 200 rent on East = -400, added to the -1000 opening.
  EXPECT_EQ(open[K(kRetained, 0, 0, 0, 2027)].second, Money(-1400));  // -1000 R, -400 I
  // Sales and plain rent had no 2027 row, and none is made just to hold a zero. count is used here
  // because indexing the map would insert the missing key.
  EXPECT_EQ(open.count(K(kSales, 0, 0, 0, 2027)), 0u);
  EXPECT_EQ(open.count(K(kRent, 0, 0, 0, 2027)), 0u);
  Currency sum;
  for (const auto& [key, value] : open) sum += value.second;
  // 1600 - 200 + 0 - 1400 = 0.
  EXPECT_EQ(sum, Currency());

  // The reversal's amounts of the new year are left as posting wrote them.
  auto actuals = Actuals();
  // Index 0 is period 1, where the reversal books the opposite of voucher 3.
  EXPECT_EQ(actuals[K(kPayables, 0, 0, 0, 2027)][0], Money(200));
  EXPECT_EQ(actuals[K(kRent, kEast, 0, 0, 2027)][0], Money(-200));

  // Running again before the fiscal year moves gives the same rows.
  ASSERT_TRUE(RunYearEnd(2026).Ok);
  // A rerun sets the openings and does not add to them; otherwise cash would now read 3200.
  EXPECT_EQ(Openings(2027), open);
}

TEST_F(YearEndTest, AFailureMidwayLeavesTheNextYearAsItWasAndARerunCompletes) {
  PostedYear();
  const auto before = Actuals();
  EXPECT_THROW(RunYearEnd(2026, nullptr,
                          [](int done) {
                            // OnRow gets a running count, so this stops the run at its third row,
                            // with work already done.
                            if (done == 3) throw std::runtime_error("disk full");
                          }),
               std::runtime_error);
  EXPECT_EQ(Actuals(), before);
  // The lock went with the failed run: another run takes it and completes.
  ASSERT_TRUE(RunYearEnd(2026).Ok);
  EXPECT_EQ(Openings(2027)[TKeyYear(kRetained, 0, 0, 0, 2027)].second, Money(-1400));
}

// Balances are those of the chart's accounts: a GLActual row whose account
// left the chart is neither carried nor gathered into retained earnings, and
// a next-year row of that account keeps what it had.
TEST_F(YearEndTest, BalancesOfAccountsMissingFromTheChartAreLeftOut) {
  // As found from outside: account 99 got a 2025 opening of -100.
  SetOpening(kCash, 2024, 100);
  SetOpening(99, 2024, -100);
  SetOpening(98, 2024, 40);
  SetOpening(98, 2025, 7);
  ASSERT_TRUE(RunYearEnd(2024).Ok);
  auto open = Openings(2025);
  using K = TKeyYear;
  // No row is created for 99, though its 2024 balance is not zero.
  EXPECT_EQ(open.count(K(99, 0, 0, 0, 2025)), 0u);
  // 98 keeps its 7: neither replaced by the 40 of 2024 nor added to it.
  EXPECT_EQ(open[K(98, 0, 0, 0, 2025)].second, Money(7));
  EXPECT_EQ(open[K(kCash, 0, 0, 0, 2025)].second, Money(100));
  // Retained earnings gets a row with a stored zero. The -100 of the missing account 99 is not in
  // it.
  EXPECT_EQ(open[K(kRetained, 0, 0, 0, 2025)], std::pair(false, Currency()));

  // A year whose only balances are of missing accounts has none to carry.
  SetOpening(97, 2023, 5);
  ASSERT_TRUE(RunYearEnd(2023).Ok);
  open = Openings(2024);
  EXPECT_EQ(open.count(K(97, 0, 0, 0, 2024)), 0u);
  // With nothing to carry, not even the zero row for retained earnings is written.
  EXPECT_EQ(open.count(K(kRetained, 0, 0, 0, 2024)), 0u);
}

TEST_F(YearEndTest, RefusesUnpostedDocumentsOfTheYearInOrder) {
  PostedYear();
  // Only this document blocks the run: it is unposted and of the closing year. Each of the next
  // two fails one of those conditions.
  AddDocument("ARPmt", "PaymentID", 1, 2026, false);
  AddDocument("APInv", "APInvoiceID", 1, 2025, false);  // another year
  AddDocument("ARInv", "ARInvoiceID", 1, 2026, true);   // posted
  const auto before = Actuals();
  TYearEndResult r = RunYearEnd(2026);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Refusal,
            "Unable to run year-end...\rUnposted AR payments exist for year to be closed");
  // This voucher stays unposted. The payment above is still open too, so the new message shows
  // that vouchers are checked before AR payments.
  AddVoucher(9, 1009, 2026, 7, {{kCash, 0, 1}, {kSales, 0, -1}});
  EXPECT_EQ(RunYearEnd(2026).Refusal,
            "Unable to run year-end...\rUnposted JVs exist for year to be closed");
  EXPECT_EQ(Actuals(), before);
}

TEST_F(YearEndTest, NeedsExactlyOneEquityRetainedEarningsAccount) {
  SetOpening(kCash, 2026, 10);
  auto mark = [&](int id, bool re) {
    TMOVARITable* a = Table("GLAccnt");
    a->Open();
    // Inside the lambda a failed ASSERT leaves only the lambda, not the test.
    ASSERT_TRUE(a->FindKey({id}));
    a->Edit();
    a->FieldByName("RetainedEarnings")->SetAsBoolean(re);
    a->Post();
    a->Close();
  };
  mark(kCash, true);  // an asset marked RE does not count
  ASSERT_TRUE(RunYearEnd(2026).Ok);
  // Account 6 is equity like Retained, so two accounts now qualify.
  mark(6, true);
  EXPECT_EQ(RunYearEnd(2026).Refusal,
            "Unable to run year-end...\rMultiple retained earnings accounts found.\r\rThere must "
            "be only one GL Account of type \"Equity\" with \"Retained Earnings\" selected");
  mark(6, false);
  // Cash still carries the flag here, but as an asset it does not count, so none is found.
  mark(kRetained, false);
  EXPECT_EQ(RunYearEnd(2026).Refusal,
            "Unable to run year-end...\rNo retained earnings account found.\r\rPlease set up a "
            "GL Account of type \"Equity\" with \"Retained Earnings\" selected");
}

TEST_F(YearEndTest, AYearWithoutBalancesIsOkAndWritesNothing) {
  SetOpening(kCash, 2025, 10);
  TYearEndResult r = RunYearEnd(2026);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Rows, 0);
  // The one row is the 2025 opening added above.
  EXPECT_EQ(Actuals().size(), 1u);
}

class YearEndWindowTest : public YearEndTest {
 protected:
  void SetUp() override {
    // The application and the scripted dialogs are in place before any data or window is made.
    uitest::EnsureApplication();
    InstallDialogService(&dialogs_);
    YearEndTest::SetUp();
  }
  std::unique_ptr<TfrmYearEnd> MakeDialog() {
    // Registration comes first, since the window is created from its name.
    RegisterYearEndWindow();
    TForm* form = FindOrCreateWindow(kYearEndWindow);
    auto* dialog = dynamic_cast<TfrmYearEnd*>(form);
    EXPECT_NE(dialog, nullptr);
    dialog->SetFiscalYear(2026);
    // The caller owns the dialog, which is destroyed at the end of the test, before the fixture's
    // TearDown.
    return std::unique_ptr<TfrmYearEnd>(dialog);
  }
};

TEST_F(YearEndWindowTest, OkCarriesForwardAndClosesWithOk) {
  PostedYear();
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->Caption(), "Year-End");
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  EXPECT_EQ(dialog->ProgressBar1->Position(), dialog->ProgressBar1->Max());
  EXPECT_TRUE(dialogs_.Messages().empty());
  EXPECT_EQ(Openings(2027)[TKeyYear(kCash, 0, 0, 0, 2027)].second, Money(1600));
}

TEST_F(YearEndWindowTest, RefusalShowsItsMessageAndClosesWithCancel) {
  PostedYear();
  AddDocument("APCheq", "ChequeID", 1, 2026, false);
  auto dialog = MakeDialog();
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrCancel);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text,
            "Unable to run year-end...\rUnposted AP cheques exist for year to be closed");
  // Tests for openings, not rows, because posting has already made 2027 rows.
  EXPECT_FALSE(AnyOpening(2027));
}

TEST_F(YearEndWindowTest, ALockedTableAsksRetryAndCancelKeepsTheDialogOpen) {
  PostedYear();
  TMOVARITable* other = Table("GLActual");
  other->Open();
  // A second user of GLActual: while it holds this lock, the dialog's run cannot get its own.
  other->LockTable();
  auto dialog = MakeDialog();
  // The answers are used in order: Retry makes the run try the lock again and fail again, Cancel
  // then gives up. Hence at least two messages.
  dialogs_.AnswerMessage(mrRetry);
  dialogs_.AnswerMessage(mrCancel);
  dialog->btnOKClick(nullptr);
  // No modal result is set, so the dialog stays open and the same one can be used again below.
  EXPECT_EQ(dialog->ModalResult(), mrNone);
  auto shown = dialogs_.Messages();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, kGLActualLockRefused);
  EXPECT_EQ(shown[0].buttons, mbRetryCancel);
  // The lock must be released before OK is pressed again.
  other->UnlockTable();
  other->Close();
  EXPECT_FALSE(AnyOpening(2027));
  // Once the other job lets go, OK runs.
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
}

}  // namespace
}  // namespace kt7::ledgertest
