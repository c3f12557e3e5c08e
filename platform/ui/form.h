// TForm: a top-level window built in code, with the lifecycle of the
// original platform's forms.
//
//  - Made through CreateForm<T>(owner) (or Application->CreateForm), which
//    runs OnCreate once the constructor has built the controls; a form that
//    fails to make is freed and the error goes to the caller.
//  - Show/Hide run OnShow/OnHide; ShowModal runs a local event loop until
//    ModalResult is set (a button with a ModalResult sets it before its
//    OnClick) and the close handlers allow it, and returns that result.
//  - Close asks OnCloseQuery, then OnClose with the close action: caHide
//    (the default) hides, caFree releases (frees after pending events),
//    caMinimize minimises, caNone keeps the window. Closing a modal form
//    sets ModalResult to Cancel. Closing the main form ends the program.
//  - KeyPreview lets OnKeyDown/OnKeyPress see keys before the focused
//    control; Enter clicks the focused button or the default button, Esc the
//    cancel button.
//  - Every form registers with the application while it exists.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/dialogs.h"
#include "platform/ui/control.h"

class QEventLoop;
class QMenuBar;

namespace kt7 {

class TButton;
class TMainMenu;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poDesktopCenter };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  std::string ClassName() const override { return "TForm"; }

  // Runs OnCreate; CreateForm calls it once the constructor is done.
  virtual void DoCreate();

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  TWindowState WindowState() const;
  void SetWindowState(TWindowState value);
  bool KeyPreview() const { return key_preview_; }
  void SetKeyPreview(bool value) { key_preview_ = value; }
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int value) { help_context_ = value; }

  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* menu);

  // The window's own position and size include its frame; the client area
  // is the part below the menu bar.
  QWidget* ClientArea() const override { return client_; }
  void SetBounds(int left, int top, int width, int height) override;
  int Left() const override;
  int Top() const override;
  int Width() const override;
  int Height() const override;
  void SetClientWidth(int value) override;
  void SetClientHeight(int value) override;
  void SetClientSize(int width, int height);

  // Gives the window and its controls the desktop's font.
  void UseDesktopFont();
  // Moves the window to the middle of the screen (halves toward zero).
  void CentreOnScreen();

  void SetVisible(bool value) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void BringToFront();
  void Close();
  // True when OnCloseQuery allows closing.
  bool CloseQuery();
  // Raises EInvalidOperation "Cannot make a visible window modal".
  TModalResult ShowModal();
  bool Modal() const { return modal_; }
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult value);
  // Frees the form once pending events are handled.
  void Release();

  // While the form is modal: a key typed ahead of it (queued for the window
  // it blocks) is offered here first; a handler that takes it (returns true)
  // keeps it, and its release, from the focused control.
  std::function<bool(TKey key, TShiftState shift)> OnTypeAheadKey;
  // The characters typed ahead of the form since it was last made modal, in
  // order, a backspace taking back the last one.
  const std::string& TypedAhead() const { return typed_ahead_; }

  // The control that has, or will get when the form shows, the focus.
  TWinControl* ActiveControl() const { return active_control_; }
  void SetActiveControl(TWinControl* control);
  void FocusControl(TWinControl* control);
  // Moves the focus to the next (or previous) control in tab order, as Tab
  // does.
  void SelectNext(TWinControl* current, bool forward, bool check_tab_stop);

  // The buttons that Enter and Esc click: the first visible, enabled
  // button of the form marked Default (Cancel), or nullptr.
  TButton* DefaultButton() const;
  TButton* CancelButton() const;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnResize;
  TNotifyEvent OnDestroy;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

 protected:
  bool HandleEvent(QWidget* watched, QEvent* event) override;
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TWinControl;
  friend class FormWindow;
  friend class TApplication;
  friend class TypeAheadToModal;

  // Enter or Esc not taken by the focused control; true when handled.
  bool DialogKey(TKey key, TShiftState shift);
  void FocusChanged(TWinControl* control);
  // Keeps a pointer to a control of this form, cleared when it is freed.
  void Track(TComponent* component);
  void CloseModal();
  void LayoutWindow();
  void WindowCloseRequested();

  QWidget* client_ = nullptr;
  QMenuBar* menu_bar_ = nullptr;
  TMainMenu* menu_ = nullptr;
  std::string caption_;
  TFormBorderStyle border_style_ = TFormBorderStyle::bsSizeable;
  TPosition position_ = TPosition::poDesigned;
  bool key_preview_ = false;
  int help_context_ = 0;
  bool modal_ = false;
  TModalResult modal_result_ = mrNone;
  QEventLoop* modal_loop_ = nullptr;
  TWinControl* active_control_ = nullptr;   // wanted focus
  TWinControl* focused_control_ = nullptr;  // the control that last got OnEnter
  unsigned focus_serial_ = 0;               // counts focus changes seen
  bool release_pending_ = false;
  std::string typed_ahead_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes a form and runs its OnCreate; on failure the form is freed and the
// exception goes on.
template <class T, class... Args>
T* CreateForm(Args&&... args) {
  auto form = std::make_unique<T>(std::forward<Args>(args)...);
  form->DoCreate();
  return form.release();
}

}  // namespace kt7
