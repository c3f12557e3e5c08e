// The sample company as a new user meets it: chosen at the Welcome window,
// made without a login, opened again at the next start, and its 34 waiting
// vouchers posted by the ledger's posting run into a balanced ledger.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/common/jv_posting.h"
#include "app/inventory/receipt_posting.h"
#include "app/ledger/trial_balance_report.h"
#include "app/payables/ap_cheque_posting.h"
#include "app/payables/ap_invoice_posting.h"
#include "app/receivables/ar_payment_posting.h"
#include "app/receivables/ar_posting.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/company_database.h"
#include "app/shell/company_hooks.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "app/shell/welcome.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/report/page_model.h"
#include "sample_start_support.h"

namespace kt7 {
namespace {

class SampleEndToEndTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }

  // The sample choice at the Welcome window; the first time it is made
  // through the company database window, later it only opens.
  static void ChooseSampleAtWelcome(std::shared_ptr<bool> seen, bool make) {
    shelltest::WhenModal(
        "frmWelcome",
        [make](TForm* f) {
          auto* welcome = static_cast<TfrmWelcome*>(f);
          EXPECT_TRUE(welcome->rbSample->Enabled());
          welcome->rbSample->SetChecked(true);
          if (make)
            shelltest::WhenModal(
                "frmCompanyDatabase",
                [](TForm* db) { static_cast<TfrmCompanyDatabase*>(db)->btnOK->Click(); },
                std::make_shared<bool>(false));
          welcome->btnOK->Click();
        },
        std::move(seen));
  }

  static int Count(const char* name, const std::function<bool(TMOVARITable&)>& keep = {}) {
    TMOVARITable table;
    table.SetSessionName(kCompanySessionName);
    table.SetDatabaseName(kCompanyDatabaseName);
    table.SetTableName(name);
    table.Open();
    int count = 0;
    for (table.First(); !table.Eof(); table.Next())
      if (!keep || keep(table)) ++count;
    table.Close();
    return count;
  }
};

TEST_F(SampleEndToEndTest, ASampleIsMadeOpenedAgainAndItsVouchersPostIntoABalancedLedger) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  const std::string title = Application->Title();
  InstallSampleDataHook();

  auto welcomed = std::make_shared<bool>(false);
  ChooseSampleAtWelcome(welcomed, true);
  bool made = false;
  testsupport::WhenMainWindowReady([&](TfrmKT7* w) {
    made = w->tblCompany->Active() && w->tblCompany->RecordCount() == 1 &&
           w->tblCompany->FieldByName("CompanyName")->AsString() == "Sample Data";
  });
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(*welcomed);
  EXPECT_TRUE(made);
  EXPECT_TRUE(dialogs_.Messages().empty());
  shelltest::RestartMessageLoop();

  // The next start greets again (only the sample is listed) and opens it,
  // passing the version check.
  auto welcomed_again = std::make_shared<bool>(false);
  ChooseSampleAtWelcome(welcomed_again, false);
  bool posted = false;
  testsupport::WhenMainWindowReady([&](TfrmKT7* w) {
    ASSERT_TRUE(w->tblCompany->Active());
    EXPECT_EQ(w->tblCompany->FieldByName("CompanyName")->AsString(), "Sample Data");
    // The documents are posted already: nothing waits but the vouchers.
    EXPECT_EQ(Count("ARInv", [](TMOVARITable& t) { return !t.FieldByName("Posted")->AsBoolean(); }),
              0);
    EXPECT_EQ(Count("APInv", [](TMOVARITable& t) { return !t.FieldByName("Posted")->AsBoolean(); }),
              0);
    EXPECT_EQ(
        Count("IReceipt", [](TMOVARITable& t) { return !t.FieldByName("Posted")->AsBoolean(); }),
        0);
    EXPECT_EQ(
        Count("IAdjust", [](TMOVARITable& t) { return !t.FieldByName("Posted")->AsBoolean(); }), 0);
    EXPECT_EQ(Count("GLHist"), 0);
    EXPECT_EQ(Count("GLActual"), 0);
    // So the modules' posting runs find nothing to post.
    EXPECT_EQ(TARInvoicePostingRun().WaitingCount(), 0);
    EXPECT_EQ(TARPaymentPostingRun().WaitingCount(), 0);
    EXPECT_EQ(TAPInvoicePostingRun().WaitingCount(), 0);
    EXPECT_EQ(TAPChequePostingRun().WaitingCount(), 0);
    for (const TStockDocument kind : {TStockDocument::Receipts, TStockDocument::Adjustments})
      EXPECT_EQ(TStockPostingRun(kind, kCompanySessionName, kCompanyDatabaseName).WaitingCount(),
                0);

    TJVPostingRun run;
    EXPECT_EQ(run.WaitingCount(), 34);
    run.LockTables([](const std::string&) { return false; });
    const TJVPostResult result = run.Post();
    EXPECT_EQ(result.Posted, 34);
    EXPECT_GT(Count("GLHist"), 267);  // with the reversals of 1002 and 1022

    // Every period's change, and so every balance, sums to zero.
    TMOVARITable actual;
    actual.SetSessionName(kCompanySessionName);
    actual.SetDatabaseName(kCompanyDatabaseName);
    actual.SetTableName("GLActual");
    actual.Open();
    EXPECT_GT(actual.RecordCount(), 0);
    std::map<std::pair<int, int>, Currency> change;
    std::map<int, Currency> opening;
    for (actual.First(); !actual.Eof(); actual.Next()) {
      const int year = actual.FieldByName("GLYear")->AsInteger();
      opening[year] += actual.FieldByName("OpeningBal")->AsCurrency();
      for (int k = 1; k <= 12; ++k)
        change[{year, k}] += actual.FieldByName("Amount" + std::to_string(k))->AsCurrency();
    }
    actual.Close();
    for (const auto& [key, sum] : change)
      EXPECT_EQ(sum, Currency()) << key.first << "/" << key.second;
    for (const auto& [year, sum] : opening) EXPECT_EQ(sum, Currency()) << year;

    // The trial balance says the same: the actual change and balance
    // totals are 0.00 in each of the sample's periods (1 to 3 of 2027).
    for (int period = 1; period <= 3; ++period) {
      TrptTrialBalance report(nullptr);
      report.SetPeriod(period, 2027);
      report.qryTrialBalance->Open();
      const TPageModel model = report.Prepare();
      std::map<double, std::vector<std::pair<double, std::string>>> rows;
      for (const TReportPage& page : model.Pages())
        for (const PageText* t : page.Texts()) rows[t->y].emplace_back(t->x, t->text);
      std::vector<std::string> totals;
      for (auto& [y, texts] : rows) {
        std::sort(texts.begin(), texts.end());
        if (!texts.empty() && texts.front().second == "Report Totals:")
          for (const auto& [x, text] : texts) totals.push_back(text);
      }
      ASSERT_GE(totals.size(), 3u) << period;
      EXPECT_EQ(totals[1], "0.00") << period;
      EXPECT_EQ(totals[2], "0.00") << period;
    }
    posted = true;
  });
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_TRUE(*welcomed_again);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(dialogs_.Messages().empty());
  shelltest::RestartMessageLoop();
  Application->SetTitle(title);
}

}  // namespace
}  // namespace kt7
