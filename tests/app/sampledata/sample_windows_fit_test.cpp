// Every window the program can open, on the sample company at the font set
// of this run (CI runs this test again with an Arial-compatible set and
// with a monospaced default): no caption, label, button or column title
// wider than its control, no list column cutting a figure or a date, no
// box cutting what it shows, no two controls over each other, dates,
// amounts and flags in their display forms, each window titled, in a
// proportional font and opening inside the screen, on every page of
// its tabs. Each list's New and Edit editors are checked too, the latter
// on the list's current row. With KT7_SCREENSHOT_DIR set, the README's
// pictures of the program are taken on the way. The screen is 1280x800, or
// what KT7_SCREEN gives ("1024x768"): one size per process. The windows
// that enter a ledger account are walked again on a chart whose numbers and
// names are as long and as wide as their fields allow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/common/company_names.h"
#include "app/inventory/item.h"
#include "app/ledger/ledger_totals_window.h"
#include "app/payables/banks.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/company_database.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "app/shell/welcome.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "every_window.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/menus.h"
#include "sample_start_support.h"
#include "window_fit.h"

namespace kt7 {
namespace {

// The window pictures of docs/screenshots, by window.
const std::map<std::string, std::string>& ScreenshotFiles() {
  static const std::map<std::string, std::string> files{
      {"frmKT7", "main-window.png"},         {"frmAPCheques", "ap-cheques.png"},
      {"frmAPInvoices", "ap-invoices.png"},  {"frmBankRec", "bank-reconciliation.png"},
      {"frmCustomers", "customer-list.png"}, {"frmGLAccounts", "gl-accounts.png"},
      {"frmGLReports", "gl-reports.png"},    {"frmItems", "item-list.png"},
      {"frmJVs", "journal-vouchers.png"}};
  return files;
}

// Saves the picture of `window` when it is one of the screenshots and
// KT7_SCREENSHOT_DIR names their folder.
void TakeScreenshot(const std::string& name, QWidget* window) {
  const char* dir = std::getenv("KT7_SCREENSHOT_DIR");
  const auto file = ScreenshotFiles().find(name);
  if (dir == nullptr || file == ScreenshotFiles().end()) return;
  const QImage image = window->grab().toImage();
  EXPECT_TRUE(
      image.save(QString::fromLocal8Bit(dir) + "/" + QString::fromStdString(file->second), "PNG"))
      << name;
}

// A window as the faults name it: by its component name, else its class.
std::string FormLabel(const TForm* form) {
  return form->Name().empty() ? form->ClassName() : form->Name();
}

// Walks the windows of the sample company: starts the program on a new
// sample, runs `prepare` once the main window is up, then opens each
// registered window that `include` takes, with the editors its New and
// Edit open, and checks each on every page of its tabs. Returns the faults;
// `checked` receives the names of the windows checked.
std::vector<std::string> WalkSampleWindows(const std::function<void()>& prepare,
                                           const std::function<bool(const std::string&)>& include,
                                           std::vector<std::string>& checked) {
  InstallSampleDataHook();
  // Every module's windows, as the program registers them.
  testsupport::RegisterEveryWindow();

  std::vector<std::string> faults;
  auto faults_of = [](const std::string& name, QWidget* window) {
    std::vector<std::string> found =
        testsupport::WindowFitFaults(name, window, testsupport::WalkScreen());
    for (const std::string& f : testsupport::ListEntryFitFaults(name, window)) found.push_back(f);
    for (const std::string& f : testsupport::DisplayFormFaults(name, window)) found.push_back(f);
    for (const std::string& f : testsupport::GridCellFaults(name, window)) found.push_back(f);
    return found;
  };
  auto check = [&faults, &checked, &faults_of](const std::string& name, TForm* form) {
    checked.push_back(name);
    for (const std::string& f : faults_of(name, form->Widget())) faults.push_back(f);
    // Every page of its tabs, as the user turns to it.
    for (QTabWidget* tabs : form->Widget()->findChildren<QTabWidget*>()) {
      if (!tabs->isVisibleTo(form->Widget())) continue;
      const int current = tabs->currentIndex();
      for (int i = 0; i < tabs->count(); ++i) {
        if (i == current || !tabs->isTabEnabled(i)) continue;
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        const std::string page =
            name + " page \"" + tabs->tabText(i).remove('&').toStdString() + "\"";
        for (const std::string& f : faults_of(page, form->Widget())) faults.push_back(f);
      }
      tabs->setCurrentIndex(current);
      QApplication::processEvents();
    }
    const std::string title = form->Caption();
    if (title.empty() || title == "KT7") faults.push_back(name + ": titled \"" + title + "\"");
  };
  // The first start's windows, checked as they come up.
  shelltest::WhenModal(
      "frmWelcome",
      [&check, &include](TForm* f) {
        if (include("frmWelcome")) check("frmWelcome", f);
        auto* welcome = static_cast<TfrmWelcome*>(f);
        welcome->rbSample->SetChecked(true);
        shelltest::WhenModal(
            "frmCompanyDatabase",
            [&check, &include](TForm* db) {
              if (include("frmCompanyDatabase")) check("frmCompanyDatabase", db);
              static_cast<TfrmCompanyDatabase*>(db)->btnOK->Click();
            },
            std::make_shared<bool>(false));
        welcome->btnOK->Click();
      },
      std::make_shared<bool>(false));

  testsupport::WhenMainWindowReady([&](TfrmKT7*) {
    if (prepare) prepare();
    if (include("frmKT7")) {
      for (const std::string& f :
           testsupport::WindowFitFaults("frmKT7", frmKT7->Widget(), testsupport::WalkScreen()))
        faults.push_back(f);
      TakeScreenshot("frmKT7", frmKT7->Widget());
    }
    // A window that asks something modally while it opens is answered
    // with Cancel: the walk checks windows, not their questions. An
    // editor that a list's New opens modally is checked, then cancelled.
    bool opening_editor = false;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      auto* form = dynamic_cast<TForm*>(ControlOfWidget(modal));
      if (opening_editor && form != nullptr) {
        check(FormLabel(form), form);
        form->SetModalResult(mrCancel);
        return;
      }
      faults.push_back("a modal window opened during the walk: " +
                       modal->windowTitle().toStdString());
      modal->close();
    });
    dismiss.start(50);
    for (const std::string& name : RegisteredWindowClasses()) {
      if (!include(name)) continue;
      TForm* form = nullptr;
      try {
        form = FindOrCreateWindow(name);
        if (form == nullptr) continue;
        form->Show();
        QApplication::processEvents();
      } catch (const Exception& e) {
        faults.push_back(name + ": raised " + e.Message());
        continue;
      }
      check(name, form);
      TakeScreenshot(name, form->Widget());
      // The editors its New and Edit open, where it has them: a new
      // row's defaults, then the list's current row as the editor shows it.
      for (const char* command : {"mnuNew", "mnuEdit"}) {
        auto* item = dynamic_cast<TMenuItem*>(form->FindComponent(command));
        if (item == nullptr || !item->Enabled()) continue;
        const std::string how = command == std::string("mnuNew") ? "New" : "Edit";
        std::vector<TForm*> before;
        for (int i = 0; i < Application->FormCount(); ++i) before.push_back(Application->Forms(i));
        opening_editor = true;
        try {
          item->Click();
          QApplication::processEvents();
        } catch (const EAbort&) {
          // It asked first and was answered No.
        } catch (const Exception& e) {
          faults.push_back(name + ": " + how + " raised " + e.Message());
        }
        opening_editor = false;
        for (int i = 0; i < Application->FormCount(); ++i) {
          TForm* editor = Application->Forms(i);
          if (std::find(before.begin(), before.end(), editor) != before.end() || !editor->Visible())
            continue;
          check(FormLabel(editor) + " (" + how + " from " + name + ")", editor);
          editor->Close();
          QApplication::processEvents();
        }
      }
      form->Hide();
    }
    dismiss.stop();
  });
  EXPECT_EQ(RunKT7(), 0);
  return faults;
}

std::string Listed(const std::vector<std::string>& faults) {
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  return all;
}

class SampleWindowsFitTest : public shelltest::ShellWindowTest {
 protected:
  // The windows open on the walk's screen, where they are checked.
  void SetUp() override {
    testsupport::UseWalkScreen();
    ShellWindowTest::SetUp();
  }
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }
};

TEST_F(SampleWindowsFitTest, EveryWindowShowsItsTextsWhole) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  std::vector<std::string> checked;
  const std::vector<std::string> faults = WalkSampleWindows(
      nullptr, [](const std::string&) { return true; }, checked);
  EXPECT_GT(checked.size(), 40u);
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << Listed(faults);
}

// Gives every account of the open company a number and a name as long as
// their fields hold, in the widest letters: "WWWWWW1000", and a name of
// W's ending in two letters that keep the names apart (the first all W's).
void LengthenAccounts() {
  TComponent owner;
  auto* accounts = new TMOVARITable(&owner);
  accounts->SetSessionName(kCompanySessionName);
  accounts->SetDatabaseName(kCompanyDatabaseName);
  accounts->SetTableName("GLAccnt");
  accounts->Open();
  const int number_size = accounts->FieldByName("GLAccount")->Size();
  const int name_size = accounts->FieldByName("AccountName")->Size();
  int n = 0;
  for (accounts->First(); !accounts->Eof(); accounts->Next(), ++n) {
    const std::string number = accounts->FieldByName("GLAccount")->AsString();
    std::string name(name_size, 'W');
    if (n > 0) {
      name[name_size - 2] = static_cast<char>('A' + n / 26 % 26);
      name[name_size - 1] = static_cast<char>('A' + n % 26);
    }
    accounts->Edit();
    accounts->FieldByName("GLAccount")
        ->SetAsString(std::string(std::max<int>(0, number_size - number.size()), 'W') + number);
    accounts->FieldByName("AccountName")->SetAsString(name);
    accounts->Post();
  }
  accounts->Close();
  if (dmLookUps->tblGLAccnt->Active()) dmLookUps->tblGLAccnt->Refresh();
}

// Every window that enters a ledger account, on a chart whose numbers and
// names fill their fields with the widest letters: each number box and
// account list shows any of them whole once chosen, the rows beside them
// move along without overlapping, and each window stays on the screen.
TEST_F(SampleWindowsFitTest, AccountEntriesShowTheLongestNumbersAndNamesWhole) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  const std::vector<std::string> windows = {"frmTaxes",   "frmCurrencies", "frmTaskTypes",
                                            kBanksWindow, kItemsWindow,    kGLBudgetWindow,
                                            "frmCompany"};
  std::vector<std::string> checked;
  const std::vector<std::string> faults = WalkSampleWindows(
      LengthenAccounts,
      [&windows](const std::string& name) {
        return std::find(windows.begin(), windows.end(), name) != windows.end();
      },
      checked);
  // Each list, and each list's New and Edit editor.
  for (const char* editor : {"TfrmTax", "TfrmCurrency", "TfrmTaskType", "TfrmBank", "TfrmItem"}) {
    EXPECT_TRUE(std::any_of(checked.begin(), checked.end(), [editor](const std::string& c) {
      return c.starts_with(editor);
    })) << editor;
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << Listed(faults);
}

// Gives the first customer, vendor, job, item, currency and employee a
// name as long as its field holds, in figures ("0123456789012..."): the
// figures are as wide as the letters of most names.
void LengthenListNames() {
  const std::pair<const char*, const char*> names[] = {
      {"Customer", "CustomerName"}, {"Vendor", "VendorName"},     {"Job", "JobName"},
      {"Item", "ItemDescription"},  {"Currency", "CurrencyName"}, {"Employee", "EmployeeName"}};
  for (const auto& [table_name, field_name] : names) {
    TComponent owner;
    auto* table = new TMOVARITable(&owner);
    table->SetSessionName(kCompanySessionName);
    table->SetDatabaseName(kCompanyDatabaseName);
    table->SetTableName(table_name);
    table->Open();
    table->First();
    TField* field = table->FieldByName(field_name);
    std::string value;
    for (int i = 0; i < field->Size(); ++i) value += static_cast<char>('0' + i % 10);
    table->Edit();
    field->SetAsString(value);
    table->Post();
    table->Close();
  }
  // A cheque to that vendor: the sample has none, and the cheque list's Edit
  // opens the cheque editor only on a cheque.
  {
    TComponent owner;
    auto open = [&owner](const char* name) {
      auto* table = new TMOVARITable(&owner);
      table->SetSessionName(kCompanySessionName);
      table->SetDatabaseName(kCompanyDatabaseName);
      table->SetTableName(name);
      table->Open();
      table->First();
      return table;
    };
    TMOVARITable* vendors = open("Vendor");
    TMOVARITable* banks = open("Bank");
    TMOVARITable* cheques = open("APCheq");
    cheques->Append();
    cheques->FieldByName("ChequeID")->SetAsInteger(1);
    cheques->FieldByName("ChequeNo")->SetAsInteger(1);
    cheques->FieldByName("VendorID")->SetAsInteger(vendors->FieldByName("VendorID")->AsInteger());
    cheques->FieldByName("BankID")->SetAsInteger(banks->FieldByName("BankID")->AsInteger());
    cheques->FieldByName("GLYear")->SetAsInteger(27);
    cheques->FieldByName("GLPeriod")->SetAsInteger(3);
    cheques->FieldByName("ChequeDate")->SetAsDateTime(EncodeDate(2027, 3, 10));
    cheques->FieldByName("ChequeAmount")->SetAsFloat(0);
    for (const char* flag : {"Reconciled", "Posted", "Void"})
      cheques->FieldByName(flag)->SetAsBoolean(false);
    cheques->Post();
  }
  for (TMOVARITable* table : {dmLookUps->tblCustomer, dmLookUps->tblVendor, dmLookUps->tblJob,
                              dmLookUps->tblItem, dmLookUps->tblCurrency})
    if (table->Active()) table->Refresh();
}

// Every window, with its New and Edit editors, on a company whose names
// fill their fields: each box and list shows any name whole, and each
// window stays on the screen.
TEST_F(SampleWindowsFitTest, ListsShowTheLongestNamesTheirFieldsHold) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  std::vector<std::string> checked;
  const std::vector<std::string> faults = WalkSampleWindows(
      LengthenListNames, [](const std::string&) { return true; }, checked);
  // A few of the windows that show those names, as a sign the walk got there.
  for (const char* window : {"frmAPChequeNew", "frmARInvoiceNew", "frmAPInvoice", "frmCustomer",
                             "frmJob", "frmInvReceipt", "frmAPCheque ("})
    EXPECT_TRUE(std::any_of(checked.begin(), checked.end(), [window](const std::string& c) {
      return c.starts_with(window);
    })) << window;
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << Listed(faults);
}

}  // namespace
}  // namespace kt7
