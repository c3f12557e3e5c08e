// The grid's in-cell editing, driven by keys and clicks as a user does on a
// voucher's line grid.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTableView>

#include "platform/core/dialogs.h"
#include "platform/data/memory_dataset.h"
#include "platform/ui/application.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/std_controls.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::PressKey;
using uitest::ProcessEvents;
using uitest::TypeText;

// Three lines (Amount, Account, Note) in an editing grid, with a button to
// leave the grid to.
class DBGridEditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(420, 300);
    table_ = new TMemoryDataSet(form_.get());
    table_->FieldDefs().Add("Amount", ftCurrency);
    table_->FieldDefs().Add("Account", ftString, 6);
    table_->FieldDefs().Add("Note", ftString, 20);
    table_->Open();
    table_->AppendRecord({10.0, "1000", "first"});
    table_->AppendRecord({20.0, "2000", "second"});
    table_->AppendRecord({30.0, "3000", "third"});
    table_->First();
    // Typed account numbers are upper-cased and must not be "X".
    table_->FieldByName("Account")->OnSetText = [](TField* f, const std::string& text) {
      std::string upper = text;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "X") throw Exception("Account 'X' not found");
      f->SetAsString(upper);
    };
    ds_ = new TDataSource(form_.get());
    ds_->SetDataSet(table_);
    button_ = new TButton(form_.get());
    button_->SetParent(form_.get());
    button_->SetAlign(TAlign::alBottom);
    grid_ = new TDBGrid(form_.get());
    grid_->SetParent(form_.get());
    grid_->SetAlign(TAlign::alClient);
    grid_->SetOptions(grid_->Options() + TDBGridOptions{dgEditing});
    grid_->SetDataSource(ds_);
    form_->Show();
    uitest::Activate(form_.get());
    grid_->SetFocus();
    ProcessEvents();
  }
  double Amount() { return table_->FieldByName("Amount")->AsFloat(); }
  std::string Account() { return table_->FieldByName("Account")->AsString(); }
  std::string EditorText() { return grid_->InplaceEditor()->Text(); }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }

  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm> form_;
  TMemoryDataSet* table_;
  TDataSource* ds_;
  TButton* button_;
  TDBGrid* grid_;
};

TEST_F(DBGridEditingTest, TypingReplacesTheCellAndEnterWritesItAndWalksTheCells) {
  EXPECT_FALSE(grid_->EditorMode());
  TypeText("12.5");
  ASSERT_TRUE(grid_->EditorMode());
  EXPECT_EQ(EditorText(), "12.5");
  EXPECT_EQ(table_->State(), dsEdit);
  EXPECT_EQ(Amount(), 10.0);  // not written before the cell is left
  PressKey(VK_RETURN);
  EXPECT_EQ(Amount(), 12.5);
  EXPECT_EQ(grid_->SelectedIndex(), 1);
  EXPECT_EQ(EditorText(), "1000");  // the next cell's editor, its text selected
  TypeText("ab");                   // through the field's text setter
  PressKey(VK_RETURN);
  EXPECT_EQ(Account(), "AB");
  EXPECT_EQ(grid_->SelectedIndex(), 2);
  PressKey(VK_RETURN);  // last column: first column of the next row, the row posted
  EXPECT_EQ(grid_->SelectedIndex(), 0);
  EXPECT_EQ(table_->RecNo(), 2);
  table_->First();
  EXPECT_EQ(Amount(), 12.5);
  EXPECT_EQ(Account(), "AB");

  // Enter off the last column of the last row appends a line.
  table_->Last();
  grid_->SetSelectedIndex(2);
  PressKey(VK_RETURN);
  EXPECT_EQ(table_->State(), dsInsert);
  EXPECT_EQ(grid_->SelectedIndex(), 0);
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(DBGridEditingTest, ARefusedTextStaysAndEscUndoesTheCellThenTheRow) {
  grid_->SetSelectedIndex(1);
  TypeText("x");
  PressKey(VK_RETURN);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Account 'X' not found"});
  EXPECT_EQ(grid_->SelectedIndex(), 1);  // stays on the cell with the text
  EXPECT_EQ(EditorText(), "x");
  PressKey(VK_DOWN);  // nor can the row be left
  EXPECT_EQ(table_->RecNo(), 1);
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"Account 'X' not found", "Account 'X' not found"}));

  PressKey(VK_ESCAPE);  // the cell's change goes
  EXPECT_EQ(EditorText(), "1000");
  EXPECT_EQ(table_->State(), dsEdit);
  PressKey(VK_ESCAPE);  // then the row's
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(Account(), "1000");

  // A number column takes no letters, and so no edit starts.
  grid_->SetSelectedIndex(0);
  TypeText("q");
  EXPECT_EQ(table_->State(), dsBrowse);
}

TEST_F(DBGridEditingTest, DownAppendsAtTheEndUnlessRefusedAndAnUntouchedNewLineIsNotKept) {
  table_->Last();
  PressKey(VK_DOWN);
  ASSERT_EQ(table_->State(), dsInsert);
  PressKey(VK_DOWN);  // no second empty line
  EXPECT_EQ(table_->State(), dsInsert);
  EXPECT_EQ(table_->RecordCount(), 3);
  PressKey(VK_UP);  // the untouched line goes
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(table_->RecordCount(), 3);
  EXPECT_EQ(Amount(), 30.0);

  PressKey(VK_DOWN);
  TypeText("5");
  PressKey(VK_UP);  // a typed line is posted
  EXPECT_EQ(table_->RecordCount(), 4);
  EXPECT_EQ(Amount(), 30.0);
  table_->Last();
  EXPECT_EQ(Amount(), 5.0);

  table_->BeforeInsert = [](TDataSet*) { Abort(); };
  PressKey(VK_DOWN);
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(table_->RecordCount(), 4);

  // Leaving the grid on an untouched new line drops it.
  table_->BeforeInsert = nullptr;
  PressKey(VK_DOWN);
  ASSERT_EQ(table_->State(), dsInsert);
  button_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(table_->RecordCount(), 4);
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(DBGridEditingTest, TabAndShiftTabWalkTheColumnsWithTheirEnterAndExitEvents) {
  std::vector<std::string> events;
  grid_->OnColExit = [&](TObject*) {
    events.push_back("exit " + grid_->SelectedField()->FieldName());
  };
  grid_->OnColEnter = [&](TObject*) {
    events.push_back("enter " + grid_->SelectedField()->FieldName());
  };
  PressKey(VK_TAB);
  PressKey(VK_TAB);
  EXPECT_EQ(events, (std::vector<std::string>{"exit Amount", "enter Account", "exit Account",
                                              "enter Note"}));
  PressKey(VK_TAB);  // wraps to the next row
  EXPECT_EQ(grid_->SelectedIndex(), 0);
  EXPECT_EQ(table_->RecNo(), 2);
  PressKey(VK_TAB, {ssShift});  // and back
  EXPECT_EQ(grid_->SelectedIndex(), 2);
  EXPECT_EQ(table_->RecNo(), 1);
  PressKey(VK_LEFT);
  EXPECT_EQ(grid_->SelectedIndex(), 1);

  // Typed text is written when Tab leaves the cell.
  TypeText("77");
  PressKey(VK_TAB);
  EXPECT_EQ(Account(), "77");
  EXPECT_EQ(grid_->SelectedIndex(), 2);
}

TEST_F(DBGridEditingTest,
       ReadOnlyColumnsAndGridsRefuseTypingAndWithoutEditingTheGridStaysReadOnly) {
  TColumn* amount = grid_->AddColumn();
  amount->SetFieldName("Amount");
  TColumn* note = grid_->AddColumn();
  note->SetFieldName("Note");
  note->SetReadOnly(true);
  grid_->SetSelectedIndex(1);
  TypeText("z");
  EXPECT_EQ(table_->State(), dsBrowse);
  PressKey(VK_DELETE);
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(table_->FieldByName("Note")->AsString(), "first");

  grid_->SetReadOnly(true);
  grid_->SetSelectedIndex(0);
  TypeText("9");
  EXPECT_EQ(table_->State(), dsBrowse);

  grid_->SetReadOnly(false);
  grid_->SetOptions(grid_->Options() - TDBGridOptions{dgEditing});
  EXPECT_TRUE(grid_->ReadOnly());
  TypeText("9");
  PressKey(VK_F2);
  EXPECT_FALSE(grid_->EditorMode());
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);
  PressKey(VK_DOWN);  // no line appended at the end
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(table_->RecNo(), 3);
  EXPECT_EQ(Amount(), 30.0);
}

TEST_F(DBGridEditingTest, DeleteEmptiesTheCellAndF2OpensItWithItsText) {
  grid_->SetSelectedIndex(1);
  PressKey(VK_DELETE);
  ASSERT_TRUE(grid_->EditorMode());
  EXPECT_EQ(EditorText(), "");
  PressKey(VK_RETURN);
  EXPECT_EQ(Account(), "");
  PressKey(VK_ESCAPE);  // nothing in the cell: the row's change goes
  EXPECT_EQ(table_->State(), dsBrowse);
  EXPECT_EQ(Account(), "1000");

  grid_->SetSelectedIndex(1);
  PressKey(VK_F2);
  ASSERT_TRUE(grid_->EditorMode());
  EXPECT_EQ(EditorText(), "1000");
  EXPECT_EQ(table_->State(), dsBrowse);  // showing is no change
  PressKey(VK_END);                      // the caret's, inside the editor
  PressKey(Qt::Key_Backspace);
  PressKey(VK_RETURN);
  EXPECT_EQ(Account(), "100");
}

TEST_F(DBGridEditingTest, EllipsisButtonsAndPickListsOfferTheirChoices) {
  TColumn* amount = grid_->AddColumn();
  amount->SetFieldName("Amount");
  TColumn* account = grid_->AddColumn();
  account->SetFieldName("Account");
  account->SetButtonStyle(cbsEllipsis);
  TColumn* note = grid_->AddColumn();
  note->SetFieldName("Note");
  note->PickList()->Add("paid");
  note->PickList()->Add("owing");
  int clicks = 0;
  grid_->OnEditButtonClick = [&](TObject*) { ++clicks; };

  grid_->SetSelectedIndex(1);
  PressKey(VK_F2);
  QWidget* button = grid_->EditButtonWidget();
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  uitest::Click(button);
  EXPECT_EQ(clicks, 1);
  PressKey(VK_RETURN, {ssCtrl});
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(table_->State(), dsBrowse);

  PressKey(VK_RETURN);  // to the pick-list column
  ASSERT_EQ(grid_->SelectedIndex(), 2);
  PressKey(VK_DOWN, {ssAlt});
  auto* list = qobject_cast<QListWidget*>(grid_->PickListWidget());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->isVisible());
  ASSERT_EQ(list->count(), 2);
  PressKey(Qt::Key_Down, Qt::NoModifier, list);
  PressKey(Qt::Key_Return, Qt::NoModifier, list);
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(EditorText(), "owing");
  PressKey(VK_RETURN);  // written, and the row posted on to the next
  EXPECT_EQ(table_->RecNo(), 2);
  table_->First();
  EXPECT_EQ(table_->FieldByName("Note")->AsString(), "owing");
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(DBGridEditingTest, TheWindowSeesKeysBeforeTheGridAlsoInTheEditor) {
  std::vector<TKey> downs;
  grid_->OnKeyDown = [&](TObject*, TKey& key, TShiftState) {
    downs.push_back(key);
    if (key == VK_DOWN) key = 0;  // the window takes Down
  };
  grid_->OnKeyPress = [&](TObject*, char& key) {
    if (key == 's') key = '\0';  // and "s" opens its own pop-up
  };
  TypeText("s");
  EXPECT_FALSE(grid_->EditorMode());
  EXPECT_EQ(table_->State(), dsBrowse);
  TypeText("4");
  ASSERT_TRUE(grid_->EditorMode());
  ASSERT_TRUE(grid_->InplaceEditor()->LineEdit()->hasFocus());
  TypeText("s2");  // typed into the editor: still the window's first
  EXPECT_EQ(EditorText(), "42");
  PressKey(VK_DOWN);
  EXPECT_EQ(table_->RecNo(), 1);
  EXPECT_EQ(downs.back(), VK_DOWN);

  // Leaving the grid writes the cell.
  button_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(Amount(), 42.0);
  EXPECT_EQ(table_->State(), dsEdit);
}

TEST_F(DBGridEditingTest, AlwaysShownEditorFollowsTheSelectedCell) {
  grid_->SetOptions(grid_->Options() + TDBGridOptions{dgAlwaysShowEditor});
  ASSERT_TRUE(grid_->EditorMode());
  EXPECT_EQ(EditorText(), "10.00");
  PressKey(VK_DOWN);
  EXPECT_EQ(EditorText(), "20.00");
  PressKey(VK_RIGHT);  // the whole text is selected: the next cell
  EXPECT_EQ(EditorText(), "2000");
  PressKey(VK_ESCAPE);  // nothing to undo: left to the window
  EXPECT_TRUE(grid_->EditorMode());
  // A change made elsewhere shows in the cell.
  table_->Edit();
  table_->FieldByName("Account")->SetAsString("2500");
  EXPECT_EQ(EditorText(), "2500");
}

}  // namespace
}  // namespace kt7
