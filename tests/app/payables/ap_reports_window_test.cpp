// The payables report chooser driven as a user would.
#include "app/payables/ap_reports_window.h"

#include "app/payables/ap_reports_print.h"
#include "app/shell/window_registry.h"
#include "payables_fixture.h"
#include "platform/core/clock.h"
#include "platform/report/printers.h"

namespace kt7 {
namespace {

// The company row supplies the period and year that the chooser starts with, so it must be in
// place before a window is created.
class APReportsWindowTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    AppendRow(Open("Company"),
              {{"FiscalYear", 2026}, {"DefaultPeriodPP", 3}, {"DefaultPeriodYYYY", 2026}});
    AppendRow(Open("Currency"), {{"CurrencyID", 1}, {"CurrencyName", "Dollar"}});
    AppendRow(
        Open("Vendor"),
        {{"VendorID", 10000}, {"VendorNo", "1001"}, {"VendorName", "Acme"}, {"CurrencyID", 1}});
    RegisterPayablesReportWindows();
  }
  void TearDown() override {
    // The report goes first, then the window class is unregistered so that the next test can
    // register it again, and the base fixture comes last.
    report_.reset();
    UnregisterWindowClass(kAPReportsWindow);
    PayablesTest::TearDown();
  }
  // Picks a report by its row and presses Next once, which moves to the options page. A second
  // press is the one that tries to print. Row 1 is the aged payables report and row 3 is AP
  // History.
  TfrmAPReports* Chooser(int row) {
    auto* chooser = dynamic_cast<TfrmAPReports*>(FindOrCreateWindow(kAPReportsWindow));
    chooser->Show();
    chooser->lboReports->SetRow(row);
    chooser->btnNextClick(chooser);
    return chooser;
  }
  std::unique_ptr<TReport> report_;
};

// The handlers are called directly, as if the focus entered or left a box. An empty period is
// refused, while an empty year is accepted and read as 2000. The year is edited as two digits, so
// 2026 becomes "26" on entry and "123" is refused.
TEST_F(APReportsWindowTest, PeriodAndYearBoxes) {
  TfrmAPReports* chooser = Chooser(3);
  EXPECT_EQ(chooser->lblReportTitle->Caption(), "AP History");
  EXPECT_TRUE(chooser->editPeriod->Visible());
  EXPECT_FALSE(chooser->editAsOf->Visible());
  EXPECT_EQ(chooser->editPeriod->Text(), "3");
  chooser->editPeriod->SetText("");
  EXPECT_EQ(Raised([&] { chooser->PeriodExit(chooser->editPeriod); }),
            "Period must be between 1 and 12");
  chooser->editPeriod->SetText("12");
  chooser->PeriodExit(chooser->editPeriod);
  chooser->YearEnter(chooser->editYear);
  EXPECT_EQ(chooser->editYear->Text(), "26");
  chooser->editYear->SetText("123");
  EXPECT_EQ(Raised([&] { chooser->YearExit(chooser->editYear); }),
            "Period invalid...\rEnter year as 2 digits");
  chooser->editYear->SetText("");
  chooser->YearExit(chooser->editYear);
  EXPECT_EQ(chooser->Choice().Year, 2000);
  EXPECT_EQ(chooser->Choice().Period, 12);

  // A vendor is chosen but no currency, so the query gets just the vendor condition and the
  // selection line shows just the vendor.
  chooser->cboVendor->SetKeyValue(10000);
  report_ = chooser->MakeReport();
  auto* history = dynamic_cast<TrptAPHistory*>(report_.get());
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->Query->SQL().Strings(4),
            "WHERE (I.GLYear = 2000) AND (I.GLPeriod = 12)AND (I.VendorID = 10000)");
  EXPECT_EQ(history->lblSelection->Caption(), "     Vendor: Acme");
}

TEST_F(APReportsWindowTest, TypedAsOfDateCountsAndNoPrinterRefuses) {
  // The clock is fixed so that the default as-of date is known. The plus key then moves it on by
  // one day, to 1 May.
  FixedClock clock(EncodeDate(2026, 4, 30));
  TfrmAPReports* chooser = Chooser(1);
  EXPECT_EQ(chooser->ActiveControl(), chooser->editAsOf);
  EXPECT_EQ(chooser->AsOf(), EncodeDate(2026, 4, 30));
  char plus = '+';
  chooser->AsOfKeyPress(chooser->editAsOf, plus);
  EXPECT_EQ(chooser->AsOf(), EncodeDate(2026, 5, 1));
  // A date typed in the short format with a two-digit year.
  std::string format = FormatSettings.ShortDateFormat;
  // The short date format depends on the system, so the typed text is built from it. Dropping two
  // of the four letters turns "dd/mm/yyyy" into "dd/mm/yy", and a format that already has two is
  // left alone.
  if (const size_t at = format.find("yyyy"); at != std::string::npos) format.erase(at, 2);
  chooser->editAsOf->SetText(FormatDateTime(format, EncodeDate(2026, 6, 15)));
  chooser->AsOfExit(chooser->editAsOf);
  EXPECT_EQ(chooser->AsOf(), EncodeDate(2026, 6, 15));
  EXPECT_EQ(chooser->editAsOf->Text(), "15 Jun 26");

  // With an empty system list and the PDF printer off there is nothing to print to, so Next must
  // raise an error. The check between is an EXPECT, which lets the test go on and restore both
  // settings even if it fails.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfPrinterEnabled(false);
  EXPECT_FALSE(Raised([&] { chooser->btnNextClick(chooser); }).empty());
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetSystemPrinterQuery({});
  // The refused print leaves the chooser on its options, with the typed date kept for the next
  // try.
  EXPECT_TRUE(chooser->OptionsShown());

  report_ = chooser->MakeReport();
  auto* aged = dynamic_cast<TrptAgedPayables*>(report_.get());
  ASSERT_NE(aged, nullptr);
  EXPECT_EQ(aged->lblSubTitle->Caption(), "Aged as of: 15 Jun 26");
}

}  // namespace
}  // namespace kt7
