// The start-up order of the program. The windows it makes are the
// application's (owned by it, found by name); the main window is the first
// made through the application, so closing it ends the message loop.
#include "app/shell/program_start.h"

#include <utility>

#include "app/shell/calendar.h"
#include "app/shell/dialer.h"
#include "app/shell/main_window.h"
#include "app/shell/program_icon.h"
#include "app/shell/splash.h"
#include "platform/ui/application.h"

namespace kt7 {

namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

template <class T>
void FreeForm(T*& form) {
  T* f = std::exchange(form, nullptr);
  delete f;
}

}  // namespace

void SetProgramArguments(std::vector<std::string> arguments) {
  Arguments() = std::move(arguments);
}

std::string ParamStr(int index) {
  if (index < 1 || static_cast<size_t>(index) > Arguments().size()) return std::string();
  return Arguments()[static_cast<size_t>(index) - 1];
}

int ParamCount() {
  return static_cast<int>(Arguments().size());
}

int RunKT7() {
  frmSplash = CreateForm<TfrmSplash>(Application);
  frmSplash->Show();
  frmSplash->Widget()->repaint();
  Application->ProcessMessages();

  QApplication::setWindowIcon(ProgramIcon());
  Application->SetTitle("KT7");
  Application->SetHelpFile("KT7pro.chm");
  Application->CreateForm(frmKT7);
  Application->CreateForm(frmCalendar);
  Application->CreateForm(frmDialer);
  Application->Run();

  CloseSplash();
  FreeForm(frmDialer);
  FreeForm(frmCalendar);
  FreeForm(frmKT7);
  return 0;
}

}  // namespace kt7
