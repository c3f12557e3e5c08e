// The fixture of the payables tests: the set-up list fixture (a company with
// every table, the lookups module, the scripted dialogs) plus helpers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/calendar.h"
#include "app/shell/setup_support.h"
#include "platform/core/exceptions.h"

namespace kt7::payablestest {

class PayablesTest : public shelltest::SetupListTest {
 protected:
  TMOVARITable* Open(const std::string& name) {
    TMOVARITable* t = Table(name);
    t->Open();
    return t;
  }
  // The message of the exception `action` raises; empty when none.
  static std::string Raised(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.Message();
    }
    return {};
  }
};

// The program's calendar for one test (the main window makes it otherwise).
class ScopedCalendar {
 public:
  ScopedCalendar() : form_(CreateForm<TfrmCalendar>(nullptr)) { frmCalendar = form_.get(); }
  ~ScopedCalendar() { frmCalendar = nullptr; }

 private:
  std::unique_ptr<TfrmCalendar> form_;
};

}  // namespace kt7::payablestest
