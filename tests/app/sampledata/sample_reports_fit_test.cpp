// The sample company's printed reports at the font set of this run (CI runs
// this test again with an Arial-compatible set): every amount prints whole
// as formatted, never over another text, and every text inside the
// printable area, on Letter and on A4.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/common/jv_posting.h"
#include "app/inventory/inventory_report_rules.h"
#include "app/inventory/inventory_report_window.h"
#include "app/inventory/sales_rules.h"
#include "app/inventory/sales_windows.h"
#include "app/ledger/fstmt.h"
#include "app/ledger/fstmt_report.h"
#include "app/ledger/general_ledger_report.h"
#include "app/ledger/trial_balance_report.h"
#include "app/payables/ap_reports_window.h"
#include "app/receivables/ar_invoice_print.h"
#include "app/receivables/ar_invoice_print_window.h"
#include "app/receivables/ar_report_rules.h"
#include "app/receivables/ar_reports_window.h"
#include "app/receivables/time_report_rules.h"
#include "app/receivables/time_reports_window.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/company_database.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "app/shell/welcome.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "every_window.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/report/page_model.h"
#include "platform/report/page_painter.h"
#include "platform/report/preview_window.h"
#include "platform/ui/application.h"
#include "platform/ui/menus.h"
#include "report_fit.h"
#include "sample_start_support.h"

namespace kt7 {
namespace {

// The checks don't fail on the spot: each one appends its findings to faults_, and the test body
// asserts at the end that the list is empty. One run so names the faults of both paper sizes
// together. A new check should do the same, or the first bad report hides the rest.
class SampleReportsFitTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // Makes the sample at the Welcome window and runs `action` once the main
  // window is up on it, then exits.
  void WithSample(std::function<void(TfrmKT7*)> action) {
    // The hook, the answer at the Welcome window and the callback are all set up before RunKT7,
    // because RunKT7 returns only once the program has ended.
    InstallSampleDataHook();
    testsupport::MakeSampleAtWelcome();
    // RunKT7 can return 0 without the main window ever having come up. The flag makes such a run
    // fail, where it would otherwise pass with no report checked. It stays false as well when the
    // action throws.
    bool ran = false;
    testsupport::WhenMainWindowReady([&action, &ran](TfrmKT7* w) {
      action(w);
      ran = true;
    });
    EXPECT_EQ(RunKT7(), 0);
    EXPECT_TRUE(ran);
    shelltest::RestartMessageLoop();
  }

  // The texts of the printed line that starts with `first`, joined by " | ".
  static std::string LineOf(const TPageModel& model, const std::string& first) {
    for (const TReportPage& page : model.Pages()) {
      // Texts count as one printed line only when their y is exactly equal, and sorting the pairs
      // by x puts them in reading order. The leftmost text must equal `first` as a whole, so a
      // longer text that begins with "3110" does not match. The first match from the first page on
      // is returned.
      std::map<double, std::vector<std::pair<double, std::string>>> rows;
      for (const PageText* t : page.Texts()) rows[t->y].emplace_back(t->x, t->text);
      for (auto& [y, texts] : rows) {
        std::sort(texts.begin(), texts.end());
        if (texts.front().second != first) continue;
        std::string line;
        for (const auto& [x, text] : texts) line += (line.empty() ? "" : " | ") + text;
        return line;
      }
    }
    // An empty result means no line matched, so a caller that searches it for an amount fails
    // without a separate check.
    return {};
  }

  // One text per fault, gathered over the reports, periods and papers of the test.
  std::vector<std::string> faults_;
  // Values that print in a column of their own, by the column's heading.
  std::map<std::string, std::set<std::string>> columns_;
  // The item numbers and descriptions, less those that read the same as a
  // customer number or an item type's name (which print in other columns).
  void ReadItemColumns() {
    // Reads one field of a whole company table. The set folds repeated values into one.
    auto read = [](const char* table, const char* field) {
      TMOVARITable t;
      t.SetSessionName(kCompanySessionName);
      t.SetDatabaseName(kCompanyDatabaseName);
      t.SetTableName(table);
      t.Open();
      std::set<std::string> values;
      for (t.First(); !t.Eof(); t.Next()) values.insert(t.FieldByName(field)->AsString());
      return values;
    };
    std::set<std::string> others = read("Customer", "CustomerNo");
    others.merge(read("ItemType", "TypeName"));
    for (auto [heading, field] :
         {std::pair{"Item no.", "ItemNo"}, std::pair{"Description", "ItemDescription"}}) {
      // The reference goes into columns_ itself, so the assignment fills the map. Erasing a value
      // that is not there does nothing, which lets the loop run over the whole of `others`.
      std::set<std::string>& values = columns_[heading];
      values = read("Item", field);
      for (const std::string& other : others) values.erase(other);
    }
  }
  void Check(const std::string& name, TReport& report, const TPageModel& model) {
    // A report without pages has no text to find fault with, so the page count is checked on its
    // own.
    EXPECT_GT(model.PageCount(), 0) << name;
    for (std::string& f : testsupport::ReportFitFaults(name, report, model))
      faults_.push_back(std::move(f));
  }
  void Check(const std::string& name, TReport& report) { Check(name, report, report.Prepare()); }
  // For reports whose texts have no width of their own to be cut to.
  void CheckWhole(const std::string& name, const TPageModel& model) {
    for (std::string& f : testsupport::CutFaults(name, model)) faults_.push_back(std::move(f));
  }

  // Every report the chooser window `name` offers, each at the options the
  // window starts with.
  template <class Chooser>
  void CheckChooser(const char* name, const std::string& paper) {
    auto* chooser = dynamic_cast<Chooser*>(FindOrCreateWindow(name));
    // A missing window, or one of another class, gives a null pointer here. ASSERT leaves only
    // this function, so the caller goes on to the next chooser.
    ASSERT_NE(chooser, nullptr) << name;
    chooser->Show();
    uitest::ProcessEvents();
    const int rows = chooser->lboReports->RowCount();
    EXPECT_GT(rows, 1) << name;
    for (int r = 0; r < rows; ++r) {
      const std::string title = std::string(name) + " " + chooser->lboReports->Cells(0, r) + paper;
      // MakeReport takes no argument and works from the state of the window, so the row has to be
      // selected first.
      chooser->lboReports->SetRow(r);
      // The try stands inside the loop so that a report that raises becomes one fault and the rows
      // after it are still checked.
      try {
        auto report = chooser->MakeReport();
        if (report == nullptr) {
          faults_.push_back(title + ": no report made");
          continue;
        }
        // The pages are prepared once and kept, so the fit check and the column checks below read
        // the same model.
        const TPageModel model = report->Prepare();
        Check(title, *report, model);
        for (const auto& [heading, values] : columns_)
          for (std::string& f : testsupport::ColumnFaults(title, model, heading, values))
            faults_.push_back(std::move(f));
      } catch (const Exception& e) {
        faults_.push_back(title + ": raised " + e.Message());
      }
    }
    chooser->Hide();
  }

  // The report each registered window prints from its File > Print: the
  // preview that comes up is checked and closed; a window asking for
  // options first is cancelled (its report is checked through its chooser).
  void CheckListPrints(const std::string& paper) {
    // A click on Print may not return until the window it opened is closed, so code after the
    // click cannot do the closing. This timer fires inside that nested message loop and does it
    // from there.
    QTimer watch;
    watch.setInterval(10);
    std::string printing;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      for (int i = 0; i < Application->FormCount(); ++i) {
        auto* preview = dynamic_cast<TfrmPreview*>(Application->Forms(i));
        // A preview that is hidden or has no report yet is left alone; a later tick looks at it
        // again.
        if (preview == nullptr || !preview->Visible() || preview->QuickReport() == nullptr)
          continue;
        Check(printing + " print" + paper, *preview->QuickReport());
        preview->Close();
        // One preview is handled per tick. Leaving here also keeps the loop from running on over a
        // form list that Close may have changed.
        return;
      }
      QWidget* modal = QApplication::activeModalWidget();
      auto* form = modal != nullptr ? dynamic_cast<TForm*>(ControlOfWidget(modal)) : nullptr;
      // Setting a result ends the modal loop and lets the click return. A form that already has a
      // result is closing, and that result must not be overwritten.
      if (form != nullptr && form->Modal() && form->ModalResult() == mrNone)
        form->SetModalResult(mrCancel);
    });
    watch.start();
    for (const std::string& name : RegisteredWindowClasses()) {
      TForm* form = FindOrCreateWindow(name);
      if (form == nullptr) continue;
      auto* print = dynamic_cast<TMenuItem*>(form->FindComponent("mnuPrint"));
      if (print == nullptr) continue;
      form->Show();
      uitest::ProcessEvents();
      // The timer reads this name by reference when it labels a fault, so it has to be set before
      // the click.
      printing = name;
      // EAbort counts as a cancelled print and not as a fault. Its handler comes first because
      // catch clauses are tried in order and the one for Exception would record it.
      try {
        if (print->Enabled()) print->Click();
        uitest::ProcessEvents();
      } catch (const EAbort&) {
      } catch (const Exception& e) {
        faults_.push_back(name + " print" + paper + ": raised " + e.Message());
      }
      form->Hide();
    }
    watch.stop();
  }
};

TEST_F(SampleReportsFitTest, EveryAmountPrintsWholeInsideThePage) {
  // Noon on 10 March 2027. The sample is built around the current month and the two before it, so
  // its vouchers fall in periods 1 to 3 of 2027, the periods printed below.
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  std::string balance_3110;
  WithSample([&](TfrmKT7* main) {
    // The sample fills no GLHist rows, so the vouchers must be posted before the trial balance and
    // the general ledger have their amounts to print.
    TJVPostingRun run;
    run.LockTables([](const std::string&) { return false; });
    run.Post();
    // This needs the open company database and must come before the choosers: with columns_ empty,
    // CheckChooser would skip its column checks without a word.
    ReadItemColumns();

    for (const bool a4 : {false, true}) {
      main->UseA4Paper = a4;
      const std::string paper = a4 ? " (A4)" : " (Letter)";
      for (int period = 1; period <= 3; ++period) {
        const std::string p = " period " + std::to_string(period) + paper;
        TrptTrialBalance balance(nullptr);
        balance.SetPeriod(period, 2027);
        // The order is period, open, prepare. The query is opened for the period set above, and
        // Prepare lays out the rows it returns.
        balance.qryTrialBalance->Open();
        const TPageModel model = balance.Prepare();
        Check("trial balance" + p, balance, model);
        if (period == 3 && !a4) {
          balance_3110 = LineOf(model, "3110");
          // The README's sample page (written only when asked for).
          if (const char* dir = std::getenv("KT7_SCREENSHOT_DIR")) {
            EXPECT_TRUE(PagePainter::Render(model.Page(1), 96)
                            .save(QString::fromLocal8Bit(dir) + "/report-sample.png", "PNG"));
          }
        }

        TrptGeneralLedger ledger(nullptr);
        ledger.SetPeriod(period, 2027);
        ledger.qryGeneralLedger->Open();
        ledger.tblGLHist->Open();
        const TPageModel ledger_model = ledger.Prepare();
        Check("general ledger" + p, ledger, ledger_model);
        CheckWhole("general ledger" + p, ledger_model);
      }

      TMOVARITable statements;
      statements.SetSessionName(kCompanySessionName);
      statements.SetDatabaseName(kCompanyDatabaseName);
      statements.SetTableName("FStmt");
      statements.Open();
      // The count is tested after the loop, because an empty FStmt table would otherwise pass with
      // no statement printed.
      int count = 0;
      for (statements.First(); !statements.Eof(); statements.Next(), ++count) {
        for (const char* format : kFStmtColumnFormats) {
          // A new report is made for each column format, so no columns carry over from the format
          // before. SetUpColumns comes after the fields it may depend on.
          TrptFinancialStmt statement(nullptr);
          statement.Period = 3;
          statement.Year = 2027;
          statement.StmtID = statements.FieldByName("StmtID")->AsInteger();
          statement.Title = statements.FieldByName("StmtTitle")->AsString();
          statement.ColumnFormat = format;
          statement.SetUpColumns();
          const TPageModel statement_model = statement.Prepare();
          Check(statement.Title + " " + format + paper, statement, statement_model);
          CheckWhole(statement.Title + " " + format + paper, statement_model);
        }
      }
      EXPECT_EQ(count, 2);

      TrptARInvoice* invoices_report = nullptr;
      // Owns the query and the report, and frees both at the end of this paper's pass.
      TComponent owner;
      auto* invoices = new TMOVARIQuery(&owner);
      invoices->SetSessionName(kCompanySessionName);
      invoices->SetDatabaseName(kCompanyDatabaseName);
      std::vector<std::string> sql = ARInvoicePrintSQL();
      // With its condition blanked the query returns every invoice. The line is emptied and not
      // removed, so the other lines keep their places.
      sql[kARInvoicePrintWhereLine] = "";
      std::string text;
      for (const std::string& l : sql) (text += l) += "\n";
      invoices->SQL().SetText(text);
      invoices->Open();
      TInvoiceCompany company = ReadInvoiceCompany();
      invoices_report = new TrptARInvoice(&owner, invoices, company);
      // The invoice report is given its paper directly, in addition to the setting on the main
      // window.
      invoices_report->UseA4Paper(a4);
      Check("AR invoices" + paper, *invoices_report);

      CheckChooser<TfrmARReports>(kARReportsWindow, paper);
      CheckChooser<TfrmAPReports>(kAPReportsWindow, paper);
      CheckChooser<TfrmTimeReports>(kTimeReportsWindow, paper);
      CheckChooser<TfrmInvReports>(kInvReportsWindow, paper);
      CheckChooser<TfrmSalesReports>(kSalesReportsWindow, paper);
    }
    main->UseA4Paper = false;
  });
  std::string all;
  for (const std::string& f : faults_) all += f + "\n";
  EXPECT_TRUE(faults_.empty()) << faults_.size() << " faults:\n" << all;
  // This is the credit that the opening voucher puts on one account for a sample made in March
  // 2027, as sample_rows_test.cpp has it. If the trial balance had no line for 3110, the text is
  // empty and the test fails here too.
  EXPECT_NE(balance_3110.find("251,594.00CR"), std::string::npos) << balance_3110;
}

// The reports the list windows print from File > Print, at Letter and A4.
TEST_F(SampleReportsFitTest, EveryListPrintsItsAmountsWholeInsideThePage) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  // Nothing is posted in this test, so the lists print the company just as the sample creates it.
  WithSample([&](TfrmKT7* main) {
    for (const bool a4 : {false, true}) {
      main->UseA4Paper = a4;
      CheckListPrints(a4 ? " (A4)" : " (Letter)");
    }
    main->UseA4Paper = false;
  });
  std::string all;
  for (const std::string& f : faults_) all += f + "\n";
  EXPECT_TRUE(faults_.empty()) << faults_.size() << " faults:\n" << all;
}

}  // namespace
}  // namespace kt7
