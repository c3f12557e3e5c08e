// TControl and TWinControl: the base of every window element, over one Qt
// widget each.
//
// A control is a component (named, owned, freed by its owner) that holds its
// Qt widget. Its parent is the container it sits in (SetParent); positions
// are pixels in the parent's client area; Align docks it to an edge or fills
// the client area, re-laid out whenever the parent's size changes.
//
// Keys reach a focused control in this order, each step able to swallow the
// key by setting it to 0: the form's OnKeyDown (when the form previews keys),
// the control's OnKeyDown, then Enter and Esc as dialog keys (the focused or
// default button, the cancel button) unless the control wants them, then
// the form's and the control's OnKeyPress, and last the widget itself.
//
// Every handler that Qt calls runs under the application's exception
// handler: an exception shows its message (a silent abort shows nothing) and
// never crosses Qt. A handler called from code (Click()) raises to its
// caller, as it would on the original platform.
//
// Ownership: the control deletes its widget when it goes. Deleting a parent
// widget deletes the child widgets; their controls stay until their owner
// frees them and then find no widget to delete.
//
// Threads: the main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/keys.h"

namespace kt7 {

class TForm;
class TPopupMenu;
class TWinControl;

// Raised on misuse of a window element ("Cannot focus a disabled or
// invisible window", "Cannot make a visible window modal").
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
// TAlignment (taLeftJustify, taRightJustify, taCenter) is the fields' own,
// from field.h: a column takes its field's alignment as it is.

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

// Colours: 0x00BBGGRR, or one of the system colours below.
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clWindow = -0x7FFFFFFB;
inline constexpr TColor clWindowText = -0x7FFFFFF8;
inline constexpr TColor clBtnFace = -0x7FFFFFF1;
inline constexpr TColor clInactiveBorder = -0x7FFFFFF5;
inline constexpr TColor clDefault = 0x20000000;  // the widget's own colour

// The control whose widget is `widget` or holds it, or nullptr.
class TControl;
TControl* ControlOfWidget(QWidget* widget);

// Runs a handler under the application's exception handler.
void CallHandler(const std::function<void()>& handler);

class TControl : public TComponent {
 public:
  // Takes ownership of `widget`, which must have no parent yet.
  TControl(TComponent* owner, QWidget* widget);
  ~TControl() override;
  std::string ClassName() const override { return "TControl"; }

  QWidget* Widget() const { return widget_; }

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  // The form this control sits on (the control itself for a form).
  TForm* ParentForm() const;

  virtual int Left() const;
  virtual int Top() const;
  virtual int Width() const;
  virtual int Height() const;
  void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
  void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
  void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
  void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }
  virtual void SetBounds(int left, int top, int width, int height);
  int BoundsRight() const { return Left() + Width(); }
  int BoundsBottom() const { return Top() + Height(); }

  TAlign Align() const { return align_; }
  void SetAlign(TAlign value);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible on screen: this control and every parent up to the window.
  bool Showing() const;

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);

  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  bool ShowHint() const { return show_hint_; }
  void SetShowHint(bool value);

  std::string FontName() const;
  void SetFontName(const std::string& name);
  int FontSize() const;  // points
  void SetFontSize(int points);
  bool FontBold() const;
  void SetFontBold(bool bold);

  TColor Color() const { return color_; }
  void SetColor(TColor value);

  TPopupMenu* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(TPopupMenu* menu);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;

  // Runs OnClick (buttons do their own part first).
  virtual void Click();
  virtual void DblClick();

 protected:
  // Routes the widget's mouse, focus, key and resize events to this
  // control; extra widgets (a view's viewport) may be added.
  void WatchWidget(QWidget* widget);
  // Called for events of watched widgets; return true to swallow.
  virtual bool HandleEvent(QWidget* watched, QEvent* event);
  // Mouse clicks on controls whose widget has no click of its own.
  virtual bool ClicksFromMouse() const { return true; }
  // Maps a watched widget's point into this control's coordinates.
  virtual QPoint MapFromWatched(QWidget* watched, QPoint point) const;
  void Notification(TComponent* component, TOperation operation) override;
  void RequestParentAlign();
  // Sets the widget's geometry and lays out its children.
  void Place(int left, int top, int width, int height);
  // The control's size may have changed (also while hidden, when Qt tells
  // nothing until the window shows).
  virtual void Resized() {}

  QPointer<QWidget> widget_;

 private:
  friend class TWinControl;
  friend class ControlEventFilter;

  TWinControl* parent_ = nullptr;
  TAlign align_ = TAlign::alNone;
  bool visible_ = true;
  bool enabled_ = true;
  std::string hint_;
  bool show_hint_ = false;
  TColor color_ = clDefault;
  TPopupMenu* popup_menu_ = nullptr;
  bool pressed_ = false;  // a left button press started on this control
  QObject* filter_ = nullptr;
};

// A control that can hold the focus and contain other controls.
class TWinControl : public TControl {
 public:
  TWinControl(TComponent* owner, QWidget* widget);
  ~TWinControl() override;
  std::string ClassName() const override { return "TWinControl"; }

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }

  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool value);
  int TabOrder() const;
  void SetTabOrder(int value);

  // Visible and enabled, and so are its parents up to the form.
  virtual bool CanFocus() const;
  bool Focused() const;
  // Raises EInvalidOperation when CanFocus is false.
  virtual void SetFocus();

  // The area children live in; forms and panels override.
  virtual QWidget* ClientArea() const { return widget_; }
  virtual int ClientWidth() const;
  virtual int ClientHeight() const;
  virtual void SetClientWidth(int value);
  virtual void SetClientHeight(int value);

  // Lays out the aligned children in the client area.
  void AlignControls();
  // Puts a new child's widget into this container (the client area by
  // default; page controls make tabs of their sheets) and takes it out.
  virtual void PlaceChild(TControl* child);
  virtual void UnplaceChild(TControl* child);

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  // Whether the control takes this key itself instead of letting the form
  // use it as a dialog key (a memo takes Enter).
  virtual bool WantsKey(TKey key, TShiftState shift) const;

 protected:
  bool HandleEvent(QWidget* watched, QEvent* event) override;
  // Key steps of the control itself, after its handlers (data-aware
  // controls react here). Setting the key to 0 swallows it.
  virtual void KeyDown(TKey& key, TShiftState shift);
  virtual void KeyPress(char& key);
  virtual void DoEnter();
  virtual void DoExit();
  // The widgets whose key events this control receives.
  virtual bool IsKeyTarget(QWidget* watched) const;
  // Runs the key steps for a key pressed on `target` (a key target of this
  // control, which has the focus); true when the key was swallowed.
  bool DispatchKey(QKeyEvent* event, QWidget* target);

 private:
  friend class TControl;
  friend class TForm;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);

  std::vector<TControl*> controls_;  // children in insertion order
  bool tab_stop_ = true;
  bool aligning_ = false;
};

}  // namespace kt7
