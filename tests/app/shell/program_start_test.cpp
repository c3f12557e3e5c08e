#include "app/shell/program_start.h"

#include "app/shell/calendar.h"
#include "app/shell/company_database.h"
#include "app/shell/dialer.h"
#include "app/shell/main_window.h"
#include "app/shell/splash.h"
#include "app/shell/welcome.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

class ProgramStartTest : public shelltest::ShellWindowTest {};

TEST_F(ProgramStartTest, ArgumentsCountFromOne) {
  SetProgramArguments({"/tmp/co", "/tmp/p"});
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "/tmp/co");
  EXPECT_EQ(ParamStr(2), "/tmp/p");
  EXPECT_EQ(ParamStr(0), "");
  EXPECT_EQ(ParamStr(3), "");
}

// With no ini file the program starts, lists the sample company, greets the
// user and, on Cancel, ends without remembering a company or a system.
TEST_F(ProgramStartTest, FirstStartGreetsAndCancelEndsTheProgram) {
  ASSERT_EQ(Application->MainForm(), nullptr);
  const std::string title = Application->Title();
  std::vector<std::string> seen_windows;
  auto seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      "frmWelcome",
      [&](TForm* f) {
        // By now the splash is gone and the main window, the calendar and
        // the dialer exist.
        seen_windows.push_back(frmSplash == nullptr ? "no splash" : "splash");
        for (const char* name : {"frmKT7", "frmCalendar", "frmDialer"}) {
          if (Application->FindForm(name) != nullptr) seen_windows.push_back(name);
        }
        EXPECT_EQ(f->Caption(), "Welcome to KT7");
        static_cast<TfrmWelcome*>(f)->btnCancel->Click();
      },
      seen);
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(seen_windows,
            (std::vector<std::string>{"no splash", "frmKT7", "frmCalendar", "frmDialer"}));
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Application->HelpFile(), "KT7pro.chm");
  // Everything it made is gone again.
  EXPECT_EQ(frmKT7, nullptr);
  EXPECT_EQ(frmCalendar, nullptr);
  EXPECT_EQ(frmDialer, nullptr);
  EXPECT_EQ(Application->FindForm("frmKT7"), nullptr);

  const IniFile ini = Ini();
  EXPECT_EQ(ini.ReadString("Companies", "Sample Data", ""), DataFolder());
  EXPECT_FALSE(ini.ValueExists("General", "Database"));
  EXPECT_FALSE(ini.ValueExists("General", "System"));
  EXPECT_TRUE(std::filesystem::is_directory(PrivFolder()));

  shelltest::RestartMessageLoop();
  Application->SetTitle(title);
}

// Past the Welcome window the program runs until its main window closes,
// which remembers the chosen system and ends the message loop.
TEST_F(ProgramStartTest, ClosingTheMainWindowEndsTheProgram) {
  ShellCompanyHooks().OpenCompany = [](const std::string&, const std::string&) { return true; };
  ShellCompanyHooks().CreateAllTables = [] {};
  auto seen = std::make_shared<bool>(false);
  // At the Welcome window the user adds a company of their own.
  shelltest::AddOwnCompanyAtWelcome("Acme", seen);
  // Once the Welcome window is gone, the user picks "GL" and exits.
  auto exit = std::make_shared<std::function<void()>>();
  *exit = [exit, seen] {
    if (!*seen || Application->FindForm("frmWelcome") != nullptr || frmKT7 == nullptr) {
      QTimer::singleShot(5, [exit] { (*exit)(); });
      return;
    }
    frmKT7->cboSystem->SetItemIndex(frmKT7->cboSystem->IndexOfItem("GL"));
    frmKT7->cboSystemClick(frmKT7->cboSystem);
    frmKT7->mnuExit->Click();
    *exit = nullptr;
  };
  QTimer::singleShot(0, [exit] {
    if (*exit) (*exit)();
  });
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(frmKT7, nullptr);
  EXPECT_EQ(Ini().ReadString("General", "System", ""), "GL");
  EXPECT_FALSE(Ini().ValueExists("General", "Database"));
  EXPECT_EQ(Ini().ReadString("Companies", "Acme", ""), DataFolder() + "1");
  shelltest::RestartMessageLoop();
}

}  // namespace
}  // namespace kt7
