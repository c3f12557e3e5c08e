/*
 * Drives the statement editor, its validation dialog and its layout choice through their own
 * handlers, and in one case through key presses, then checks what reached the tables. A typical
 * case stores an income statement, opens it by id in a second editor, changes it and ends with OK
 * or Cancel. Stored rows are read back through tables other than the editor's, because lines are
 * written as soon as they are posted and Cancel has to undo them. Events must run between two
 * editors, since a closed one is freed only then.
 */
#include "app/ledger/fstmt_editor.h"

#include "app/ledger/fstmt_dialogs.h"
#include "ledger_reports_fixture.h"
#include "platform/core/exceptions.h"
#include "platform/ui/keys.h"

#include <QTimer>

namespace kt7::ledgertest {
namespace {

class FStmtEditorTest : public LedgerReportsTest {
 protected:
  void TearDown() override {
    // Counts down so that deleting a form does not shift the ones still to be visited.
    for (int i = Application->FormCount() - 1; i >= 0; --i)
      if (dynamic_cast<TfrmFinancialStmt*>(Application->Forms(i))) delete Application->Forms(i);
    // The search pop-up is kept between uses; its tables die with the company.
    delete Application->FindForm("frmGLAccountSearch");
    // The base teardown comes last, while no form is left holding tables of the company it takes
    // down.
    LedgerReportsTest::TearDown();
  }
  // A new editor, once the last one has closed (freed when events run).
  TfrmFinancialStmt* NewEditor() {
    Application->ProcessMessages();
    return CreateForm<TfrmFinancialStmt>(Application);
  }
  // A stored statement AutoCreated as an income statement; returns its id.
  int32_t StoredIncomeStatement() {
    TfrmFinancialStmt* e = NewEditor();
    e->NewStatement();
    // Answers the layout question in place of the dialog, so AutoCreate runs without a user.
    e->OnChooseLayout = [](const std::string&) { return TFStmtKind::IncomeStatement; };
    e->btnAutoCreateClick(nullptr);
    // The id is read while the editor is still open, because OK closes it.
    const int32_t id = e->tblFStmt->FieldByName("StmtID")->AsInteger();
    e->btnOKClick(nullptr);
    return id;
  }
  TFStmtRows Rows(int32_t id) {
    TFStmtTables t{Table("FStmtLin"), Table("FStmtLAc"), Table("FStmtLTo")};
    t.Lines->Open();
    t.Ranges->Open();
    t.Links->Open();
    return ReadStatementRows(t, id);
  }
  // Moves the editor's cursor as well as reporting success; the range and link tables then show
  // the rows of that line. With no locate options the heading has to match in full. Blank headings
  // occur more than once, so only named lines can be found reliably this way.
  static bool GoToLine(TfrmFinancialStmt* e, const std::string& heading) {
    return e->tblFStmtLin->Locate("LineHeading", heading, {});
  }
};

TEST_F(FStmtEditorTest, NewStatementsTakeIdentifiersAndCancelLeavesNothing) {
  TfrmFinancialStmt* e = NewEditor();
  e->NewStatement();
  EXPECT_EQ(e->Caption(), "New Financial Statement");
  // The first statement of a fresh company has id 0, so 0 is a real id here and not a sign of
  // "none".
  EXPECT_EQ(e->tblFStmt->FieldByName("StmtID")->AsInteger(), 0);
  e->tblFStmtLin->Append();
  e->tblFStmtLin->FieldByName("LineHeading")->SetAsString("Cash");
  e->LineTypeKey('D');
  e->tblFStmtLin->Post();
  // Post fills in both numbers; with no other lines they start at 1.
  EXPECT_EQ(e->tblFStmtLin->FieldByName("Seq")->AsInteger(), 1);
  EXPECT_EQ(e->tblFStmtLin->FieldByName("LineNo")->AsInteger(), 1);
  EXPECT_TRUE(e->grpProperties->Visible());
  e->tblFStmt->FieldByName("StmtTitle")->SetAsString("Profit 2026");
  // The caption follows the title as soon as the field is set, before the header is posted.
  EXPECT_EQ(e->Caption(), "Profit 2026");
  e->btnCancelClick(nullptr);
  // The Cash line was already posted, so Cancel has to delete a stored row and not just drop an
  // edit.
  EXPECT_TRUE(Rows(0).Lines.empty());
  TMOVARITable* stmt = Table("FStmt");
  stmt->Open();
  EXPECT_TRUE(stmt->IsEmpty());

  TfrmFinancialStmt* next = NewEditor();
  next->NewStatement();
  // The cancelled statement used up id 0; it is not handed out again.
  EXPECT_EQ(next->tblFStmt->FieldByName("StmtID")->AsInteger(), 1);
}

TEST_F(FStmtEditorTest, AutoCreateBuildsAndOKKeepsIt) {
  const int32_t id = StoredIncomeStatement();
  TMOVARITable* stmt = Table("FStmt");
  stmt->Open();
  ASSERT_TRUE(stmt->FindKey({id}));
  EXPECT_EQ(stmt->FieldByName("StmtTitle")->AsString(), "Income Statement");
  EXPECT_EQ(stmt->FieldByName("ColumnFormat")->AsString(), "Net Change: Simple");
  const TFStmtRows rows = Rows(id);
  // Sales and Rent have one range each, and each is linked to its section total and to Net Income:
  // 2 ranges, 2 x 2 = 4 links.
  EXPECT_EQ(rows.Lines.size(), 9u);
  EXPECT_EQ(rows.Ranges.size(), 2u);
  EXPECT_EQ(rows.Links.size(), 4u);

  // AutoCreate over existing lines asks first; Cancel keeps them.
  TfrmFinancialStmt* e = NewEditor();
  e->EditStatement(id);
  EXPECT_EQ(e->Caption(), "Income Statement");
  e->OnChooseLayout = [](const std::string&) { return TFStmtKind::BalanceSheet; };
  // The answer is set before the click, because the message is asked for and answered inside it.
  dialogs_.AnswerMessage(mrCancel);
  e->btnAutoCreateClick(nullptr);
  // One message in all also shows that the first AutoCreate, on an empty statement, did not ask.
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, kAutoCreateReplaces);
  EXPECT_EQ(Rows(id).Lines.size(), 9u);
  // OK replaces them; the editor's Cancel brings the old layout back.
  dialogs_.AnswerMessage(mrOk);
  e->btnAutoCreateClick(nullptr);
  // The new layout is in the tables before OK is pressed, which is why Cancel needs the old rows
  // to put back.
  EXPECT_EQ(Rows(id).Lines.size(), 16u);
  // The four totals of a balance sheet take 106 to 109, so 110 is next; numbering starts over with
  // the new layout.
  EXPECT_EQ(e->NextSeq(), 110);
  e->btnCancelClick(nullptr);
  const TFStmtRows back = Rows(id);
  EXPECT_EQ(back.Lines.size(), 9u);
  EXPECT_EQ(back.Ranges.size(), 2u);
  EXPECT_EQ(back.Links.size(), 4u);
  // This table was opened before the changes, so it is refreshed before the header is looked up
  // again.
  stmt->Refresh();
  ASSERT_TRUE(stmt->FindKey({id}));
  EXPECT_EQ(stmt->FieldByName("StmtTitle")->AsString(), "Income Statement");
}

TEST_F(FStmtEditorTest, LineRulesAndCancelRestoresEverything) {
  const int32_t id = StoredIncomeStatement();
  TfrmFinancialStmt* e = NewEditor();
  e->EditStatement(id);

  // D three times: Detail, Detail Revenue, Detail.
  e->tblFStmtLin->Append();
  for (const char* want : {"Detail", "Detail Revenue", "Detail"}) {
    e->LineTypeKey('D');
    EXPECT_EQ(e->tblFStmtLin->FieldByName("LineType")->AsString(), want);
  }
  e->tblFStmtLin->FieldByName("LineHeading")->SetAsString("Other");
  e->tblFStmtLin->Post();
  // Seq identifies a line and goes on from the highest in use, 108; LineNo is its position, here
  // after nine lines.
  EXPECT_EQ(e->tblFStmtLin->FieldByName("Seq")->AsInteger(), 109);
  EXPECT_EQ(e->tblFStmtLin->FieldByName("LineNo")->AsInteger(), 10);

  // A detail line with a range cannot become a heading.
  ASSERT_TRUE(GoToLine(e, "Sales"));
  EXPECT_EQ(e->tblFStmtLAc->RecordCount(), 1);
  // The key itself is accepted and changes the field; the refusal comes when the row is posted.
  e->LineTypeKey('H');
  ExpectRaises([&] { e->tblFStmtLin->Post(); }, kDetailToOtherRefused);
  // A refused Post leaves the row in edit state, so it is cancelled before the next step moves on.
  e->tblFStmtLin->Cancel();

  // A second range From 4000, and a second link to one total, are refused.
  e->tblFStmtLAc->Append();
  e->tblFStmtLAc->FieldByName("AccountFrom")->SetAsString("4000");
  ExpectRaises([&] { e->tblFStmtLAc->Post(); }, kFromAccountTwice);
  e->tblFStmtLAc->Cancel();
  e->tblFStmtLAc->Append();
  // This row has no From account at all, which is refused with a message of its own.
  ExpectRaises([&] { e->tblFStmtLAc->Post(); }, kFromAccountRequired);
  e->tblFStmtLAc->Cancel();
  e->tblFStmtLTo->Append();
  // 106 is Total Revenue, to which Sales is linked already.
  e->tblFStmtLTo->FieldByName("TotalLineSeq")->SetAsInteger(106);
  ExpectRaises([&] { e->tblFStmtLTo->Post(); }, kTotalTwice);
  e->tblFStmtLTo->Cancel();
  e->tblFStmtLTo->First();
  // The field stores the total's Seq, but the grid shows that line's heading.
  EXPECT_EQ(e->grdTotals->DataSet()->FieldByName("TotalLineSeq")->DisplayText(), "Total Revenue");

  // Moving the first line up changes nothing; moving Sales up swaps it.
  ASSERT_TRUE(GoToLine(e, "Revenue"));
  e->btnUpClick(nullptr);
  EXPECT_EQ(e->tblFStmtLin->FieldByName("LineNo")->AsInteger(), 1);
  ASSERT_TRUE(GoToLine(e, "Sales"));
  e->btnUpClick(nullptr);
  // The cursor stays on the line that moved, so a second click would move the same line.
  EXPECT_EQ(e->tblFStmtLin->FieldByName("LineHeading")->AsString(), "Sales");
  EXPECT_EQ(e->tblFStmtLin->FieldByName("LineNo")->AsInteger(), 1);

  // Deleting a total line removes its links.
  ASSERT_TRUE(GoToLine(e, "Total Revenue"));
  e->DeleteLine();
  TFStmtRows rows = Rows(id);
  // Nine lines, plus Other, less Total Revenue.
  EXPECT_EQ(rows.Lines.size(), 9u);
  for (const auto& k : rows.Links) EXPECT_NE(k.TotalLineSeq, 106);
  // Of the four links only the one from Sales to 106 goes; Sales and Rent keep theirs to Net
  // Income, and Rent its own to Total Expenses.
  EXPECT_EQ(rows.Links.size(), 3u);

  // Cancel puts lines, ranges and links back as they were.
  e->btnCancelClick(nullptr);
  rows = Rows(id);
  EXPECT_EQ(rows.Lines.size(), 9u);
  EXPECT_EQ(rows.Links.size(), 4u);
  std::map<std::string, int> line_nos;
  // The blank headings share one entry in this map, so only named lines are looked up below.
  for (const auto& l : rows.Lines) line_nos[l.LineHeading] = l.LineNo;
  EXPECT_EQ(line_nos["Revenue"], 1);
  EXPECT_EQ(line_nos["Sales"], 2);
  // Uses count, since operator[] would add the missing heading.
  EXPECT_EQ(line_nos.count("Other"), 0u);
}

TEST_F(FStmtEditorTest, ClosingAsksToSaveAChangedStatement) {
  const int32_t id = StoredIncomeStatement();
  TfrmFinancialStmt* e = NewEditor();
  e->EditStatement(id);
  e->tblFStmt->Edit();
  e->tblFStmt->FieldByName("StmtTitle")->SetAsString("Profit and Loss");
  dialogs_.AnswerMessage(mrCancel);
  // Starts as caFree so that a handler which did nothing would fail the caNone check.
  TCloseAction action = TCloseAction::caFree;
  // Calls the handler directly: its decision can be read from action, and the same editor can be
  // asked again with another answer.
  e->OnClose(e, action);
  EXPECT_EQ(action, TCloseAction::caNone);
  EXPECT_EQ(dialogs_.Messages().back().text, "Do you want to save changes?");
  dialogs_.AnswerMessage(mrYes);
  e->OnClose(e, action);
  TMOVARITable* stmt = Table("FStmt");
  stmt->Open();
  ASSERT_TRUE(stmt->FindKey({id}));
  EXPECT_EQ(stmt->FieldByName("StmtTitle")->AsString(), "Profit and Loss");
}

TEST_F(FStmtEditorTest, ValidationDialogListsTheChecksFindings) {
  const int32_t id = StoredIncomeStatement();
  // TearDown deletes editors and the account search but not this form, so the pointer has to free
  // it.
  std::unique_ptr<TfrmFStmtValidation> check(CreateForm<TfrmFStmtValidation>(Application));
  check->StmtID = id;
  check->ValidateStatement();
  EXPECT_TRUE(check->IsValid);
  EXPECT_EQ(check->Caption(), "Financial Statement Validation: Income Statement");
  EXPECT_EQ(check->grdMissing->RowCount(), 2);  // the header and one empty row
  EXPECT_EQ(check->grdMissing->Cells(0, 1), "");

  TMOVARITable* ranges = Table("FStmtLAc");
  ranges->Open();
  ranges->Append();
  ranges->FieldByName("StmtID")->SetAsInteger(id);
  // Seq 5 is the Rent line; an asset account has no place in an income statement.
  ranges->FieldByName("Seq")->SetAsInteger(5);
  ranges->FieldByName("AccountFrom")->SetAsString("1000");
  ranges->Post();
  // The range was written behind the dialog's back, so this passes only if the check reads the
  // tables anew. The grid cells are addressed by column, then row, with the header in row 0.
  check->ValidateStatement();
  EXPECT_FALSE(check->IsValid);
  EXPECT_EQ(check->grdTypeDiscrepancy->Cells(0, 1), "1000");
  EXPECT_EQ(check->grdTypeDiscrepancy->Cells(1, 1), "Cash");
  EXPECT_EQ(check->grdTypeDiscrepancy->Cells(2, 1), "Asset");

  std::unique_ptr<TfrmFinancialStmtAuto> choice(CreateForm<TfrmFinancialStmtAuto>(Application));
  // Setting a column format also picks the matching kind of statement.
  choice->SetFormat("Balance: Compare year");
  EXPECT_EQ(choice->Kind(), TFStmtKind::BalanceSheet);
  choice->SetFormat("Net Change: Simple");
  EXPECT_EQ(choice->Kind(), TFStmtKind::IncomeStatement);
}

}  // namespace
}  // namespace kt7::ledgertest

namespace kt7::ledgertest {
namespace {

using uitest::PressKey;
using uitest::TypeText;

TEST_F(FStmtEditorTest, TypingInTheGrids) {
  const int32_t id = StoredIncomeStatement();
  TfrmFinancialStmt* e = NewEditor();
  e->EditStatement(id);
  e->Show();
  uitest::Activate(e);
  // Key presses go to the focused control, so the form is shown and activated and the grid focused
  // before typing.
  e->grdLines->SetFocus();
  uitest::ProcessEvents();

  // A new line from the last row: its heading typed, its type by D, D.
  e->tblFStmtLin->Last();
  // Moving down past the last row begins a new one.
  PressKey(VK_DOWN);
  TypeText("Other income");
  PressKey(VK_TAB);
  TypeText("dd");
  EXPECT_EQ(e->tblFStmtLin->FieldByName("LineType")->AsString(), "Detail Revenue");
  PressKey(VK_UP);  // leaving the row posts it
  std::optional<TFStmtLineRow> other;
  for (const auto& l : Rows(id).Lines)
    if (l.LineHeading == "Other income") other = l;
  ASSERT_TRUE(other);
  EXPECT_EQ(other->LineType, "Detail Revenue");
  EXPECT_EQ(other->Seq, 109);

  // A range typed through the account search: "4" finds 4000.
  ASSERT_TRUE(GoToLine(e, "Other income"));
  e->pgcProperties->SetActivePage(e->tabAccounts);
  e->grdAccounts->SetFocus();
  uitest::ProcessEvents();
  // The search opens modally inside TypeText, which does not return until it closes. The OK is
  // therefore queued beforehand and runs in the search's own event loop.
  QTimer::singleShot(0, [] {
    if (TForm* f = Application->FindForm("frmGLAccountSearch"); f != nullptr && f->Modal())
      f->SetModalResult(mrOk);
  });
  TypeText("4");
  EXPECT_EQ(e->tblFStmtLAc->FieldByName("AccountFrom")->AsString(), "4000");
  e->tblFStmtLAc->Post();

  // A link chosen by the total's heading.
  e->pgcProperties->SetActivePage(e->tabTotals);
  e->grdTotals->SetFocus();
  uitest::ProcessEvents();
  // The list offers the three total lines: Total Revenue, Total Expenses and Net Income.
  EXPECT_EQ(e->grdTotals->Columns(0)->PickList()->Count(), 3);
  e->tblFStmtLTo->Append();
  // SetText takes what a user would choose, the heading, and the field turns it into Seq 108, as
  // the stored row shows below.
  e->tblFStmtLTo->FieldByName("TotalLineSeq")->SetText("Net Income");
  e->tblFStmtLTo->Post();

  // Page Down from the totals grid begins a new statement line.
  PressKey(VK_NEXT);
  EXPECT_EQ(e->tblFStmtLin->State(), dsInsert);
  EXPECT_EQ(e->ActiveControl(), e->grdLines);
  e->tblFStmtLin->Cancel();

  e->btnOKClick(nullptr);
  const TFStmtRows rows = Rows(id);
  int ranges = 0, links = 0;
  // Counts matching rows instead of looking for one, so that a row stored twice fails too.
  for (const auto& r : rows.Ranges)
    if (r.Seq == 109 && r.AccountFrom == "4000") ++ranges;
  for (const auto& k : rows.Links)
    if (k.Seq == 109 && k.TotalLineSeq == 108) ++links;
  EXPECT_EQ(ranges, 1);
  EXPECT_EQ(links, 1);
}

}  // namespace
}  // namespace kt7::ledgertest

namespace kt7::ledgertest {
namespace {

TEST_F(FStmtEditorTest, AChangedStatementStaysLockedUntilOKOrCancel) {
  const int32_t id = StoredIncomeStatement();
  TfrmFinancialStmt* e = NewEditor();
  e->EditStatement(id);
  ASSERT_TRUE(GoToLine(e, "Sales"));
  // Sales is Detail Revenue, so D turns it back to Detail.
  e->LineTypeKey('D');
  e->tblFStmtLin->Post();
  // Posting a line puts the header into edit state, and that edit holds the lock on the
  // statement's record.
  EXPECT_EQ(e->tblFStmt->State(), dsEdit);
  TMOVARITable* other = Table("FStmt");
  other->Open();
  ASSERT_TRUE(other->FindKey({id}));
  // A second table on the same record stands for another user.
  EXPECT_ANY_THROW(other->Edit());
  e->btnOKClick(nullptr);
  other->Refresh();
  ASSERT_TRUE(other->FindKey({id}));
  // Edit succeeding is the proof that OK let the lock go; Cancel leaves the record as it was.
  other->Edit();
  other->Cancel();
  const TFStmtRows rows = Rows(id);
  EXPECT_EQ(rows.Lines[0].LineType, "Heading");  // the edit stayed on its line
  EXPECT_EQ(rows.Lines[1].LineType, "Detail");
}

}  // namespace
}  // namespace kt7::ledgertest
