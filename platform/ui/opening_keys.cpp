// Keys typed while a modal window opens (see opening_keys.h).
//
// Qt reads every X event available in one pass, each through the native
// filter, and handles the keys afterwards in that order; a key read while no
// modal window existed may thus be handled after one opened, and is then
// dropped. So the filter remembers the keys it let through until Qt is seen
// handling them (at the window, before any widget): those still unseen when
// the modal window takes the focus were dropped. A key read while a modal
// window exists but another has the focus would be dropped too; it is held.
// Both go back through the X server (a sent event comes back after every
// event read before it), and keys read while they travel wait behind them.
#include "platform/ui/opening_keys.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstring>

#include "platform/ui/control.h"
#include "platform/ui/form.h"

#if defined(KT7_WITH_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace kt7 {
namespace {

constexpr int64_t kRescueMs = 2000;  // older unseen keys are forgotten, not sent again
constexpr int64_t kEchoMs = 2000;    // a sent key not back by then is given up
constexpr size_t kPassedMax = 256;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#if defined(KT7_WITH_XCB)
const xcb_key_press_event_t* KeyEvent(const std::array<uint8_t, 32>& raw) {
  return reinterpret_cast<const xcb_key_press_event_t*>(raw.data());
}
#endif

}  // namespace

void OpeningKeys::Install() {
#if defined(KT7_WITH_XCB)
  static OpeningKeys* keys = nullptr;
  if (keys != nullptr || qApp == nullptr) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  keys = new OpeningKeys;
  keys->connection_ = x11->connection();
  qApp->installNativeEventFilter(keys);
  qApp->installEventFilter(keys);
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, keys, [](QWindow* window) {
    // The keys Qt dropped while this window opened are those it never
    // handled; every key read before the focus came is handled by now.
    if (window != nullptr && window == QGuiApplication::modalWindow()) {
      const int64_t now = NowMs();
      for (auto it = keys->passed_.rbegin(); it != keys->passed_.rend(); ++it)
        if (now - it->read_ms < kRescueMs) keys->held_.push_front(*it);
      keys->passed_.clear();
    }
    keys->Check();
  });
#endif
}

OpeningKeys::OpeningKeys() : QObject(qApp), connection_(nullptr) {
  check_.setInterval(10);
  connect(&check_, &QTimer::timeout, this, [this] { Check(); });
}

// A key now goes to a window that a modal window blocks: the focus is not
// (yet) on the topmost modal window, and no popup takes keys meanwhile.
bool OpeningKeys::Blocked() const {
  QWindow* modal = QGuiApplication::modalWindow();
  if (modal == nullptr || QApplication::activePopupWidget() != nullptr) return false;
  QWindow* focus = QGuiApplication::focusWindow();
  return focus == nullptr || (focus != modal && !modal->isAncestorOf(focus));
}

bool OpeningKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
#if defined(KT7_WITH_XCB)
  if (type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  const uint8_t kind = event->response_type & 0x7F;
  if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
  if ((event->response_type & 0x80) != 0) return false;  // sent: one of ours coming back
  Key key{{}, QApplication::focusWidget(), NowMs()};
  std::memcpy(key.raw.data(), message, key.raw.size());
  if (!held_.empty() || !echoes_.empty() || Blocked()) {
    Hold(key);
    return true;
  }
  passed_.push_back(key);
  while (passed_.size() > kPassedMax || key.read_ms - passed_.front().read_ms > kRescueMs)
    passed_.pop_front();
#else
  (void)type;
  (void)message;
#endif
  return false;
}

void OpeningKeys::Hold(const Key& key) {
  if (held_.empty()) held_for_ = QGuiApplication::modalWindow();
  held_.push_back(key);
  if (!check_.isActive()) check_.start();
}

bool OpeningKeys::Matches(const Key& key, const QEvent* event) {
#if defined(KT7_WITH_XCB)
  const auto* k = static_cast<const QKeyEvent*>(event);
  const xcb_key_press_event_t* x = KeyEvent(key.raw);
  const bool press = (x->response_type & 0x7F) == XCB_KEY_PRESS;
  if (press != (event->type() != QEvent::KeyRelease)) return false;
  return k->nativeScanCode() == x->detail && k->timestamp() == x->time;
#else
  (void)key;
  (void)event;
  return false;
#endif
}

bool OpeningKeys::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return false;
  auto* window = qobject_cast<QWindow*>(watched);
  if (window == nullptr || !event->spontaneous()) return false;
  if (!echoes_.empty() && type != QEvent::ShortcutOverride && Matches(echoes_.front(), event)) {
    const QPointer<QWidget> target = echoes_.front().target;
    echoes_.pop_front();
    if (echoes_.empty() && !held_.empty()) QMetaObject::invokeMethod(this, [this] { Check(); });
    // A key typed for another window goes to the control it was typed for;
    // the modal form's type-ahead takes it from there. Any other modal
    // window (a message) takes it itself.
    if (target == nullptr || target->window()->windowHandle() == window) return false;
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && dynamic_cast<TForm*>(ControlOfWidget(modal)) == nullptr)
      return false;
    auto* k = static_cast<QKeyEvent*>(event);
    QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                   k->nativeModifiers(), k->text(), k->isAutoRepeat(), k->count());
    QApplication::sendEvent(target, &copy);
    return true;
  }
  for (auto it = passed_.begin(); it != passed_.end(); ++it) {
    if (Matches(*it, event)) {
      passed_.erase(passed_.begin(), it + 1);
      break;
    }
  }
  return false;
}

void OpeningKeys::SendHeld() {
#if defined(KT7_WITH_XCB)
  QWindow* to = QGuiApplication::focusWindow();
  if (to == nullptr) to = QGuiApplication::modalWindow();
  if (to == nullptr && held_.front().target != nullptr) to = held_.front().target->windowHandle();
  if (to == nullptr) {
    held_.clear();
    return;
  }
  const auto window = static_cast<xcb_window_t>(to->winId());
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  const int64_t now = NowMs();
  for (Key& key : held_) {
    auto* x = reinterpret_cast<xcb_key_press_event_t*>(key.raw.data());
    x->event = window;
    x->child = XCB_NONE;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(key.raw.data()));
    key.read_ms = now;
    echoes_.push_back(key);
  }
  held_.clear();
  xcb_flush(connection);
#endif
}

void OpeningKeys::Check() {
  if (!echoes_.empty() && NowMs() - echoes_.back().read_ms > kEchoMs) echoes_.clear();
  if (!held_.empty() && echoes_.empty()) {
    if (!Blocked()) {
      SendHeld();
    } else if (QWindow* modal = QGuiApplication::modalWindow();
               modal != held_for_ && modal != nullptr) {
      held_for_ = modal;  // a modal window of its own opened meanwhile
    } else if (modal != nullptr && modal->isExposed() && !modal->isActive() &&
               NowMs() - held_.front().read_ms > 300) {
      // Shown but never focused: ask again, now and then.
      held_.front().read_ms = NowMs();
      modal->requestActivate();
    }
  }
  if (held_.empty() && echoes_.empty())
    check_.stop();
  else if (!check_.isActive())
    check_.start();
}

}  // namespace kt7
