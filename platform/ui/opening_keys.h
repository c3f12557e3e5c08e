// Keys typed while a modal window opens. A key that opens a modal window (a
// search opened by its first character) is followed at typing speed by keys
// the X server still sends to the window the modal one now blocks: the
// keyboard focus moves to the new window only once the window manager (or
// the X server) has mapped and focused it. Qt drops every key it would give
// to a blocked window before any event filter sees it, and with it keys read
// just before the modal window opened and handled just after. OpeningKeys
// keeps these keys: it holds, at the X connection, every key that would
// reach a blocked window, and gives back the ones Qt dropped; once the modal
// window has the focus it sends them all again through the X server, in
// the order typed, and hands each to the widget it was typed for (the
// blocked window's focused control, whose type-ahead then carries it to the
// modal window, see form.cpp). Keys typed meanwhile wait behind them.
//
// Only the X11 (xcb) platform needs it; elsewhere Install does nothing.
//
// Threads: the main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>

class QWidget;
class QWindow;

namespace kt7 {

class OpeningKeys : public QObject, public QAbstractNativeEventFilter {
 public:
  // Starts watching the X connection's keys; once per program, after the
  // QApplication exists. Nothing on a platform other than xcb.
  static void Install();

  OpeningKeys(const OpeningKeys&) = delete;
  OpeningKeys& operator=(const OpeningKeys&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Key {
    std::array<uint8_t, 32> raw;  // the X key event as read
    QPointer<QWidget> target;     // the focused widget when it was read
    int64_t read_ms;              // when it was read (monotonic)
  };

  OpeningKeys();
  bool Blocked() const;
  void Hold(const Key& key);
  void SendHeld();
  void Check();
  static bool Matches(const Key& key, const QEvent* event);

  void* connection_;            // the xcb connection
  std::deque<Key> passed_;      // read and let through, not yet seen by Qt
  std::deque<Key> held_;        // waiting for the modal window's focus
  std::deque<Key> echoes_;      // sent again, not yet back
  QPointer<QWindow> held_for_;  // the modal window the held keys wait for
  QTimer check_;                // while keys wait: the modal went or never took the focus
};

}  // namespace kt7
