// The program with its company functions connected, end to end: a first
// start creates and opens a company of the user's own through the Welcome
// and company database windows, and the next start opens it again.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/company_database.h"
#include "app/shell/company_hooks.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "app/shell/welcome.h"
#include "engine/components/movari_engine.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

class CompanyWiringTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // Runs `action` once the program's main window is up and no modal window
  // is left, then exits the program through File > Exit.
  static void WhenRunning(std::function<void(TfrmKT7*)> action) {
    auto step = std::make_shared<std::function<void()>>();
    auto polls = std::make_shared<int>(0);
    *step = [step, polls, action] {
      const bool ready = frmKT7 != nullptr && frmKT7->Visible() &&
                         Application->FindForm("frmWelcome") == nullptr &&
                         Application->FindForm("frmCompanyDatabase") == nullptr;
      if (!ready && ++*polls < 1000) {
        QTimer::singleShot(5, [step] { (*step)(); });
        return;
      }
      if (ready) action(frmKT7);
      if (frmKT7 != nullptr) frmKT7->mnuExit->Click();
      *step = nullptr;
    };
    QTimer::singleShot(0, [step] { (*step)(); });
  }

  static size_t TableFiles(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".dat") ++count;
    }
    return count;
  }
};

// Two starts in one process, as a user would make them one after the other.
TEST_F(CompanyWiringTest, ANewCompanyIsCreatedOpenedAndOpenedAgainAtTheNextStart) {
  const std::string title = Application->Title();
  // The wizard has tests of its own; here the new company stays empty.
  ShellCompanyHooks().NewCompanyWizard = [](const std::string&) {};
  const std::string folder = DataFolder() + "1";

  // First start: the Welcome window, "my own company", the Add window with
  // only a name (the folder defaults to the first free Data folder).
  auto welcomed = std::make_shared<bool>(false);
  shelltest::AddOwnCompanyAtWelcome("Acme", welcomed);
  bool first_open = false;
  WhenRunning([&](TfrmKT7* w) {
    ASSERT_NE(w->tblCompany, nullptr);
    // The new company stays open, empty, with its modules.
    first_open = w->tblCompany->Active() && w->tblCompany->IsEmpty();
    EXPECT_TRUE(w->mnuAP->Enabled());
    EXPECT_TRUE(w->mnuSecurity->Enabled());
    EXPECT_NE(dmLookUps, nullptr);
    EXPECT_EQ(w->CurrentDatabase, folder);
  });
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(*welcomed);
  EXPECT_TRUE(first_open);
  EXPECT_EQ(dialogs_.Messages().size(), 0u);
  EXPECT_EQ(TableFiles(folder), 60u);
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), folder);
  EXPECT_EQ(Ini().ReadString("General", "Database", ""), folder);
  EXPECT_EQ(frmKT7, nullptr);
  EXPECT_EQ(dmLookUps, nullptr);
  shelltest::RestartMessageLoop();

  // Next start: two companies are listed, so the remembered one opens
  // without a greeting; Security opens on its (empty) users table.
  bool second_open = false;
  WhenRunning([&](TfrmKT7* w) {
    second_open = w->tblCompany->Active();
    EXPECT_TRUE(w->mnuAP->Enabled());
    EXPECT_FALSE(w->SecurityActive);
    w->mnuSecurity->Click();
    TForm* security = Application->FindForm("frmUsers");
    ASSERT_NE(security, nullptr);
    EXPECT_TRUE(security->Visible());
  });
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(second_open);
  EXPECT_EQ(dialogs_.Messages().size(), 0u);
  EXPECT_EQ(Application->FindForm("frmUsers"), nullptr);
  shelltest::RestartMessageLoop();
  Application->SetTitle(title);
  ShellCompanyHooks() = CompanyHooks{};
}

}  // namespace
}  // namespace kt7
