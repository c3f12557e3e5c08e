/*
 * Exercises the budget window with its editor, filter, report and links to stored data, on a small
 * chart. Tests select an account row, open an editor through the menu handlers, type into its
 * dataset and press OK; the outcome is then read from the window's query. Saving and closing leave
 * work in the event queue, so ProcessEvents has to run before results are checked. Message answers
 * are queued before the action that asks.
 */
#include "app/ledger/budget_window.h"

#include <algorithm>

#include "app/common/company_schema.h"
#include "app/shell/company_create.h"
#include "app/shell/lookups.h"
#include "ledger_window_fixture.h"
#include "platform/core/exceptions.h"
#include "report_texts.h"

namespace kt7::ledgertest {
namespace {

using uitest::ProcessEvents;

// 3 = 4000 Sales (revenue), 4 = 5000 Rent (expense); subaccount 1 = 01 East.
constexpr int kSales = 3, kRent = 4;

// Fixture that opens the budget window over four accounts and the shared subaccounts. Editors
// belong to Application and not to the fixture, so they are found by searching its components.
class GLBudgetWindowTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    // The table has to exist before the window is created and shown.
    CreateCompanyTable(*FindCompanyTable("GLBudget"));
    AddAccounts({{1, "1000", "Cash", 1},
                 {3, "4000", "Sales", 3},
                 {4, "5000", "Rent", 4},
                 {6, "1500", "Unused", 1}});
    AddSubAccounts();
    // Created before the windows and released after them in TearDown, so the lookups outlive the
    // windows.
    lookups_ = std::make_unique<TdmLookUps>(nullptr);
    RegisterGLBudgetWindows();
    budget_ = dynamic_cast<TfrmGLBudget*>(FindOrCreateWindow(kGLBudgetWindow));
    ASSERT_NE(budget_, nullptr);
    budget_->Show();
  }
  void TearDown() override {
    // Deleting null does nothing, so tests that never open the filter need no special case. The
    // loop below removes editors until none is found, which relies on a deleted form leaving the
    // component list.
    delete Application->FindForm(kGLBudgetFilterWindow);
    delete budget_;
    while (TfrmGLBudgetAccount* editor = LastEditor()) delete editor;
    lookups_.reset();
    LedgerWindowTest::TearDown();
  }

  // A new budget for `account` typed into a fresh editor (left open).
  TfrmGLBudgetAccount* NewBudget(int account, const char* year, double period3,
                                 Variant sub1 = Variant::Null()) {
    // The current row decides which account the new budget starts with.
    budget_->qryGLAccnt->Locate("GLAccountID", account, {});
    budget_->mnuNewClick(nullptr);
    auto* editor = LastEditor();
    TDataSet* t = editor->tblGLBudget;
    // Set as text, so that the conversion of a typed year applies and 26 becomes 2026.
    t->FieldByName("GLYear")->SetText(year);
    t->FieldByName("Amount3")->SetAsCurrency(Money(period3));
    if (!sub1.IsClear()) t->FieldByName("SubAccount1ID")->AssignValue(sub1);
    return editor;
  }
  TfrmGLBudgetAccount* LastEditor() {
    // The search runs on after a match, so with several editors open the last one in component
    // order is returned.
    TfrmGLBudgetAccount* found = nullptr;
    for (int i = 0; i < Application->ComponentCount(); ++i)
      if (auto* e = dynamic_cast<TfrmGLBudgetAccount*>(Application->Components(i))) found = e;
    return found;
  }

  std::unique_ptr<TdmLookUps> lookups_;
  TfrmGLBudget* budget_ = nullptr;
};

// A budget is unique by account, subaccounts and year. The test also covers the account box,
// unknown accounts and the conversion of years.
TEST_F(GLBudgetWindowTest, NewBudgetsAreSavedOncePerPostingKeyAndYear) {
  EXPECT_EQ(budget_->Caption(), "GL Budget");
  TfrmGLBudgetAccount* editor = NewBudget(kSales, "26", -500);
  EXPECT_EQ(editor->Caption(), "2026 Budget: Sales");
  // The scale of a new budget does not follow the typed amount: 500 would need far less than
  // 10000. The edit test shows it being fitted to stored amounts.
  EXPECT_EQ(editor->Scale(), Money(10000));
  editor->btnOKClick(nullptr);
  ProcessEvents();
  TDataSet* q = budget_->qryGLAccnt;
  EXPECT_EQ(q->FieldByName("GLAccountID")->AsInteger(), kSales);
  EXPECT_EQ(q->FieldByName("GLYear")->AsInteger(), 2026);
  // The stored amount is -500; credits are displayed without a minus and with CR.
  EXPECT_EQ(q->FieldByName("Amount3")->DisplayText(), "500.00CR");
  EXPECT_EQ(q->FieldByName("ActualBudget")->AsString(), "B");

  // The same key again is refused; with a subaccount it is another key.
  editor = NewBudget(kSales, "26", -100);
  // The inner catch checks the text and throws again, so that EXPECT_THROW still sees the
  // exception.
  EXPECT_THROW(
      {
        try {
          editor->btnOKClick(nullptr);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), kBudgetExists);
          throw;
        }
      },
      Exception);
  // A refused save leaves the editor open with its data, so changing the key is enough to save the
  // same record.
  editor->tblGLBudget->FieldByName("SubAccount1ID")->SetAsInteger(1);
  editor->btnOKClick(nullptr);
  ProcessEvents();
  EXPECT_EQ(q->FieldByName("GLAccount")->DisplayText(), "4000-01");

  // Enter in the account number box goes to the year.
  editor = NewBudget(kRent, "26", 10);
  editor->Show();
  ProcessEvents();
  ASSERT_EQ(editor->ActiveControl(), editor->Account->Edit);
  uitest::PressKey(VK_RETURN);
  EXPECT_EQ(editor->ActiveControl(), editor->editYear);
  editor->btnCancelClick(nullptr);
  ProcessEvents();

  // An unknown account number keeps the editor on it.
  editor = NewBudget(kRent, "26", 10);
  editor->Account->Edit->SetText("9999");
  try {
    // The exit handler is called directly, so its exception arrives here and not in the event
    // loop.
    editor->Account->Edit->OnExit(editor->Account->Edit);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Account no. '9999' not found...\rEnter a different account number or press Esc "
              "to undo");
  }
  EXPECT_THROW(
      {
        try {
          // An id written straight to the field is checked as well, with a message of its own; 77
          // is not in the chart.
          editor->tblGLBudget->FieldByName("GLAccountID")->SetAsInteger(77);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Account not found");
          throw;
        }
      },
      Exception);
  editor->btnCancelClick(nullptr);
  ProcessEvents();

  // A year of three digits is refused; 49 is 2049.
  editor = NewBudget(kRent, "49", 10);
  EXPECT_EQ(editor->tblGLBudget->FieldByName("GLYear")->AsInteger(), 2049);
  EXPECT_THROW(editor->tblGLBudget->FieldByName("GLYear")->SetText("100"), Exception);
  editor->btnCancelClick(nullptr);
  ProcessEvents();
}

TEST_F(GLBudgetWindowTest, FilterDialogWritesTheBudgetQuery) {
  NewBudget(kSales, "26", -500)->btnOKClick(nullptr);
  ProcessEvents();
  auto* filter = dynamic_cast<TfrmGLBudgetFilter*>(FindOrCreateWindow(kGLBudgetFilterWindow));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Caption(), "GL Budget Filter");
  // The index is zero-based, so 2 selects type 3, revenue.
  filter->cboType->SetItemIndex(2);
  // The all-years box is switched off so that the year takes part in the condition.
  filter->chkAll->SetChecked(false);
  filter->editYear->SetText("2026");
  filter->btnOKClick(nullptr);
  EXPECT_EQ(budget_->QuerySQL().Get(kLedgerWhereLine),
            "WHERE (AccountType = 3) AND (GLYear = 2026)");
  // Sales is the only revenue account and has a single budget for 2026.
  EXPECT_EQ(budget_->qryGLAccnt->RecordCount(), 1);
  EXPECT_EQ(budget_->Caption(), "GL Budget (Filtered)");
}

TEST_F(GLBudgetWindowTest, ClosingAChangedEditorAsksToSave) {
  TfrmGLBudgetAccount* editor = NewBudget(kRent, "26", 75);
  dialogs_.AnswerMessage(mrYes);
  editor->Close();
  ProcessEvents();
  EXPECT_EQ(dialogs_.Messages().back().text, "Do you want to save changes?");
  // Yes saves and the editor is gone, once the queued events have run.
  EXPECT_EQ(LastEditor(), nullptr);
  ASSERT_TRUE(budget_->qryGLAccnt->Locate("GLAccountID", kRent, {}));
  EXPECT_EQ(budget_->qryGLAccnt->FieldByName("Amount3")->DisplayText(), "75.00");
}

TEST_F(GLBudgetWindowTest, WrongSideWarningCancelKeepsTheEditorAndOkSaves) {
  TfrmGLBudgetAccount* editor = NewBudget(kSales, "26", 10);  // a revenue debit
  dialogs_.AnswerMessage(mrCancel);
  // Cancel ends the save with EAbort. The dataset is still in insert state afterwards, so the
  // typed values are kept and OK can be pressed again.
  EXPECT_THROW(editor->btnOKClick(nullptr), EAbort);
  EXPECT_NE(dialogs_.Messages().back().text.find("You have entered a debit."), std::string::npos);
  EXPECT_EQ(editor->tblGLBudget->State(), TDataSetState::dsInsert);
  // The second attempt asks again, and this time the unusual amount is accepted and stored.
  dialogs_.AnswerMessage(mrOk);
  editor->btnOKClick(nullptr);
  ProcessEvents();
  EXPECT_EQ(budget_->qryGLAccnt->FieldByName("Amount3")->DisplayText(), "10.00");
}

TEST_F(GLBudgetWindowTest, EditScalesTheSlidersAndASliderSetsItsAmount) {
  TfrmGLBudgetAccount* editor = NewBudget(kRent, "26", 1000);
  editor->btnOKClick(nullptr);
  ProcessEvents();
  budget_->mnuEditClick(nullptr);
  editor = LastEditor();
  ASSERT_NE(editor, nullptr);
  ProcessEvents();
  // One and a half times 1000 is 1500, and the first step above it is 2000. The slider for period
  // 3 therefore stands at 1000 / 2000 * 10000 = 5000.
  EXPECT_EQ(editor->Scale(), Money(2000));
  EXPECT_EQ(editor->trkAmounts[3]->Position(), 5000);
  // The user drags period 5's slider: its amount follows.
  editor->trkAmounts[5]->SetFocus();
  // Lets the focus change take effect before the slider moves, as it would in a real drag.
  ProcessEvents();
  // 2500 / 10000 * 2000 = 500.
  editor->trkAmounts[5]->SetPosition(2500);
  EXPECT_EQ(editor->tblGLBudget->FieldByName("Amount5")->AsCurrency(), Money(500));
  // Typed amounts move their slider.
  editor->editAmounts[1]->SetFocus();
  ProcessEvents();
  // The other direction: 200 / 2000 * 10000 = 1000.
  editor->tblGLBudget->FieldByName("Amount1")->SetAsCurrency(Money(200));
  EXPECT_EQ(editor->trkAmounts[1]->Position(), 1000);
  editor->btnOKClick(nullptr);
  ProcessEvents();
  EXPECT_EQ(budget_->qryGLAccnt->FieldByName("Amount5")->DisplayText(), "500.00");

  // The printed form shows the stored amounts and no totals.
  auto report = budget_->MakeReport();
  // Only one budget is stored, so a totals line would repeat its amounts and raise the counts of
  // 1,000.00 and 500.00 above one.
  const std::vector<std::string> texts = PrintedTexts(*report);
  auto count = [&](const std::string& text) { return Occurrences(texts, text); };
  EXPECT_EQ(count("GL Budget"), 1);
  EXPECT_EQ(count("1,000.00"), 1);
  EXPECT_EQ(count("500.00"), 1);
  EXPECT_EQ(count("Report Totals:"), 0);

  // Delete asks first; Cancel keeps the row, OK removes it.
  dialogs_.AnswerMessage(mrCancel);
  budget_->mnuDeleteClick(nullptr);
  EXPECT_EQ(dialogs_.Messages().back().text, "Delete 2026 budget for '5000: Rent'?");
  EXPECT_FALSE(budget_->qryGLAccnt->FieldByName("GLYear")->IsNull());
  dialogs_.AnswerMessage(mrOk);
  budget_->mnuDeleteClick(nullptr);
  // The query also lists accounts without a budget, so Rent is still found after the delete, now
  // with an empty year.
  budget_->qryGLAccnt->Locate("GLAccountID", kRent, {});
  EXPECT_TRUE(budget_->qryGLAccnt->FieldByName("GLYear")->IsNull());
}

}  // namespace
}  // namespace kt7::ledgertest
