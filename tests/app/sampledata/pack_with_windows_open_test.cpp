// Pack/Repair chosen while another window of the program is open, on the
// sample company: every window a main window command opens, and every editor
// its list's New and Edit open, is a window to close first, never another
// user of the company; and once they are closed, the pack runs. A window
// that held a company table of its own open, shown or hidden, would make the
// pack's exclusive test fail first and blame another user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_commands.h"
#include "app/shell/main_window.h"
#include "app/shell/maintenance_checks.h"
#include "app/shell/pack.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_engine.h"
#include "every_window.h"
#include "platform/core/clock.h"
#include "platform/ui/control.h"
#include "platform/ui/menus.h"
#include "sample_start_support.h"

namespace kt7 {
namespace {

class PackWithWindowsOpenTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // The shown, non-modal windows beside the main one.
  static std::vector<TForm*> OpenWindows(const TfrmKT7* main) {
    std::vector<TForm*> forms;
    for (int i = 0; i < Application->FormCount(); ++i)
      if (TForm* form = Application->Forms(i); form != main && form->Visible() && !form->Modal())
        forms.push_back(form);
    return forms;
  }

  static std::string Names(const std::vector<TForm*>& forms) {
    std::string names;
    for (const TForm* form : forms)
      names += (form->Name().empty() ? form->ClassName() : form->Name()) + " ";
    return names;
  }

  // Runs Pack/Repair's OK as the user does and returns what it said.
  std::vector<std::string> Pack(TfrmKT7* main) {
    dialogs_.ClearLog();
    pack_running_ = true;
    std::unique_ptr<TfrmPack> pack(CreateForm<TfrmPack>(nullptr, main));
    uitest::RunModal(pack.get(), [&] { uitest::Click(pack->btnOK); });
    pack.reset();
    pack_running_ = false;
    uitest::ProcessEvents();
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    dialogs_.ClearLog();
    return texts;
  }

  // Closes `form`; when it asks whether to save what it holds, No.
  void CloseForm(TForm* form) {
    form->Close();
    uitest::ProcessEvents();
    if (Application->HasForm(form) && form->Visible()) {
      dialogs_.AnswerMessage(mrNo);
      form->Close();
      uitest::ProcessEvents();
    }
    dialogs_.ClearLog();
  }

  bool pack_running_ = false;
};

TEST_F(PackWithWindowsOpenTest, EveryOpenWindowIsAFormToCloseNotAnotherUser) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  InstallSampleDataHook();

  // A window that comes up modally (a report's options, a setup list) is
  // cancelled: with it up, the main window's commands cannot be reached.
  QTimer cancel_modal;
  cancel_modal.setInterval(5);
  QObject::connect(&cancel_modal, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* form = modal != nullptr ? dynamic_cast<TForm*>(ControlOfWidget(modal)) : nullptr;
    if (form != nullptr && form->Modal() && form->ModalResult() == mrNone && !pack_running_ &&
        form->Name() != "frmWelcome" && form->Name() != "frmCompanyDatabase")
      form->SetModalResult(mrCancel);
  });

  testsupport::MakeSampleAtWelcome();
  int packed = 0;
  std::vector<std::string> seen;
  testsupport::WhenMainWindowReady(
      [&](TfrmKT7* main) {
        cancel_modal.start();
        // Each command's window alone, then with the editor its New and
        // its Edit open beside it.
        std::vector<std::string> items;
        for (const TWindowCommand& c : WindowCommands()) items.emplace_back(c.handler);
        for (const TPlainCommand& c : PlainCommands()) items.emplace_back(c.handler);
        for (const std::string& name : items) {
          auto* item = dynamic_cast<TMenuItem*>(main->FindComponent(name));
          if (item == nullptr || !item->Enabled()) continue;
          SCOPED_TRACE(name);
          item->Click();
          uitest::ProcessEvents();
          const std::vector<TForm*> listed = OpenWindows(main);
          if (listed.empty()) continue;  // it showed modally only
          seen.push_back(Names(listed));
          {
            SCOPED_TRACE("open: " + Names(listed));
            EXPECT_EQ(Pack(main), std::vector<std::string>{kFormsMustBeClosed});
            EXPECT_TRUE(main->tblCompany->Active());
            ++packed;
          }
          TForm* list = listed.front();
          for (const char* command : {"mnuNew", "mnuEdit"}) {
            auto* open = dynamic_cast<TMenuItem*>(list->FindComponent(command));
            if (open == nullptr || !open->Enabled()) continue;
            try {
              open->Click();
            } catch (const Exception&) {
              // It asked first and was answered No.
            }
            uitest::ProcessEvents();
            const std::vector<TForm*> now = OpenWindows(main);
            if (now.size() <= listed.size()) continue;  // its editor is modal
            seen.push_back(Names(now));
            SCOPED_TRACE(std::string(command) + ", open: " + Names(now));
            EXPECT_EQ(Pack(main), std::vector<std::string>{kFormsMustBeClosed});
            EXPECT_TRUE(main->tblCompany->Active());
            ++packed;
            // The editor closed, the list stays for the next.
            for (TForm* form : now)
              if (std::find(listed.begin(), listed.end(), form) == listed.end()) CloseForm(form);
          }
          for (TForm* form : OpenWindows(main)) CloseForm(form);
        }
        // Every window closed (the lists only hidden), the pack runs: none
        // left behind holds the company table.
        SCOPED_TRACE("every window closed; left shown: " + Names(OpenWindows(main)));
        EXPECT_EQ(Pack(main), std::vector<std::string>{});
        EXPECT_TRUE(main->tblCompany->Active());
        cancel_modal.stop();
      },
      4000);
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_GE(packed, 40);
  // The posting editors are among the windows tried.
  for (const char* editor : {"frmJV", "frmAPInvoice", "frmAPCheque", "frmARPayment",
                             "frmInvReceipt", "frmInvAdjustment", "frmJob"}) {
    const bool tried = std::any_of(seen.begin(), seen.end(),
                                   [&](const std::string& n) { return n.rfind(editor, 0) == 0; });
    EXPECT_TRUE(tried) << editor;
  }
  shelltest::RestartMessageLoop();
}

}  // namespace
}  // namespace kt7
