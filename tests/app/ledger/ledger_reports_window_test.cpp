/*
 * Drives the report chooser through its own click and exit handlers and checks which page it shows
 * and what it prints. The fixture hooks the preview, so a report that would open on screen is laid
 * out in memory and its class name and texts are kept for the test. Message boxes and modal
 * windows block the click that opens them, so their answers are queued before that click. After a
 * successful preview the chooser goes back one page, which is why some tests click Next again
 * before the following report.
 */
#include "app/ledger/ledger_reports_window.h"

#include <QTimer>

#include "app/common_ui/ledger_report_rules.h"
#include "app/ledger/fstmt_dialogs.h"
#include "app/ledger/fstmt_editor.h"
#include "app/ledger/fstmt_store.h"
#include "app/ledger/jvs_window.h"
#include "app/shell/lookups.h"
#include "ledger_reports_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"

namespace kt7::ledgertest {
namespace {

class GLReportsWindowTest : public LedgerReportsTest {
 protected:
  void SetUp() override {
    LedgerReportsTest::SetUp();
    Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
    Printers().SetPdfFolder(folder_);
    lookups_ = new TdmLookUps(owner_.get());
    RegisterLedgerReportWindows();
    // The form belongs to Application; launcher_ just points to it and is no longer valid once
    // TearDown has deleted the forms.
    launcher_ = CreateForm<TfrmGLReports>(Application);
    // The handler takes over the report it is given and frees it on return. Class names add up
    // over a test, while the texts are cleared each time, so Printed looks at the latest report
    // alone.
    launcher_->OnPreviewReport = [this](TReport* report) {
      std::unique_ptr<TReport> owned(report);
      previews_.push_back(owned->ClassName());
      texts_.clear();
      const TPageModel model = owned->Prepare();
      for (const TReportPage& page : model.Pages())
        for (const PageText* t : page.Texts()) texts_.push_back(t->text);
    };
  }
  void TearDown() override {
    // Deleting a form takes it out of the list, so the loop runs from the end to keep the
    // remaining indexes valid. It also clears up editors and voucher windows a test left open.
    for (int i = Application->FormCount() - 1; i >= 0; --i) delete Application->Forms(i);
    // The printer check switches this off, and the setting is shared with later tests.
    Printers().SetPdfPrinterEnabled(true);
    Printers().SetPdfFolder({});
    LedgerReportsTest::TearDown();
  }
  // Matches one whole text of the last preview, not a part of it.
  bool Printed(const std::string& text) const {
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }
  // Answers the modal window `name` with `result` once it shows.
  static void AnswerModal(const char* name, TModalResult result) {
    // A zero timer fires when events are next processed, which is inside the modal window's own
    // loop. Call this directly before the click: if events run earlier, the timer finds no modal
    // window and the answer is lost.
    QTimer::singleShot(0, [name, result] {
      if (TForm* f = Application->FindForm(name); f != nullptr && f->Modal())
        f->SetModalResult(result);
    });
  }
  int32_t AddIncomeStatement(bool without_rent = false) {
    const int32_t id = TakeNextStmtID();
    TFStmtLayout layout =
        AutoCreateLayout(TFStmtKind::IncomeStatement, ReadChartForStatement(), "", "");
    // Dropping the range that starts at 5000 leaves Rent out of the statement, which gives the
    // layout check something to find.
    if (without_rent)
      std::erase_if(layout.Ranges, [](const TFStmtRange& r) { return r.AccountFrom == "5000"; });
    // The header row and the three detail tables share one statement number; the header is what
    // the chooser lists.
    TMOVARITable* stmt = Table("FStmt");
    stmt->Open();
    stmt->Append();
    stmt->FieldByName("StmtID")->SetAsInteger(id);
    stmt->FieldByName("StmtTitle")->SetAsString(layout.Title);
    stmt->FieldByName("ColumnFormat")->SetAsString("Net Change: Compare budget");
    stmt->Post();
    TFStmtTables t{Table("FStmtLin"), Table("FStmtLAc"), Table("FStmtLTo")};
    t.Lines->Open();
    t.Ranges->Open();
    t.Links->Open();
    ReplaceStatementRows(t, id, LayoutRows(layout));
    return id;
  }
  void ShowLauncher() {
    launcher_->Show();
    // Runs the events queued by Show, so the form has settled before a test reads it.
    uitest::ProcessEvents();
  }

  TdmLookUps* lookups_ = nullptr;
  TfrmGLReports* launcher_ = nullptr;
  std::vector<std::string> previews_;
  std::vector<std::string> texts_;
};

TEST_F(GLReportsWindowTest, ShowingProposesThePeriodBeforeThisMonth) {
  // The clock is fixed before the form shows, because the proposal is made at that moment: 10
  // March 2026 gives period 2 of 2026.
  FixedClock clock(EncodeDate(2026, 3, 10));
  ShowLauncher();
  EXPECT_EQ(launcher_->Caption(), "GL Reports");
  EXPECT_EQ(launcher_->Period, 2);
  EXPECT_EQ(launcher_->Year, 2026);
  EXPECT_EQ(launcher_->edtPeriod->Text(), "2");
  EXPECT_EQ(launcher_->edtYear->Text(), "2026");
  EXPECT_TRUE(launcher_->pnlReports->Visible());
  EXPECT_FALSE(launcher_->btnBack->Enabled());
  EXPECT_EQ(launcher_->btnNext->Caption(), "&Next >");
  EXPECT_TRUE(launcher_->chkValidate->Checked());
}

TEST_F(GLReportsWindowTest, PeriodAndYearBoxes) {
  ShowLauncher();
  launcher_->btnNextClick(nullptr);  // General Ledger: the options
  EXPECT_TRUE(launcher_->pnlOptions->Visible());
  EXPECT_EQ(launcher_->btnNext->Caption(), "&Preview");
  EXPECT_EQ(launcher_->lblTitle->Caption(), "General Ledger");
  EXPECT_FALSE(launcher_->chkValidate->Visible());
  launcher_->Year = 2026;
  // On entry the box switches to the two-digit year, so 2026 becomes "26". On exit two digits or
  // fewer are taken into this century, so 7 becomes 2007, shown in full.
  launcher_->edtYearEnter(nullptr);
  EXPECT_EQ(launcher_->edtYear->Text(), "26");
  launcher_->edtYear->SetText("7");
  launcher_->edtYearExit(nullptr);
  EXPECT_EQ(launcher_->Year, 2007);
  EXPECT_EQ(launcher_->edtYear->Text(), "2007");
  // A three-digit year is refused with an exception, and the year accepted before it stays.
  launcher_->edtYear->SetText("100");
  ExpectRaises([&] { launcher_->edtYearExit(nullptr); }, kYearTwoDigits);
  EXPECT_EQ(launcher_->Year, 2007);
  launcher_->edtPeriod->SetText("x");
  ExpectRaises([&] { launcher_->edtPeriodExit(nullptr); }, kPeriodRange);
  launcher_->edtPeriod->SetText("11");
  launcher_->edtPeriodExit(nullptr);
  EXPECT_EQ(launcher_->Period, 11);
  launcher_->btnBackClick(nullptr);
  EXPECT_TRUE(launcher_->pnlReports->Visible());
}

TEST_F(GLReportsWindowTest, TrialBalanceAndPrinterCheck) {
  ShowLauncher();
  launcher_->SetReportIndex(1);
  launcher_->btnNextClick(nullptr);
  EXPECT_EQ(launcher_->lblTitle->Caption(), "Trial Balance");
  // The exit handler is not called here, so the period in the printout shows that Next reads the
  // box itself.
  launcher_->edtPeriod->SetText("3");
  launcher_->Year = 2026;
  // The fixture reports no system printers, so with the PDF printer off as well there is no
  // default. The error has to come before any report reaches the preview.
  Printers().SetPdfPrinterEnabled(false);
  ExpectRaises([&] { launcher_->btnNextClick(nullptr); }, kNoDefaultPrinterMessage);
  EXPECT_TRUE(previews_.empty());
  Printers().SetPdfPrinterEnabled(true);
  launcher_->btnNextClick(nullptr);
  ASSERT_EQ(previews_, std::vector<std::string>{"TrptTrialBalance"});
  EXPECT_TRUE(Printed("Period: 03/2026"));
  // This is the Sales budget to date, three periods of 800.00.
  EXPECT_TRUE(Printed("2,400.00CR"));
  EXPECT_TRUE(launcher_->pnlReports->Visible());  // back one page
}

TEST_F(GLReportsWindowTest, GeneralLedgerWithoutHistoryAsksAboutPosting) {
  TMOVARITable* hist = Table("GLHist");
  hist->Open();
  // Delete moves on to the following row, so the loop needs no Next. The empty history is what
  // makes the chooser ask about posting.
  for (hist->First(); !hist->Eof();) hist->Delete();
  ShowLauncher();
  launcher_->btnNextClick(nullptr);
  launcher_->edtPeriod->SetText("3");
  launcher_->Year = 2026;
  // The answer is queued first, as the question comes up inside the click.
  dialogs_.AnswerMessage(mrNo);
  launcher_->btnNextClick(nullptr);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, kPostBeforeGL);
  ASSERT_EQ(previews_, std::vector<std::string>{"TrptGeneralLedger"});
  EXPECT_TRUE(Printed("Opening Balance:"));
  // Answering No still prints balances; just the voucher lines are absent.
  EXPECT_FALSE(Printed("GL JV"));

  // Yes: no report; the voucher list's Post offers the posting window, and
  // the launcher stays on its options.
  AddVoucher(9, 1009, 2026, 4, {{kCash, 0, 5}, {kSales, 0, -5}});
  auto* jvs = CreateForm<TfrmJVs>(Application);
  // The new voucher is waiting to be posted, and the refresh makes sure the open list shows it.
  jvs->tblJV->Refresh();
  // The report printed above sent the chooser back to its first page, so this click leads to the
  // options again.
  launcher_->btnNextClick(nullptr);
  dialogs_.AnswerMessage(mrYes);
  bool offered = false;
  // The posting window is a real modal form, not a scripted message, so a timer looks for it,
  // notes its class and cancels it. Without that the click below would not return.
  QTimer::singleShot(0, [&offered] {
    for (int i = 0; i < Application->FormCount(); ++i)
      if (TForm* f = Application->Forms(i); f->Modal()) {
        offered = f->ClassName() == "TfrmJVsPost";
        f->SetModalResult(mrCancel);
      }
  });
  launcher_->btnNextClick(nullptr);
  EXPECT_TRUE(offered);
  EXPECT_EQ(previews_.size(), 1u);
  EXPECT_TRUE(launcher_->pnlOptions->Visible());
}

TEST_F(GLReportsWindowTest, StatementsPageAndValidation) {
  ShowLauncher();
  launcher_->SetReportIndex(2);
  launcher_->btnNextClick(nullptr);
  EXPECT_TRUE(launcher_->pnlStatements->Visible());
  launcher_->btnNextClick(nullptr);  // no statements: nothing happens
  EXPECT_TRUE(launcher_->pnlStatements->Visible());

  AddIncomeStatement(true);
  // The table was open before the statement was added, so it is refreshed and put on the new row.
  launcher_->tblFStmt->Refresh();
  launcher_->tblFStmt->First();
  launcher_->btnNextClick(nullptr);
  ASSERT_TRUE(launcher_->pnlOptions->Visible());
  EXPECT_EQ(launcher_->lblTitle->Caption(), "Income Statement");
  EXPECT_TRUE(launcher_->chkValidate->Visible());
  launcher_->edtPeriod->SetText("5");
  launcher_->Year = 2026;
  // The first and third boxes are set and the middle one stays empty; the caption then reads "East
  // - North" with no gap for it.
  launcher_->cboSub[0]->SetKeyValue(kEast);
  launcher_->cboSub[2]->SetKeyValue(kNorth);

  // The check finds Rent missing: Cancel stays on the options page.
  AnswerModal(kFStmtValidationWindow, mrCancel);
  launcher_->btnNextClick(nullptr);
  EXPECT_TRUE(previews_.empty());
  EXPECT_TRUE(launcher_->pnlOptions->Visible());
  // OK goes on and prints, with the subaccounts' caption.
  AnswerModal(kFStmtValidationWindow, mrOk);
  launcher_->btnNextClick(nullptr);
  ASSERT_EQ(previews_, std::vector<std::string>{"TrptFinancialStmt"});
  EXPECT_TRUE(Printed("East - North"));
  EXPECT_TRUE(Printed("Period: 05/2026"));
  EXPECT_TRUE(launcher_->pnlStatements->Visible());
  // Without "Validate" it prints at once.
  launcher_->btnNextClick(nullptr);
  // With the check off no window opens, so no answer is queued for this click.
  launcher_->chkValidate->SetChecked(false);
  launcher_->btnNextClick(nullptr);
  EXPECT_EQ(previews_.size(), 2u);
}

// The chooser shows its hourglass only while it works: neither the question
// before the general ledger nor a statement's layout check shows under it.
TEST_F(GLReportsWindowTest, NoQuestionShowsUnderTheHourglass) {
  TMOVARITable* hist = Table("GLHist");
  hist->Open();
  for (hist->First(); !hist->Eof();) hist->Delete();
  ShowLauncher();
  launcher_->btnNextClick(nullptr);
  // Both counters are needed: the number of questions proves that one was shown, without which a
  // zero under the hourglass would mean nothing.
  int questions = 0, under_hourglass = 0;
  dialogs_.OnShow = [&](const ScriptedDialogs::Shown&) {
    ++questions;
    if (HourglassShown()) ++under_hourglass;
  };
  dialogs_.AnswerMessage(mrNo);
  launcher_->btnNextClick(nullptr);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(previews_.size(), 1u);

  AddIncomeStatement(true);
  launcher_->SetReportIndex(2);
  launcher_->btnNextClick(nullptr);
  launcher_->tblFStmt->Refresh();
  launcher_->tblFStmt->First();
  launcher_->btnNextClick(nullptr);
  ASSERT_TRUE(launcher_->pnlOptions->Visible());
  bool checked = false;
  // The layout check is a form and does not pass through OnShow, so the hourglass is looked at
  // from a timer that runs while the form is modal.
  QTimer::singleShot(0, [&] {
    if (TForm* f = Application->FindForm(kFStmtValidationWindow); f != nullptr && f->Modal()) {
      checked = true;
      if (HourglassShown()) ++under_hourglass;
      f->SetModalResult(mrCancel);
    }
  });
  launcher_->btnNextClick(nullptr);
  EXPECT_TRUE(checked);
  EXPECT_EQ(under_hourglass, 0);
  EXPECT_TRUE(launcher_->pnlOptions->Visible());
  // The handler refers to local variables of this test, so it is removed before they go out of
  // scope.
  dialogs_.OnShow = nullptr;
}

TEST_F(GLReportsWindowTest, DeletingAStatementRemovesItsRows) {
  const int32_t id = AddIncomeStatement();
  ShowLauncher();
  launcher_->SetReportIndex(2);
  launcher_->btnNextClick(nullptr);
  // Cancel comes first to show that the statement survives it; OK then deletes it.
  dialogs_.AnswerMessage(mrCancel);
  launcher_->btnDeleteClick(nullptr);
  EXPECT_EQ(dialogs_.Messages().back().text, "Delete statement 'Income Statement'?");
  EXPECT_FALSE(launcher_->tblFStmt->IsEmpty());
  dialogs_.AnswerMessage(mrOk);
  launcher_->btnDeleteClick(nullptr);
  EXPECT_TRUE(launcher_->tblFStmt->IsEmpty());
  for (const char* table : {"FStmtLin", "FStmtLAc", "FStmtLTo"}) {
    TMOVARITable* t = Table(table);
    t->Open();
    // Limits the table to the deleted statement's number, so an empty table means none of its rows
    // are left.
    t->SetRange({id}, {id});
    EXPECT_TRUE(t->IsEmpty()) << table;
  }
  // Edit with no statement begins a new one.
  launcher_->btnEditClick(nullptr);
  auto* editor = dynamic_cast<TfrmFinancialStmt*>(Application->FindForm(kFStmtEditorWindow));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New Financial Statement");
  editor->btnCancelClick(nullptr);
}

}  // namespace
}  // namespace kt7::ledgertest

namespace kt7::ledgertest {
namespace {

// Renders the launcher on its options page for a statement into the file
// that KT7_SCREENSHOT names; run by hand for the documentation.
TEST_F(GLReportsWindowTest, DISABLED_Screenshot) {
  // The DISABLED_ prefix keeps this out of normal runs; it has to be asked for, with the variable
  // set to the file to write.
  const char* path = std::getenv("KT7_SCREENSHOT");
  ASSERT_NE(path, nullptr);
  AddIncomeStatement();
  FixedClock clock(EncodeDate(2026, 6, 10));
  ShowLauncher();
  launcher_->SetReportIndex(2);
  launcher_->btnNextClick(nullptr);
  // The second click goes from the list of statements to the options page.
  launcher_->btnNextClick(nullptr);
  launcher_->cboSub[0]->SetKeyValue(kEast);
  // Pending events are run so that the chosen subaccount is painted before the window is grabbed.
  uitest::ProcessEvents();
  ASSERT_TRUE(launcher_->Widget()->grab().toImage().save(path));
}

}  // namespace
}  // namespace kt7::ledgertest

namespace kt7::ledgertest {
namespace {

TEST_F(GLReportsWindowTest, ANewStatementWhileAnotherUserNumbersLeavesNoEditor) {
  TMOVARITable* ctl = Table("FStmtCtl");
  // Holding the control table exclusively stands in for another user who is taking a statement
  // number, so the chooser cannot get one.
  ctl->SetExclusive(true);
  ctl->Open();
  ShowLauncher();
  EXPECT_ANY_THROW(launcher_->btnNewClick(nullptr));
  // The failed start must leave no half-made editor behind; once the table is released, the same
  // button opens one.
  EXPECT_EQ(Application->FindForm(kFStmtEditorWindow), nullptr);
  ctl->Close();
  launcher_->btnNewClick(nullptr);
  EXPECT_NE(Application->FindForm(kFStmtEditorWindow), nullptr);
}

}  // namespace
}  // namespace kt7::ledgertest
