// The whole program run on the X server, as a user runs it: RunKT7() starts
// it, a test's body runs on its main window once that is ready, and the
// program ends through File > Exit. The caller prepares the start (the
// sample company at the welcome window, or a company already listed in
// KT7.ini) before calling RunOnMainWindow.
#pragma once

#include <functional>

#include "../app/sampledata/sample_start_support.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "x_typing.h"

namespace kt7::xtest {

// Closes every shown, non-modal window but `main`, as a bookkeeper closes
// what is left open before leaving; a window that asks first is answered as
// the dialogs service is told. A window closed may free others, so the list
// is read again at every step.
inline void CloseWindowsBeside(TForm* main) {
  for (int i = Application->FormCount() - 1; i >= 0; --i) {
    if (i >= Application->FormCount()) continue;
    TForm* form = Application->Forms(i);
    if (form != main && form->Visible() && !form->Modal()) form->Close();
  }
}

// Runs the program, runs `body` on its main window `settle_ms` after it is
// ready, closes what the body left open and exits: the program ends with 0
// and the body ran (a main window that never became ready fails the case).
inline void RunOnMainWindow(int settle_ms, const std::function<void(TfrmKT7*)>& body) {
  bool ran = false;
  testsupport::WhenMainWindowReady(
      [&](TfrmKT7* main) {
        Run(settle_ms);
        body(main);
        ran = true;
        CloseWindowsBeside(main);
        Run(100);
      },
      4000);
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(ran);
}

}  // namespace kt7::xtest
