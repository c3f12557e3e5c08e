/*
 * Drives the phone dialer window against a pseudo-terminal and checks the bytes it sends, the
 * messages it shows and the port it remembers. The fixture gives each test its own home folder,
 * with COM1 mapped to the pseudo-terminal and COM2 to a path that does not exist, so the
 * DialerPort setting decides whether a dial can succeed. ScriptedDialogs records the messages, and
 * the tests compare them with what FakeModem read. The last tests cover the setup window that
 * stores the port.
 */
#include "app/shell/dialer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <QAbstractButton>

#include <cstdlib>
#include <fstream>

#include "../../platform/ui/ui_driver.h"
#include "app/shell/dialer_setup.h"
#include "app/shell/salesmen.h"
#include "platform/core/app_paths.h"
#include "platform/core/dialogs.h"
#include "platform/core/ini_file.h"
#include "shell_window_support.h"

namespace kt7 {
namespace {

// A modem stand-in: a pseudo-terminal whose far side the test reads.
class FakeModem {
 public:
  FakeModem() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // A failure here leaves device_ empty and slave_ at -1, which the destructor skips.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    device_ = ::ptsname(master_);
    // Keep the line raw (no "\n" to "\r\n") and open, as a modem line is.
    slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~FakeModem() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& Device() const { return device_; }
  // Everything written so far.
  std::string Read() {
    std::string out;
    char buf[256];
    // Collects until the line has been quiet for 50 ms. Reading consumes the bytes, so a second
    // call returns only what was written since the first.
    while (::poll(std::array<pollfd, 1>{{{master_, POLLIN, 0}}}.data(), 1, 50) > 0) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      // poll also reports a hang-up or error as ready, so without this exit the loop would spin on
      // a dead line.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

class DialerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApplication();
    char tmpl[] = "/tmp/kt7_dialer_XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("KT7_HOME", home_.c_str(), 1);
    // The file name is asked for only once KT7_HOME points at the new folder.
    ini_ = std::make_unique<IniFile>(IniFileName());
    ini_->WriteString("SerialPorts", "COM1", modem_.Device());
    ini_->WriteString("SerialPorts", "COM2", home_ + "/no-such-device");
    form_.reset(CreateForm<TfrmDialer>(nullptr));
    form_->ContactName = "Anne Smith";
    form_->PhoneNumber = "555-1234";
  }
  void TearDown() override {
    // The form goes first, while its settings folder and the recorded dialogs still exist.
    form_.reset();
    ::unsetenv("KT7_HOME");
    std::string cmd = "rm -rf '" + home_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }
  // Runs the window with a click on OK as its one step. The form survives the run, so a test can
  // dial twice with it and see what it remembers.
  TModalResult Dial() {
    return uitest::RunModal(form_.get(), [&] { uitest::Click(form_->btnOK); });
  }

  ScriptedDialogs dialogs_;
  FakeModem modem_;
  std::string home_;
  std::unique_ptr<IniFile> ini_;
  std::unique_ptr<TfrmDialer> form_;
};

TEST_F(DialerTest, DialsThenHangsUpAfterTheUserPicksUp) {
  std::string at_message;
  bool hidden_at_message = false;
  // Runs while the message is up, so it sees what was sent before the user answers. This read
  // takes the ATDT line off the terminal, leaving just the hang-up for the read after the dial.
  dialogs_.OnShow = [&](const ScriptedDialogs::Shown&) {
    at_message = modem_.Read();
    hidden_at_message = !form_->Widget()->isVisible();
  };
  TModalResult r = uitest::RunModal(form_.get(), [&] {
    EXPECT_EQ(form_->Label1->Caption(), "Phone 'Anne Smith'\r\nat 555-1234");
    uitest::Click(form_->btnOK);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(at_message, "ATDT555-1234\r\n");
  EXPECT_TRUE(hidden_at_message);
  EXPECT_EQ(modem_.Read(), "ATH\r\n");
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "KT7");
  EXPECT_EQ(messages[0].text, "Pick up the phone.\rClick OK after dialing has completed.");
  EXPECT_EQ(messages[0].type, TMsgDlgType::mtInformation);
  EXPECT_EQ(messages[0].buttons, mbOK);
  // Port indexes count from zero, so 0 is COM1, used here with no DialerPort setting written.
  EXPECT_EQ(form_->PortIndex(), 0);
}

TEST_F(DialerTest, AnEmptyNumberClosesWithoutTouchingThePort) {
  form_->PhoneNumber.clear();
  ini_->WriteString("General", "DialerPort", "com2");  // a port that cannot open
  EXPECT_EQ(Dial(), mrOk);
  EXPECT_TRUE(dialogs_.Log().empty());
  // Taking up the com2 setting would have made this 1.
  EXPECT_EQ(form_->PortIndex(), 0);
}

TEST_F(DialerTest, APortThatCannotOpenIsNamedAndKeptAsTheLastPort) {
  ini_->WriteString("General", "DialerPort", "com2");
  // The window closes with mrOk even when the port fails; the failure shows only in the message.
  EXPECT_EQ(Dial(), mrOk);
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Unable to open COM2");
  EXPECT_EQ(messages[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(form_->PortIndex(), 1);
  // "COM3" in capitals is no setting: the port of the last dial is used.
  ini_->WriteString("SerialPorts", "COM2", modem_.Device());
  ini_->WriteString("General", "DialerPort", "COM3");
  dialogs_.ClearLog();
  EXPECT_EQ(Dial(), mrOk);
  // Nothing read the terminal during this dial, so the dial and hang-up commands arrive together.
  EXPECT_EQ(modem_.Read(), "ATDT555-1234\r\nATH\r\n");
  EXPECT_EQ(form_->PortIndex(), 1);
}

TEST_F(DialerTest, ANumberWithALineBreakIsRefusedAndNothingIsSent) {
  // Sent as it stands, the line break would end the dial command and make ATZ a modem command of
  // its own.
  form_->PhoneNumber = "555-1234\r\nATZ";
  EXPECT_EQ(Dial(), mrOk);
  EXPECT_EQ(modem_.Read(), "");
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, TMsgDlgType::mtError);
  // rfind with position 0 matches only at the start, so this checks the opening words and leaves
  // the rest of the text free.
  EXPECT_EQ(messages[0].text.rfind("Unable to dial number.", 0), 0u);
}

// Every phone button and command dials through the program's one dialer,
// which keeps the port of the last dial: after a dial on com2, a setting it
// does not recognise ("COM3") dials com2 again, not COM1.
TEST_F(DialerTest, EveryDialUsesTheOneDialerAndItsLastPort) {
  ASSERT_EQ(frmDialer, nullptr);
  std::vector<TForm*> dialers;
  const auto dial = [&](const std::string& setting) {
    ini_->WriteString("General", "DialerPort", setting);
    dialogs_.ClearLog();
    auto seen = std::make_shared<bool>(false);
    // Registered before DialPhone, because the click has to happen while that call is showing the
    // window.
    shelltest::WhenModal(
        "frmDialer",
        [&](TForm* f) {
          dialers.push_back(f);
          uitest::Click(static_cast<TfrmDialer*>(f)->btnOK);
        },
        seen);
    DialPhone("Anne Smith", "555-1234");
    EXPECT_TRUE(*seen);
  };
  dial("com2");  // COM2 cannot open here
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Unable to open COM2"});
  dial("COM3");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Unable to open COM2"});
  EXPECT_EQ(modem_.Read(), "");  // nothing went to COM1
  ASSERT_EQ(dialers.size(), 2u);
  EXPECT_EQ(dialers[0], dialers[1]);
  EXPECT_EQ(dialers[0], frmDialer);
  ASSERT_NE(frmDialer, nullptr);
  EXPECT_EQ(frmDialer->PortIndex(), 1);
  // The dialer outlives both DialPhone calls, so the test deletes it. That also returns the global
  // to null, the state the test requires at its start.
  delete frmDialer;
  EXPECT_EQ(frmDialer, nullptr);
}

TEST_F(DialerTest, OnlyTerminalDevicesAreOpened) {
  const std::string file = home_ + "/plain-file";
  // An ordinary file can be opened for writing, so the expected error has to come from its not
  // being a terminal.
  std::ofstream(file) << "";
  ini_->WriteString("SerialPorts", "COM1", file);
  EXPECT_EQ(Dial(), mrOk);
  auto messages = dialogs_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Unable to open COM1");
  std::ifstream in(file);
  // End of file at the first peek means the file is still empty: no dial command was written to
  // it.
  EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
}

TEST_F(DialerTest, SetupShowsAndStoresThePort) {
  struct Case {
    const char* stored;
    // An index of -1 means no button is selected. The names are case-sensitive: com3 selects the
    // third button, COM3 none.
    int shown;
  } cases[] = {{"com3", 2}, {"COM3", -1}, {"", -1}};
  for (const Case& c : cases) {
    ini_->WriteString("General", "DialerPort", c.stored);
    std::unique_ptr<TfrmDialerSetup> setup(CreateForm<TfrmDialerSetup>(nullptr));
    setup->OnClose = nullptr;  // kept for the checks below
    TModalResult r = uitest::RunModal(setup.get(), [&] {
      EXPECT_EQ(setup->radioPort->ItemIndex(), c.shown) << c.stored;
      uitest::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(r, mrCancel);
    // The default "?" would come back if the key had vanished, which tells a missing key from the
    // stored empty string.
    EXPECT_EQ(ini_->ReadString("General", "DialerPort", "?"), c.stored);  // Cancel writes nothing
  }
  // Missing setting: COM1 is shown; choosing COM4 and OK stores "com4".
  ini_->DeleteKey("General", "DialerPort");
  // OnClose stays in place here and Application is the owner, so the window is freed by closing
  // and the pointer must not be used after that.
  TfrmDialerSetup* setup = CreateForm<TfrmDialerSetup>(Application);
  TModalResult r = uitest::RunModal(setup, [&] {
    EXPECT_EQ(setup->radioPort->ItemIndex(), 0);
    uitest::ClickBox(setup->radioPort->Button(3));
    uitest::Click(setup->btnOK);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(ini_->ReadString("General", "DialerPort", ""), "com4");
  // Lets a release queued by the close happen before the lookup.
  uitest::ProcessEvents();
  EXPECT_EQ(Application->FindForm("frmDialerSetup"), nullptr);  // freed on close
}

TEST_F(DialerTest, SetupButtonOpensTheSetupWindow) {
  bool seen = false;
  TModalResult r = uitest::RunModal(form_.get(), {[&] {
                                                    // Queued before the click, because the click does
                                                    // not return until the setup window closes. The
                                                    // timer fires inside that window's own event loop,
                                                    // inspects it and cancels it; only then can the
                                                    // second step press Escape in the dialer.
                                                    QTimer::singleShot(0, [&] {
                                                      TForm* setup =
                                                          Application->FindForm("frmDialerSetup");
                                                      seen = setup != nullptr && setup->Modal() &&
                                                             setup->Caption() == "Dialer Setup";
                                                      if (setup) setup->SetModalResult(mrCancel);
                                                    });
                                                    uitest::Click(form_->btnSetup);
                                                  },
                                                  [&] { uitest::PressKey(VK_ESCAPE); }});
  EXPECT_TRUE(seen);
  EXPECT_EQ(r, mrCancel);
  EXPECT_EQ(modem_.Read(), "");
}

}  // namespace
}  // namespace kt7
