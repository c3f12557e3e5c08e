// The first start on the sample company, as the window tests drive it: the
// Welcome window answered with the sample, and the moment the main window
// is up on it.
#pragma once

#include <unistd.h>

#include <QGuiApplication>
#include <QSize>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "../shell/shell_window_support.h"
#include "app/shell/company_database.h"
#include "app/shell/main_window.h"
#include "app/shell/welcome.h"

namespace kt7::testsupport {

// The screen the walks open their windows on and check them against:
// KT7_SCREEN ("1024x768") or 1280x800.
inline QSize WalkScreen() {
  if (const char* given = std::getenv("KT7_SCREEN")) {
    int width = 0, height = 0;
    if (std::sscanf(given, "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
      return {width, height};
  }
  return {1280, 800};
}

// Gives the offscreen platform the walk's screen (its own is 800x600).
// Call before the application is made: a process whose application is
// already up keeps its screen, so one process walks one screen size.
inline void UseWalkScreen() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (QGuiApplication::instance() != nullptr || (!platform.isEmpty() && platform != "offscreen"))
    return;
  static const std::string config = [] {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("kt7-screen-" + std::to_string(::getpid()) + ".json"))
                                 .string();
    std::ofstream(file) << R"({"screens": [{"name": "screen", "x": 0, "y": 0,)"
                        << R"( "width": )" << WalkScreen().width() << R"(, "height": )"
                        << WalkScreen().height() << R"(, "logicalDpi": 96}]})";
    return file;
  }();
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
}

// Answers the Welcome window with "the sample company" and its company
// database window with OK, which makes the sample.
inline void MakeSampleAtWelcome() {
  shelltest::WhenModal(
      "frmWelcome",
      [](TForm* f) {
        auto* welcome = static_cast<TfrmWelcome*>(f);
        welcome->rbSample->SetChecked(true);
        shelltest::WhenModal(
            "frmCompanyDatabase",
            [](TForm* db) { static_cast<TfrmCompanyDatabase*>(db)->btnOK->Click(); },
            std::make_shared<bool>(false));
        welcome->btnOK->Click();
      },
      std::make_shared<bool>(false));
}

// True once the main window shows and the first start's windows are gone.
inline bool MainWindowReady() {
  return frmKT7 != nullptr && frmKT7->Visible() && Application->FindForm("frmWelcome") == nullptr &&
         Application->FindForm("frmCompanyDatabase") == nullptr;
}

// Runs `action` on the main window once it is ready (checked every 5 ms, at
// most `polls` times), then exits through File > Exit so that RunKT7()
// returns. Call before RunKT7(). Where the main window never became ready
// the action is skipped and the program still exits if it can.
inline void WhenMainWindowReady(std::function<void(TfrmKT7*)> action, int polls = 2000) {
  auto step = std::make_shared<std::function<void()>>();
  auto tried = std::make_shared<int>(0);
  *step = [step, tried, polls, action = std::move(action)] {
    const bool ready = MainWindowReady();
    if (!ready && ++*tried < polls) {
      QTimer::singleShot(5, [step] { (*step)(); });
      return;
    }
    if (ready) action(frmKT7);
    if (frmKT7 != nullptr) frmKT7->mnuExit->Click();
    *step = nullptr;
  };
  QTimer::singleShot(0, [step] { (*step)(); });
}

}  // namespace kt7::testsupport
