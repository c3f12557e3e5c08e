/*
 * Runs the ledger history browser, its filter dialog, its export and its printed report over rows
 * made by a real posting run. SetUp writes accounts and vouchers, posts them, and only then opens
 * the browser, so the tests see what posting produces. The filter dialog's OK changes the
 * browser's view, and export and report are then checked against that same view. Most tests set
 * the dialog's boxes directly, press OK through OkMessage and read the rows back.
 */
#include "app/ledger/ledger_history_window.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <algorithm>
#include <fstream>

#include "../period_column.h"
#include "app/common/drilldown.h"
#include "app/common/jv_posting.h"
#include "app/ledger/ledger_history.h"
#include "app/ledger/ledger_history_report.h"
#include "ledger_window_fixture.h"
#include "platform/core/exceptions.h"
#include "report_texts.h"

namespace kt7::ledgertest {
namespace {

// 1 = 1000 Cash, 2 = 2000 Payables, 3 = 4000 Sales (revenue), 4 = 5000 Rent.
constexpr int kCash = 1, kPayables = 2, kSales = 3, kRent = 4;

class GLHistoryWindowTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    AddAccounts({{1, "1000", "Cash", 1},
                 {2, "2000", "Payables", 2},
                 {3, "4000", "Sales", 3},
                 {4, "5000", "Rent", 4}});
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 900}, {kSales, 0, -900}});
    AddVoucher(2, 1002, 2026, 5, {{kRent, 0, 300}, {kCash, 0, -300}});
    // The auto-reverse voucher adds two reversal rows in 1/2027. Three vouchers of two lines give
    // six rows, so the history holds eight.
    AddVoucher(3, 1003, 2026, 12, {{kRent, 0, 200}, {kPayables, 0, -200}}, true);
    TJVPostingRun run;
    run.LockTables({});
    run.Post();
    // The windows are created through the registry, so they have to be registered first.
    RegisterGLHistoryWindows();
    history_ = dynamic_cast<TfrmGLHistory*>(FindOrCreateWindow(kGLHistoryWindow));
    filter_ = dynamic_cast<TfrmGLHistoryFilter*>(FindOrCreateWindow(kGLHistoryFilterWindow));
    ASSERT_NE(history_, nullptr);
    ASSERT_NE(filter_, nullptr);
    history_->Show();
  }
  void TearDown() override {
    delete filter_;
    delete history_;
    // The registered opener outlives the test and may hold a reference to one of its locals, so an
    // empty one replaces it.
    RegisterVoucherOpener({});
    LedgerWindowTest::TearDown();
  }

  // The rows shown as "account period".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    TMOVARITable* t = history_->tblGLHist;
    for (t->First(); !t->Eof(); t->Next())
      rows.push_back(t->FieldByName("GLAccountwSubs")->AsString() + " " +
                     t->FieldByName("Periodppyyyy")->AsString());
    // Puts the cursor back on the first row; a test that needs another row moves there after
    // calling this.
    t->First();
    return rows;
  }
  // Presses OK and returns the message of the exception raised, or "" when the choices were
  // accepted.
  std::string OkMessage() {
    try {
      filter_->btnOKClick(nullptr);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }

  TfrmGLHistory* history_ = nullptr;
  TfrmGLHistoryFilter* filter_ = nullptr;
};

// On a larger desktop font the period column still shows "12/2026" whole.
TEST_F(GLHistoryWindowTest, ThePeriodColumnShowsAnyPeriodWhole) {
  std::unique_ptr<TfrmGLHistory> list;
  {
    // The font has to be in force before the form is created and shown. The form has no owner, so
    // the unique_ptr deletes it, after the inner block has ended the font's scope.
    testsupport::LargerDesktopFont font(16);
    list.reset(CreateForm<TfrmGLHistory>(nullptr));
    list->Show();
    EXPECT_EQ(testsupport::PeriodColumnShortfall(list->DBGrid1), 0);
  }
}

TEST_F(GLHistoryWindowTest, NewestFirstAndFilteredByTheDialog) {
  EXPECT_EQ(history_->Caption(), "GL History");
  std::vector<std::string> all = Rows();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all.front().substr(all.front().size() - 6), "1/2027");  // the reversal rows
  EXPECT_EQ(all.back().substr(all.back().size() - 6), "3/2026");

  filter_->chkAllPeriods->SetChecked(false);
  filter_->editPeriod->SetText("3");
  EXPECT_EQ(OkMessage(), "");
  EXPECT_EQ(history_->tblGLHist->Filter(), "(GLPeriod = 3)");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"4000 3/2026", "1000 3/2026"}));
  EXPECT_EQ(history_->Caption(), "GL History (Filtered)");

  // Without the reset the period of the previous step would still apply together with the new
  // choice.
  filter_->btnResetClick(nullptr);
  filter_->cboType->SetItemIndex(2);  // Revenue alone
  EXPECT_EQ(OkMessage(), "");
  // The type is not part of the filter text, so the text stays empty although just one row is
  // left.
  EXPECT_EQ(history_->tblGLHist->Filter(), "");
  EXPECT_EQ(Rows(), std::vector<std::string>{"4000 3/2026"});

  filter_->btnResetClick(nullptr);
  filter_->editAccount->SetText("1000");
  filter_->chkAllYears->SetChecked(false);
  filter_->editYear->SetText("2026");
  EXPECT_EQ(OkMessage(), "");
  EXPECT_EQ(history_->tblGLHist->IndexName(), kHistoryAccountIndex);
  // The reversal and the rent voucher of December do not touch Cash, so account 1000 has only the
  // rows of vouchers 1 and 2, newest first.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1000 5/2026", "1000 3/2026"}));

  filter_->btnResetClick(nullptr);
  EXPECT_EQ(OkMessage(), "");
  EXPECT_FALSE(history_->mnuFilter->Checked());
  EXPECT_EQ(Rows().size(), 8u);
}

// The grid shows dates as "dd mmm yy" and amounts without a currency sign,
// a credit followed by "CR".
TEST_F(GLHistoryWindowTest, DatesAndAmountsShowInTheLedgersForm) {
  QAbstractItemModel* model = history_->DBGrid1->View()->model();
  std::vector<std::string> shown;  // "period date amount" of the vouchers of May
  for (int r = 0; r < model->rowCount(); ++r) {
    // Columns are addressed by position: 0 is the period, 1 the date and 5 the amount.
    auto cell = [&](int c) { return model->data(model->index(r, c)).toString().toStdString(); };
    if (cell(0) == "5/2026") shown.push_back(cell(1) + " " + cell(5));
  }
  // Sorted so that the order of the two lines in the grid does not matter; "300.00" comes before
  // "300.00CR" because it is its prefix.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"10 Mar 26 300.00", "10 Mar 26 300.00CR"}));
}

TEST_F(GLHistoryWindowTest, ArrowsUntickAllAndStartAtTheFiscalYearOrPeriodOne) {
  // Provides the fiscal year that the year arrows start from.
  AddCompanyWithFiscalYear(2026);
  filter_->Show();
  // The focus checks below need the dialog to be the active window.
  uitest::Activate(filter_);
  const auto press = [](TUpDown* arrows, bool up) {
    // Clicks three pixels inside the top or bottom edge, which hits the upper or lower arrow.
    uitest::ClickAt(arrows->Widget(), QPoint(8, up ? 3 : arrows->Height() - 3));
  };
  // A click on a check box takes the focus first.
  const auto click = [](TCheckBox* box) {
    box->SetFocus();
    uitest::ClickBox(box->Widget());
  };
  EXPECT_GE(filter_->chkAllYears->Left(), filter_->UpDownYear->BoundsRight());
  ASSERT_EQ(filter_->editYear->Text(), "<All>");
  press(filter_->UpDownYear, true);
  EXPECT_EQ(filter_->editYear->Text(), "2026");
  EXPECT_FALSE(filter_->chkAllYears->Checked());
  EXPECT_TRUE(filter_->editYear->Focused());
  // All four digits are selected, so typing replaces the year.
  EXPECT_EQ(filter_->editYear->SelLength(), 4);
  press(filter_->UpDownPeriod, true);
  EXPECT_EQ(filter_->editPeriod->Text(), "1");
  EXPECT_FALSE(filter_->chkAllPeriods->Checked());
  // The first press went from "<All>" to 1; two more reach 3.
  press(filter_->UpDownPeriod, true);
  press(filter_->UpDownPeriod, true);
  EXPECT_EQ(filter_->editPeriod->Text(), "3");
  // "All" clicked: ticked shows "<All>", cleared the fiscal year (period 1).
  click(filter_->chkAllYears);
  EXPECT_EQ(filter_->editYear->Text(), "<All>");
  click(filter_->chkAllYears);
  EXPECT_EQ(filter_->editYear->Text(), "2026");
  click(filter_->chkAllPeriods);
  EXPECT_EQ(filter_->editPeriod->Text(), "<All>");
  click(filter_->chkAllPeriods);
  EXPECT_EQ(filter_->editPeriod->Text(), "1");
  // From period 1 again, two presses give 3, and with the year at 2026 only voucher 1 matches.
  press(filter_->UpDownPeriod, true);
  press(filter_->UpDownPeriod, true);
  EXPECT_EQ(OkMessage(), "");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"4000 3/2026", "1000 3/2026"}));
}

TEST_F(GLHistoryWindowTest, ExportWritesTheFilteredRowsWithTabsAndReturnsToTheRow) {
  filter_->chkAllPeriods->SetChecked(false);
  filter_->editPeriod->SetText("3");
  EXPECT_EQ(OkMessage(), "");
  // The export has to walk the rows, so the cursor is put on the last one, Cash, to show
  // afterwards that it came back.
  history_->tblGLHist->Last();
  const std::string file = folder_ + "/history";  // no extension: ".xls", tabs
  dialogs_.AnswerFile(true, file);
  history_->mnuExportClick(nullptr);
  EXPECT_EQ(dialogs_.Log().back().file.file_name, "GLHistory");
  EXPECT_EQ(dialogs_.Log().back().file.default_ext, "xls");
  EXPECT_EQ(history_->tblGLHist->FieldByName("GLAccountID")->AsInteger(), kCash);
  // getline removes the line feed only, so the carriage return of each line remains and is part of
  // the expected header.
  std::ifstream in(file + ".xls", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "GLAccount\tSub1\tSub2\tSub3\tAccountName\tSub1Name\tSub2Name\tSub3Name\tGLYear\t"
            "Period\tSource\tJV no.\tDate\tAmount\tDescription\r");
  // Cut before the voucher number; the amount is checked separately below. Texts are quoted,
  // numbers are not.
  EXPECT_EQ(lines[1].substr(0, lines[1].find("\t1001\t")),
            "\"4000\"\t\t\t\t\"Sales\"\t\t\t\t2026\t3\t\"GL JV\"");
  // The file holds a credit as a signed number, not with the "CR" of the grid.
  EXPECT_NE(lines[1].find("\t-900\t"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\t900\t"), std::string::npos) << lines[2];
}

TEST_F(GLHistoryWindowTest, ReportPrintsTheBrowsersViewWithItsTotal) {
  // The account's range on one year.
  filter_->editAccount->SetText("1000");
  filter_->chkAllYears->SetChecked(false);
  filter_->editYear->SetText("2026");
  EXPECT_EQ(OkMessage(), "");
  auto report = std::make_unique<TrptGLHistory>(nullptr, *history_->Rows);
  std::vector<std::string> texts = PrintedTexts(*report);
  // Captures texts by reference, so after each new report it counts in that report's texts.
  auto count = [&](const std::string& text) { return Occurrences(texts, text); };
  EXPECT_EQ(count("GL History"), 1);
  EXPECT_EQ(count("1000"), 2);
  EXPECT_EQ(count("4000"), 0);
  EXPECT_EQ(count("900.00"), 1);
  EXPECT_EQ(count("300.00CR"), 1);
  EXPECT_EQ(count("Report Total:"), 1);
  // Cash of 2026 is 900.00 from voucher 1 less 300.00 from voucher 2.
  EXPECT_EQ(count("600.00"), 1);

  // The type filter: revenue rows only; nothing at all prints no total.
  filter_->btnResetClick(nullptr);
  filter_->cboType->SetItemIndex(2);
  EXPECT_EQ(OkMessage(), "");
  report = std::make_unique<TrptGLHistory>(nullptr, *history_->Rows);
  texts = PrintedTexts(*report);
  EXPECT_EQ(count("4000"), 1);
  EXPECT_EQ(count("1000"), 0);
  // The revenue choice is still set; together with 2030 it leaves no rows.
  filter_->chkAllYears->SetChecked(false);
  filter_->editYear->SetText("2030");
  EXPECT_EQ(OkMessage(), "");
  report = std::make_unique<TrptGLHistory>(nullptr, *history_->Rows);
  texts = PrintedTexts(*report);
  EXPECT_EQ(count("Report Total:"), 0);
}

TEST_F(GLHistoryWindowTest, TypedBoxesAreCheckedBeforeAnythingChanges) {
  filter_->editAccount->SetText("9999");
  EXPECT_EQ(OkMessage(), "Account no. '9999' not found");
  filter_->editAccount->SetText("");
  filter_->chkAllYears->SetChecked(false);
  filter_->editYear->SetText("2008) OR (1=1");
  EXPECT_EQ(OkMessage(), "'2008) OR (1=1' is not a valid integer value");
  filter_->editYear->SetText("2026");
  filter_->chkAllPeriods->SetChecked(false);
  filter_->editPeriod->SetText("13");
  EXPECT_EQ(OkMessage(), "Period must be between 1 and 12");
  // Year 2026 was valid when period 13 failed, yet the view is untouched: the boxes are all read
  // before the first change is made.
  EXPECT_FALSE(history_->mnuFilter->Checked());
  EXPECT_EQ(Rows().size(), 8u);
}

TEST_F(GLHistoryWindowTest, SourceAndJVOpenTheVoucher) {
  std::vector<int32_t> opened;
  RegisterVoucherOpener([&](int32_t id) {
    opened.push_back(id);
    // Reports voucher 3 as not found, which must lead to the message, and voucher 1 as opened,
    // which must not.
    return id != 3;
  });
  history_->tblGLHist->First();  // a reversal row of voucher 3
  history_->mnuSourceClick(nullptr);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  // The opener was called with the JVID 3, but the user is told the voucher number.
  EXPECT_EQ(dialogs_.Messages()[0].text,
            "JV '1003' not found...\rIt may have been deleted or purged.");
  history_->tblGLHist->Last();  // voucher 1
  history_->mnuJVClick(nullptr);
  EXPECT_EQ(opened, (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
}

}  // namespace
}  // namespace kt7::ledgertest
