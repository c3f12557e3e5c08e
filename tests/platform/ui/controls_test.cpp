/*
 * Drives the platform's controls by keys, clicks and focus changes, as a user would, and checks
 * the text, selection and events that follow. The text conversion test stands alone; the others
 * share a fixture with one shown and active form, on which they build their controls, and a
 * scripted dialog log from which they read refusals. Several tests pin down whether a change made
 * from code fires the same event as a user's change: edits and check boxes fire, while radio
 * groups, combo boxes and page controls stay silent. Where a result depends on focus moving,
 * events are processed before it is read.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

#include "platform/core/dialogs.h"
#include "platform/core/format.h"
#include "platform/ui/application.h"
#include "platform/ui/calendar.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/grids.h"
#include "platform/ui/mask_edit.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_text.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::PressKey;
using uitest::ProcessEvents;
using uitest::TypeText;

// The form owns the controls a test creates, so tests hold plain pointers and may delete a control
// early. Members are destroyed in reverse order, so the form goes first, while dialogs_ still
// exists.
class ControlsTest : public ::testing::Test {
 protected:
  // The application object has to exist before any Qt widget is made. The form is shown and
  // activated so that its controls can take focus and receive keys.
  void SetUp() override {
    uitest::EnsureApplication();
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(400, 300);
    form_->Show();
    uitest::Activate(form_.get());
  }
  // The constructor argument sets the owner, which governs lifetime; SetParent separately places
  // the control on the form.
  template <class T>
  T* Add(int top, int height = 24) {
    auto* c = new T(form_.get());
    c->SetParent(form_.get());
    c->SetBounds(8, top, 200, height);
    return c;
  }

  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm> form_;
};

TEST(UiText, Cp1252RoundTripsAndRefusesWhatItCannotHold) {
  // A character that is no hex digit must follow each escape, or it would become part of it: the
  // space ends \xE9 and the q ends \x93.
  const std::string bytes = "Caf\xE9 \x80 \x93quoted\x94";
  QString q = ToQString(bytes);
  EXPECT_EQ(q, QString::fromUtf8("Café € “quoted”"));
  EXPECT_EQ(FromQString(q), bytes);
  std::string out;
  char32_t bad = 0;
  // Conversion stops at the first character without a CP1252 code: out keeps the "ab" before it,
  // and the "c" after it is not added.
  EXPECT_FALSE(TryFromQString(QString::fromUtf8("ab\u4e2dc"), out, &bad));
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(bad, U'\u4e2d');
  // QString holds this character as two UTF-16 units; the reported value must be the whole code
  // point, not one half.
  EXPECT_FALSE(TryFromQString(QString::fromUtf8("x\U0001F600"), out, &bad));
  EXPECT_EQ(bad, U'\U0001F600');
  try {
    FromQString(QString::fromUtf8("\u0416"));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "The character U+0416 cannot be stored: only Western European (Windows-1252) "
              "characters are allowed.");
  }
  EXPECT_EQ(MessageToQString("a\rb\r\nc"), "a\nb\nc");
}

TEST_F(ControlsTest, EditTakesTypingAndRefusesCharactersCp1252Lacks) {
  auto* edit = Add<TEdit>(8);
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  edit->SetFocus();
  TypeText(QString::fromUtf8("Zoë"));
  EXPECT_EQ(edit->Text(), "Zo\xEB");
  TypeText(QString::fromUtf8("Ж"));  // typed: refused at once, with the reason
  EXPECT_EQ(edit->Text(), "Zo\xEB");
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, RefusalMessage(U'\u0416'));
  EXPECT_EQ(messages[0].caption, "KT7");
  // The "x" could be stored, but one bad character refuses the whole paste, so no part of it
  // reaches the box.
  QApplication::clipboard()->setText(QString::fromUtf8("x\u4e2d"));
  PressKey(Qt::Key_V, Qt::ControlModifier);  // pasted: refused as well
  EXPECT_EQ(edit->Text(), "Zo\xEB");
  EXPECT_EQ(dialogs_.Messages().size(), 2u);
  // One change each for Z, o and ë; the refused key and the refused paste fire none.
  EXPECT_EQ(changes, 3);
  edit->SetText("set");
  EXPECT_EQ(changes, 4);  // set from code: OnChange too
  EXPECT_FALSE(edit->Modified());
}

TEST_F(ControlsTest, EditCaseAndLength) {
  auto* edit = Add<TEdit>(8);
  edit->SetCharCase(TEditCharCase::ecUpperCase);
  edit->SetMaxLength(3);
  edit->SetFocus();
  // The first three characters fill the limit, so "de" is dropped. In CP1252 ÿ is FF and Ÿ is 9F,
  // so upper-casing must map the code, not shift it by a fixed offset.
  TypeText(QString::fromUtf8("abÿde"));
  EXPECT_EQ(edit->Text(), "AB\x9F");  // ÿ upper-cases to Ÿ within CP1252
  EXPECT_TRUE(edit->Modified());
}

TEST_F(ControlsTest, MaskedEditTextLiteralsAndBlanks) {
  // A mask has three parts: the pattern, whether Text keeps the literals (1) or drops them (0),
  // and the character shown for a blank. So 123108 under "!99/99/00" shows 12/31/08 either way,
  // but with 0 Text gives 123108.
  struct Case {
    const char* mask;
    const char* typed;
    const char* edit_text;
    const char* text;
  } cases[] = {
      {"l;0;_", "t", "t", "t"},
      {"l;0;_", "", "_", ""},
      {">l;0;_", "t", "T", "T"},
      {"!99/99/00;1;_", "123108", "12/31/08", "12/31/08"},
      {"!99/99/00;0;_", "123108", "12/31/08", "123108"},
      {"000-0000;1; ", "5551234", "555-1234", "555-1234"},
  };
  for (const Case& c : cases) {
    auto* edit = Add<TMaskEdit>(8);
    edit->SetEditMask(c.mask);
    edit->SetFocus();
    PressKey(VK_HOME);
    TypeText(c.typed);
    EXPECT_EQ(edit->EditText(), c.edit_text) << c.mask;
    EXPECT_EQ(edit->Text(), c.text) << c.mask;
    delete edit;
  }
  // The digit codes swap meaning: 9 is optional and 0 required in an edit mask, the reverse in
  // Qt's. The "/" becomes the date separator passed in, and the leading "!" has no place in the Qt
  // mask.
  EXPECT_EQ(EditMask::Parse("!99/99/00;1;_", '.', ':').ToQtInputMask(), "00.00.99;_");
  // The escaped D is a literal and must stay escaped, since a bare D is a digit code in a Qt mask.
  EXPECT_EQ(EditMask::Parse("\\Dl;0;*", '/', ':').ToQtInputMask(), "\\Da;*");
  auto* edit = Add<TMaskEdit>(8);
  edit->SetEditMask("!99/99/00;1;_");
  edit->SetText("3/5/08");  // parts fill their runs from the end
  EXPECT_EQ(edit->EditText(), "_3/_5/08");
  // Text gives a space for each blank, while EditText shows the mask's own blank character.
  EXPECT_EQ(edit->Text(), " 3/ 5/08");
}

// Entered by Tab, a masked box types from its first free position ("G"
// under "!lll" is "G", never "__G") or over what it holds.
TEST_F(ControlsTest, MaskedEditEnteredByTabTypesFromItsFirstFreePosition) {
  auto* before = Add<TEdit>(8);
  auto* codes = Add<TMaskEdit>(40);
  codes->SetEditMask("!lll;0;_");
  // The second round enters a box that already holds "G"; "HS" has to replace it, not follow it.
  for (const char* typed : {"G", "HS"}) {
    before->SetFocus();
    ProcessEvents();
    PressKey(VK_TAB);
    ASSERT_TRUE(codes->Focused());
    TypeText(typed);
  }
  EXPECT_EQ(codes->EditText(), "HS_");
  EXPECT_EQ(Trim(codes->Text()), "HS");
}

TEST_F(ControlsTest, LeavingAMaskedEditWithAGapIsRefused) {
  auto* edit = Add<TMaskEdit>(8);
  auto* other = Add<TEdit>(40);
  edit->SetEditMask("!99/99/00;1;_");
  edit->SetFocus();
  // Only the first pair is filled, and the last two digits of the mask are required, so the box
  // cannot be left.
  TypeText("12");
  other->SetFocus();
  ProcessEvents();
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "Invalid input value.  Use escape key to abandon changes");
  EXPECT_TRUE(edit->Focused());
  PressKey(VK_ESCAPE);  // back to what the box held when entered
  EXPECT_EQ(edit->Text(), "");
  other->SetFocus();
  ProcessEvents();
  EXPECT_TRUE(other->Focused());
}

TEST_F(ControlsTest, MemoLinesAndReturns) {
  auto* memo = Add<TMemo>(8, 100);
  // A lone CR counts as a line break too, and Text returns every break as CR LF.
  memo->SetText("one\r\ntwo\rthree");
  EXPECT_EQ(memo->LineCount(), 3);
  EXPECT_EQ(memo->Line(2), "three");
  EXPECT_EQ(memo->Text(), "one\r\ntwo\r\nthree");
  // The text already takes 3+2+3+2+5 = 15 characters. Enter brings it to 17, which leaves room for
  // only "fo" of "four".
  memo->SetMaxLength(19);  // a line break counts two, as stored
  memo->SetFocus();
  PressKey(VK_END, {ssCtrl});
  PressKey(VK_RETURN);  // a memo takes Enter for a new line
  TypeText("four");
  EXPECT_EQ(memo->Text(), "one\r\ntwo\r\nthree\r\nfo");  // the limit holds
  EXPECT_EQ(memo->Text().size(), 19u);
}

TEST_F(ControlsTest, CheckBoxRadioButtonsAndGroups) {
  auto* check = Add<TCheckBox>(8);
  int check_clicks = 0;
  check->OnClick = [&](TObject*) { ++check_clicks; };
  check->SetChecked(true);  // from code: OnClick too
  uitest::ClickBox(check->Widget());
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(check_clicks, 2);

  auto* group = Add<TRadioGroup>(40, 80);
  group->SetItems({"COM1", "COM2", "COM3", "COM4"});
  // Four items in two columns run downwards: COM1 and COM2, then COM3 and COM4. Filled across,
  // buttons 1 and 3 would share a column and the position check below would fail.
  group->SetColumns(2);
  int group_clicks = 0;
  group->OnClick = [&](TObject*) { ++group_clicks; };
  EXPECT_EQ(group->ItemIndex(), -1);
  group->SetItemIndex(1);  // from code: no OnClick
  EXPECT_EQ(group_clicks, 0);
  uitest::ClickBox(group->Button(3));
  EXPECT_EQ(group->ItemIndex(), 3);
  EXPECT_EQ(group_clicks, 1);
  EXPECT_GT(group->Button(3)->x(), group->Button(1)->x());  // second column
  // Clearing the index must also clear the button on screen.
  group->SetItemIndex(-1);
  EXPECT_FALSE(group->Button(3)->isChecked());
}

TEST_F(ControlsTest, ComboBoxChoosingAndSetting) {
  auto* combo = Add<TComboBox>(8);
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  combo->SetItems({"AP", "AR", "GL", "Inventory", "Time Billing", "Sales Analysis"});
  std::vector<std::string> events;
  combo->OnClick = [&](TObject*) { events.push_back("click " + combo->Text()); };
  combo->OnChange = [&](TObject*) { events.push_back("change " + combo->Text()); };
  EXPECT_EQ(combo->ItemIndex(), -1);
  // Selects an item first, so that the unknown text has a selection to drop.
  combo->SetItemIndex(combo->IndexOfItem("GL"));
  combo->SetText("Nothing like it");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_TRUE(events.empty());  // code changes fire nothing
  combo->SetFocus();
  PressKey(VK_DOWN);  // the user moves to the first item
  EXPECT_EQ(events, (std::vector<std::string>{"click AP", "change AP"}));

  auto* sorted = Add<TComboBox>(40);
  sorted->SetSorted(true);
  sorted->SetItems({"b", "C", "a"});
  // Sorting ignores case; by character code "C" would come first.
  EXPECT_EQ(sorted->Items(), (std::vector<std::string>{"a", "b", "C"}));
  sorted->SetText("typed");
  EXPECT_EQ(sorted->Text(), "typed");
  EXPECT_EQ(sorted->ItemIndex(), -1);
}

TEST_F(ControlsTest, PagesStatusProgressAndSpin) {
  auto* pages = Add<TPageControl>(8, 150);
  auto* general = new TTabSheet(form_.get());
  general->SetCaption("General");
  general->SetPageControl(pages);
  auto* notes = new TTabSheet(form_.get());
  notes->SetCaption("Notes");
  notes->SetPageControl(pages);
  int changes = 0;
  pages->OnChange = [&](TObject*) { ++changes; };
  EXPECT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(notes->PageIndex(), 1);
  // Moves off the first page, so that the click on its tab below is a real change.
  pages->SetActivePage(notes);
  EXPECT_EQ(changes, 0);  // from code
  QTabBar* bar = pages->TabWidget()->tabBar();
  uitest::ClickAt(bar, bar->tabRect(0).center());
  EXPECT_EQ(pages->ActivePage(), general);
  EXPECT_EQ(changes, 1);
  // A deleted sheet takes itself out of its page control.
  delete notes;
  EXPECT_EQ(pages->PageCount(), 1);

  auto* status = new TStatusBar(form_.get());
  status->SetParent(form_.get());
  status->AddPanel()->SetWidth(100);
  TStatusPanel* last = status->AddPanel();
  last->SetText("Ready");
  EXPECT_EQ(status->Top() + status->Height(), form_->ClientHeight());  // docked at the bottom
  EXPECT_EQ(status->Width(), 400);

  auto* progress = Add<TProgressBar>(200);
  progress->SetMax(3);
  progress->SetStep(2);
  // Steps of 2 go from 0 to 2, and then to 3 rather than 4.
  progress->StepIt();
  progress->StepIt();
  EXPECT_EQ(progress->Position(), 3);  // held at the maximum

  auto* spin = Add<TSpinEdit>(230);
  spin->SetMinValue(1);
  spin->SetMaxValue(10);
  spin->SetValue(12);
  EXPECT_EQ(spin->Value(), 10);
}

TEST_F(ControlsTest, LabelsShowAcceleratorsOnlyForTheirControl) {
  auto* label = Add<TLabel>(8);
  // With no control to focus, the accelerator mark is removed from the shown text; the label must
  // still remember it, as it returns once a control is set.
  label->SetCaption("&Name:");
  auto* text = static_cast<QLabel*>(label->Widget());
  EXPECT_EQ(text->text(), "Name:");
  auto* edit = Add<TEdit>(40);
  label->SetFocusControl(edit);
  EXPECT_EQ(text->text(), "&Name:");
  EXPECT_EQ(text->buddy(), edit->Widget());
  // The label must drop its link when the control dies, or it would keep a pointer to a deleted
  // object.
  delete edit;
  EXPECT_EQ(text->text(), "Name:");
  label->SetCaption("Phone 'A'\r\nat 5");
  EXPECT_EQ(text->text(), "Phone 'A'\nat 5");
}

TEST_F(ControlsTest, SpeedButtonsOfAGroupStayDownOneAtATime) {
  auto* a = Add<TSpeedButton>(8);
  auto* b = Add<TSpeedButton>(40);
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  uitest::Click(a);
  EXPECT_TRUE(a->Down());
  uitest::Click(b);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  // Clicking the button that is already down must not release it, or the group would have none
  // down.
  uitest::Click(b);
  EXPECT_TRUE(b->Down());  // AllowAllUp is off
}

TEST_F(ControlsTest, CalendarGridAndStringGrid) {
  auto* cal = Add<TCalendar>(8, 150);
  int changes = 0;
  cal->OnChange = [&](TObject*) { ++changes; };
  cal->SetCalendarDate(EncodeDate(2008, 1, 31));
  // The day is cut to the length of the new month: 31 January becomes 29 February in leap year
  // 2008, and a year later 28 February. Setting the date and the two moves make three changes.
  cal->NextMonth();
  EXPECT_EQ(cal->CalendarDate(), EncodeDate(2008, 2, 29));
  cal->NextYear();
  EXPECT_EQ(cal->CalendarDate(), EncodeDate(2009, 2, 28));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(cal->DayInCell(0, 1), 1);  // 1 February 2009 is a Sunday
  // With weeks starting on Monday, the same Sunday moves from the first column to the last; row 0
  // is not a week of days.
  cal->SetStartOfWeek(1);
  EXPECT_EQ(cal->DayInCell(6, 1), 1);
  // Unlike the month and year moves, setting a day that February lacks throws instead of being
  // cut.
  EXPECT_THROW(cal->SetDay(31), EConvertError);

  auto* grid = Add<TStringGrid>(170, 100);
  grid->SetColCount(3);
  grid->SetRowCount(4);
  grid->SetCells(1, 1, "x");
  EXPECT_EQ(grid->Cells(1, 1), "x");
  int refused = 0;
  // The handler can veto a move before it happens: column 2 is refused and the selection stays in
  // column 1, while the later row move, still in column 1, passes.
  grid->OnSelectCell = [&](TObject*, int col, int, bool& can) {
    if (col == 2) {
      can = false;
      ++refused;
    }
  };
  grid->SetCol(2);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(grid->Col(), 1);
  grid->SetRow(3);
  EXPECT_EQ(grid->Row(), 3);
}

}  // namespace
}  // namespace kt7
