/*
 * Drives the totals window and its filter window over a small posted company and compares what
 * they show, query, print and export with amounts worked out by hand. The fixture fills the
 * tables, posts the vouchers and only then creates the windows. The tests call handlers or send
 * clicks, then read the outcome from the query's fields, its WHERE line, the printed texts or the
 * written file. Both windows and the query live through a whole test, so a filter, mode or cursor
 * position set by one step still holds for the next.
 */
#include "app/ledger/ledger_totals_window.h"

#include <fstream>
#include <sstream>

#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>

#include "app/common/jv_posting.h"
#include "app/common_ui/account_search.h"
#include "ledger_window_fixture.h"
#include "platform/core/exceptions.h"
#include "platform/ui/screen.h"
#include "report_texts.h"

namespace kt7::ledgertest {
namespace {

// 1 = 1000 Cash, 2 = 2000 Payables, 3 = 4000 Sales (revenue), 4 = 5000 Rent,
// 5 = 3100 Retained (equity), 6 = 1500 Unused; subaccount 1 = 01 East.
constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4, kEast = 1;

// Debits are positive and credits negative, shown as 900.00 and 900.00CR. At the end of 2026 cash
// stands at 1000 + 900 - 300 = 1600, sales at -900, rent at 300 plus 200 on East, payables at -200
// and retained earnings at -1000. Account 6 gets no totals at all, which gives the tests a row
// without a year.
class GLBalancesWindowTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    AddAccounts({{1, "1000", "Cash", 1},
                 {2, "2000", "Payables", 2},
                 {3, "4000", "Sales", 3},
                 {4, "5000", "Rent", 4},
                 {5, "3100", "Retained", 5},
                 {6, "1500", "Unused", 1}});
    // Voucher 3 below posts to East, so the subaccounts come first.
    AddSubAccounts();
    TMOVARITable* t = Table("GLActual");
    t->Open();
    for (auto [id, amount] : {std::pair{kCash, 1000}, {5, -1000}}) {
      t->Append();
      t->FieldByName("GLAccountID")->SetAsInteger(id);
      t->FieldByName("GLYear")->SetAsInteger(2026);
      t->FieldByName("ActualBudget")->SetAsString("A");
      t->FieldByName("OpeningBal")->SetAsCurrency(Money(amount));
      t->Post();
    }
    t->Close();
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 900}, {kSales, 0, -900}});
    AddVoucher(2, 1002, 2026, 5, {{kRent, 0, 300}, {kCash, 0, -300}});
    // The last argument makes this voucher reverse itself: posting also books the opposite amounts
    // in the next year, so Rent - East gets a 2027 row besides its 2026 one.
    AddVoucher(3, 1003, 2026, 12, {{kRent, kEast, 200}, {kPayables, 0, -200}}, true);
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
    // The windows are looked up by name, so their classes must be registered before the two calls
    // below.
    RegisterGLBalancesWindows();
    totals_ = dynamic_cast<TfrmGLBalances*>(FindOrCreateWindow(kGLBalancesWindow));
    filter_ = dynamic_cast<TfrmGLBalancesFilter*>(FindOrCreateWindow(kGLBalancesFilterWindow));
    // A form of another class makes the cast null. A fatal failure here skips the test body but
    // still runs TearDown, where deleting a null pointer does nothing.
    ASSERT_NE(totals_, nullptr);
    ASSERT_NE(filter_, nullptr);
    totals_->Show();
  }
  void TearDown() override {
    // Both windows go before the base TearDown, which deletes the forms the application still owns
    // and then takes down the company under them.
    delete filter_;
    delete totals_;
    LedgerWindowTest::TearDown();
  }

  // The shown texts of the row of `account` (and year): periods 1..12.
  std::string Periods(int account, int year = 2026) {
    // The walk moves the window's own cursor and leaves it on the matching row. The first match in
    // the current sort order wins, so for an account with subaccounts this is not a sum over its
    // rows.
    TDataSet* q = totals_->qryGLAccnt;
    for (q->First(); !q->Eof(); q->Next()) {
      if (q->FieldByName("GLAccountID")->AsInteger() != account) continue;
      // A blank year matches whatever year is asked for, so an account without totals is found
      // too.
      if (!q->FieldByName("GLYear")->IsNull() && q->FieldByName("GLYear")->AsInteger() != year)
        continue;
      std::string s;
      // DisplayText gives the text as the grid formats it. Each period ends in a bar, so twelve
      // blank periods read as twelve bars.
      for (int p = 1; p <= 12; ++p)
        s += q->FieldByName("Amount" + std::to_string(p))->DisplayText() + "|";
      return s;
    }
    return "missing";
  }

  TfrmGLBalances* totals_ = nullptr;
  TfrmGLBalancesFilter* filter_ = nullptr;
};

// The totals window opens within the screen it is on (the test's screen is
// smaller than the fourteen columns): its grid scrolls instead.
TEST_F(GLBalancesWindowTest, TheWindowFitsTheScreen) {
  // frameGeometry includes the title bar and borders, which have to fit on the screen as well.
  const QRect frame = totals_->Widget()->frameGeometry();
  const QRect screen(0, 0, Screen()->Width(), Screen()->Height());
  EXPECT_TRUE(screen.contains(frame))
      << frame.width() << "x" << frame.height() << "+" << frame.x() << "+" << frame.y() << " on "
      << screen.width() << "x" << screen.height();
}

TEST_F(GLBalancesWindowTest, PeriodsByDisplayMode) {
  EXPECT_EQ(totals_->Caption(), "GL Totals");
  // Auto: balances for cash, net changes for sales.
  EXPECT_EQ(Periods(kCash),
            "1,000.00|1,000.00|1,900.00|1,900.00|1,600.00|1,600.00|1,600.00|"
            "1,600.00|1,600.00|1,600.00|1,600.00|1,600.00|");
  EXPECT_EQ(Periods(kSales), "||900.00CR||||||||||");
  totals_->SetMode(TTotalsMode::NetChange);
  // The opening 1,000.00 is no period's change, so only the movements of periods 3 and 5 are left.
  EXPECT_EQ(Periods(kCash), "||900.00||300.00CR||||||||");
  totals_->SetMode(TTotalsMode::Balance);
  // Sales has no opening balance: periods 1 and 2 stay blank, and the 900.00CR of period 3 is
  // carried on to period 12.
  EXPECT_EQ(Periods(kSales),
            "||900.00CR|900.00CR|900.00CR|900.00CR|900.00CR|900.00CR|900.00CR|"
            "900.00CR|900.00CR|900.00CR|");
  // An account without totals has one row with blank year and amounts.
  EXPECT_EQ(Periods(6), "||||||||||||");
  TDataSet* q = totals_->qryGLAccnt;
  ASSERT_TRUE(q->Locate("GLAccountID", 6, {}));
  // The query joins the totals to the accounts with an outer join, so an account without a totals
  // row still appears, with a null year.
  EXPECT_TRUE(q->FieldByName("GLYear")->IsNull());
  // Subaccounts show beside the account.
  ASSERT_TRUE(q->Locate("SubAccount1ID", kEast, {}));
  EXPECT_EQ(q->FieldByName("GLAccount")->DisplayText(), "5000-01");
  EXPECT_EQ(q->FieldByName("AccountName")->DisplayText(), "Rent - East");
}

TEST_F(GLBalancesWindowTest, FilterWritesTheSelectionLineAndRefusesBadYears) {
  // The list index is one less than the stored type: item 4 selects AccountType 5.
  filter_->cboType->SetItemIndex(4);
  filter_->chkAll->SetChecked(false);
  filter_->editYear->SetText("2026");
  filter_->btnOKClick(nullptr);
  EXPECT_EQ(totals_->QuerySQL().Get(kLedgerWhereLine),
            "WHERE (AccountType = 5) AND (GLYear = 2026)");
  // Account 5 is the only equity account and has one row in 2026, its opening balance.
  EXPECT_EQ(totals_->qryGLAccnt->RecordCount(), 1);
  EXPECT_EQ(totals_->Caption(), "GL Totals (Filtered)");

  // Text that is not a plain number fails in the conversion and does not reach the SQL. 2051 below
  // does convert but is refused as a year.
  filter_->editYear->SetText("2026 OR 1=1");
  EXPECT_THROW(filter_->btnOKClick(nullptr), EConvertError);
  filter_->editYear->SetText("2051");
  EXPECT_THROW(filter_->btnOKClick(nullptr), Exception);
  // Neither refused entry touched the line written by the last accepted OK.
  EXPECT_EQ(totals_->QuerySQL().Get(kLedgerWhereLine),
            "WHERE (AccountType = 5) AND (GLYear = 2026)");

  filter_->btnResetClick(nullptr);
  filter_->btnOKClick(nullptr);
  EXPECT_EQ(totals_->QuerySQL().Get(kLedgerWhereLine), "");
  EXPECT_FALSE(totals_->mnuFilter->Checked());

  totals_->SortBy(true);
  totals_->qryGLAccnt->First();
  EXPECT_EQ(totals_->qryGLAccnt->FieldByName("AccountName")->AsString(), "Cash");
}

TEST_F(GLBalancesWindowTest, YearArrowsUntickAllAndStartAtTheFiscalYear) {
  filter_->Show();
  // Qt gives the keyboard focus only to a widget in an active window, and the Focused check below
  // depends on it.
  uitest::Activate(filter_);
  TEdit* box = filter_->editYear;
  TUpDown* arrows = filter_->UpDownYear;
  EXPECT_EQ(arrows->Left(), box->BoundsRight());
  EXPECT_GE(filter_->chkAll->Left(), arrows->BoundsRight());
  const auto press = [arrows](bool up) {
    // The upper arrow is hit 3 pixels from the top, the lower one 3 pixels from the bottom.
    uitest::ClickAt(arrows->Widget(), QPoint(8, up ? 3 : arrows->Height() - 3));
  };
  // A click on a check box takes the focus first.
  const auto click = [](TCheckBox* box) {
    box->SetFocus();
    uitest::ClickBox(box->Widget());
  };
  ASSERT_EQ(box->Text(), "<All>");
  // No fiscal year yet: the arrows go on from 1997.
  press(true);
  EXPECT_EQ(box->Text(), "1998");
  EXPECT_FALSE(filter_->chkAll->Checked());
  EXPECT_TRUE(box->Focused());
  // The whole year is selected, so typing replaces it.
  EXPECT_EQ(box->SelLength(), 4);
  // Ticking "All" while the box has the focus leaves the box alone.
  filter_->chkAll->SetChecked(true);
  EXPECT_EQ(box->Text(), "1998");
  // Put back by hand, so that the next press again starts from no year.
  box->SetText("<All>");

  // The filter window already exists here, so the 2026 below shows that the fiscal year is looked
  // up afterwards, not kept from creation.
  AddCompanyWithFiscalYear(2026);
  press(false);
  // With a fiscal year the first press from "<All>" lands on that year itself, even downwards;
  // only the second press steps, to 2025.
  EXPECT_EQ(box->Text(), "2026");
  EXPECT_FALSE(filter_->chkAll->Checked());
  press(false);
  EXPECT_EQ(box->Text(), "2025");
  // A click on "All" takes the focus: ticked it shows "<All>", cleared the
  // fiscal year.
  click(filter_->chkAll);
  EXPECT_TRUE(filter_->chkAll->Checked());
  EXPECT_EQ(box->Text(), "<All>");
  click(filter_->chkAll);
  EXPECT_EQ(box->Text(), "2026");
  press(true);
  EXPECT_EQ(box->Text(), "2027");
  filter_->btnOKClick(nullptr);
  EXPECT_EQ(totals_->QuerySQL().Get(kLedgerWhereLine), "WHERE (GLYear = 2027)");
}

// Answers the modal window `name` with `result` once it shows.
void AnswerModal(const char* name, TModalResult result) {
  // The timer fires from the event loop, so this must be called before the step that opens the
  // modal window, whose own loop then runs it. The lambda keeps only the pointer, so `name` has to
  // outlive the call; the callers pass literals.
  QTimer::singleShot(0, [name, result] {
    if (TForm* f = Application->FindForm(name); f != nullptr && f->Modal())
      f->SetModalResult(result);
  });
}

TEST_F(GLBalancesWindowTest, FindListsTheFilteredTypeAndGoesToTheChosenAccount) {
  filter_->cboType->SetItemIndex(4);  // Equity
  filter_->chkAll->SetChecked(false);
  filter_->editYear->SetText("2026");
  filter_->btnOKClick(nullptr);
  // Stays -1 if the search never opens, which an empty list (0) could not tell apart.
  int listed = -1;
  QTimer::singleShot(0, [&] {
    TfrmGLAccountSearch* search = AccountSearch();
    listed = search->tblGLAccnt->RecordCount();
    EXPECT_EQ(search->Caption(), "Find Account");
    // Only the type goes into the search's filter; the year 2026 does not.
    EXPECT_EQ(search->ListFilter, "(AccountType = 5)");
    search->SetModalResult(mrOk);
  });
  // Click returns only after the search closes, so the timer's references to locals are still
  // valid when it runs.
  totals_->mnuFind->Click();
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(totals_->qryGLAccnt->FieldByName("GLAccountID")->AsInteger(), 5);

  // A typed character opens the pop-up on the first name that starts with it.
  filter_->btnResetClick(nullptr);
  filter_->btnOKClick(nullptr);
  AnswerModal("frmGLAccountSearch", mrOk);
  char key = 'R';
  totals_->DBGrid1->OnKeyPress(totals_->DBGrid1, key);
  // The handler zeroes the key to mark it as used.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(totals_->qryGLAccnt->FieldByName("AccountName")->AsString(), "Rent");

  // An account the list does not hold.
  filter_->chkAll->SetChecked(false);
  filter_->editYear->SetText("2030");
  // No totals exist for 2030, so the window's list is empty, while the search still offers Cash
  // from the chart.
  filter_->btnOKClick(nullptr);
  AnswerModal("frmGLAccountSearch", mrOk);
  try {
    totals_->FindAccount('C');
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'Cash' not found in list");
  }
}

TEST_F(GLBalancesWindowTest, ReportPrintsTheModesPeriodsAndTotalsOutsideAuto) {
  totals_->SetMode(TTotalsMode::Balance);
  auto report = totals_->MakeReport();
  std::vector<std::string> texts = PrintedTexts(*report);
  // Captures `texts` by reference, so after the reassignment below it counts in the second report.
  auto count = [&](const std::string& text) { return Occurrences(texts, text); };
  EXPECT_EQ(count("GL Totals"), 1);
  EXPECT_EQ(count("Data: Balance"), 1);
  EXPECT_EQ(count("Opening Bal."), 1);
  EXPECT_EQ(count("Period 12"), 1);
  EXPECT_EQ(count("5000-01"), 2);  // 2026 and the reversal's 2027
  EXPECT_EQ(count("Rent - East"), 2);
  // Cash's balance of periods 5 to 12, and nobody else's.
  EXPECT_EQ(count("1,600.00"), 8);
  EXPECT_EQ(count("Report Totals:"), 1);

  totals_->SetMode(TTotalsMode::Auto);
  report = totals_->MakeReport();
  texts = PrintedTexts(*report);
  EXPECT_EQ(count("Data: Auto (Balance or Net Change)"), 1);
  EXPECT_EQ(count("900.00CR"), 1);  // sales as a net change, in period 3 only
  // Auto mixes balances and net changes within a column, and the report then prints no totals.
  EXPECT_EQ(count("Report Totals:"), 0);
}

TEST_F(GLBalancesWindowTest, ScrollBarStepsHideAndShowAmountColumns) {
  // Narrower than the columns need, so that the scroll bar has somewhere to go.
  totals_->SetClientSize(400, 300);
  uitest::ProcessEvents();
  TmyDBGrid* grid = totals_->DBGrid1;
  QScrollBar* bar = grid->View()->horizontalScrollBar();
  // One character per amount column, opening balance first: '.' is visible, 'x' hidden.
  auto hidden = [grid] {
    std::string s;
    for (int c = kFirstAmountColumn; c <= kLastAmountColumn; ++c)
      s += grid->Columns(c)->Visible() ? '.' : 'x';
    return s;
  };
  for (int step = 0; step < 11; ++step) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    uitest::ProcessEvents();
  }
  EXPECT_EQ(hidden(), "xxxxxxxxxxx..");  // opening balance and periods 1 to 10
  // Each step right hides one more amount column and the grid's left column settles back at 1, so
  // it does not count the steps.
  EXPECT_EQ(grid->Scroll().LeftCol, 1);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  uitest::ProcessEvents();
  EXPECT_EQ(hidden(), "xxxxxxxxxx...");  // period 10 first
  for (int step = 0; step < 10; ++step) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    uitest::ProcessEvents();
  }
  // One step back plus these ten undo all eleven steps.
  EXPECT_EQ(hidden(), ".............");
  EXPECT_EQ(grid->Scroll().LeftCol, 0);
}

TEST_F(GLBalancesWindowTest, ExportWritesStoredNetChangesWithCommasForATextFile) {
  // The export does not follow the display mode: cash below has 900 and -300, not running
  // balances.
  totals_->SetMode(TTotalsMode::Balance);
  const std::string file = folder_ + "/totals.txt";
  // The answer is queued before the export asks for a file name.
  dialogs_.AnswerFile(true, file);
  totals_->mnuExportClick(nullptr);
  std::ifstream in(file, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "GLAccount,Sub1,Sub2,Sub3,AccountName,Sub1Name,Sub2Name,Sub3Name,AccountType,GLYear,"
            "OpeningBal,Period1,Period2,Period3,Period4,Period5,Period6,Period7,Period8,Period9,"
            "Period10,Period11,Period12");
  // Text is quoted, amounts have neither thousands separators nor a CR mark, and a null field
  // leaves nothing between its commas.
  EXPECT_NE(text.find("\"1000\",,,,\"Cash\",,,,Asset,2026,1000,,,900,,-300,,,,,,,\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"1500\",,,,\"Unused\",,,,Asset,,,,,,,,,,,,,,\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Cancel writes nothing.
  dialogs_.AnswerFile(false);
  totals_->mnuExportClick(nullptr);
}

}  // namespace
}  // namespace kt7::ledgertest
