// Drives windows headless the way a user does: keys go to the focused
// widget (menu short cuts first), clicks and double clicks to a widget's
// middle or to a point. Header-only so that every test folder of windows can
// include it.
//
// EnsureApplication() makes the one QApplication (offscreen) and the one
// TApplication for the test process; they live until the process ends.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/keys.h"

// Exported by QtGui: lets a key reach the window's short cuts first, as a
// real key press does.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace kt7::uitest {

inline TApplication* EnsureApplication() {
  static TApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kt7-test";
    static char* argv[] = {name, nullptr};
    new TQtApplication(argc, argv);
    // The offscreen platform cannot raise windows and says so each time.
    static QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
          if (message.contains(QLatin1String("does not support raise"))) return;
          if (previous != nullptr) previous(type, context, message);
        });
    auto* a = new TApplication;
    a->SetTitle("KT7");
    return a;
  }();
  return app;
}

inline void ProcessEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
  }
}

// Makes the form's window the active one, so that its focus widget takes keys.
inline void Activate(TForm* form) {
  ProcessEvents();
  QWidget* w = form->Widget();
  if (!w->isActiveWindow()) QApplication::setActiveWindow(w);
  ProcessEvents();
}

inline QWidget* KeyTarget() {
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr) return focus;
  QWidget* active = QApplication::activeWindow();
  return active != nullptr && active->focusWidget() != nullptr ? active->focusWidget() : active;
}

inline QString TextOfKey(int qt_key, Qt::KeyboardModifiers mods) {
  if (qt_key == Qt::Key_Return || qt_key == Qt::Key_Enter) return QStringLiteral("\r");
  if (qt_key == Qt::Key_Escape) return QString(QChar(0x1B));
  if (qt_key == Qt::Key_Tab) return QStringLiteral("\t");
  if (qt_key == Qt::Key_Backspace) return QString(QChar(0x08));
  if (qt_key == Qt::Key_Space) return QStringLiteral(" ");
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
    if (mods & Qt::ControlModifier) return QString(QChar(qt_key - Qt::Key_A + 1));
    if (mods & Qt::AltModifier) return QString();
    QChar c(qt_key);
    return (mods & Qt::ShiftModifier) ? QString(c) : QString(c.toLower());
  }
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9 &&
      !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
    return QString(QChar(qt_key));
  }
  return QString();
}

// Presses and releases one key on `target` (default: the focused widget).
inline void PressKey(int qt_key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                     QWidget* target = nullptr, QString text = QString()) {
  if (target == nullptr) target = KeyTarget();
  if (target == nullptr) return;
  if (text.isNull()) text = TextOfKey(qt_key, mods);
  QPointer<QWidget> alive = target;
  if (!qt_sendShortcutOverrideEvent(target, 0, qt_key, mods, text, false, 1)) {
    QKeyEvent press(QEvent::KeyPress, qt_key, mods, text);
    QApplication::sendEvent(target, &press);
  }
  if (alive) {
    QKeyEvent release(QEvent::KeyRelease, qt_key, mods, text);
    QApplication::sendEvent(alive, &release);
  }
  ProcessEvents();
}

inline void PressKey(TKey key, TShiftState shift = {}, QWidget* target = nullptr) {
  PressKey(QtKeyFromKey(key), QtModifiersFromShift(shift), target);
}

// Types each character as its own key press (Qt key 0 for characters
// without a key of their own).
inline void TypeText(const QString& text, QWidget* target = nullptr) {
  for (QChar c : text) {
    int key = 0;
    if (c.isLetter() && c.unicode() < 128)
      key = c.toUpper().unicode();
    else if (c.isDigit() && c.unicode() < 128)
      key = c.unicode();
    else if (c == QLatin1Char(' '))
      key = Qt::Key_Space;
    PressKey(key, Qt::NoModifier, target, QString(c));
  }
}

// Ends with mrAbort a modal window still open `ms` after the guard was made,
// so that a search or question left open by a fault fails the test instead
// of hanging it. The guard stops when it goes out of scope, so it never ends
// a modal window of a later test.
class ModalGuard {
 public:
  explicit ModalGuard(int ms = 5000) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget())
        if (auto* form = dynamic_cast<TForm*>(ControlOfWidget(modal)))
          form->SetModalResult(mrAbort);
    });
    timer_.start(ms);
  }
  ModalGuard(const ModalGuard&) = delete;
  ModalGuard& operator=(const ModalGuard&) = delete;

 private:
  QTimer timer_;
};

// Types `text` at full speed: every key (Tab "\t", Enter "\r") is queued
// for `target` before the first is handled, as keys typed faster than the
// program answers them. A modal window left open by a fault is ended by a
// ModalGuard that lasts as long as the call.
inline void TypeAtFullSpeed(QWidget* target, const QString& text) {
  const ModalGuard guard;
  for (QChar c : text) {
    int key = c.unicode();
    if (c == QLatin1Char('\r')) key = Qt::Key_Return;
    if (c == QLatin1Char('\t')) key = Qt::Key_Tab;
    if (c.isLetter() && c.unicode() < 128) key = c.toUpper().unicode();
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, c));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, c));
  }
  ProcessEvents();
}

inline void MouseAt(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  QPointF local(at);
  QPointF global(w->mapToGlobal(at));
  Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A left click (press and release) at a point of the widget, or its middle.
inline void ClickAt(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QPointer<QWidget> alive = w;
  MouseAt(w, QEvent::MouseButtonPress, at, button);
  if (alive) MouseAt(w, QEvent::MouseButtonRelease, at, button);
  ProcessEvents();
}

inline void Click(QWidget* w) {
  ClickAt(w, w->rect().center());
}

inline void Click(TControl* c) {
  Click(c->Widget());
}

// A click on a check box's or radio button's box (its middle may be empty).
inline void ClickBox(QWidget* w) {
  ClickAt(w, QPoint(6, w->height() / 2));
}

inline void DoubleClickAt(QWidget* w, QPoint at) {
  QPointer<QWidget> alive = w;
  MouseAt(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  if (alive) MouseAt(w, QEvent::MouseButtonRelease, at, Qt::LeftButton);
  if (alive) MouseAt(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
  if (alive) MouseAt(w, QEvent::MouseButtonRelease, at, Qt::LeftButton);
  ProcessEvents();
}

// Shows the form modally and runs the steps once its modal loop is running,
// each step in its own turn of the loop (so that a result set by one step
// has been acted on before the next). When the steps leave the form open,
// the run is ended with mrAbort so a faulty test fails instead of hanging.
inline TModalResult RunModal(TForm* form, std::vector<std::function<void()>> steps) {
  QPointer<QWidget> window = form->Widget();
  // Only this frame owns the script: once the modal run is over, steps still
  // queued find nothing, so they can neither leak nor act on a later run of
  // the same form.
  auto run = std::make_shared<std::function<void(size_t)>>();
  std::weak_ptr<std::function<void(size_t)>> script = run;
  *run = [form, window, steps, script](size_t i) {
    if (!window || !form->Modal()) return;
    if (i < steps.size()) {
      Activate(form);  // a window opened by the last step may have taken it
      steps[i]();
      QTimer::singleShot(0, [script, i] {
        if (auto next = script.lock()) (*next)(i + 1);
      });
      return;
    }
    if (form->ModalResult() == mrNone) form->SetModalResult(mrAbort);
  };
  QTimer::singleShot(0, [script] {
    if (auto first = script.lock()) (*first)(0);
  });
  return form->ShowModal();
}

inline TModalResult RunModal(TForm* form, const std::function<void()>& script) {
  return RunModal(form, std::vector<std::function<void()>>{script});
}

}  // namespace kt7::uitest
