// The fixture of the payables tests: the set-up list fixture (a company with
// every table, the lookups module, the scripted dialogs) plus helpers.
#pragma once

#include <QAbstractItemModel>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/calendar.h"
#include "app/shell/setup_support.h"
#include "platform/core/exceptions.h"
#include "platform/ui/db_grid.h"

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
  // The texts `grid` shows in its column `column`, top to bottom: what the
  // user sees, not what its table would read now.
  static std::vector<std::string> ShownColumn(TDBGrid* grid, int column) {
    QAbstractItemModel* model = grid->View()->model();
    std::vector<std::string> texts;
    for (int r = 0; r < model->rowCount(); ++r)
      texts.push_back(model->data(model->index(r, column)).toString().toStdString());
    return texts;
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
