// TApplication: the program's application object. It owns the windows made
// with it as owner, keeps the ordered registry of every top-level window
// (found by component name, walked from the last made to the first), runs
// the message loop, and is the default exception handler: a message box
// captioned with the application title, except for the silent abort, which
// is swallowed.
//
// HourglassCursor shows the hourglass for its lifetime; it is restored on
// every path out of the scope, exceptions included.
//
// Requires a QApplication (a TQtApplication) made before the TApplication. The Qt dialogs
// service is installed by the TApplication unless a service (a test's
// scripted one) is installed already.
//
// Threads: the main thread only.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/dialogs.h"

namespace kt7 {

class TForm;
class DialogService;

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// The program's QApplication. An exception that a handler lets out of an
// event (a timer, a queued call, a widget's own handler) must never end the
// program: it goes to the application's exception handler, as those of the
// controls' handlers do, and the event counts as handled.
class TQtApplication : public QApplication {
 public:
  TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  const std::string& HelpFile() const { return help_file_; }
  void SetHelpFile(const std::string& file) { help_file_ = file; }

  // The first form made through CreateForm; closing it ends the program.
  TForm* MainForm() const { return main_form_; }

  // Makes a form owned by the application (OnCreate runs) and keeps it in
  // `ref`; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& ref);

  // The registry of top-level windows, in the order they were made.
  int FormCount() const { return static_cast<int>(forms_.size()); }
  TForm* Forms(int index) const { return forms_.at(static_cast<size_t>(index)); }
  // The window of that component name (ignoring case), searched from the
  // last made to the first; nullptr when none.
  TForm* FindForm(const std::string& name) const;
  bool HasForm(const TForm* form) const;

  // Frees the form once the events already queued have been handled (a
  // form may ask for this from its own handlers).
  void ReleaseForm(TForm* form);

  // Shows the main form and handles events until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles the events waiting now, including the releases queued.
  void ProcessMessages();

  // The default exception handler: OnException when set, else the message
  // box; EAbort is swallowed.
  void HandleException(const std::exception& e);
  void ShowException(const std::exception& e);
  TExceptionEvent OnException;

  // A message box through the dialogs service; an empty caption is the
  // application title.
  TModalResult MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                          TMsgDlgButtons buttons, TMsgDlgBtn default_button = mbNone);

  // Opens the help file at a context; without a help viewer nothing happens.
  void HelpContext(int context);
  std::function<void(int context)> OnHelp;

  // Any form of the application activated (Sender is the form), after that
  // form's own OnActivate.
  TNotifyEvent OnFormActivate;

 private:
  friend class TForm;
  void RegisterForm(TForm* form);
  void UnregisterForm(TForm* form);

  std::string title_;
  std::string help_file_;
  TForm* main_form_ = nullptr;
  std::vector<TForm*> forms_;
  bool terminated_ = false;
  std::unique_ptr<DialogService> qt_dialogs_;
  DialogService* previous_dialogs_ = nullptr;
};

// The one application object (nullptr before it is made).
extern TApplication* Application;

// The application title, or "KT7" before the application exists.
std::string ApplicationTitle();

// A message box captioned with the application title.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TMsgDlgBtn default_button = mbNone);

// Shows the hourglass until the guard goes; guards nest.
class HourglassCursor {
 public:
  HourglassCursor();
  ~HourglassCursor();
  HourglassCursor(const HourglassCursor&) = delete;
  HourglassCursor& operator=(const HourglassCursor&) = delete;
};

// Whether an hourglass is showing.
bool HourglassShown();

}  // namespace kt7

#include "platform/ui/form.h"

namespace kt7 {

template <class T>
void TApplication::CreateForm(T*& ref) {
  ref = kt7::CreateForm<T>(this);
  if (main_form_ == nullptr) main_form_ = ref;
}

}  // namespace kt7
