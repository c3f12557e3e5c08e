// A walk through the program as a user takes it on the sample company: every
// window command of the main window opened and closed, the company changed,
// and every command opened and closed again. Nothing may crash or complain,
// and every window it opens, modal ones too, fits the screen (1280x800, or
// what KT7_SCREEN gives) with its texts whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_commands.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_engine.h"
#include "every_window.h"
#include "platform/core/clock.h"
#include "platform/ui/control.h"
#include "platform/ui/menus.h"
#include "sample_start_support.h"
#include "window_fit.h"

namespace kt7 {
namespace {

// The menu items of the main window's window commands, in table order.
std::vector<std::string> CommandItems() {
  std::vector<std::string> items;
  for (const TWindowCommand& c : WindowCommands()) {
    items.emplace_back(c.handler);
    if (!c.other.empty()) items.emplace_back(c.other);
  }
  for (const TPlainCommand& c : PlainCommands()) items.emplace_back(c.handler);
  return items;
}

// Closes every window but the main one, as the user would.
void CloseEveryWindow(TfrmKT7* main) {
  for (int i = Application->FormCount() - 1; i >= 0; --i) {
    if (i >= Application->FormCount()) continue;
    TForm* form = Application->Forms(i);
    if (form != main && form->Visible() && !form->Modal()) form->Close();
  }
  uitest::ProcessEvents();
}

// Records the fit faults of `form` (shown) into `faults`.
void CheckFit(TForm* form, std::set<std::string>& faults) {
  const std::string name = form->Name().empty() ? form->ClassName() : form->Name();
  for (const std::string& f :
       testsupport::WindowFitFaults(name, form->Widget(), testsupport::WalkScreen()))
    faults.insert(f);
}

class WindowWalkTest : public shelltest::ShellWindowTest {
 protected:
  void SetUp() override {
    testsupport::UseWalkScreen();
    ShellWindowTest::SetUp();
  }
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // Opens and closes each command's window; a window shown modally is
  // cancelled as soon as it is up. Returns how many commands ran.
  int Walk(TfrmKT7* main) {
    int ran = 0;
    for (const std::string& name : CommandItems()) {
      auto* item = dynamic_cast<TMenuItem*>(main->FindComponent(name));
      if (item == nullptr || !item->Enabled()) continue;
      SCOPED_TRACE(name);
      item->Click();
      uitest::ProcessEvents();
      for (int i = 0; i < Application->FormCount(); ++i)
        if (TForm* form = Application->Forms(i); form != main && form->Visible())
          CheckFit(form, fit_faults_);
      CloseEveryWindow(main);
      ++ran;
    }
    return ran;
  }

  std::set<std::string> fit_faults_;
};

// Disabled until closing a company whose session still holds a query's
// statements is safe: the change of company then frees a directory twice.
TEST_F(WindowWalkTest, EveryCommandOpensAndClosesBeforeAndAfterAChangeOfCompany) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  InstallSampleDataHook();

  // Whatever comes up modally is cancelled: the walk only opens and closes.
  QTimer cancel_modal;
  cancel_modal.setInterval(5);
  QObject::connect(&cancel_modal, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* form = modal != nullptr ? dynamic_cast<TForm*>(ControlOfWidget(modal)) : nullptr;
    if (form != nullptr && form->Modal() && form->ModalResult() == mrNone &&
        form->Name() != "frmWelcome" && form->Name() != "frmCompanyDatabase") {
      CheckFit(form, fit_faults_);
      form->SetModalResult(mrCancel);
    }
  });

  testsupport::MakeSampleAtWelcome();

  int first = 0, second = 0;
  bool changed = false;
  testsupport::WhenMainWindowReady(
      [&](TfrmKT7* main) {
        cancel_modal.start();
        first = Walk(main);
        // The same books listed under a second name: choosing it changes company.
        Ini().WriteString("Companies", "Second Books",
                          Ini().ReadString("Companies", "Sample Data", ""));
        main->BuildCompanyMenu();
        for (TMenuItem* item : main->CompanyMenuItems) {
          std::string caption = item->Caption();
          std::erase(caption, '&');
          if (caption != "Second Books") continue;
          item->Click();
          uitest::ProcessEvents();
          changed = main->tblCompany->Active();
          break;
        }
        second = Walk(main);
        cancel_modal.stop();
      },
      4000);

  EXPECT_EQ(RunKT7(), 0);
  EXPECT_GE(first, 40);
  EXPECT_TRUE(changed);
  EXPECT_EQ(second, first);
  std::vector<std::string> texts;
  for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, std::vector<std::string>{});
  EXPECT_EQ(fit_faults_, std::set<std::string>{});
  shelltest::RestartMessageLoop();
}

}  // namespace
}  // namespace kt7
