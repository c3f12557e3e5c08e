#include "platform/ui/db_controls.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "platform/core/dialogs.h"
#include "platform/data/memory_dataset.h"
#include "platform/ui/application.h"
#include "platform/ui/date_text.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::PressKey;
using uitest::ProcessEvents;
using uitest::TypeText;

// An editor over a salesman row: name, a date with an edit mask, a flag, a
// backup choice, a customer type chosen from a list, and notes.
class DataAwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(400, 300);

    types_ = new TMemoryDataSet(form_.get());
    types_->FieldDefs().Add("CustomerTypeID", ftInteger);
    types_->FieldDefs().Add("TypeName", ftString, 20);
    types_->Open();
    types_->AppendRecord({10, "Retail"});
    types_->AppendRecord({20, "Wholesale"});
    dsTypes_ = new TDataSource(form_.get());
    dsTypes_->SetDataSet(types_);

    table_ = new TMemoryDataSet(form_.get());
    table_->SetName("tblSalesman");
    table_->FieldDefs().Add("FirstName", ftString, 15);
    table_->FieldDefs().Add("HireDate", ftDate);
    table_->FieldDefs().Add("Active", ftBoolean);
    table_->FieldDefs().Add("BackupOnExit", ftSmallint);
    table_->FieldDefs().Add("CustomerTypeID", ftInteger);
    table_->FieldDefs().Add("Notes", ftMemo);
    table_->Open();
    table_->AppendRecord({"Anne", EncodeDate(2008, 3, 15), true, 2, 20, "line 1\r\nline 2"});
    table_->AppendRecord({"Bob", Variant(), false, 1, 10, ""});
    table_->First();
    ds_ = new TDataSource(form_.get());
    ds_->SetDataSet(table_);

    editFirstName_ = Make<TDBEdit>("FirstName", 8);
    editHireDate_ = Make<TDBEdit>("HireDate", 40);
    table_->FieldByName("HireDate")->EditMask = "!99/99/0000;1;_";
    chkActive_ = Make<TDBCheckBox>("Active", 72);
    radioBackup_ = new TDBRadioGroup(form_.get());
    radioBackup_->SetParent(form_.get());
    radioBackup_->SetBounds(8, 100, 300, 50);
    radioBackup_->SetItems({"Always", "Never", "Ask"});
    radioBackup_->Values = {"1", "2", "3"};
    radioBackup_->SetColumns(3);
    radioBackup_->SetDataSource(ds_);
    radioBackup_->SetDataField("BackupOnExit");
    cboType_ = Make<TDBLookupComboBox>("CustomerTypeID", 160);
    cboType_->SetListSource(dsTypes_);
    cboType_->SetKeyField("CustomerTypeID");
    cboType_->SetListField("TypeName");
    memoNotes_ = Make<TDBMemo>("Notes", 200);
    txtName_ = new TDBText(form_.get());
    txtName_->SetParent(form_.get());
    txtName_->SetBounds(200, 8, 150, 20);
    txtName_->SetDataSource(ds_);
    txtName_->SetDataField("FirstName");
    // DataChange of the date box after its field got the mask.
    table_->Refresh();
    form_->Show();
    uitest::Activate(form_.get());
  }
  template <class T>
  T* Make(const char* field, int top) {
    auto* c = new T(form_.get());
    c->SetParent(form_.get());
    c->SetBounds(8, top, 150, 24);
    c->SetDataSource(ds_);
    c->SetDataField(field);
    return c;
  }
  std::string FieldText(const char* name) { return table_->FieldByName(name)->AsString(); }

  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm> form_;
  TMemoryDataSet* types_;
  TDataSource* dsTypes_;
  TMemoryDataSet* table_;
  TDataSource* ds_;
  TDBEdit* editFirstName_;
  TDBEdit* editHireDate_;
  TDBCheckBox* chkActive_;
  TDBRadioGroup* radioBackup_;
  TDBLookupComboBox* cboType_;
  TDBMemo* memoNotes_;
  TDBText* txtName_;
};

TEST_F(DataAwareTest, ControlsShowTheCurrentRecord) {
  EXPECT_EQ(editFirstName_->Text(), "Anne");
  EXPECT_EQ(txtName_->Caption(), "Anne");
  EXPECT_TRUE(chkActive_->Checked());
  EXPECT_EQ(radioBackup_->ItemIndex(), 1);
  EXPECT_EQ(cboType_->Text(), "Wholesale");
  EXPECT_EQ(cboType_->ListItems(), (std::vector<std::string>{"Retail", "Wholesale"}));
  EXPECT_EQ(memoNotes_->Text(), "line 1\r\nline 2");
  // A date box shows the date as its field does; the mask "!99/99/0000"
  // comes with the focus.
  EXPECT_EQ(editHireDate_->EditText(), "3/15/2008");
  EXPECT_EQ(editHireDate_->EditMask(), "");
  table_->Next();
  EXPECT_EQ(editFirstName_->Text(), "Bob");
  EXPECT_EQ(txtName_->Caption(), "Bob");
  EXPECT_FALSE(chkActive_->Checked());
  EXPECT_EQ(radioBackup_->ItemIndex(), 0);
  EXPECT_EQ(cboType_->Text(), "Retail");
  EXPECT_EQ(editHireDate_->Text(), "");  // a null date shows nothing
  EXPECT_EQ(table_->State(), dsBrowse);
}

TEST_F(DataAwareTest, TypingEntersEditAtTheFirstKeyAndWritesOnLeaving) {
  editFirstName_->SetFocus();
  EXPECT_EQ(table_->State(), dsBrowse);
  PressKey(VK_END);
  EXPECT_EQ(table_->State(), dsBrowse);  // moving the caret changes nothing
  TypeText("x");
  EXPECT_EQ(table_->State(), dsEdit);
  EXPECT_EQ(editFirstName_->Text(), "Annex");
  EXPECT_EQ(FieldText("FirstName"), "Anne");  // not yet written
  PressKey(VK_BACK);
  TypeText("a");
  chkActive_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(FieldText("FirstName"), "Annea");
  table_->Post();
  EXPECT_EQ(FieldText("FirstName"), "Annea");
}

TEST_F(DataAwareTest, EscapeShowsTheFieldAgain) {
  editFirstName_->SetFocus();
  PressKey(VK_END);
  TypeText("zz");
  EXPECT_EQ(editFirstName_->Text(), "Annezz");
  PressKey(VK_ESCAPE);
  EXPECT_EQ(editFirstName_->Text(), "Anne");
  chkActive_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(FieldText("FirstName"), "Anne");  // nothing was written
}

TEST_F(DataAwareTest, PostingWritesTheValueOfTheFocusedBox) {
  editFirstName_->SetFocus();
  PressKey(VK_HOME);
  TypeText("J");
  table_->Post();
  EXPECT_EQ(FieldText("FirstName"), "JAnne");
  EXPECT_EQ(table_->State(), dsBrowse);
}

TEST_F(DataAwareTest, AReadOnlyLinkOrDatasetTakesNoKeys) {
  table_->ReadOnly = true;
  table_->Close();
  table_->Open();
  editFirstName_->SetFocus();
  PressKey(VK_END);
  TypeText("x");
  EXPECT_EQ(editFirstName_->Text(), "Anne");
  EXPECT_EQ(table_->State(), dsBrowse);
  uitest::ClickBox(chkActive_->Widget());
  EXPECT_TRUE(chkActive_->Checked());  // put back: the row cannot change
}

TEST_F(DataAwareTest, ABoxReadOnlyBeforeEditingTakesKeysOnceWritable) {
  editFirstName_->SetReadOnly(true);
  table_->Edit();
  editFirstName_->SetReadOnly(false);
  editFirstName_->SetFocus();
  PressKey(VK_END);
  TypeText("x");
  EXPECT_EQ(editFirstName_->Text(), "Annex");
}

TEST_F(DataAwareTest, CheckBoxRadioGroupAndLookupWriteTheirValues) {
  uitest::ClickBox(chkActive_->Widget());
  EXPECT_EQ(table_->State(), dsEdit);
  EXPECT_FALSE(chkActive_->Checked());
  uitest::ClickBox(radioBackup_->Button(2));
  EXPECT_EQ(radioBackup_->Value(), "3");
  QComboBox* combo = cboType_->ComboBox();
  combo->setCurrentIndex(0);
  emit combo->activated(0);  // the user picks "Retail"
  ProcessEvents();
  EXPECT_EQ(table_->FieldByName("CustomerTypeID")->AsInteger(), 10);  // at once
  table_->Post();
  EXPECT_FALSE(table_->FieldByName("Active")->AsBoolean());
  EXPECT_EQ(table_->FieldByName("BackupOnExit")->AsInteger(), 3);
  EXPECT_EQ(cboType_->Text(), "Retail");
  // A value no item stands for selects nothing.
  table_->Edit();
  table_->FieldByName("BackupOnExit")->SetAsInteger(7);
  EXPECT_EQ(radioBackup_->ItemIndex(), -1);
  table_->FieldByName("Active")->Clear();
  EXPECT_EQ(chkActive_->State(), TCheckBoxState::cbGrayed);
  table_->Cancel();
}

// Many windows may show boxes over one list (the accounts, say): a change of
// the list refills each box once, and a box's own walk of the list does not
// set the others refilling, which used to take n! walks for n boxes.
TEST_F(DataAwareTest, LookupBoxesOnOneListRefillOnceEachOnAChange) {
  std::vector<TDBLookupComboBox*> boxes{cboType_};
  for (int i = 0; i < 7; ++i) {
    boxes.push_back(Make<TDBLookupComboBox>("CustomerTypeID", 230));
    boxes.back()->SetVisible(false);
    boxes.back()->SetListSource(dsTypes_);
    boxes.back()->SetKeyField("CustomerTypeID");
    boxes.back()->SetListField("TypeName");
  }
  int scrolls = 0;
  types_->AfterScroll = [&scrolls](TDataSet*) { ++scrolls; };
  types_->AppendRecord({30, "Export"});
  // A walk of three rows scrolls five times at most (first, next to the end,
  // back to the bookmark); the append itself once.
  EXPECT_LE(scrolls, 1 + 5 * static_cast<int>(boxes.size()));
  for (TDBLookupComboBox* box : boxes)
    EXPECT_EQ(box->ListItems(), (std::vector<std::string>{"Retail", "Wholesale", "Export"}));
  types_->AfterScroll = nullptr;
}

// A box that once showed NULL still only toggles: a click never sets it back
// to NULL.
TEST_F(DataAwareTest, ACheckBoxThatShowedNullTogglesBetweenTrueAndFalse) {
  table_->Edit();
  table_->FieldByName("Active")->Clear();
  ASSERT_EQ(chkActive_->State(), TCheckBoxState::cbGrayed);
  std::vector<TCheckBoxState> seen;
  for (int i = 0; i < 3; ++i) {
    uitest::ClickBox(chkActive_->Widget());
    seen.push_back(chkActive_->State());
  }
  EXPECT_EQ(seen,
            (std::vector<TCheckBoxState>{TCheckBoxState::cbChecked, TCheckBoxState::cbUnchecked,
                                         TCheckBoxState::cbChecked}));
  table_->Post();
  EXPECT_TRUE(table_->FieldByName("Active")->AsBoolean());
}

TEST_F(DataAwareTest, AMaskedBoxRefusesAnIncompleteValueAndKeepsTheFocus) {
  editHireDate_->SetFocus();
  editHireDate_->SelectAll();
  PressKey(VK_DELETE);
  TypeText("12");
  EXPECT_EQ(editHireDate_->EditText(), "12/__/____");
  EXPECT_EQ(table_->State(), dsEdit);
  memoNotes_->SetFocus();
  ProcessEvents();
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Invalid input value.  Use escape key to abandon changes");
  EXPECT_TRUE(editHireDate_->Focused());
  PressKey(VK_ESCAPE);  // back to the text the box had
  memoNotes_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(table_->FieldByName("HireDate")->AsDateTime(), EncodeDate(2008, 3, 15));
}

// Entered by Tab, a masked box takes what is typed from its first free
// position when it is empty, and in place of its value when it holds one.
TEST_F(DataAwareTest, AMaskedBoxEnteredByTabTypesFromItsStart) {
  table_->Last();  // Bob: no hire date
  editFirstName_->SetFocus();
  ProcessEvents();
  PressKey(VK_TAB);
  ASSERT_TRUE(editHireDate_->Focused());
  TypeText("03152009");
  EXPECT_EQ(editHireDate_->EditText(), "03/15/2009");
  editFirstName_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(table_->FieldByName("HireDate")->AsDateTime(), EncodeDate(2009, 3, 15));
  table_->Post();
  table_->First();  // Anne, hired 03/15/2008
  PressKey(VK_TAB);
  ASSERT_TRUE(editHireDate_->Focused());
  TypeText("04012010");
  EXPECT_EQ(editHireDate_->EditText(), "04/01/2010");
}

// With the program's date routine installed, a date box hands it what was
// typed (as the box holds it) and stores its day; a box emptied clears it.
TEST_F(DataAwareTest, ADateTypedIsReadByTheInstalledRoutine) {
  std::vector<std::string> read;
  SetDateTextReader([&read](std::string_view text) {
    read.emplace_back(text);
    return EncodeDate(2026, 12, 10);
  });
  table_->First();
  editHireDate_->SetFocus();
  ProcessEvents();
  PressKey(VK_HOME);
  TypeText("12102026");
  editFirstName_->SetFocus();
  ProcessEvents();
  EXPECT_EQ(read, std::vector<std::string>{"12/10/2026"});
  EXPECT_EQ(table_->FieldByName("HireDate")->AsDateTime(), EncodeDate(2026, 12, 10));
  editHireDate_->SetFocus();
  ProcessEvents();
  editHireDate_->LineEdit()->selectAll();
  PressKey(VK_DELETE);
  editFirstName_->SetFocus();
  ProcessEvents();
  EXPECT_TRUE(table_->FieldByName("HireDate")->IsNull());
  EXPECT_EQ(read.size(), 1u);
  SetDateTextReader({});
}

// A date typed as the box shows dates ("31 Dec 26") is taken whole, into a
// filled box (its text replaced) as into an empty one; letters that begin no
// month name (a name typed into the wrong box) are refused by the mask.
TEST_F(DataAwareTest, ADateTypedInItsShownFormIsTakenAndOtherLettersAreRefused) {
  std::vector<std::string> read;
  SetDateTextReader([&read](std::string_view text) {
    read.emplace_back(text);
    return EncodeDate(2026, 12, 31);
  });
  const struct {
    bool empty;
    const char* typed;
    const char* read;  // what the date routine got; "" when nothing was read
  } cases[] = {{false, "31 Dec 26", "31 Dec 26"},
               {true, "31 Dec 26", "31 Dec 26"},
               {true, "31-Dec-26", "31-Dec-26"},
               {false, "Blue Heron Cafe", ""},
               {true, "Blue Heron Cafe", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.empty ? " into an empty box" : ""));
    read.clear();
    table_->First();
    table_->Edit();
    if (c.empty)
      table_->FieldByName("HireDate")->Clear();
    else
      table_->FieldByName("HireDate")->SetAsDateTime(EncodeDate(2008, 3, 15));
    table_->Post();
    editHireDate_->SetFocus();
    ProcessEvents();
    // An empty box is typed from its start, a filled one over its whole text.
    if (c.empty)
      PressKey(VK_HOME);
    else
      editHireDate_->LineEdit()->selectAll();
    TypeText(QString::fromLatin1(c.typed));
    editFirstName_->SetFocus();
    ProcessEvents();
    EXPECT_TRUE(dialogs_.Messages().empty());
    EXPECT_EQ(read.empty() ? std::string() : read[0], c.read);
    TField* date = table_->FieldByName("HireDate");
    if (*c.read)
      EXPECT_EQ(date->AsDateTime(), EncodeDate(2026, 12, 31));
    else if (c.empty)
      EXPECT_TRUE(date->IsNull());
    else
      EXPECT_EQ(date->AsDateTime(), EncodeDate(2008, 3, 15));
    if (table_->State() != dsBrowse) table_->Post();
  }
  SetDateTextReader({});
}

TEST_F(DataAwareTest, MemoTakesEnterAndWritesItsLines) {
  memoNotes_->SetFocus();
  PressKey(VK_END, {ssCtrl});
  PressKey(VK_RETURN);
  TypeText("line 3");
  EXPECT_EQ(table_->State(), dsEdit);
  table_->Post();
  EXPECT_EQ(FieldText("Notes"), "line 1\r\nline 2\r\nline 3");
}

}  // namespace
}  // namespace kt7
