/*
 * Checks menus, short cuts and tool buttons through the Qt actions and widgets beneath them. The
 * first test converts short cuts between text and key codes; the others share a fixture that
 * builds a fresh form with a menu bar for each test. Items made by the fixture's helper add their
 * caption to one list when clicked, so a test reads there what ran and in which order, whether the
 * click came from a key, an action or a tool button.
 */
#include "platform/ui/menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "platform/core/dialogs.h"
#include "platform/ui/application.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/std_controls.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::PressKey;

// A short cut is a key code with modifier bits or'ed in, so Ctrl+N is 'N' | scCtrl. Each pair is
// checked in both directions, so the table must use the spelling ShortCutToText writes, with Shift
// before Ctrl before Alt.
TEST(ShortCuts, TextAndKeysBothWays) {
  struct Case {
    const char* text;
    TShortCut shortcut;
  } cases[] = {
      {"F5", VK_F5},
      {"Ctrl+N", static_cast<TShortCut>('N' | scCtrl)},
      {"Shift+Del", static_cast<TShortCut>(VK_DELETE | scShift)},
      {"Shift+Ctrl+Alt+Enter", static_cast<TShortCut>(VK_RETURN | scShift | scCtrl | scAlt)},
      {"Ins", VK_INSERT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToShortCut(c.text), c.shortcut) << c.text;
    EXPECT_EQ(ShortCutToText(c.shortcut), c.text);
  }
  EXPECT_EQ(TextToShortCut("ctrl+n"), TextToShortCut("Ctrl+N"));
  // A modifier or key name that is not known gives 0 rather than an exception.
  EXPECT_EQ(TextToShortCut("Hyper+X"), 0);
  EXPECT_EQ(TextToShortCut("F25"), 0);
  EXPECT_EQ(ShortCut(VK_F5, {ssCtrl}), VK_F5 | scCtrl);
  EXPECT_EQ(ShortCutToKeySequence(TextToShortCut("Ctrl+N")), QKeySequence(Qt::CTRL | Qt::Key_N));
  // Qt reports Shift+Tab as a key of its own, which has to come back as the plain Tab key.
  EXPECT_EQ(KeyFromQt(Qt::Key_Backtab), VK_TAB);
}

// A list window's menus: File (Print..., a separator, Exit), Records, View
// (Refresh F5, a checked option).
class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetClientSize(300, 200);
    MainMenu1 = new TMainMenu(form_.get());
    mnuFile = Item(MainMenu1->Items(), "&File");
    mnuPrint = Item(mnuFile, "&Print...");
    Item(mnuFile, "-");
    mnuExit = Item(mnuFile, "E&xit");
    mnuView = Item(MainMenu1->Items(), "&View");
    mnuRefresh = Item(mnuView, "&Refresh");
    mnuRefresh->SetShortCut(VK_F5);
    mnuFilter = Item(mnuView, "&Filter");
    form_->SetMenu(MainMenu1);
    edit_ = new TEdit(form_.get());
    edit_->SetParent(form_.get());
    edit_->SetBounds(8, 8, 100, 24);
  }
  // The handler reads the caption when the click comes, not when the item is made. A caption of
  // "-" makes a separator, which still counts as an item of its parent.
  TMenuItem* Item(TMenuItem* parent, const char* caption) {
    auto* item = new TMenuItem(form_.get());
    item->SetCaption(caption);
    item->OnClick = [this, item](TObject*) { clicked_.push_back(item->Caption()); };
    parent->Add(item);
    return item;
  }

  // Declared before form_, so it is destroyed after the form and outlives the form's controls.
  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm> form_;
  TMainMenu* MainMenu1;
  TMenuItem *mnuFile, *mnuPrint, *mnuExit, *mnuView, *mnuRefresh, *mnuFilter;
  TEdit* edit_;
  std::vector<std::string> clicked_;
};

TEST_F(MenusTest, TheBarShowsTheMenusWithTheirAccelerators) {
  auto* bar = form_->Widget()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[0]->text(), "&File");
  QMenu* file = bar->actions()[0]->menu();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->actions().size(), 3);
  EXPECT_TRUE(file->actions()[1]->isSeparator());
  // Find passes over case and the accelerator mark: "file" finds "&File" and "Exit" finds "E&xit".
  EXPECT_EQ(MainMenu1->Items()->Find("file"), mnuFile);
  EXPECT_EQ(mnuFile->Find("Exit"), mnuExit);
  // The separator takes index 1, between Print at 0 and Exit.
  EXPECT_EQ(mnuExit->MenuIndex(), 2);
  // The menu bar sits above the client area.
  EXPECT_EQ(form_->ClientHeight(), 200);
  EXPECT_GT(form_->Height(), 200);
}

TEST_F(MenusTest, ShortCutsClickTheirItemAndCheckMarksAreTheHandlersBusiness) {
  form_->Show();
  uitest::Activate(form_.get());
  // F5 is sent to the focused edit box, so the menu gets it only if short cuts are tried before
  // the box handles the key.
  edit_->SetFocus();
  PressKey(VK_F5);
  EXPECT_EQ(clicked_, (std::vector<std::string>{"&Refresh"}));
  mnuFilter->Action()->trigger();
  EXPECT_FALSE(mnuFilter->Checked());  // not toggled by the click itself
  mnuFilter->SetChecked(true);
  mnuFilter->Action()->trigger();
  EXPECT_TRUE(mnuFilter->Checked());
  EXPECT_TRUE(mnuFilter->Action()->isChecked());
  mnuRefresh->SetEnabled(false);
  PressKey(VK_F5);
  mnuRefresh->SetEnabled(true);
  mnuRefresh->SetVisible(false);
  EXPECT_FALSE(mnuRefresh->Action()->isVisible());
  // One click came from the first F5 and two from triggering Filter.
  EXPECT_EQ(clicked_.size(), 3u);  // the disabled item did not run
  form_->Hide();
}

TEST_F(MenusTest, AnItemThatRaisesShowsTheMessage) {
  mnuPrint->OnClick = [](TObject*) {
    throw Exception(
        "You do not have a default printer defined.\r\rTo preview or print reports a printer "
        "must be defined, though not necessarily attached.");
  };
  // The exception does not come out of trigger(); it ends as one message in the scripted dialogs.
  mnuPrint->Action()->trigger();
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The sentence has 42 characters, so the 43rd is the first carriage return, kept as it was
  // thrown.
  EXPECT_EQ(messages[0].text.substr(0, 43), "You do not have a default printer defined.\r");
}

TEST_F(MenusTest, RemovingAndFreeingItems) {
  delete mnuPrint;
  // Deleting an item takes it out of its parent, which leaves the separator and Exit.
  EXPECT_EQ(mnuFile->Count(), 2);
  EXPECT_EQ(form_->FindComponent(""), nullptr);
  mnuFile->Clear();
  EXPECT_EQ(mnuFile->Count(), 0);
  auto* moved = new TMenuItem(form_.get());
  moved->SetCaption("&Moved");
  mnuView->Insert(0, moved);
  EXPECT_EQ(mnuView->Items(0), moved);
  mnuFile->Add(moved);  // taken out of View
  EXPECT_EQ(mnuView->IndexOf(moved), -1);
  EXPECT_EQ(moved->Parent(), mnuFile);
}

TEST_F(MenusTest, ToolBarButtonsLineUpAndRunTheirMenuItem) {
  auto* bar = new TToolBar(form_.get());
  bar->SetParent(form_.get());
  bar->SetButtonWidth(60);
  bar->SetShowCaptions(true);
  auto* btnNew = new TToolButton(form_.get());
  btnNew->SetParent(bar);
  btnNew->SetCaption("&New");
  auto* separator = new TToolButton(form_.get());
  separator->SetParent(bar);
  separator->SetStyle(TToolButtonStyle::tbsSeparator);
  auto* btnPrint = new TToolButton(form_.get());
  btnPrint->SetParent(bar);
  // The button takes its caption from the menu item, and a click on it runs that item's handler.
  btnPrint->SetMenuItem(mnuPrint);
  EXPECT_EQ(bar->ButtonCount(), 3);
  EXPECT_EQ(btnNew->Left(), 0);
  EXPECT_EQ(separator->Left(), 60);
  // New fills 0 to 60 and the separator 8 pixels more.
  EXPECT_EQ(btnPrint->Left(), 68);
  EXPECT_EQ(btnPrint->Caption(), "&Print...");
  EXPECT_EQ(static_cast<QToolButton*>(btnNew->Widget())->text(), "&New");
  EXPECT_EQ(bar->Top(), 0);  // docked at the top of the client area
  form_->Show();
  uitest::Click(btnPrint);
  EXPECT_EQ(clicked_, (std::vector<std::string>{"&Print..."}));
  btnNew->Hide();
  // A hidden button gives up its place: the separator moves to 0 and Print follows its 8 pixels.
  EXPECT_EQ(btnPrint->Left(), 8);
  form_->Hide();
}

}  // namespace
}  // namespace kt7
