// Keys typed through a real X server: the test process runs its own Xvfb on a
// free display and its windows on the xcb platform there, and xdotool types
// into the window that has the focus, key by key at 11 ms, while the program
// answers as it would a keyboard. StartX() must run before the QApplication
// is made; a test skips (never passes silently) when Xvfb or xdotool is not
// installed. The screen is 1280x1024 with no window manager unless
// KT7_XSCREEN names another size ("1280x800") and KT7_XWM a window manager
// to run on it ("openbox"), which then places and frames the windows as a
// desktop does. A manager is known to run once it frames a window, so one
// that names no desktop (twm) is waited for too; twm as Debian sets it up
// waits for a click to place each window, which the tests never give.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/ui/ui_driver.h"
#include "platform/ui/form.h"

namespace kt7::xtest {

inline bool OnPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Whether the window manager just started frames a window: a window this
// function maps is reparented into the manager's frame within five
// seconds. Not every manager names a desktop or marks the root as managed
// (twm does neither), but every one that places windows reparents them.
inline bool ManagerFrames() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, probe);
  xcb_flush(c);
  bool framed = false;
  for (int i = 0; i < 100 && !framed; ++i) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
    framed = tree != nullptr && tree->parent != screen->root;
    std::free(tree);
    if (!framed) ::usleep(50000);
  }
  xcb_destroy_window(c, probe);
  xcb_disconnect(c);
  return framed;
}

inline constexpr const char* kSharedXVariable = "KT7_XSHARED";

// The reason X typing cannot run here, or empty once Xvfb runs and the
// environment points at it.
inline const std::string& StartX() {
  static const std::string why_not = []() -> std::string {
    if (!OnPath("Xvfb")) return "Xvfb is not installed (scripts/deps.sh installs xvfb)";
    if (!OnPath("xdotool")) return "xdotool is not installed (scripts/deps.sh installs xdotool)";
    // A second instance of the program, started by a test, shows its
    // windows on the X server of the first.
    if (std::getenv(kSharedXVariable) != nullptr && std::getenv("DISPLAY") != nullptr) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      return {};
    }
    const char* size = std::getenv("KT7_XSCREEN");
    const std::string screen =
        std::string(size != nullptr && *size != 0 ? size : "1280x1024") + "x24";
    const char* manager = std::getenv("KT7_XWM");
    const std::string wm = manager != nullptr ? manager : "";
    if (!wm.empty() && !OnPath(wm.c_str()))
      return wm + " is not installed (scripts/deps.sh installs openbox and wmaker)";
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe for Xvfb";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A test process that crashes takes its servers with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (display.empty()) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      return "Xvfb did not start";
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    pid_t wm_pid = 0;
    if (!wm.empty()) {
      wm_pid = ::fork();
      if (wm_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Window Maker keeps its settings in a folder of its own, not the
        // user's home.
        const std::string settings = "/tmp/kt7-xwm-" + std::to_string(::getuid());
        ::setenv("WMAKER_USER_ROOT", settings.c_str(), 1);
        ::execlp(wm.c_str(), wm.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
    }
    // Ends the servers this process started when the process ends, the
    // window manager first.
    static struct Stop {
      pid_t pid, wm;
      ~Stop() {
        for (const pid_t p : {wm, pid}) {
          if (p <= 0) continue;
          ::kill(p, SIGTERM);
          ::waitpid(p, nullptr, 0);
        }
      }
    } stop{pid, wm_pid};
    // Windows made before the manager runs would go unmanaged: wait until
    // it frames a window of its own.
    if (wm_pid > 0 && !ManagerFrames()) return wm + " did not start";
    return {};
  }();
  return why_not;
}

// Handles the program's events for about `ms` milliseconds.
inline void Run(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Makes the form's window the X server's focused one; false when it never
// became so.
inline bool FocusWindow(TForm* form) {
  QWidget* w = form->Widget();
  for (int i = 0; i < 300; ++i) {
    if (QGuiApplication::focusWindow() == w->windowHandle() && w->isActiveWindow()) return true;
    if (i % 50 == 0) w->activateWindow();
    Run(10);
  }
  return false;
}

// Runs the shell script `script` (xdotool commands) from a child process of
// its own, since the program's answer to a key (a modal search) keeps this
// loop waiting until it ends; then lets the program settle until no modal
// window is left (at most two seconds).
inline void RunXdoScript(const std::string& script) {
  const uitest::ModalGuard guard(8000);  // a search left open fails the case, not the run
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  for (int i = 0; i < 200 && QApplication::activeModalWidget() != nullptr; ++i) Run(10);
  Run(150);
}

// Types `text` at 11 ms a key, then `end` ("Return", "Tab" or none) 11 ms
// after the last character, as a typist ends a number. One xdotool presses
// them all, each character as its key: each start of xdotool takes a good
// part of a second, so an end key of its own would come far slower than
// typed. `text` holds letters, digits and spaces only.
inline void Type(const std::string& text, const std::string& end) {
  std::string script = "xdotool key --delay 11";
  for (const char c : text) script += c == ' ' ? std::string(" space") : std::string(" ") + c;
  if (!end.empty()) script += " " + end;
  RunXdoScript(script);
}

// Presses the named keys ("Escape", "alt+c") as one xdotool run.
inline void Keys(const std::string& keys) {
  RunXdoScript("xdotool key --delay 11 " + keys);
}

// Clicks the middle of `w` with the X server's pointer, as a hand does.
inline void ClickOn(QWidget* w) {
  const QPoint at = w->mapToGlobal(w->rect().center());
  RunXdoScript("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
               " click 1");
}

// The xdotool command that puts the pointer on global point `at` and
// presses `button` there. Moving with --sync waits for the pointer to
// move, forever when it is there already, so it is not moved then.
inline std::string ClickCommand(QPoint at, int button) {
  const std::string click = " click " + std::to_string(button);
  if (QCursor::pos() == at) return "xdotool" + click;
  return "xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
         click;
}

// Clicks global point `at` with the X server's pointer, as a hand does.
inline void ClickAt(QPoint at) {
  RunXdoScript(ClickCommand(at, 1));
}

// Right-clicks `w` at its point `local` with the X server's pointer and,
// once a pop-up menu shows, clicks its enabled item captioned `caption`
// there too; false when no menu showed within ten seconds (a loaded
// machine starts xdotool slowly) or it has no such item (the menu is then
// closed). The menu runs its own loop until it closes, so the item is
// found and clicked from a timer inside that loop.
inline bool ChooseFromPopUp(QWidget* w, QPoint local, const QString& caption) {
  bool chosen = false;
  pid_t clicker = 0;
  QElapsedTimer waited;
  waited.start();
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible()) {
      if (waited.elapsed() > 10000) timer.stop();
      return;
    }
    timer.stop();
    for (QAction* item : menu->actions()) {
      if (item->isSeparator() || !item->isVisible() || !item->isEnabled() ||
          QString(item->text()).remove('&') != caption)
        continue;
      const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
      const std::string command = ClickCommand(at, 1);
      clicker = ::fork();
      if (clicker == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      chosen = clicker > 0;
      return;
    }
    menu->close();
  });
  timer.start();
  RunXdoScript(ClickCommand(w->mapToGlobal(local), 3));
  while (timer.isActive()) Run(10);
  if (clicker > 0) {
    int status = 0;
    while (::waitpid(clicker, &status, WNOHANG) == 0)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  Run(150);
  return chosen;
}

}  // namespace kt7::xtest

namespace kt7 {

// Runs a window fixture on the X server, or skips when none can run.
template <class Base>
class OnX : public Base {
 protected:
  void SetUp() override {
    if (const std::string& why = xtest::StartX(); !why.empty()) GTEST_SKIP() << why;
    Base::SetUp();
    started_ = true;
  }
  void TearDown() override {
    if (started_) Base::TearDown();
  }

 private:
  bool started_ = false;
};

inline constexpr const char* kSeedVariable = "KT7_XTYPING_SEED";

// Four-digit numbers sharing leading digits with each other and with the
// reported ones, so that a lost or late key takes a neighbour.
inline std::vector<std::string> NumbersSharingPrefixes(uint32_t seed, std::set<std::string> start,
                                                       size_t count) {
  std::mt19937 random(seed);
  const char* prefixes[] = {"10", "12", "20", "60", "100", "120", "600", "204"};
  while (start.size() < count) {
    std::string n = prefixes[random() % std::size(prefixes)];
    while (n.size() < 4) n += static_cast<char>('0' + random() % 10);
    start.insert(n);
  }
  return {start.begin(), start.end()};
}

// Which numbers a run types: the reported ones first, then `extra` drawn.
inline std::vector<std::string> Typed(const std::vector<std::string>& reported,
                                      const std::vector<std::string>& all, uint32_t seed,
                                      size_t extra) {
  std::vector<std::string> typed = reported;
  std::mt19937 random(seed + 1);
  for (size_t i = 0; i < extra; ++i) typed.push_back(all[random() % all.size()]);
  return typed;
}

}  // namespace kt7
