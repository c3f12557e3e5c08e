/*
 * Works the adjustment editor, the posting dialog, the list with its filter, and the printed list
 * as a user would, by calling their click handlers and reading captions, datasets and messages.
 * The editor writes its lines to the tables while it is open, so the tests count stored rows to
 * see what OK and Cancel leave behind. Questions are answered through the scripted dialogs, with
 * the answer set before the click that asks. Posting and deleting are checked both where they
 * succeed and where they are refused.
 */
#include <algorithm>
#include <cmath>

#include "app/inventory/receipt_editor.h"
#include "app/inventory/receipt_list.h"
#include "app/inventory/receipt_post_window.h"
#include "app/inventory/receipt_report.h"
#include "app/shell/window_registry.h"
#include "platform/report/page_model.h"
#include "platform/ui/application.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

class AdjustmentWindowsTest : public inventorytest::ReceiptTest {
 protected:
  void TearDown() override {
    // The filter window belongs to Application, so it would outlive the test. Deleting is harmless
    // when no such window is found, as the pointer is then null.
    delete Application->FindForm(kInvAdjustmentsFilterWindow);
    ReceiptTest::TearDown();
  }
  // The editor is owned by Application and starts on a new adjustment, which takes a number at
  // once.
  TfrmInvAdjustment* NewEditor() {
    auto* editor = CreateForm<TfrmInvAdjustment>(Application);
    editor->NewDocument();
    editor->Show();
    return editor;
  }
  // Counts the rows through a table of its own, so it sees what is stored and not what the
  // editor's dataset holds.
  int Count(const char* table) {
    TMOVARITable* t = Open(table);
    const int n = t->RecordCount();
    t->Close();
    return n;
  }
};

// Shift+Tab in the first column of the first line goes back to the
// description box.
TEST_F(AdjustmentWindowsTest, ShiftTabFromTheFirstLineGoesBackToTheDescription) {
  TfrmInvAdjustment* editor = NewEditor();
  editor->tblIAdjust->FieldByName("WarehouseID")->SetAsInteger(1);
  TDataSet* lines = editor->tblIAdjDet;
  lines->Append();
  lines->FieldByName("ItemID")->SetAsInteger(kA);
  lines->Post();
  uitest::Activate(editor);
  editor->DBGrid1->SetFocus();
  lines->First();
  editor->DBGrid1->SetSelectedIndex(0);
  // Lets the focus and the selected cell settle before the key is sent, since Shift+Tab leaves the
  // grid only from the first column of the first line.
  uitest::ProcessEvents();
  uitest::PressKey(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(editor->editDescription->Focused());
  editor->btnCancelClick(nullptr);
  uitest::ProcessEvents();
}

TEST_F(AdjustmentWindowsTest, TheEditorStoresLinesWithoutCostsAndCancelLeavesNothing) {
  TfrmInvAdjustment* editor = NewEditor();
  EXPECT_EQ(editor->Caption(), "New Inventory Adjustment");
  EXPECT_EQ(editor->tblIAdjust->FieldByName("AdjustmentID")->AsInteger(), 0);
  EXPECT_EQ(editor->DBGrid1->ColumnCount(), 3);
  TDataSet* lines = editor->tblIAdjDet;
  lines->Append();
  lines->FieldByName("Quantity")->SetAsFloat(1);
  // A refused line stays in insert mode, so it has to be cancelled before the next Append.
  EXPECT_EQ(Raised([&] { lines->Post(); }),
            "Field 'Item no.' must have a value...\rMake changes or press Esc to undo");
  lines->Cancel();
  lines->Append();
  lines->FieldByName("ItemID")->SetAsInteger(kA);  // quantity left empty
  lines->Post();
  // The line is in the table before the adjustment is confirmed, so Cancel has to delete it along
  // with the header.
  EXPECT_EQ(Count("IAdjDet"), 1);
  editor->btnCancelClick(nullptr);
  EXPECT_EQ(Count("IAdjDet"), 0);
  EXPECT_EQ(Count("IAdjust"), 0);

  editor = NewEditor();
  // The cancelled adjustment used up number 0, which is not given out again.
  EXPECT_EQ(editor->tblIAdjust->FieldByName("AdjustmentID")->AsInteger(), 1);
  editor->tblIAdjust->FieldByName("AdjDescription")->SetAsString("Shrinkage");
  // The caption follows the description as soon as the field is set, before anything is saved.
  EXPECT_EQ(editor->Caption(), "Shrinkage");
  editor->tblIAdjust->FieldByName("WarehouseID")->SetAsInteger(1);
  // With the warehouse filled in, the missing lines are what OK complains about. The editor stays
  // usable, and the same click succeeds once a line is there.
  EXPECT_EQ(Raised([&] { editor->btnOKClick(nullptr); }), "Quantities have not been entered");
  lines = editor->tblIAdjDet;
  lines->Append();
  lines->FieldByName("ItemID")->SetAsInteger(kA);
  lines->FieldByName("Quantity")->SetAsFloat(-3);
  lines->Post();
  editor->btnOKClick(nullptr);
  EXPECT_EQ(Count("IAdjust"), 1);
}

TEST_F(AdjustmentWindowsTest, APostedAdjustmentRefusesChanges) {
  AddAdjustment(4, "Shrinkage", EncodeDate(2024, 4, 2), 1, {{kA, -3}});
  TMOVARITable* adjust = Open("IAdjust");
  ASSERT_TRUE(adjust->FindKey({4}));
  // Sets the flag directly in place of a posting run; the editor looks only at the stored value.
  adjust->Edit();
  adjust->FieldByName("Posted")->SetAsBoolean(true);
  adjust->Post();
  auto* editor = CreateForm<TfrmInvAdjustment>(Application);
  ASSERT_TRUE(editor->OpenDocument(4));
  editor->Show();
  EXPECT_EQ(editor->Caption(), "Shrinkage");
  EXPECT_TRUE(editor->lblPosted->Visible());
  // The explanation appears in a message box, and EAbort then stops the insert without an error
  // text of its own.
  EXPECT_THROW(editor->tblIAdjDet->Append(), EAbort);
  ASSERT_EQ(MessageTexts().size(), 1u);
  EXPECT_EQ(MessageTexts()[0],
            "Posted adjustments cannot be changed...\r\rTo undo an adjustment after posting, you "
            "must \"reverse\" it (enter it again with the opposite amount).");
  editor->btnCancelClick(nullptr);
}

TEST_F(AdjustmentWindowsTest, ThePostingDialogCountsAndRefusesWhileAnEditorIsOpen) {
  AddAdjustment(0, "Shrinkage", EncodeDate(2024, 4, 2), 1, {{kA, -3}});
  {
    TfrmInvAdjustment* editor = NewEditor();
    std::unique_ptr<TfrmInvAdjustmentsPost> dialog(CreateForm<TfrmInvAdjustmentsPost>(Application));
    EXPECT_EQ(dialog->Caption(), "Post Inventory Adjustments");
    // The adjustment just begun in the editor is not counted; only the stored one is.
    EXPECT_EQ(dialog->lblCount->Caption(), "1 adjustment(s) to be posted");
    dialog->btnOKClick(nullptr);
    // The refusal ends the dialog with Cancel, and nothing has been posted yet.
    EXPECT_EQ(dialog->ModalResult(), mrCancel);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                  "A conflicting program is running...\rPlease close 'Inventory "
                                  "Adjustment' form"}));
    editor->btnCancelClick(nullptr);
    // Frees the editor so that the second attempt finds none open.
    delete editor;
  }
  std::unique_ptr<TfrmInvAdjustmentsPost> dialog(CreateForm<TfrmInvAdjustmentsPost>(Application));
  dialog->btnOKClick(nullptr);
  EXPECT_EQ(dialog->ModalResult(), mrOk);
  EXPECT_TRUE(IsAdjustmentPosted(0));
  // No stock row was set up for kA, so the count starts from nothing and goes to -3.
  EXPECT_EQ(Qty(kA, 1), -3);
  EXPECT_EQ(MessageTexts().back(), "1 adjustment(s) posted.");
}

TEST_F(AdjustmentWindowsTest, TheListFiltersDeletesAndPrints) {
  // The two adjustments differ in warehouse, date and, after the edit below, in being posted, so
  // the filter can tell them apart.
  AddAdjustment(0, "Shrinkage", EncodeDate(2024, 4, 2), 1, {{kA, -3}});
  AddAdjustment(1, "Count", EncodeDate(2024, 4, 9), 2, {{kB, 1}});
  TMOVARITable* adjust = Open("IAdjust");
  ASSERT_TRUE(adjust->FindKey({0}));
  adjust->Edit();
  adjust->FieldByName("Posted")->SetAsBoolean(true);
  adjust->Post();
  auto* list = CreateForm<TfrmInvAdjustments>(Application);
  list->Show();
  EXPECT_EQ(list->Caption(), "Inventory Adjustments");
  TMOVARITable* t = list->tblIAdjust;
  t->First();
  // The list does not start with the lowest number: adjustment 1 comes before adjustment 0.
  EXPECT_EQ(t->FieldByName("AdjDescription")->AsString(), "Count");
  EXPECT_EQ(t->FieldByName("WarehouseName")->AsString(), "North");
  EXPECT_EQ(t->FieldByName("Periodppyyyy")->AsString(), "4/2024");
  EXPECT_EQ(list->FindComponent("mnuFind"), nullptr);

  auto* filter = CreateForm<TfrmInvAdjustmentsFilter>(Application);
  EXPECT_EQ(filter->Caption(), "Inventory Adjustments Filter");
  filter->cboWarehouse->SetKeyValue(1);
  // Index 0 of the group means posted ones only, as the filter text below shows.
  filter->rgPosted->SetItemIndex(0);
  filter->btnOKClick(nullptr);
  EXPECT_EQ(t->Filter(), "(WarehouseID = 1) AND (Posted = true)");
  EXPECT_EQ(list->Caption(), "Inventory Adjustments (Filtered)");
  {
    // The printout takes the list's filter as text, so it holds the same rows the list shows.
    TrptInvAdjustments report(nullptr, t->Filter());
    const TPageModel model = report.Prepare();
    std::vector<std::string> texts;
    for (const TReportPage& page : model.Pages())
      for (const PageText* text : page.Texts()) texts.push_back(text->text);
    auto has = [&](const std::string& s) {
      return std::find(texts.begin(), texts.end(), s) != texts.end();
    };
    for (const char* s :
         {"Inventory Adjustments", "Shrinkage", "Our Warehouse", "Yes", "02 Apr 24"})
      EXPECT_TRUE(has(s)) << s << " in " << ::testing::PrintToString(texts);
    // Adjustment 1 is in the other warehouse and not posted, so its description must not be
    // printed.
    EXPECT_FALSE(has("Count"));
  }

  t->First();
  dialogs_.AnswerMessage(mrOk);
  // The question comes first, and the posted flag is checked only after it has been answered with
  // OK.
  EXPECT_EQ(Raised([&] { list->DocumentDeleteClick(nullptr); }),
            "Unable to delete adjustment 'Shrinkage'...\rIt has already been posted");
  EXPECT_EQ(MessageTexts()[0], "Delete adjustment 'Shrinkage'?");
  filter->btnResetClick(nullptr);
  // Reset alone is not enough here: OK applies the emptied choices to the list, so that adjustment
  // 1 can be located again.
  filter->btnOKClick(nullptr);
  ASSERT_TRUE(t->Locate("AdjustmentID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  list->DocumentDeleteClick(nullptr);
  // The posted adjustment and its one line are left; the deleted one took its line along.
  EXPECT_EQ(Count("IAdjust"), 1);
  EXPECT_EQ(Count("IAdjDet"), 1);
  // Clears the close handler so that it cannot run while the list is deleted directly.
  list->OnClose = nullptr;
  delete list;
  RegisterInventoryAdjustmentWindows();
  EXPECT_TRUE(WindowClassRegistered(kInvAdjustmentsWindow));
  // Registration is global, so it is taken back for the tests that follow.
  UnregisterWindowClass(kInvAdjustmentsWindow);
}

}  // namespace
}  // namespace kt7
