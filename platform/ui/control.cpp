// The base of every window element: one Qt widget per control, positions,
// alignment, visibility, focus, keys and mouse clicks in the platform's
// terms.
//
// Relies on Qt Widgets and on the application object for the exception
// handler. Handlers run inside Qt's event delivery: nothing may throw back
// into Qt, and a handler may free the control it runs for (Release, a
// caFree close), so every step after a handler checks that the widget is
// still there.
#include "platform/ui/control.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/focus_reason.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

namespace {

// The dynamic property under which a widget carries the address of its control, for
// ControlOfWidget to read.
const char kControlProperty[] = "kt7_control";

// Named colours follow the application's palette. Other values hold red in the lowest byte, then
// green, then blue: 0xFF8000 gives red 0, green 128, blue 255.
QColor ToQColor(TColor color) {
  const QPalette& p = QApplication::palette();
  switch (color) {
    case clWindow:
      return p.color(QPalette::Base);
    case clWindowText:
      return p.color(QPalette::Text);
    case clBtnFace:
      return p.color(QPalette::Button);
    case clInactiveBorder:
      return p.color(QPalette::Inactive, QPalette::Window);
    default:
      break;
  }
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TMouseButton MouseButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return mbRight;
  if (b == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}

}  // namespace

// Forwards the events of watched widgets to their control.
class ControlEventFilter : public QObject {
 public:
  // The filter is a child of the control's main widget and is deleted along with it.
  ControlEventFilter(TControl* control, QObject* parent) : QObject(parent), control_(control) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    // True keeps the event from the widget; false lets Qt go on with it.
    return widget != nullptr && control_->HandleEvent(widget, event);
  }

 private:
  TControl* control_;
};

// Climbs from the given widget, so an inner part of a composite widget leads to the control around
// it. Widgets without the property, or with one cleared by ~TControl, are passed over.
TControl* ControlOfWidget(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    QVariant v = w->property(kControlProperty);
    if (v.isValid()) return reinterpret_cast<TControl*>(v.value<quintptr>());
  }
  return nullptr;
}

// Runs code called from Qt so that no exception passes through Qt's event loop. Exceptions go to
// the application object; without one they are dropped. The caller is not told of a failure, so a
// result set inside the handler needs a sensible value beforehand.
void CallHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    if (Application != nullptr) {
      Application->HandleException(e);
    }
  } catch (...) {
    if (Application != nullptr) Application->HandleException(Exception("Unknown error"));
  }
}

// ---- TControl ----

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
  // Stored as a TControl address, because ControlOfWidget casts the number back to exactly that
  // type.
  widget->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
  WatchWidget(widget);
}

TControl::~TControl() {
  Destroying();
  if (popup_menu_ != nullptr) RemoveFreeNotification(popup_menu_);
  // Leaves the parent while the widget still exists, since UnplaceChild may look the child up by
  // its widget.
  if (parent_ != nullptr) parent_->RemoveControl(this);
  parent_ = nullptr;
  if (widget_ != nullptr) {
    // The property and the signal connections go before the widget does, so nothing that happens
    // during its deletion finds this half-destroyed object or runs a lambda holding it.
    widget_->setProperty(kControlProperty, QVariant());
    QObject::disconnect(widget_, nullptr, nullptr, nullptr);
    delete widget_.data();
  }
}

// One filter serves the main widget and any inner widgets watched later. HandleEvent gets the
// widget concerned and can tell them apart.
void TControl::WatchWidget(QWidget* widget) {
  if (filter_ == nullptr) filter_ = new ControlEventFilter(this, widget_);
  widget->installEventFilter(filter_);
}

// Climbs to the topmost control, which may be this one; null when that is not a form.
TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  TWinControl* old = parent_;
  // The order matters. The old parent removes the control while parent_ still names it; parent_
  // names the new one before PlaceChild, because a tool button asks its parent for its look there;
  // the alignment comes last, when both lists are final.
  if (old != nullptr) old->RemoveControl(this);
  parent_ = parent;
  if (parent != nullptr) parent->InsertControl(this);
  if (widget_ != nullptr) {
    if (parent != nullptr) {
      parent->PlaceChild(this);
    } else {
      // Keeps position and size across the move to no parent.
      QRect geometry = widget_->geometry();
      widget_->setParent(nullptr);
      widget_->setGeometry(geometry);
    }
  }
  if (old != nullptr) old->AlignControls();
  RequestParentAlign();
}

int TControl::Left() const {
  return widget_ ? widget_->x() : 0;
}
int TControl::Top() const {
  return widget_ ? widget_->y() : 0;
}
int TControl::Width() const {
  return widget_ ? widget_->width() : 0;
}
int TControl::Height() const {
  return widget_ ? widget_->height() : 0;
}

// For callers setting a position. An aligned control is then laid out again by its parent, which
// may override part of it: an alTop control keeps the height but not the left, top or width.
// AlignControls uses Place, which does not ask the parent again.
void TControl::SetBounds(int left, int top, int width, int height) {
  if (widget_ == nullptr) return;
  Place(left, top, width, height);
  RequestParentAlign();
}

void TControl::Place(int left, int top, int width, int height) {
  if (widget_ == nullptr) return;
  widget_->setGeometry(left, top, std::max(0, width), std::max(0, height));
  // A hidden widget hears of its new size only when shown; its children
  // are laid out now.
  if (auto* container = dynamic_cast<TWinControl*>(this)) container->AlignControls();
  // A visible widget also gets here through its Resize event, so overrides of Resized must bear
  // being called twice for one change.
  Resized();
}

void TControl::SetAlign(TAlign value) {
  if (value == align_) return;
  align_ = value;
  RequestParentAlign();
}

void TControl::RequestParentAlign() {
  // An unaligned control has no effect on its siblings' layout, so the parent is left alone.
  if (parent_ != nullptr && align_ != TAlign::alNone) parent_->AlignControls();
}

void TControl::SetVisible(bool value) {
  visible_ = value;
  // Without a parent the widget would open as a window of its own. The flag is kept, and
  // PlaceChild applies it later.
  if (widget_ != nullptr && parent_ != nullptr) widget_->setVisible(value);
  if (parent_ != nullptr && align_ != TAlign::alNone) parent_->AlignControls();
}

// Whether the widget is really on screen, hidden parents included; Visible is just the control's
// own flag.
bool TControl::Showing() const {
  return widget_ != nullptr && widget_->isVisible();
}

void TControl::SetEnabled(bool value) {
  enabled_ = value;
  if (widget_ != nullptr) widget_->setEnabled(value);
}

void TControl::SetHint(const std::string& value) {
  hint_ = value;
  if (widget_ != nullptr) widget_->setToolTip(show_hint_ ? ToQString(hint_) : QString());
}

void TControl::SetShowHint(bool value) {
  show_hint_ = value;
  // Sets the same hint again so that the tool tip appears or disappears with the new setting.
  SetHint(hint_);
}

std::string TControl::FontName() const {
  return widget_ ? FromQString(widget_->font().family()) : std::string();
}

void TControl::SetFontName(const std::string& name) {
  if (widget_ == nullptr) return;
  // Changes one property of a copy and sets it back, so the family, size and other traits stay as
  // they were.
  QFont f = widget_->font();
  f.setFamily(ToQString(name));
  widget_->setFont(f);
}

int TControl::FontSize() const {
  return widget_ ? widget_->font().pointSize() : 0;
}

void TControl::SetFontSize(int points) {
  if (widget_ == nullptr || points <= 0) return;
  QFont f = widget_->font();
  f.setPointSize(points);
  widget_->setFont(f);
}

bool TControl::FontBold() const {
  return widget_ != nullptr && widget_->font().bold();
}

void TControl::SetFontBold(bool bold) {
  if (widget_ == nullptr) return;
  QFont f = widget_->font();
  f.setBold(bold);
  widget_->setFont(f);
}

void TControl::SetColor(TColor value) {
  color_ = value;
  if (widget_ == nullptr) return;
  if (value == clDefault) {
    // An empty palette and no background filling make the widget take its colours from its
    // surroundings again.
    widget_->setPalette(QPalette());
    widget_->setAutoFillBackground(false);
    return;
  }
  QPalette p = widget_->palette();
  QColor c = ToQColor(value);
  // Input boxes paint their background with Base, plain widgets with Window, so both are set.
  p.setColor(QPalette::Base, c);
  p.setColor(QPalette::Window, c);
  widget_->setPalette(p);
  widget_->setAutoFillBackground(true);
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
  if (popup_menu_ != nullptr) RemoveFreeNotification(popup_menu_);
  popup_menu_ = menu;
  if (menu != nullptr) {
    // Asks to be told when the menu is freed; Notification then clears the pointer, which the
    // ContextMenu event would otherwise follow.
    FreeNotification(menu);
    if (widget_ != nullptr) menu->AttachTo(widget_);
  }
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == popup_menu_) popup_menu_ = nullptr;
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

// Events of an inner widget carry its own coordinates; handlers get them relative to the control.
QPoint TControl::MapFromWatched(QWidget* watched, QPoint point) const {
  if (widget_ == nullptr || watched == widget_) return point;
  return watched->mapTo(widget_, point);
}

bool TControl::HandleEvent(QWidget* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      QPoint p = MapFromWatched(watched, me->position().toPoint());
      TMouseButton button = MouseButtonOf(me->button());
      TShiftState shift = ShiftFromQt(me->modifiers());
      // Turns null if a handler frees the control. It is a local, so it can be tested when the
      // members can no longer be read.
      QPointer<QWidget> alive = widget_;
      if (event->type() == QEvent::MouseButtonPress) {
        if (button == mbLeft) pressed_ = true;
        if (OnMouseDown) CallHandler([&] { OnMouseDown(this, button, shift, p.x(), p.y()); });
      } else {
        // Read and reset before OnMouseUp, after which this object may be gone.
        bool was_pressed = pressed_ && button == mbLeft;
        pressed_ = false;
        if (OnMouseUp) CallHandler([&] { OnMouseUp(this, button, shift, p.x(), p.y()); });
        // A click needs the left button pressed and released on this control, with the release
        // inside its bounds. alive comes first because the other tests read members. Controls
        // whose ClicksFromMouse is false get their click elsewhere.
        if (alive && was_pressed && ClicksFromMouse() && widget_->rect().contains(p)) {
          CallHandler([&] { Click(); });
        }
      }
      return false;
    }
    // Qt sends press, release, double click, release. pressed_ is not set here, so the last
    // release makes no second Click: a double click gives one Click and one DblClick.
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        CallHandler([&] { DblClick(); });
      }
      return false;
    case QEvent::ContextMenu:
      if (popup_menu_ != nullptr && popup_menu_->AutoPopup()) {
        QPoint global = static_cast<QContextMenuEvent*>(event)->globalPos();
        CallHandler([&] { popup_menu_->Popup(global.x(), global.y(), this); });
        return true;
      }
      return false;
    default:
      return false;
  }
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {
  widget->setFocusPolicy(Qt::StrongFocus);
}

TWinControl::~TWinControl() {
  // Children outlive this object while the owner frees them; they must not
  // reach back into it.
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
}

void TWinControl::InsertControl(TControl* control) {
  controls_.push_back(control);
}

void TWinControl::RemoveControl(TControl* control) {
  auto it = std::find(controls_.begin(), controls_.end(), control);
  if (it == controls_.end()) return;
  // Off the list before UnplaceChild, so an override that lays out the rest no longer meets this
  // control.
  controls_.erase(it);
  UnplaceChild(control);
}

void TWinControl::PlaceChild(TControl* child) {
  QWidget* w = child->Widget();
  // Qt hides a widget when its parent changes, so the geometry and then the visibility are set
  // again afterwards.
  QRect geometry = w->geometry();
  w->setParent(ClientArea());
  w->setGeometry(geometry);
  w->setVisible(child->Visible());
}

void TWinControl::UnplaceChild(TControl* /*child*/) {}

void TWinControl::SetTabStop(bool value) {
  tab_stop_ = value;
  if (widget_ != nullptr && widget_->focusPolicy() != Qt::NoFocus) {
    // Without a tab stop the control still takes the focus from a mouse click. Controls that take
    // no focus at all keep NoFocus.
    widget_->setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

// Counts just the siblings that can have the focus: after a label, an edit has 0 and the next
// button 1.
int TWinControl::TabOrder() const {
  TWinControl* p = Parent();
  if (p == nullptr) return -1;
  int n = 0;
  for (TControl* c : p->controls_) {
    if (c == this) return n;
    if (dynamic_cast<TWinControl*>(c) != nullptr) ++n;
  }
  return -1;
}

void TWinControl::SetTabOrder(int value) {
  TWinControl* p = Parent();
  if (p == nullptr) return;
  std::vector<TWinControl*> order;
  for (TControl* c : p->controls_) {
    if (auto* w = dynamic_cast<TWinControl*>(c); w != nullptr && w != this) order.push_back(w);
  }
  // Limited after this control is left out: with A, B, C, moving C to 0 gives C, A, B, and a value
  // of 99 puts it last.
  value = std::clamp(value, 0, static_cast<int>(order.size()));
  order.insert(order.begin() + value, this);
  // Keep the sibling list in tab order too, so that TabOrder() reads back.
  std::vector<TControl*> others;
  for (TControl* c : p->controls_) {
    if (dynamic_cast<TWinControl*>(c) == nullptr) others.push_back(c);
  }
  // Controls that are not TWinControl go to the end in their old order. AlignControls walks this
  // same list, so a new tab order can also change which of two controls on the same side lies
  // outermost.
  p->controls_.assign(order.begin(), order.end());
  p->controls_.insert(p->controls_.end(), others.begin(), others.end());
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i - 1]->widget_ && order[i]->widget_) {
      // Qt links two widgets at a time, so the chain is built from the front, pair by pair.
      QWidget::setTabOrder(order[i - 1]->widget_, order[i]->widget_);
    }
  }
}

bool TWinControl::CanFocus() const {
  if (widget_ == nullptr || widget_->focusPolicy() == Qt::NoFocus) return false;
  const TControl* c = this;
  // Stops at the form, whose own visibility does not count: a control can be chosen for focus
  // before its form is shown. Any hidden or disabled container below the form rules it out.
  while (c != nullptr && dynamic_cast<const TForm*>(c) == nullptr) {
    if (!c->Visible() || !c->Enabled()) return false;
    c = c->Parent();
  }
  return true;
}

bool TWinControl::Focused() const {
  QWidget* focus = QApplication::focusWidget();
  return widget_ != nullptr && focus != nullptr && IsKeyTarget(focus);
}

void TWinControl::SetFocus() {
  // Raises rather than ignoring the call, so callers that are unsure ask CanFocus first.
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  TForm* form = ParentForm();
  if (form != nullptr && form != this) {
    form->FocusControl(this);
  } else if (widget_ != nullptr) {
    widget_->setFocus(Qt::OtherFocusReason);
  }
}

int TWinControl::ClientWidth() const {
  QWidget* area = ClientArea();
  return area ? area->width() : 0;
}

int TWinControl::ClientHeight() const {
  QWidget* area = ClientArea();
  return area ? area->height() : 0;
}

void TWinControl::SetClientWidth(int value) {
  // Keeps the frame around the client area: 210 wide with 200 inside, asked for 300, becomes 310.
  SetWidth(Width() - ClientWidth() + value);
}

void TWinControl::SetClientHeight(int value) {
  SetHeight(Height() - ClientHeight() + value);
}

void TWinControl::AlignControls() {
  QWidget* area = ClientArea();
  // Placing a child can lead back here through Resized or a nested SetBounds; the flag ends such a
  // call at once.
  if (area == nullptr || aligning_) return;
  aligning_ = true;
  QRect r = area->contentsRect();
  // Edges are one past the last pixel, as QRect::right() and bottom() would be one short.
  int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
  auto place = [](TControl* c, int x, int y, int w, int h) { c->Place(x, y, w, h); };
  // The passes set who gets the corners: top and bottom span the full width, left and right share
  // the height between them, and alClient takes the rest. In 400 x 300 with a top of 30, a bottom
  // of 20 and a left of 100, the client gets 300 x 250 at (100, 30).
  const TAlign order[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                          TAlign::alClient};
  for (TAlign a : order) {
    for (TControl* c : controls_) {
      if (c->align_ != a || !c->visible_) continue;
      switch (a) {
        case TAlign::alTop:
          place(c, left, top, right - left, c->Height());
          // Read again after placing, since a widget with a minimum or maximum size may not take
          // the height asked for.
          top += c->Height();
          break;
        case TAlign::alBottom:
          place(c, left, bottom - c->Height(), right - left, c->Height());
          bottom -= c->Height();
          break;
        case TAlign::alLeft:
          place(c, left, top, c->Width(), bottom - top);
          left += c->Width();
          break;
        case TAlign::alRight:
          place(c, right - c->Width(), top, c->Width(), bottom - top);
          right -= c->Width();
          break;
        case TAlign::alClient:
          // The rest is not reduced here, so several alClient controls lie on top of each other.
          place(c, left, top, right - left, bottom - top);
          break;
        case TAlign::alNone:
          break;
      }
    }
  }
  aligning_ = false;
}

// An override returning true keeps Enter or Escape for the control instead of the form's
// DialogKey.
bool TWinControl::WantsKey(TKey key, TShiftState /*shift*/) const {
  (void)key;
  return false;
}

void TWinControl::KeyDown(TKey& /*key*/, TShiftState /*shift*/) {}
void TWinControl::KeyPress(char& /*key*/) {}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

bool TWinControl::IsKeyTarget(QWidget* watched) const {
  return watched == widget_;
}

bool TWinControl::HandleEvent(QWidget* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      if (!IsKeyTarget(watched)) break;
      // Only the widget the key was meant for: the window's focus widget
      // (keys bubbling up to parents are not pressed again).
      QWidget* focus = watched->window()->focusWidget();
      // With no focus widget in the window, the key is handled just when the window itself is the
      // one watched.
      if (focus != nullptr ? (watched != focus && !watched->hasFocus()) : !watched->isWindow()) {
        break;
      }
      // A handler that raised has acted on the key (and its message is
      // shown): passing the key on would let the widget act on it again,
      // as a default button clicking itself a second time.
      bool swallowed = true;
      CallHandler([&] { swallowed = DispatchKey(static_cast<QKeyEvent*>(event), watched); });
      return swallowed;
    }
    case QEvent::KeyRelease: {
      if (!IsKeyTarget(watched) || !OnKeyUp) break;
      auto* ke = static_cast<QKeyEvent*>(event);
      TKey key = KeyFromQt(ke->key());
      if (key == 0) break;
      // Starts as false, unlike for a key press: if the handler raises, the release still reaches
      // the widget.
      bool swallowed = false;
      CallHandler([&] {
        OnKeyUp(this, key, ShiftFromQt(ke->modifiers()));
        swallowed = key == 0;
      });
      return swallowed;
    }
    case QEvent::FocusIn: {
      if (!IsKeyTarget(watched)) break;
      auto reason = static_cast<QFocusEvent*>(event)->reason();
      // A popup opening or closing moves the keyboard for a moment; the form's focused control has
      // not changed.
      if (reason == Qt::PopupFocusReason) break;
      if (TForm* form = ParentForm(); form != nullptr && form != this) {
        // Puts the previous reason back on leaving, so a focus change made inside FocusChanged
        // does not leave its own reason behind for the outer one.
        struct Scope {
          Qt::FocusReason outer = FocusChangeReason();
          ~Scope() { FocusChangeReason() = outer; }
        } scope;
        FocusChangeReason() = reason;
        form->FocusChanged(this);
      }
      break;
    }
    case QEvent::Resize:
      // The client area may be another widget than the control's own, so the two are tested
      // separately.
      if (watched == ClientArea()) AlignControls();
      if (watched == widget_) Resized();
      break;
    default:
      break;
  }
  return TControl::HandleEvent(watched, event);
}

// Returns true when the key must not reach the widget. The key code goes to the form's preview,
// OnKeyDown, KeyDown and the form's dialog keys, then the typed character to the form's preview,
// OnKeyPress and KeyPress. A handler ends the chain by setting its key or character to 0; one that
// frees the control ends it too.
bool TWinControl::DispatchKey(QKeyEvent* event, QWidget* target) {
  QPointer<QWidget> alive = widget_;
  TForm* form = ParentForm();
  // A form that has the key itself is not its own preview, or its handler would run twice.
  const bool preview = form != nullptr && form != this && form->KeyPreview();
  TShiftState shift = ShiftFromQt(event->modifiers());
  TKey key = KeyFromQt(event->key());
  // A key without a code here may still type a character, so it goes on to the text part.
  if (key != 0) {
    if (preview && form->OnKeyDown) {
      form->OnKeyDown(form, key, shift);
      if (key == 0 || !alive) return true;
    }
    if (OnKeyDown) {
      OnKeyDown(this, key, shift);
      if (key == 0 || !alive) return true;
    }
    KeyDown(key, shift);
    if (key == 0 || !alive) return true;
    if ((key == VK_RETURN || key == VK_ESCAPE) && form != nullptr && !WantsKey(key, shift) &&
        form->DialogKey(key, shift)) {
      return true;
    }
    if (!alive) return true;
  }
  // Tab in a one-line box moves the focus on: it is no character that the
  // box or its window's key handlers see (a read-only box's "read-only"
  // answer to a typed key would otherwise keep the focus in it).
  if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
      qobject_cast<QLineEdit*>(target) != nullptr)
    return false;
  QString text = event->text();
  // Arrows and function keys carry no text, and Delete's 0x7F is no typed character; the widget
  // handles them itself.
  if (text.isEmpty() || text[0] == QChar(0x7F)) return false;
  if (!AcceptTypedText(text)) return true;
  // Takes the first character whole, a surrogate pair being two units, but handlers see just the
  // first byte of its converted form.
  std::string bytes = FromQString(text.left(text[0].isHighSurrogate() ? 2 : 1));
  char ch = bytes.empty() ? '\0' : bytes[0];
  const char original = ch;
  if (preview && form->OnKeyPress) {
    form->OnKeyPress(form, ch);
    if (ch == '\0' || !alive) return true;
  }
  if (OnKeyPress) {
    OnKeyPress(this, ch);
    if (ch == '\0' || !alive) return true;
  }
  KeyPress(ch);
  if (ch == '\0' || !alive) return true;
  // An unchanged character leaves the original event to the widget, with its full text.
  if (ch != original) {
    // A handler replaced the character: the widget gets the replacement.
    QKeyEvent replacement(QEvent::KeyPress, 0, event->modifiers(), ToQString(std::string(1, ch)));
    QPointer<QWidget> receiver = target;
    // The filter is off while the replacement is sent, or it would run through the handlers again.
    // The widget may not survive that, hence the check before the filter goes back.
    target->removeEventFilter(filter_);
    QApplication::sendEvent(target, &replacement);
    if (receiver) receiver->installEventFilter(filter_);
    return true;
  }
  return false;
}

}  // namespace kt7
