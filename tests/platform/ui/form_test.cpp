#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

using uitest::EnsureApplication;
using uitest::ProcessEvents;

// A dialog with an edit, OK (default, result OK) and Cancel (cancel, result
// Cancel), built in code as the program's windows are.
class TfrmProbe : public TForm {
 public:
  explicit TfrmProbe(TComponent* owner) : TForm(owner) {
    SetName("frmProbe");
    SetCaption("Probe");
    SetClientSize(300, 120);
    editName = new TEdit(this);
    editName->SetName("editName");
    editName->SetParent(this);
    editName->SetBounds(8, 8, 200, 24);
    btnOK = new TButton(this);
    btnOK->SetName("btnOK");
    btnOK->SetParent(this);
    btnOK->SetCaption("&OK");
    btnOK->SetDefault(true);
    btnOK->SetModalResult(mrOk);
    btnOK->SetBounds(8, 80, 75, 25);
    btnCancel = new TButton(this);
    btnCancel->SetName("btnCancel");
    btnCancel->SetParent(this);
    btnCancel->SetCaption("&Cancel");
    btnCancel->SetCancel(true);
    btnCancel->SetModalResult(mrCancel);
    btnCancel->SetBounds(90, 80, 75, 25);
    OnCreate = [this](TObject*) { ++creates; };
    OnShow = [this](TObject*) { ++shows; };
  }
  TEdit* editName;
  TButton* btnOK;
  TButton* btnCancel;
  int creates = 0;
  int shows = 0;
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { app_ = EnsureApplication(); }
  TApplication* app_ = nullptr;
  ScriptedDialogs dialogs_;
};

TEST_F(FormTest, RegistryFindsByNameFromTheLastAndForgetsFreedForms) {
  auto* first = CreateForm<TfrmProbe>(app_);
  auto* second = CreateForm<TfrmProbe>(nullptr);
  EXPECT_EQ(first->creates, 1);
  EXPECT_EQ(app_->FindForm("FRMPROBE"), second);      // last made first
  EXPECT_EQ(app_->FindComponent("frmProbe"), first);  // only owned ones
  delete second;
  EXPECT_EQ(app_->FindForm("frmprobe"), first);
  first->Release();
  EXPECT_TRUE(app_->HasForm(first));  // still there until events are handled
  ProcessEvents();
  EXPECT_FALSE(app_->HasForm(first));
  EXPECT_EQ(app_->FindForm("frmProbe"), nullptr);
}

TEST_F(FormTest, ModalRunEndsWithTheButtonsResult) {
  std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
  EXPECT_EQ(uitest::RunModal(f.get(), [&] { uitest::Click(f->btnOK); }), mrOk);
  EXPECT_FALSE(f->Widget()->isVisible());
  EXPECT_EQ(f->shows, 1);
  // Enter in the edit clicks the default button, Esc the cancel button.
  EXPECT_EQ(uitest::RunModal(f.get(),
                             [&] {
                               EXPECT_TRUE(f->editName->Focused());
                               uitest::TypeText("abc");
                               uitest::PressKey(VK_RETURN);
                             }),
            mrOk);
  EXPECT_EQ(f->editName->Text(), "abc");
  EXPECT_EQ(uitest::RunModal(f.get(), [&] { uitest::PressKey(VK_ESCAPE); }), mrCancel);
  // Enter on a focused button clicks that button, not the default one.
  EXPECT_EQ(uitest::RunModal(f.get(),
                             [&] {
                               f->btnCancel->SetFocus();
                               uitest::PressKey(VK_RETURN);
                             }),
            mrCancel);
  // A visible form cannot be made modal.
  f->Show();
  EXPECT_THROW(f->ShowModal(), EInvalidOperation);
  f->Hide();
}

TEST_F(FormTest, CloseQueryAndCloseActions) {
  std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
  int queries = 0;
  f->OnCloseQuery = [&](TObject*, bool& can_close) { can_close = ++queries > 1; };
  // The first OK is refused by OnCloseQuery: the window stays, result reset.
  TModalResult r = uitest::RunModal(f.get(), {[&] { uitest::Click(f->btnOK); },
                                              [&] {
                                                EXPECT_TRUE(f->Widget()->isVisible());
                                                EXPECT_EQ(f->ModalResult(), mrNone);
                                                uitest::Click(f->btnOK);
                                              }});
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(queries, 2);

  f->OnCloseQuery = nullptr;
  TCloseAction action = TCloseAction::caNone;
  f->OnClose = [&](TObject*, TCloseAction& a) { a = action; };
  f->Show();
  f->Close();
  EXPECT_TRUE(f->Widget()->isVisible());  // caNone keeps it
  action = TCloseAction::caHide;
  f->Close();
  EXPECT_FALSE(f->Widget()->isVisible());

  // caFree from the window's own close box frees it after pending events.
  auto* freed = CreateForm<TfrmProbe>(app_);
  freed->OnClose = [](TObject*, TCloseAction& a) { a = TCloseAction::caFree; };
  freed->Show();
  freed->Widget()->close();
  EXPECT_TRUE(app_->HasForm(freed));
  ProcessEvents();
  EXPECT_FALSE(app_->HasForm(freed));
}

TEST_F(FormTest, HandlerErrorsShowCaptionedWithTheTitleAndAbortIsSilent) {
  std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
  int clicks = 0;
  f->btnOK->SetModalResult(mrNone);
  f->btnOK->OnClick = [&](TObject*) {
    if (++clicks == 1) throw EDatabaseError("Field 'Salesman Name' must have a value");
    Abort();
  };
  f->Show();
  uitest::Click(f->btnOK);
  uitest::Click(f->btnOK);
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].caption, "KT7");
  EXPECT_EQ(dialogs_.Messages()[0].text, "Field 'Salesman Name' must have a value");
  EXPECT_EQ(dialogs_.Messages()[0].type, TMsgDlgType::mtError);
  // From code, the handler raises to its caller.
  EXPECT_THROW(f->btnOK->Click(), EAbort);
  f->Hide();
}

// A default button whose command refuses (as a maintenance run refused while
// other windows are open): Enter runs it once and shows the refusal once,
// wherever the focus is and whichever Enter key is pressed; the window stays.
TEST_F(FormTest, EnterOnARefusingDefaultButtonRunsItOnce) {
  struct Case {
    const char* focus;
    int qt_key;
  };
  const Case cases[] = {{"button", Qt::Key_Return},
                        {"button", Qt::Key_Enter},
                        {"edit", Qt::Key_Return},
                        {"edit", Qt::Key_Enter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + (c.qt_key == Qt::Key_Enter ? " keypad" : " return"));
    std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
    f->btnOK->SetModalResult(mrNone);
    int runs = 0;
    f->btnOK->OnClick = [&](TObject*) {
      ++runs;
      throw Exception("All forms must be closed before running this option");
    };
    dialogs_.ClearLog();
    uitest::ModalGuard guard;
    TModalResult r = uitest::RunModal(f.get(), {[&] {
                                                  if (std::string(c.focus) == "button")
                                                    f->btnOK->SetFocus();
                                                  ProcessEvents();
                                                  uitest::PressKey(c.qt_key);
                                                },
                                                [&] {
                                                  EXPECT_TRUE(f->Widget()->isVisible());
                                                  EXPECT_EQ(f->ModalResult(), mrNone);
                                                  uitest::Click(f->btnCancel);
                                                }});
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(dialogs_.Messages().size(), 1u);
    EXPECT_EQ(dialogs_.Messages()[0].text, "All forms must be closed before running this option");
  }
}

TEST_F(FormTest, KeyPreviewSeesKeysFirstAndMaySwallowThem) {
  std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
  std::vector<std::string> seen;
  f->SetKeyPreview(true);
  f->OnKeyDown = [&](TObject*, TKey& key, TShiftState shift) {
    if (key == VK_LEFT) {
      seen.push_back(shift == TShiftState{ssCtrl} ? "ctrl-left" : "left");
      key = 0;
    }
  };
  f->OnKeyPress = [&](TObject*, char& key) {
    if (key == 'x') key = '\0';
    if (key == 'a') key = 'A';
  };
  f->editName->OnKeyDown = [&](TObject*, TKey& key, TShiftState) {
    if (key == VK_LEFT) seen.push_back("edit saw left");
  };
  f->Show();
  uitest::Activate(f.get());
  uitest::PressKey(VK_LEFT);
  uitest::PressKey(VK_LEFT, {ssCtrl});
  uitest::PressKey(VK_LEFT, {ssShift, ssCtrl});
  uitest::TypeText("xab");
  EXPECT_EQ(seen, (std::vector<std::string>{"left", "ctrl-left", "left"}));
  EXPECT_EQ(f->editName->Text(), "Ab");
  f->Hide();
}

TEST_F(FormTest, FocusMovesRunOnEnterAndOnExitAndRefusedExitKeepsTheFocus) {
  std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
  auto* second = new TEdit(f.get());
  second->SetParent(f.get());
  second->SetBounds(8, 40, 200, 24);
  std::vector<std::string> events;
  bool refuse = true;
  f->editName->OnExit = [&](TObject*) {
    events.push_back("exit name");
    if (refuse) {
      refuse = false;
      throw EConvertError("'x' is not a valid date");
    }
  };
  second->OnEnter = [&](TObject*) { events.push_back("enter second"); };
  f->Show();
  uitest::Activate(f.get());
  EXPECT_TRUE(f->editName->Focused());
  second->SetFocus();
  ProcessEvents();
  EXPECT_EQ(f->ActiveControl(), f->editName);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text, "'x' is not a valid date");
  second->SetFocus();
  ProcessEvents();
  EXPECT_EQ(f->ActiveControl(), second);
  EXPECT_EQ(events, (std::vector<std::string>{"exit name", "exit name", "enter second"}));
  second->Hide();
  EXPECT_THROW(second->SetFocus(), EInvalidOperation);
  f->Hide();
}

// A box whose first key opens a modal search with that key (as the lookup
// boxes and cells do): keys typed at full speed, all queued before any is
// handled, reach the search in their order, and Enter there chooses.
TEST_F(FormTest, KeysTypedAheadOfAModalWindowReachItInOrder) {
  std::unique_ptr<TfrmProbe> list(CreateForm<TfrmProbe>(nullptr));
  std::unique_ptr<TfrmProbe> search(CreateForm<TfrmProbe>(nullptr));
  search->SetName("frmSearch");
  char replay = 0;
  search->OnShow = [&](TObject*) {
    search->SetActiveControl(search->editName);
    search->editName->SetText(std::string(1, replay));
    search->editName->SetSelStart(1);
  };
  std::vector<TModalResult> results;
  list->editName->OnKeyPress = [&](TObject*, char& key) {
    if (static_cast<unsigned char>(key) <= 27) return;
    replay = key;
    key = 0;
    results.push_back(search->ShowModal());
  };
  list->Show();
  uitest::Activate(list.get());
  ASSERT_TRUE(list->editName->Focused());
  // A search left open by a fault ends instead of hanging the test.
  QTimer::singleShot(5000, [&] {
    if (search->Modal()) search->SetModalResult(mrAbort);
  });
  QWidget* box = list->editName->Widget();
  for (QChar c : QStringLiteral("6002\r")) {
    const int key = c == QLatin1Char('\r') ? static_cast<int>(Qt::Key_Return) : c.unicode();
    QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, c));
    QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, c));
  }
  ProcessEvents();
  EXPECT_EQ(results, std::vector<TModalResult>{mrOk});
  EXPECT_EQ(search->editName->Text(), "6002");
  EXPECT_EQ(list->editName->Text(), "");
  EXPECT_TRUE(dialogs_.Messages().empty());
  list->Hide();
}

TEST_F(FormTest, HourglassIsRestoredWhenAWindowFailsToOpen) {
  struct TfrmBroken : TForm {
    explicit TfrmBroken(TComponent* owner) : TForm(owner) {
      SetName("frmBroken");
      OnCreate = [](TObject*) { throw EDatabaseError("Table does not exist"); };
    }
  };
  auto open = [&] {
    HourglassCursor hourglass;
    EXPECT_TRUE(HourglassShown());
    CreateForm<TfrmBroken>(app_)->Show();
  };
  EXPECT_THROW(open(), EDatabaseError);
  EXPECT_FALSE(HourglassShown());
  EXPECT_EQ(app_->FindForm("frmBroken"), nullptr);  // the failed window is gone
}

TEST_F(FormTest, MinimisedWindowsAreRestoredAndCentringUsesTheScreen) {
  std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
  f->SetPosition(TPosition::poScreenCenter);
  f->Show();
  EXPECT_EQ(f->Left(), (Screen()->Width() - f->Width()) / 2);
  EXPECT_EQ(f->Top(), (Screen()->Height() - f->Height()) / 2);
  f->SetWindowState(TWindowState::wsMinimized);
  EXPECT_EQ(f->WindowState(), TWindowState::wsMinimized);
  if (f->WindowState() == TWindowState::wsMinimized) f->SetWindowState(TWindowState::wsNormal);
  EXPECT_EQ(f->WindowState(), TWindowState::wsNormal);
  f->Show();  // already visible: brought to the front, OnShow not run again
  EXPECT_EQ(f->shows, 1);
  f->UseDesktopFont();
  EXPECT_EQ(f->editName->FontName(), f->FontName());
  f->Hide();
}

// Windows that choose no place of their own open where the program puts
// them, each wholly on the screen however many are open: they cascade down
// from the top left and start there again before one would pass an edge. A
// window that placed itself keeps its place; one larger than the screen
// keeps its top left corner on it.
TEST_F(FormTest, WindowsWithoutAPlaceOfTheirOwnOpenWhollyOnTheScreen) {
  const QRect screen(0, 0, Screen()->Width(), Screen()->Height());
  std::vector<std::unique_ptr<TfrmProbe>> windows;
  std::set<std::pair<int, int>> places;
  for (int i = 0; i < 40; ++i) {
    windows.emplace_back(CreateForm<TfrmProbe>(nullptr));
    TfrmProbe* f = windows.back().get();
    // Sizes of every kind, up to nearly the whole screen.
    f->SetClientSize(200 + (i * 131) % (screen.width() - 220),
                     100 + (i * 97) % (screen.height() - 120));
    f->Show();
    const QRect frame = f->Widget()->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "window " << i << " at " << frame.x() << "," << frame.y()
                                        << " " << frame.width() << "x" << frame.height();
    places.insert({f->Left(), f->Top()});
  }
  EXPECT_GT(places.size(), 5u);  // cascaded, not piled on one spot
  for (auto& w : windows) w->Hide();

  // Where the frame opens; -1: flush with the right or bottom edge.
  struct Case {
    const char* what;
    int left, top, width, height;  // -1: no place of its own
    int want_left, want_top;
  } cases[] = {
      {"placed by its code", 50, 60, 300, 200, 50, 60},
      {"larger than the screen", -1, -1, screen.width() + 100, screen.height() + 100, 0, 0},
      {"placed partly off the screen", screen.width() - 100, screen.height() - 50, 300, 200, -1,
       -1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TfrmProbe> f(CreateForm<TfrmProbe>(nullptr));
    if (c.left >= 0)
      f->SetBounds(c.left, c.top, c.width, c.height);
    else
      f->SetClientSize(c.width, c.height);
    f->Show();
    const QRect frame = f->Widget()->frameGeometry();
    EXPECT_EQ(c.want_left < 0 ? frame.right() + 1 : frame.left(),
              c.want_left < 0 ? screen.width() : c.want_left)
        << c.what;
    EXPECT_EQ(c.want_top < 0 ? frame.bottom() + 1 : frame.top(),
              c.want_top < 0 ? screen.height() : c.want_top)
        << c.what;
    f->Hide();
  }
}

TEST_F(FormTest, AlignedControlsFillTheClientArea) {
  std::unique_ptr<TForm> f(CreateForm<TForm>(nullptr));
  f->SetClientSize(300, 200);
  auto* top = new TPanel(f.get());
  top->SetParent(f.get());
  top->SetHeight(26);
  top->SetAlign(TAlign::alTop);
  auto* bottom = new TPanel(f.get());
  bottom->SetParent(f.get());
  bottom->SetHeight(30);
  bottom->SetAlign(TAlign::alBottom);
  auto* client = new TPanel(f.get());
  client->SetParent(f.get());
  client->SetAlign(TAlign::alClient);
  EXPECT_EQ(top->Widget()->geometry(), QRect(0, 0, 300, 26));
  EXPECT_EQ(bottom->Widget()->geometry(), QRect(0, 170, 300, 30));
  EXPECT_EQ(client->Widget()->geometry(), QRect(0, 26, 300, 144));
  f->SetClientHeight(100);
  EXPECT_EQ(client->Height(), 44);
  top->Hide();
  EXPECT_EQ(client->Top(), 0);
  EXPECT_EQ(client->Height(), 70);
}

}  // namespace
}  // namespace kt7
