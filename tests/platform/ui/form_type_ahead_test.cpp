// Keys typed at full speed around a modal search that a box opens with its
// first key: the keys behind the key that closes the search are acted on in
// order by whatever has the focus once it has closed, as if typed slowly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <string>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/typed_keys.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::ProcessEvents;

TEdit* AddEdit(TForm* form, const char* name, int top) {
  auto* edit = new TEdit(form);
  edit->SetName(name);
  edit->SetParent(form);
  edit->SetBounds(8, top, 200, 24);
  return edit;
}

// The search: a box holding what was typed, OK on Enter in the box (its
// default button), and Enter typed ahead of it choosing too.
class TfrmTypedSearch : public TForm {
 public:
  explicit TfrmTypedSearch(TComponent* owner) : TForm(owner) {
    SetName("frmTypedSearch");
    SetClientSize(260, 80);
    editFind = AddEdit(this, "editFind", 8);
    btnOK = new TButton(this);
    btnOK->SetParent(this);
    btnOK->SetCaption("OK");
    btnOK->SetDefault(true);
    btnOK->SetModalResult(mrOk);
    btnOK->SetTabStop(false);
    btnOK->SetBounds(8, 44, 75, 25);
    OnShow = [this](TObject*) {
      SetActiveControl(editFind);
      editFind->SetText(std::string(1, opening));
      editFind->SetSelStart(1);
    };
    // Tab typed ahead chooses too; the box then moves on as Tab does.
    OnTypeAheadKey = [this](TKey key, TShiftState shift) {
      if ((key != VK_RETURN && key != VK_TAB) || !shift.Empty()) return false;
      ended_by_tab = key == VK_TAB;
      SetModalResult(mrOk);
      return true;
    };
  }
  TEdit* editFind;
  TButton* btnOK;
  char opening = 0;
  bool ended_by_tab = false;
};

// A window of three boxes; the first opens the search with a printable key
// and shows the chosen text. Enter moves on to the next box (key preview),
// as the editors' headers do.
class TfrmTypedBoxes : public TForm {
 public:
  TfrmTypedBoxes(TComponent* owner, TfrmTypedSearch* search) : TForm(owner), search_(search) {
    SetName("frmTypedBoxes");
    SetClientSize(260, 120);
    editCode = AddEdit(this, "editCode", 8);
    editNext = AddEdit(this, "editNext", 40);
    editLast = AddEdit(this, "editLast", 72);
    editCode->OnKeyPress = [this](TObject*, char& key) {
      if (static_cast<unsigned char>(key) <= 27) return;
      search_->opening = key;
      search_->ended_by_tab = false;
      key = 0;
      if (search_->ShowModal() == mrOk) {
        editCode->SetText(search_->editFind->Text());
        if (search_->ended_by_tab)
          PostKeyAhead(editCode->Widget(), Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
      }
      ++searches;
    };
    SetKeyPreview(true);
    OnKeyPress = [this](TObject*, char& key) {
      if (key != '\r') return;
      key = 0;
      SelectNext(ActiveControl(), true, true);
    };
  }
  TEdit* editCode;
  TEdit* editNext;
  TEdit* editLast;
  int searches = 0;

 private:
  TfrmTypedSearch* search_;
};

class FormTypeAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApplication(); }
  ScriptedDialogs dialogs_;
};

// Each key goes to the widget that has the focus when the key is handled, as
// the window system delivers keys typed faster than they are answered.
void TypeToFocusAtFullSpeed(const QString& text) {
  for (QChar c : text) {
    int key = c.unicode();
    if (c == QLatin1Char('\r')) key = Qt::Key_Return;
    if (c == QLatin1Char('\t')) key = Qt::Key_Tab;
    if (c.isLetter() && c.unicode() < 128) key = c.toUpper().unicode();
    QMetaObject::invokeMethod(
        qApp,
        [key, c] {
          QWidget* target = uitest::KeyTarget();
          if (target == nullptr) return;
          QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
          QApplication::sendEvent(target, &press);
          QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
          QApplication::sendEvent(target, &release);
        },
        Qt::QueuedConnection);
  }
  ProcessEvents();
}

TEST_F(FormTypeAheadTest, KeysBehindTheKeyThatClosesASearchReachTheNextFocusInOrder) {
  const struct {
    const char* typed;
    int searches;      // searches opened and closed
    const char* code;  // the first box afterwards
    const char* next;
    const char* last;
    const char* focus;  // the box with the focus afterwards
    bool to_box_only;   // the search is closed by a Tab typed ahead of it
  } cases[] = {
      {"6\r\r", 1, "6", "", "", "editNext", false},
      {"6\r\rx", 1, "6", "x", "", "editNext", false},
      {"6\r\r\ry", 1, "6", "", "y", "editLast", false},
      {"62\r\tz", 1, "62", "z", "", "editNext", false},
      {"6\r\r7", 1, "6", "7", "", "editNext", false},
      // A key behind the closing key that opens the search again opens it
      // afresh, and the keys behind that reach the new search.
      {"6\r7\r", 2, "7", "", "", "editCode", false},
      {"6\r78\r\rq", 2, "78", "q", "", "editNext", false},
      // The box's own Tab after a search closed by Tab comes before the keys
      // typed behind that Tab.
      {"6\tx", 1, "6", "x", "", "editNext", true},
      {"62\t\ty", 1, "62", "", "y", "editLast", true},
      {"6\t\r", 1, "6", "", "", "editLast", true},
  };
  for (bool to_focus : {false, true}) {
    for (const auto& c : cases) {
      if (to_focus && c.to_box_only) continue;  // typed into the search, Tab is the search's
      SCOPED_TRACE(std::string(to_focus ? "to the focus: " : "to the box: ") + c.typed);
      auto* search = CreateForm<TfrmTypedSearch>(nullptr);
      auto* boxes = new TfrmTypedBoxes(nullptr, search);
      boxes->DoCreate();
      boxes->Show();
      uitest::Activate(boxes);
      boxes->FocusControl(boxes->editCode);
      ProcessEvents();
      ASSERT_TRUE(boxes->editCode->Focused());
      const QString typed = QString::fromLatin1(c.typed);
      if (to_focus)
        TypeToFocusAtFullSpeed(typed);
      else
        uitest::TypeAtFullSpeed(boxes->editCode->Widget(), typed);
      ProcessEvents();
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
      EXPECT_EQ(boxes->searches, c.searches);
      EXPECT_EQ(boxes->editCode->Text(), c.code);
      EXPECT_EQ(boxes->editNext->Text(), c.next);
      EXPECT_EQ(boxes->editLast->Text(), c.last);
      TWinControl* focus = boxes->ActiveControl();
      EXPECT_EQ(focus != nullptr ? focus->Name() : "", c.focus);
      EXPECT_TRUE(dialogs_.Messages().empty());
      delete boxes;
      delete search;
      ProcessEvents();
    }
  }
}

}  // namespace
}  // namespace kt7
