// Where windows open on a real X server: the sample company's main window,
// every window its menu commands open, one after another and left open as a
// bookkeeper leaves them, and the receivable invoice list and editor; each
// window's frame, as the X server (and its window manager, when KT7_XWM runs
// one) placed it, lies wholly on the screen. Run it at the laptop screen
// that showed windows running off the bottom: KT7_XSCREEN=1280x800.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../app/sampledata/every_window.h"
#include "../app/sampledata/sample_start_support.h"
#include "../app/shell/shell_window_support.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_invoice_list_window.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_commands.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_engine.h"
#include "platform/core/clock.h"
#include "platform/ui/control.h"
#include "platform/ui/menus.h"
#include "x_program.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// The screen as the X server has it.
QRect ScreenRect() {
  return QGuiApplication::primaryScreen()->geometry();
}

// "frmARInvoice at 24,432 1016x383" when the form's frame passes an edge of
// the screen, else empty.
std::string OffScreen(const TForm* form) {
  const QRect frame = form->Widget()->frameGeometry();
  if (ScreenRect().contains(frame)) return {};
  std::ostringstream out;
  out << form->Name() << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
      << frame.height();
  return out.str();
}

// Every window the program shows that runs off the screen, each named once.
void CheckShownWindows(std::map<std::string, std::string>& off) {
  for (int i = 0; i < Application->FormCount(); ++i) {
    TForm* form = Application->Forms(i);
    if (!form->Widget()->isVisible()) continue;
    if (std::string why = OffScreen(form); !why.empty()) off.emplace(form->Name(), why);
  }
}

std::vector<std::string> Listed(const std::map<std::string, std::string>& off) {
  std::vector<std::string> texts;
  for (const auto& [name, why] : off) texts.push_back(why);
  return texts;
}

// The reported sequence: the receivable invoice list from the menu, then
// its first invoice in the editor.
void OpenInvoiceListAndEditor(TfrmKT7* main) {
  if (auto* item = dynamic_cast<TMenuItem*>(main->FindComponent("mnuARInvoices"))) item->Click();
  xtest::Run(300);
  auto* list = dynamic_cast<TfrmARInvoices*>(Application->FindForm("frmARInvoices"));
  ASSERT_NE(list, nullptr);
  list->tblARInv->First();
  list->mnuEditClick(list);
  xtest::Run(300);
  bool editor = false;
  for (int i = 0; i < Application->FormCount(); ++i)
    editor = editor || dynamic_cast<TfrmARInvoice*>(Application->Forms(i)) != nullptr;
  EXPECT_TRUE(editor);
}

constexpr char kFirstHome[] = "KT7_XFIRST_HOME";

class XWindowPlacement : public OnX<shelltest::ShellWindowTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) FreeEngineComponent();
    OnX::TearDown();
  }
};

TEST_F(XWindowPlacement, EveryWindowOpensWhollyOnTheScreen) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  InstallSampleDataHook();
  SCOPED_TRACE("screen " + std::to_string(ScreenRect().width()) + "x" +
               std::to_string(ScreenRect().height()));

  std::map<std::string, std::string> off;
  // A window shown modally is checked once its window manager has had time
  // to place it, then cancelled: the walk only opens windows.
  std::map<TForm*, int> modal_ticks;
  QTimer cancel_modal;
  cancel_modal.setInterval(10);
  QObject::connect(&cancel_modal, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* form = modal != nullptr ? dynamic_cast<TForm*>(ControlOfWidget(modal)) : nullptr;
    if (form == nullptr || !form->Modal() || form->ModalResult() != mrNone ||
        form->Name() == "frmWelcome" || form->Name() == "frmCompanyDatabase")
      return;
    if (++modal_ticks[form] < 25) return;
    modal_ticks.erase(form);
    if (std::string why = OffScreen(form); !why.empty()) off.emplace(form->Name(), why);
    form->SetModalResult(mrCancel);
  });

  testsupport::MakeSampleAtWelcome();
  int opened = 0;
  testsupport::WhenMainWindowReady(
      [&](TfrmKT7* main) {
        cancel_modal.start();
        xtest::Run(300);
        // Under a window manager the frame is the window with its title bar:
        // the check measures what the manager drew, not the client alone.
        if (std::getenv("KT7_XWM") != nullptr) {
          EXPECT_GT(main->Widget()->frameGeometry().height(), main->Widget()->height());
        }
        CheckShownWindows(off);
        // The reported sequence first.
        OpenInvoiceListAndEditor(main);
        CheckShownWindows(off);
        // Then every menu window in turn, each left open.
        for (const TWindowCommand& c : WindowCommands()) {
          for (std::string_view name : {c.handler, c.other}) {
            if (name.empty()) continue;
            auto* item = dynamic_cast<TMenuItem*>(main->FindComponent(std::string(name)));
            if (item == nullptr || !item->Enabled()) continue;
            item->Click();
            xtest::Run(200);
            CheckShownWindows(off);
            ++opened;
          }
        }
        for (const TPlainCommand& c : PlainCommands()) {
          auto* item = dynamic_cast<TMenuItem*>(main->FindComponent(std::string(c.handler)));
          if (item == nullptr || !item->Enabled()) continue;
          item->Click();
          xtest::Run(200);
          CheckShownWindows(off);
          ++opened;
        }
        // Closing some windows asks to post what is waiting: cancelled too.
        xtest::CloseWindowsBeside(main);
        xtest::Run(100);
        cancel_modal.stop();
      },
      4000);

  EXPECT_EQ(RunKT7(), 0);
  EXPECT_GE(opened, 40);
  EXPECT_EQ(Listed(off), std::vector<std::string>{});
  std::vector<std::string> texts;
  for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, std::vector<std::string>{});
  shelltest::RestartMessageLoop();
}

// A second instance of the program on the same company, started while the
// first shows its invoice list and editor, opens its own list and editor
// wholly on the screen too.
TEST_F(XWindowPlacement, ASecondInstanceOpensItsInvoiceListAndEditorOnTheScreen) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  InstallSampleDataHook();
  std::map<std::string, std::string> off;
  int status = -1;
  std::string log;
  testsupport::MakeSampleAtWelcome();
  testsupport::WhenMainWindowReady(
      [&](TfrmKT7* main) {
        OpenInvoiceListAndEditor(main);
        xtest::Run(200);
        CheckShownWindows(off);
        // A company in use, as an earlier session leaves it: the user's own
        // books listed beside the sample (a program that lists only the
        // sample greets a newcomer instead), opened last.
        const std::string books = Ini().ReadString("Companies", "Sample Data", "");
        Ini().WriteString("Companies", "My Books", books);
        Ini().WriteString("General", "Database", books);
        const std::string log_file = home_ + "/second.log";
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::setenv(xtest::kSharedXVariable, "1", 1);
          ::setenv(kFirstHome, home_.c_str(), 1);
          const int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          ::dup2(out, 1);
          ::dup2(out, 2);
          ::execl("/proc/self/exe", "test_xserver", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=XWindowPlacement.DISABLED_TheSecondInstance",
                  static_cast<char*>(nullptr));
          ::_exit(127);
        }
        while (::waitpid(pid, &status, WNOHANG) == 0)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::ifstream in(log_file);
        log.assign(std::istreambuf_iterator<char>(in), {});
        CheckShownWindows(off);
      },
      4000);
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  EXPECT_EQ(Listed(off), std::vector<std::string>{});
  shelltest::RestartMessageLoop();
}

// A window its code places past the bottom right corner moves onto the
// screen whole: with the frame the window manager adds, not the client area
// alone, though the frame comes only after the window shows.
TEST_F(XWindowPlacement, AWindowPlacedPartlyOffTheScreenOpensWhollyOnItFrameAndAll) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  InstallSampleDataHook();
  testsupport::MakeSampleAtWelcome();
  std::vector<std::string> off;
  testsupport::WhenMainWindowReady(
      [&](TfrmKT7*) {
        xtest::Run(300);  // the main window framed, as a user finds it
        const QRect screen = ScreenRect();
        // Past the bottom, past the right edge, and both; a client area
        // that ends on the edge has its frame pass it.
        const QPoint overhangs[] = {{0, 40}, {140, -100}, {140, 40}, {0, 0}};
        for (const QPoint& over : overhangs) {
          std::unique_ptr<TForm> f(CreateForm<TForm>(nullptr));
          f->SetName("frmProbe");
          const int width = 300, height = 200;
          f->SetBounds(screen.width() - width - 100 + over.x(), screen.height() - height + over.y(),
                       width, height);
          f->Show();
          xtest::Run(300);
          if (std::string why = OffScreen(f.get()); !why.empty()) off.push_back(why);
          f->Hide();
        }
      },
      4000);
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_EQ(off, std::vector<std::string>{});
  shelltest::RestartMessageLoop();
}

// The second instance itself, run by the case above in a process of its own.
TEST_F(XWindowPlacement, DISABLED_TheSecondInstance) {
  const char* first_home = std::getenv(kFirstHome);
  if (first_home == nullptr) GTEST_SKIP() << "runs only as the second instance";
  ::setenv("KT7_HOME", first_home, 1);
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  testsupport::RegisterEveryWindow();
  std::map<std::string, std::string> off;
  xtest::RunOnMainWindow(300, [&](TfrmKT7* main) {
    OpenInvoiceListAndEditor(main);
    xtest::Run(200);
    CheckShownWindows(off);
  });
  EXPECT_EQ(Listed(off), std::vector<std::string>{});
  std::vector<std::string> texts;
  for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, std::vector<std::string>{});
  // The first instance's home stays.
  ::setenv("KT7_HOME", home_.c_str(), 1);
  shelltest::RestartMessageLoop();
}

}  // namespace
}  // namespace kt7
