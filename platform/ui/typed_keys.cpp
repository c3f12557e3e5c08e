// Keys held behind the key that closed a modal window (see typed_keys.h).
//
// A key handed out is sent at the event loop level of its step; a key seen
// at that level while it is being handled is part of its handling (a copy
// sent on to a modal window, a replaced character) and passes. A key seen in
// a deeper loop (a search the handed-out key opened) is a new key and waits
// its turn, which the next step gives it.
#include "platform/ui/typed_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>

#include "platform/ui/control.h"
#include "platform/ui/form.h"

namespace kt7 {
namespace {

int LoopLevel() {
  return QThread::currentThread()->loopLevel();
}

// The topmost modal window is a form whose result is set but which has not
// gone yet.
bool ModalClosing() {
  QWidget* modal = QApplication::activeModalWidget();
  auto* form = modal != nullptr ? dynamic_cast<TForm*>(ControlOfWidget(modal)) : nullptr;
  return form != nullptr && form->Modal() && form->ModalResult() != mrNone;
}

// Where a typed key goes now: the focused widget, else the active window's
// (or, when none is active, `fallback`'s) focused widget or the window.
QWidget* FocusTarget(QWidget* fallback) {
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && focus->isVisible()) return focus;
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr || !window->isVisible()) window = fallback;
  if (window == nullptr || !window->isVisible()) return nullptr;
  focus = window->focusWidget();
  return focus != nullptr && focus->isVisible() ? focus : window;
}

}  // namespace

void PostKeyAhead(QWidget* target, int qt_key, Qt::KeyboardModifiers modifiers,
                  const QString& text) {
  HeldKeys::Get().PutFirst(target, qt_key, modifiers, text);
}

HeldKeys& HeldKeys::Get() {
  static auto* keys = new HeldKeys;
  return *keys;
}

bool HeldKeys::Delivering() const {
  return delivering_ != nullptr && LoopLevel() == delivery_level_;
}

bool HeldKeys::MustWait(const QEvent* event) const {
  return event != nullptr && !keys_.empty() && !Delivering();
}

void HeldKeys::Hold(const QKeyEvent& event, QWidget* fallback) {
  Key key{nullptr,           fallback,     event.type(),         event.key(),
          event.modifiers(), event.text(), event.isAutoRepeat(), event.count()};
  if (Delivering())
    keys_.push_front(std::move(key));
  else
    keys_.push_back(std::move(key));
  Watch(true);
  DeliverSoon();
}

void HeldKeys::PutFirst(QWidget* target, int qt_key, Qt::KeyboardModifiers modifiers,
                        const QString& text) {
  keys_.push_front(Key{target, nullptr, QEvent::KeyRelease, qt_key, modifiers, text, false, 1});
  keys_.push_front(Key{target, nullptr, QEvent::KeyPress, qt_key, modifiers, text, false, 1});
  Watch(true);
  DeliverSoon();
}

void HeldKeys::DeliverSoon() {
  if (step_posted_ || keys_.empty()) return;
  step_posted_ = true;
  QMetaObject::invokeMethod(
      this, [this] { Step(); }, Qt::QueuedConnection);
}

bool HeldKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (!watched->isWidgetType() || !MustWait(event)) return false;
  Hold(*static_cast<QKeyEvent*>(event), static_cast<QWidget*>(watched)->window());
  return true;
}

void HeldKeys::Watch(bool on) {
  if (on == watching_) return;
  watching_ = on;
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

void HeldKeys::Step() {
  step_posted_ = false;
  if (keys_.empty()) {
    Watch(false);
    return;
  }
  if (ModalClosing()) return;
  Key key = std::move(keys_.front());
  keys_.pop_front();
  QWidget* target = key.target != nullptr ? key.target.data() : FocusTarget(key.fallback);
  if (target != nullptr) {
    QKeyEvent event(static_cast<QEvent::Type>(key.type), key.key, key.modifiers, key.text,
                    key.repeat, static_cast<quint16>(key.count));
    const QEvent* outer = delivering_;
    const int outer_level = delivery_level_;
    delivering_ = &event;
    delivery_level_ = LoopLevel();
    QApplication::sendEvent(target, &event);
    delivering_ = outer;
    delivery_level_ = outer_level;
  }
  if (keys_.empty())
    Watch(false);
  else
    DeliverSoon();
}

}  // namespace kt7
