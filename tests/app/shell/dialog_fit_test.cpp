// Dialogs placed over the window that opened them stay there when shown;
// captions and boxes widen to what they show.
#include "app/shell/dialog_fit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/ui/ui_driver.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"

namespace kt7 {
namespace {

TEST(PlaceOverTest, AShownDialogStaysCentredOverItsWindowAndOnTheScreen) {
  uitest::EnsureApplication();
  struct Case {
    int left, top;
  };
  // Over a window in the middle, and one pushed past the screen's top left.
  for (const Case c : {Case{200, 150}, Case{-500, -400}}) {
    std::unique_ptr<TForm> over(new TForm(nullptr));
    over->SetBounds(c.left, c.top, 600, 400);
    std::unique_ptr<TForm> dialog(new TForm(nullptr));
    SetUpDialog(dialog.get(), "dlgPlaced", "Placed", 292, 107);
    PlaceOver(dialog.get(), over.get());
    const int left = dialog->Left(), top = dialog->Top();
    EXPECT_EQ(left, std::max(0, c.left + (600 - dialog->Width()) / 2));
    EXPECT_EQ(top, std::max(0, c.top + (400 - dialog->Height()) / 2));
    dialog->Show();
    EXPECT_EQ(dialog->Left(), left);
    EXPECT_EQ(dialog->Top(), top);
    dialog->Hide();
  }
}

// Captions far wider than the positions allow: each widens its control, the
// boxes after a column of labels stay lined up, nothing comes to overlap,
// the group box, the window and a page control's tallest page grow to hold
// what they hold.
TEST(FitCaptionsTest, WideCaptionsWidenTheirColumnAndTheWindowGrowsToItsContents) {
  uitest::EnsureApplication();
  std::unique_ptr<TForm> form(new TForm(nullptr));
  SetUpDialog(form.get(), "dlgFit", "Fit", 300, 200);
  const std::string wide(40, 'W');
  TLabel* name = NewLabel(form.get(), "lblName", (wide + ":").c_str(), 8, 12, 60, 16);
  TLabel* city = NewLabel(form.get(), "lblCity", "City:", 8, 40, 60, 16);
  TEdit* name_box = NewEdit(form.get(), "editName", 72, 8, 100, 22);
  TEdit* city_box = NewEdit(form.get(), "editCity", 72, 36, 100, 22);
  TButton* ok = NewButton(form.get(), "btnOK", "OK", 180, 8, 75, 25);
  auto* group = PlaceOn(new TGroupBox(form.get()), form.get(), "grpOptions", 8, 70, 120, 60);
  auto* check = PlaceOn(new TCheckBox(form.get()), group, "chkWide", 8, 20, 80, 17);
  check->SetCaption(wide);
  auto* radio = PlaceOn(new TRadioButton(form.get()), form.get(), "rbWide", 8, 140, 50, 20);
  radio->SetCaption(wide);

  FitCaptions(form.get());
  const auto needs = [](TControl* c) { return c->Widget()->sizeHint().width(); };
  for (TControl* c : std::vector<TControl*>{name, city, ok, check, radio})
    EXPECT_GE(c->Width(), needs(c)) << c->Name();
  // The column of labels widened as one; the boxes moved along, together.
  EXPECT_EQ(city->Width(), name->Width());
  EXPECT_GE(name_box->Left(), name->Left() + name->Width());
  EXPECT_EQ(city_box->Left(), name_box->Left());
  EXPECT_GE(ok->Left(), name_box->Left() + name_box->Width());
  EXPECT_GE(group->Width(), check->Left() + check->Width());
  EXPECT_GE(form->ClientWidth(), std::max({ok->Left() + ok->Width(), group->Left() + group->Width(),
                                           radio->Left() + radio->Width()}));

  // A page control filling the window: its page's last row shows.
  std::unique_ptr<TForm> editor(new TForm(nullptr));
  SetUpDialog(editor.get(), "dlgPages", "Pages", 300, 120);
  auto* pages = PlaceOn(new TPageControl(editor.get()), editor.get(), "pages", 0, 0, 300, 120);
  pages->SetAlign(TAlign::alClient);
  auto* sheet = new TTabSheet(editor.get());
  sheet->SetName("sheet");
  sheet->SetPageControl(pages);
  TEdit* last = NewEdit(editor.get(), "editLast", 8, 200, 100, 22);
  last->SetParent(sheet);
  FitCaptions(editor.get());
  editor->Show();
  QApplication::processEvents();
  EXPECT_GE(sheet->ClientHeight(), last->Top() + last->Height());
  editor->Hide();
}

// A column of lists widened on its own rows: the buttons beside each list
// move along, a row of other boxes between the lists' rows stays where it
// is, and nothing comes to overlap.
TEST(WidenBoxRowsTest, OnlyTheControlsOnTheColumnsRowsMoveAlong) {
  uitest::EnsureApplication();
  std::unique_ptr<TForm> form(new TForm(nullptr));
  SetUpDialog(form.get(), "dlgRows", "Rows", 400, 200);
  std::vector<TWinControl*> lists;
  std::vector<TButton*> buttons;
  std::vector<TEdit*> between;
  for (int row = 0; row < 2; ++row) {
    const int top = 10 + row * 60;
    const std::string n = std::to_string(row);
    lists.push_back(NewEdit(form.get(), ("editList" + n).c_str(), 100, top, 180, 22));
    buttons.push_back(NewButton(form.get(), ("btnList" + n).c_str(), "...", 284, top, 22, 22));
    // Under the list, one box reaching past the list's right edge.
    between.push_back(NewEdit(form.get(), ("editSub" + n).c_str(), 290, top + 28, 100, 22));
  }
  // Nothing to do: nothing moves.
  WidenBoxRows(lists, 0);
  EXPECT_EQ(lists[0]->Width(), 180);
  EXPECT_EQ(buttons[0]->Left(), 284);

  WidenBoxRows(lists, 150);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(lists[row]->Width(), 330);
    EXPECT_EQ(buttons[row]->Left(), 434);
    EXPECT_EQ(between[row]->Left(), 290);
  }
  // The widths a box needs for figures and for any letters.
  const int figures = CharactersBoxWidth(lists[0], 50, FieldCharacters::kFigures);
  const int any = CharactersBoxWidth(lists[0], 50, FieldCharacters::kAny);
  const QFontMetrics metrics = lists[0]->Widget()->fontMetrics();
  EXPECT_GE(figures, metrics.horizontalAdvance(QString(50, '0')));
  EXPECT_GE(any, metrics.horizontalAdvance(QString(50, 'W')));
  EXPECT_GT(any, figures);
}

}  // namespace
}  // namespace kt7
