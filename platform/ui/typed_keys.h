// Keys typed behind the key that closes a modal window. Typed at full
// speed, they are queued before the window has closed; delivered then, they
// would reach the closing window and be lost. HeldKeys holds them instead,
// in order, and hands them out one at a time, once the window has gone, to
// whatever has the focus then: each key is acted on as if typed after the
// one before it had been answered. While keys are held, keys typed later
// queue behind them.
//
// The modal run of forms (form.cpp) holds the keys; the program adds its own
// answer to a closing key ahead of them (PostKeyAhead).
//
// Threads: the main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

class QKeyEvent;
class QWidget;

namespace kt7 {

// Sends a key press and its release to `target` once the handler running now
// has returned, ahead of any held keys: the program's own answer to the key
// that closed a modal window (Tab moving on after a search chose) comes
// before the keys typed behind that key, as it would had they been typed
// slowly.
void PostKeyAhead(QWidget* target, int qt_key, Qt::KeyboardModifiers modifiers,
                  const QString& text);

class HeldKeys : public QObject {
 public:
  static HeldKeys& Get();  // made on first use; lives as long as the program

  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // True when `event`, a key, must wait behind held keys: some are held and
  // it is not one being handed out (nor sent on while one is).
  bool MustWait(const QEvent* event) const;
  // Holds a key: last, or first again when it is the one being handed out
  // (a window closing took it back). `fallback` is the window it goes to
  // when nothing has the focus then.
  void Hold(const QKeyEvent& event, QWidget* fallback);
  // A press and its release for `target`, before every held key.
  void PutFirst(QWidget* target, int qt_key, Qt::KeyboardModifiers modifiers, const QString& text);
  // Hands out the next held key once the events queued now are handled;
  // nothing while a modal form is closing (its end calls this again).
  void DeliverSoon();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Key {
    QPointer<QWidget> target;    // the program's own key: where it goes; else the focus
    QPointer<QWidget> fallback;  // where a typed key goes when nothing has the focus
    int type;                    // QEvent::KeyPress or QEvent::KeyRelease
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool repeat;
    int count;
  };

  HeldKeys() = default;
  void Watch(bool on);
  bool Delivering() const;
  void Step();

  std::deque<Key> keys_;
  const QEvent* delivering_ = nullptr;  // the held key being handed out now
  int delivery_level_ = 0;              // the event loop level it is handed out at
  bool step_posted_ = false;
  bool watching_ = false;  // filtering the application's keys
};

}  // namespace kt7
