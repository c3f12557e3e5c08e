// Top-level windows: show, modal runs, closing with close actions, key
// preview and dialog keys, focus bookkeeping (OnEnter/OnExit), the menu bar
// and the client area.
//
// Relies on Qt Widgets, the application's registry and exception handler.
// A form may be freed while its own handler or modal loop runs (an owner
// going away, a Release followed by ProcessMessages): code after any handler
// or loop checks `alive_` before touching the form again.
#include "platform/ui/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/focus_reason.h"
#include "platform/ui/menus.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/typed_keys.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

// Defined with the masked box (mask_edit.cpp).
void PlaceMaskedCaretOnTabEntry(TControl* control);

// The window of a form: hands the close box and resizing to the form.
class FormWindow : public QWidget {
 public:
  TForm* form = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (form != nullptr) form->WindowCloseRequested();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (form != nullptr) form->LayoutWindow();
  }
};

TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWindow) {
  static_cast<FormWindow*>(widget_.data())->form = this;
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  client_ = new QWidget(widget_);
  client_->setFocusPolicy(Qt::NoFocus);
  WatchWidget(client_);
  TControl::SetVisible(false);
  widget_->resize(320, 240);
  if (Application != nullptr) Application->RegisterForm(this);
}

TForm::~TForm() {
  Destroying();
  if (OnDestroy) CallHandler([&] { OnDestroy(this); });
  *alive_ = false;
  if (modal_loop_ != nullptr) modal_loop_->exit();
  if (Application != nullptr) Application->UnregisterForm(this);
  if (widget_ != nullptr) static_cast<FormWindow*>(widget_.data())->form = nullptr;
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  widget_->setWindowTitle(ToQString(caption));
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
  border_style_ = value;
  Qt::WindowFlags flags = Qt::Window;
  switch (value) {
    case TFormBorderStyle::bsNone:
      flags = Qt::Window | Qt::FramelessWindowHint;
      break;
    case TFormBorderStyle::bsDialog:
      flags =
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case TFormBorderStyle::bsToolWindow:
    case TFormBorderStyle::bsSizeToolWin:
      flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case TFormBorderStyle::bsSingle:
    case TFormBorderStyle::bsSizeable:
      break;
  }
  const bool was_visible = widget_->isVisible();
  widget_->setWindowFlags(flags);
  if (was_visible) widget_->show();
}

TWindowState TForm::WindowState() const {
  Qt::WindowStates s = widget_->windowState();
  if (s & Qt::WindowMinimized) return TWindowState::wsMinimized;
  if (s & Qt::WindowMaximized) return TWindowState::wsMaximized;
  return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState value) {
  Qt::WindowStates s = widget_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (value == TWindowState::wsMinimized) s |= Qt::WindowMinimized;
  if (value == TWindowState::wsMaximized) s |= Qt::WindowMaximized;
  widget_->setWindowState(s);
}

void TForm::SetMenu(TMainMenu* menu) {
  // The client area keeps its size; the window grows or shrinks by the bar.
  const int client_height = client_->height();
  if (menu_ != nullptr) RemoveFreeNotification(menu_);
  menu_ = menu;
  if (menu == nullptr) {
    delete menu_bar_;
    menu_bar_ = nullptr;
  } else {
    FreeNotification(menu);
    if (menu_bar_ == nullptr) menu_bar_ = new QMenuBar(widget_);
    menu->AttachTo(menu_bar_);
    menu_bar_->show();
  }
  LayoutWindow();
  SetClientHeight(client_height);
}

void TForm::LayoutWindow() {
  const int w = widget_->width(), h = widget_->height();
  int bar = 0;
  if (menu_bar_ != nullptr) {
    bar = menu_bar_->heightForWidth(w);
    if (bar <= 0) bar = menu_bar_->sizeHint().height();
    menu_bar_->setGeometry(0, 0, w, bar);
  }
  client_->setGeometry(0, bar, w, std::max(0, h - bar));
  AlignControls();
}

int TForm::Left() const {
  return widget_->x();
}
int TForm::Top() const {
  return widget_->y();
}
int TForm::Width() const {
  return widget_->frameGeometry().width();
}
int TForm::Height() const {
  return widget_->frameGeometry().height();
}

void TForm::SetBounds(int left, int top, int width, int height) {
  const int frame_w = widget_->frameGeometry().width() - widget_->width();
  const int frame_h = widget_->frameGeometry().height() - widget_->height();
  widget_->move(left, top);
  widget_->resize(std::max(0, width - frame_w), std::max(0, height - frame_h));
  LayoutWindow();
}

void TForm::SetClientWidth(int value) {
  widget_->resize(value, widget_->height());
  LayoutWindow();
}

void TForm::SetClientHeight(int value) {
  widget_->resize(widget_->width(), value + (widget_->height() - client_->height()));
  LayoutWindow();
}

void TForm::SetClientSize(int width, int height) {
  SetClientWidth(width);
  SetClientHeight(height);
}

void TForm::UseDesktopFont() {
  // The application's font: the desktop's, or the proportional sans the
  // program took in place of a monospaced one.
  widget_->setFont(QApplication::font());
}

void TForm::CentreOnScreen() {
  widget_->move((Screen()->Width() - Width()) / 2, (Screen()->Height() - Height()) / 2);
}

namespace {

// The frame a window manager adds around a window, as the main window has
// it; none before the main window shows.
QSize FrameMargins(const QWidget* window, const TForm* main) {
  if (main == nullptr || main->Widget() == window || !main->Widget()->isVisible()) return {0, 0};
  const QWidget* m = main->Widget();
  return m->frameGeometry().size() - m->size();
}

// A window opens whole on the screen: one the window system (or its own
// design) put past an edge moves in, its top left corner kept visible when
// it is larger than the screen. A window just shown has no frame yet (the
// window manager adds it later): it is reckoned as large as the main
// window's, or the title bar would pass the bottom edge.
void KeepOnScreen(QWidget* window, const TForm* main) {
  QRect frame = window->frameGeometry();
  const int width = Screen()->Width(), height = Screen()->Height();
  if (!window->isWindow() || width <= 0 || height <= 0) return;
  if (frame.size() == window->size()) frame.setSize(window->size() + FrameMargins(window, main));
  const int left = std::max(0, std::min(frame.left(), width - frame.width()));
  const int top = std::max(0, std::min(frame.top(), height - frame.height()));
  if (left != frame.left() || top != frame.top())
    window->move(window->pos() + QPoint(left - frame.left(), top - frame.top()));
}

// Where the next window the program places opens, counted from the main
// window's top left.
int cascade_step = 0;

// A window whose place neither its design nor its code chose opens where
// the program puts it: a window system left to choose may cascade a window
// past the bottom of the screen. Windows cascade 24 px at a time down and
// right from the main window's top left, and start again at its top left
// when the next one's frame would pass an edge. The frame is reckoned as
// large as the main window's, since the window system adds it only once a
// window shows.
void PlaceUnplaced(QWidget* window, const TForm* main) {
  const int width = Screen()->Width(), height = Screen()->Height();
  if (!window->isWindow() || window->testAttribute(Qt::WA_Moved) || width <= 0 || height <= 0)
    return;
  QPoint origin(0, 0);
  if (main != nullptr && main->Widget() != window && main->Widget()->isVisible())
    origin = main->Widget()->frameGeometry().topLeft();
  const QSize frame = window->size() + FrameMargins(window, main);
  constexpr int kStep = 24;
  for (int tries = 0; tries < 2; ++tries) {
    const QPoint at = origin + QPoint(kStep, kStep) * cascade_step;
    if (at.x() + frame.width() <= width && at.y() + frame.height() <= height) {
      ++cascade_step;
      window->move(at);
      return;
    }
    cascade_step = 0;
  }
  // Too large to open below the main window's corner: as high and as far
  // left as it fits, its top left corner kept on the screen.
  window->move(std::max(0, std::min(origin.x(), width - frame.width())),
               std::max(0, std::min(origin.y(), height - frame.height())));
}

}  // namespace

void TForm::SetVisible(bool value) {
  if (!value) {
    if (!Visible() && widget_->isHidden()) return;
    TControl::SetVisible(false);
    DoHide();
    widget_->hide();
    return;
  }
  if (Visible() && widget_->isVisible()) {
    BringToFront();
    return;
  }
  TControl::SetVisible(true);
  if (position_ == TPosition::poScreenCenter || position_ == TPosition::poDesktopCenter ||
      (position_ == TPosition::poMainFormCenter &&
       (Application == nullptr || Application->MainForm() == nullptr ||
        Application->MainForm() == this))) {
    CentreOnScreen();
  } else if (position_ == TPosition::poMainFormCenter) {
    TForm* main = Application->MainForm();
    widget_->move(main->Left() + (main->Width() - Width()) / 2,
                  main->Top() + (main->Height() - Height()) / 2);
  }
  auto alive = alive_;
  try {
    DoShow();
  } catch (...) {
    if (*alive) TControl::SetVisible(false);
    throw;
  }
  if (!*alive || !Visible()) return;
  if (position_ == TPosition::poDesigned || position_ == TPosition::poDefault)
    PlaceUnplaced(widget_, Application != nullptr ? Application->MainForm() : nullptr);
  const QSize frame_before = widget_->frameGeometry().size();
  widget_->show();
  // The frame is known once the window is on screen; centre with it.
  if (widget_->frameGeometry().size() != frame_before &&
      (position_ == TPosition::poScreenCenter || position_ == TPosition::poDesktopCenter)) {
    CentreOnScreen();
  }
  KeepOnScreen(widget_, Application != nullptr ? Application->MainForm() : nullptr);
  BringToFront();
  TWinControl* target = active_control_;
  if (target == nullptr || !target->CanFocus()) {
    target = nullptr;
    for (QWidget* w = client_->nextInFocusChain(); w != nullptr && w != client_;
         w = w->nextInFocusChain()) {
      if (w->window() != widget_) continue;
      auto* c = dynamic_cast<TWinControl*>(ControlOfWidget(w));
      if (c != nullptr && c->Widget() == w && c->CanFocus() && c->TabStop() &&
          (w->focusPolicy() & Qt::TabFocus)) {
        target = c;
        break;
      }
    }
  }
  if (target == nullptr) return;
  FocusControl(target);
  // The data box a window opens in takes the first keys over the value it
  // shows, as a box entered by Tab does: a number typed at once replaces the
  // proposed one rather than running on from it. A plain box keeps its caret
  // where the window put it (a search opened by a typed key goes on from it).
  if (auto* box = dynamic_cast<TDBEdit*>(target); box != nullptr && active_control_ == box) {
    box->SelectAll();
    PlaceMaskedCaretOnTabEntry(box);
  }
}

void TForm::BringToFront() {
  widget_->raise();
  widget_->activateWindow();
}

void TForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TForm::DoHide() {
  if (OnHide) CallHandler([&] { OnHide(this); });
}

void TForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

bool TForm::CloseQuery() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(this, can_close);
  return can_close;
}

void TForm::Close() {
  if (modal_) {
    SetModalResult(mrCancel);
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  DoClose(action);
  if (action == TCloseAction::caNone) return;
  if (Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide:
      Hide();
      break;
    case TCloseAction::caMinimize:
      SetWindowState(TWindowState::wsMinimized);
      break;
    case TCloseAction::caFree:
      Release();
      break;
    case TCloseAction::caNone:
      break;
  }
}

void TForm::WindowCloseRequested() {
  CallHandler([&] { Close(); });
}

void TForm::SetModalResult(TModalResult value) {
  modal_result_ = value;
  if (value != mrNone && modal_loop_ != nullptr) modal_loop_->exit();
}

void TForm::CloseModal() {
  TCloseAction action = TCloseAction::caNone;
  if (CloseQuery()) {
    action = TCloseAction::caHide;
    DoClose(action);
  }
  if (action == TCloseAction::caNone) {
    modal_result_ = mrNone;
  } else if (action == TCloseAction::caFree) {
    Release();
  }
}

// Keys typed ahead of a modal window. A key that opens a modal window (a
// search opened by its first character) is followed at typing speed by
// keys still queued for the window the modal one now blocks; they belong to
// the modal window, so they go, in their order, to its focused control
// rather than to the blocked window or nowhere. Only the topmost modal
// window takes them, and never while a popup is open. The form's
// OnTypeAheadKey sees each key first. Once the form's result is set, the
// keys that follow are held (typed_keys.h) until it has gone.
class TypeAheadToModal : public QObject {
 public:
  TypeAheadToModal(TForm* form, QWidget* blocked)
      : form_(form), modal_(form->Widget()), blocked_(blocked) {
    form_->typed_ahead_.clear();
    qApp->installEventFilter(this);
    HeldKeys::Get().DeliverSoon();  // keys held before it opened are now its own
  }
  ~TypeAheadToModal() override {
    qApp->removeEventFilter(this);
    HeldKeys::Get().DeliverSoon();
  }
  TypeAheadToModal(const TypeAheadToModal&) = delete;
  TypeAheadToModal& operator=(const TypeAheadToModal&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (!watched->isWidgetType() || modal_ == nullptr || !modal_->isVisible()) return false;
    if (QApplication::activeModalWidget() != modal_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    HeldKeys& held = HeldKeys::Get();
    if (form_->modal_result_ != mrNone || held.MustWait(event)) {
      if (event->type() == QEvent::KeyRelease && taken_.removeOne(key->key())) return true;
      held.Hold(*key, blocked_ != nullptr ? blocked_.data() : modal_.data());
      return true;
    }
    if (QApplication::activePopupWidget() != nullptr) return false;
    for (auto* w = static_cast<QWidget*>(watched); w != nullptr; w = w->parentWidget())
      if (w == modal_) return false;
    if (event->type() == QEvent::KeyRelease && taken_.removeOne(key->key())) return true;
    if (event->type() == QEvent::KeyPress) {
      const TKey k = KeyFromQt(key->key());
      if (form_->OnTypeAheadKey && form_->OnTypeAheadKey(k, ShiftFromQt(key->modifiers()))) {
        taken_.append(key->key());
        return true;
      }
      if (modal_ == nullptr) return true;  // the handler closed and freed the form
      if (k == VK_BACK) {
        if (!form_->typed_ahead_.empty()) form_->typed_ahead_.pop_back();
      } else if (const QString text = key->text();
                 text.size() == 1 && text[0].unicode() > 27 && text[0].unicode() < 128) {
        form_->typed_ahead_ += static_cast<char>(text[0].unicode());
      }
    }
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target->window() != modal_) target = modal_->focusWidget();
    if (target == nullptr) target = modal_;
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                   key->count());
    QApplication::sendEvent(target, &copy);
    return true;
  }

 private:
  TForm* form_;
  QPointer<QWidget> modal_;
  QPointer<QWidget> blocked_;  // the window that was active when the form opened
  QList<int> taken_;           // keys taken by the handler whose release is still to come
};

TModalResult TForm::ShowModal() {
  if (modal_ || widget_->isVisible()) {
    throw EInvalidOperation("Cannot make a visible window modal");
  }
  auto alive = alive_;
  const QPointer<QWidget> blocked = QApplication::activeWindow();
  modal_ = true;
  modal_result_ = mrNone;
  widget_->setWindowModality(Qt::ApplicationModal);
  auto finish = [&] {
    modal_loop_ = nullptr;
    if (Visible() || widget_->isVisible()) Hide();
    modal_ = false;
    widget_->setWindowModality(Qt::NonModal);
    // The window it blocked becomes active again, so that its focused
    // control takes the keys that follow (unless another window was
    // activated meanwhile).
    QWidget* active = QApplication::activeWindow();
    if (blocked != nullptr && blocked != widget_ && blocked->isVisible() &&
        (active == nullptr || active == widget_ || !active->isVisible()))
      blocked->activateWindow();
  };
  try {
    Show();
    if (!*alive) return mrCancel;
    TypeAheadToModal type_ahead(this, blocked);
    QEventLoop loop;
    modal_loop_ = &loop;
    for (;;) {
      if (modal_result_ == mrNone && !(Application != nullptr && Application->Terminated())) {
        loop.exec();
      }
      if (!*alive) return mrCancel;
      if (Application != nullptr && Application->Terminated()) {
        if (modal_result_ == mrNone) modal_result_ = mrCancel;
        break;
      }
      if (modal_result_ != mrNone) {
        CloseModal();
        if (!*alive) return mrCancel;
        if (modal_result_ != mrNone) break;
        HeldKeys::Get().DeliverSoon();  // it stays: the keys held meanwhile are its own
      }
    }
  } catch (...) {
    if (*alive) finish();
    throw;
  }
  finish();
  return modal_result_;
}

void TForm::Release() {
  if (release_pending_) return;
  release_pending_ = true;
  if (Application != nullptr) {
    Application->ReleaseForm(this);
  } else {
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        qApp,
        [this, alive] {
          if (auto a = alive.lock(); a && *a) delete this;
        },
        Qt::QueuedConnection);
  }
}

void TForm::Track(TComponent* component) {
  if (component != nullptr) FreeNotification(component);
}

void TForm::SetActiveControl(TWinControl* control) {
  if (control != nullptr && control->ParentForm() != this) return;
  if (control != nullptr && widget_->isVisible()) {
    FocusControl(control);
  } else {
    active_control_ = control;
    Track(control);
  }
}

void TForm::FocusControl(TWinControl* control) {
  active_control_ = control;
  Track(control);
  if (control == nullptr || !widget_->isVisible() || control->Widget() == nullptr) return;
  if (!widget_->isActiveWindow()) widget_->activateWindow();
  const unsigned serial = focus_serial_;
  control->Widget()->setFocus(Qt::OtherFocusReason);
  // An inactive window gets its focus event later; run the change now. When
  // the event came (and perhaps was refused), it has been handled already.
  if (serial == focus_serial_) FocusChanged(control);
}

Qt::FocusReason& FocusChangeReason() {
  static Qt::FocusReason reason = Qt::OtherFocusReason;
  return reason;
}

void TForm::FocusChanged(TWinControl* control) {
  const Qt::FocusReason reason = FocusChangeReason();
  ++focus_serial_;
  if (control == focused_control_) return;
  TWinControl* previous = focused_control_;
  focused_control_ = control;
  active_control_ = control;
  Track(control);
  if (previous != nullptr) {
    try {
      previous->DoExit();
    } catch (const std::exception& e) {
      // Cancel clicked (or chosen by its letter) acts all the same: it
      // discards what the box holds, so the box's value is not checked.
      const auto* button = dynamic_cast<TButton*>(control);
      const bool cancel_pressed =
          (reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason) &&
          button != nullptr &&
          (button->Cancel() || button->ModalResult() == mrCancel || button->Name() == "btnCancel");
      if (cancel_pressed) {
        CallHandler([&] { control->DoEnter(); });
        return;
      }
      // Leaving was refused (a value that does not fit its field): the focus
      // goes back, and the reason is shown.
      focused_control_ = previous;
      active_control_ = previous;
      if (previous->Widget() != nullptr) previous->Widget()->setFocus(Qt::OtherFocusReason);
      if (Application != nullptr) Application->HandleException(e);
      return;
    }
  }
  if (focused_control_ == control && control != nullptr) {
    CallHandler([&] { control->DoEnter(); });
  }
}

namespace {

// Depth-first, in the order controls were placed.
TButton* FindButton(const TWinControl* container, bool cancel) {
  for (int i = 0; i < container->ControlCount(); ++i) {
    TControl* c = container->Controls(i);
    if (auto* b = dynamic_cast<TButton*>(c)) {
      if ((cancel ? b->Cancel() : b->Default()) && b->CanFocus()) return b;
    }
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
      if (TButton* found = FindButton(w, cancel)) return found;
    }
  }
  return nullptr;
}

}  // namespace

TButton* TForm::DefaultButton() const {
  return FindButton(this, false);
}

TButton* TForm::CancelButton() const {
  return FindButton(this, true);
}

void TForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == active_control_) active_control_ = nullptr;
  if (component == focused_control_) focused_control_ = nullptr;
  if (component == menu_) {
    menu_ = nullptr;
    delete menu_bar_;
    menu_bar_ = nullptr;
    LayoutWindow();
  }
}

bool TForm::DialogKey(TKey key, TShiftState shift) {
  if (!shift.Empty()) return false;
  TButton* button = nullptr;
  if (key == VK_RETURN) {
    button = dynamic_cast<TButton*>(ControlOfWidget(widget_->focusWidget()));
    if (button == nullptr || button->ParentForm() != this) button = DefaultButton();
  } else if (key == VK_ESCAPE) {
    button = CancelButton();
  }
  if (button == nullptr || !button->CanFocus()) return false;
  button->Click();
  return true;
}

void TForm::SelectNext(TWinControl* current, bool forward, bool check_tab_stop) {
  QWidget* start = current != nullptr && current->Widget() != nullptr ? current->Widget() : client_;
  QWidget* w = start;
  for (;;) {
    w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
    if (w == nullptr || w == start) return;
    if (w->window() != widget_) continue;
    auto* c = dynamic_cast<TWinControl*>(ControlOfWidget(w));
    if (c == nullptr || c->Widget() != w || c == this || !c->CanFocus()) continue;
    if (check_tab_stop && (!c->TabStop() || !(w->focusPolicy() & Qt::TabFocus))) continue;
    c->SetFocus();
    return;
  }
}

bool TForm::HandleEvent(QWidget* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && watched == widget_) {
    if (OnActivate) CallHandler([&] { OnActivate(this); });
    if (Application != nullptr && Application->OnFormActivate)
      CallHandler([&] { Application->OnFormActivate(this); });
  } else if (event->type() == QEvent::Resize && watched == client_ && OnResize) {
    TWinControl::HandleEvent(watched, event);
    CallHandler([&] { OnResize(this); });
    return false;
  }
  return TWinControl::HandleEvent(watched, event);
}

}  // namespace kt7
