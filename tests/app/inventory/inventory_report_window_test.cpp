// The inventory report window driven as a user would: the list, the option
// rows of each report, the period and year boxes, and the report each run
// previews.
#include "app/inventory/inventory_report_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <algorithm>
#include <cmath>

#include "app/inventory/perpetual_reports.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "inventory_report_fixture.h"
#include "platform/core/clock.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7::inventorytest {
namespace {

using R = TInvReport;

// Registers the window class for each test and replaces the preview by a handler that renders the
// report at once and keeps its class name and texts, so that a test can read what a run would have
// shown.
class InventoryReportWindowTest : public InventoryReportTest {
 protected:
  void SetUp() override {
    InventoryReportTest::SetUp();
    RegisterInventoryReportWindows();
  }
  // The class is unregistered before the base fixture is taken down, the reverse of the order in
  // SetUp.
  void TearDown() override {
    UnregisterWindowClass(kInvReportsWindow);
    InventoryReportTest::TearDown();
  }
  // Finds or creates the window by its registered name, so SetUp must have run. The handler
  // captures this fixture and must not be called after the test has ended.
  TfrmInvReports* Window() {
    auto* window = dynamic_cast<TfrmInvReports*>(FindOrCreateWindow(kInvReportsWindow));
    window->Show();
    window->OnPreviewReport = [this](TReport* report) {
      // The handler receives a raw pointer and owns the report from here on; it is freed when the
      // handler returns, after the texts have been copied out.
      std::unique_ptr<TReport> owned(report);
      previews_.push_back(owned->ClassName());
      // The texts are those of the latest preview only, while previews_ keeps growing. Printed()
      // can therefore also be used to show that a later report left something out.
      texts_.clear();
      const TPageModel model = owned->Prepare();
      for (const TReportPage& page : model.Pages())
        for (const PageText* t : page.Texts()) texts_.push_back(t->text);
    };
    return window;
  }
  // Goes back to the list first, so it works from either page. The row is set before Next, which
  // opens the options of the row selected at that moment.
  static void Choose(TfrmInvReports* w, R report) {
    w->btnBackClick(w);
    w->lboReports->SetRow(static_cast<int>(report));
    w->btnNextClick(w);
  }
  // The places in the rules are unscaled; the window multiplies them by the screen scale and drops
  // the fraction, and the expectation has to round the same way.
  static int Scaled(int value) { return static_cast<int>(value * ProgramScreenScale()); }
  // Compares whole texts, not parts: "9" is not found in "19".
  bool Printed(const std::string& text) const {
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }
  std::vector<std::string> previews_, texts_;
};

TEST_F(InventoryReportWindowTest, ShowsTheListAndProposesThisMonth) {
  // The clock must be fixed before the window opens, as that is when the period is proposed.
  FixedClock clock(EncodeDate(2008, 3, 17) + 0.4);
  TfrmInvReports* w = Window();
  EXPECT_EQ(w->Caption(), "Inventory Reports");
  ASSERT_EQ(w->lboReports->RowCount(), kInvReportCount);
  EXPECT_EQ(w->lboReports->Cells(0, 0), "Value by Item");
  EXPECT_EQ(w->lboReports->Cells(0, 11), "Perpetual Summary by Type /Item");
  EXPECT_FALSE(w->OptionsShown());
  EXPECT_FALSE(w->btnBack->Enabled());
  EXPECT_EQ(w->btnNext->Caption(), "&Next >");
  // The company's defaults are 0: this month.
  EXPECT_EQ(w->ReportPeriod, 3);
  EXPECT_EQ(w->ReportYear, 2008);
  EXPECT_EQ(w->editGLPeriod->Text(), "3");
  EXPECT_EQ(w->editGLYear->Text(), "2008");
}

TEST_F(InventoryReportWindowTest, ShowsAndPlacesTheRowsEachReportOffers) {
  TfrmInvReports* w = Window();
  Choose(w, R::kValueByTypeItemWhse);
  EXPECT_TRUE(w->OptionsShown());
  EXPECT_TRUE(w->btnBack->Enabled());
  EXPECT_EQ(w->btnNext->Caption(), "&Preview");
  EXPECT_EQ(w->lblReportTitle->Caption(), "Value by Type /Item /Warehouse");
  EXPECT_FALSE(w->editGLPeriod->Visible());
  EXPECT_FALSE(w->cboWarehouse->Visible());
  EXPECT_FALSE(w->cboItemType->Visible());
  // With no option row to fill in, the focus goes straight to the Preview button; otherwise it
  // goes to the topmost box shown.
  EXPECT_EQ(w->ActiveControl(), w->btnNext);

  Choose(w, R::kPerpetualByTypeItemWhse);
  EXPECT_TRUE(w->editGLPeriod->Visible());
  EXPECT_FALSE(w->cboWarehouse->Visible());
  EXPECT_EQ(w->editGLPeriod->Top(), Scaled(72));
  EXPECT_EQ(w->editGLPeriod->Left(), Scaled(124));
  EXPECT_EQ(w->editGLYear->Left(), Scaled(151));
  // The label sits 4 below the top of its box, 76 against 72, before scaling.
  EXPECT_EQ(w->lblPeriod->Top(), Scaled(76));
  EXPECT_EQ(w->ActiveControl(), w->editGLPeriod);

  Choose(w, R::kPerpetualByItem);
  EXPECT_EQ(w->editGLPeriod->Top(), Scaled(56));
  EXPECT_EQ(w->editGLPeriod->Left(), Scaled(82));
  EXPECT_EQ(w->cboWarehouse->Top(), Scaled(84));
  EXPECT_EQ(w->cboItemType->Top(), Scaled(112));

  // The same lookups must move when the report changes: the warehouse row was at 84 below the
  // period and now starts the stack at 70.
  Choose(w, R::kValueByItem);
  EXPECT_FALSE(w->editGLPeriod->Visible());
  EXPECT_EQ(w->cboWarehouse->Top(), Scaled(70));
  EXPECT_EQ(w->cboItemType->Top(), Scaled(98));
  EXPECT_EQ(w->ActiveControl(), w->cboWarehouse);
  // Delete clears a lookup.
  w->cboWarehouse->SetKeyValue(1);
  EXPECT_EQ(w->SelectedWarehouseID(), 1);
  TKey key = VK_DELETE;
  w->cboWarehouse->OnKeyDown(w->cboWarehouse, key, TShiftState());
  // An id of 0 is what the selection rules read as no warehouse.
  EXPECT_EQ(w->SelectedWarehouseID(), 0);
  w->btnBackClick(w);
  EXPECT_FALSE(w->OptionsShown());
  EXPECT_EQ(w->btnNext->Caption(), "&Next >");
}

TEST_F(InventoryReportWindowTest, YearAndPeriodBoxes) {
  TfrmInvReports* w = Window();
  Choose(w, R::kPerpetualByItem);
  struct Case {
    const char* typed;
    int year;
  } years[] = {{"49", 2049}, {"50", 1950}, {"05", 2005}, {"ab", 2000}};
  for (const Case& c : years) {
    // Entering cuts the year in the box to two digits and leaving reads it back as four. The two
    // belong together: leaving with four digits in the box is refused, as the case of 2005 below
    // shows.
    w->editGLYearEnter(w);
    w->editGLYear->SetText(c.typed);
    w->editGLYearExit(w);
    EXPECT_EQ(w->ReportYear, c.year) << c.typed;
    EXPECT_EQ(w->editGLYear->Text(), std::to_string(c.year));
  }
  w->editGLYearEnter(w);
  // The last case left the year at 2000, of which the box shows the final two digits.
  EXPECT_EQ(w->editGLYear->Text(), "00");
  w->editGLYear->SetText("2005");
  EXPECT_EQ(Raised([w] { w->editGLYearExit(w); }), "Period invalid...\rEnter year as 2 digits");
  // A refused entry leaves the earlier year in place, so a later run does not use a half-read
  // value.
  EXPECT_EQ(w->ReportYear, 2000);

  w->editGLPeriodEnter(w);
  w->editGLPeriod->SetText("11");
  w->editGLPeriodExit(w);
  EXPECT_EQ(w->ReportPeriod, 11);
  for (const char* typed : {"0", "13", "x"}) {
    w->editGLPeriod->SetText(typed);
    EXPECT_EQ(Raised([w] { w->editGLPeriodExit(w); }), "Period must be between 1 and 12");
    // Each refusal must keep the 11 accepted before the loop.
    EXPECT_EQ(w->ReportPeriod, 11);
  }
  EXPECT_EQ(w->editGLPeriod->Text(), "0");  // what was no number
}

TEST_F(InventoryReportWindowTest, PreviewReadsTheFocusedYearAndPrintsTheSelection) {
  AddPerpetualStock();
  TfrmInvReports* w = Window();
  Choose(w, R::kPerpetualSummaryByItem);
  w->editGLPeriodEnter(w);
  w->editGLPeriod->SetText("3");
  w->editGLPeriodExit(w);
  w->cboWarehouse->SetKeyValue(1);
  // The year is typed last and the box keeps the focus. Calling the click handler directly moves
  // no focus, so no exit event has read the box yet and the preview has to do it; otherwise the
  // report would use the proposed year.
  TypeInto(w->editGLYear, "05");
  ASSERT_EQ(w->ActiveControl(), w->editGLYear);
  w->btnNextClick(w);
  EXPECT_EQ(w->ReportYear, 2005);
  ASSERT_EQ(previews_, std::vector<std::string>{"TrptPerpetualSummaryByItem"});
  EXPECT_TRUE(Printed("Period: 03/2005"));
  EXPECT_TRUE(Printed("Warehouse: Main"));
  // Main alone: 6 today, received 10 and sold 1 in March, sold 4 later,
  // adjusted +1 later.
  EXPECT_TRUE(Printed("9")) << "closing";
  EXPECT_FALSE(w->OptionsShown());  // back on the list, still open
  EXPECT_TRUE(w->Visible());

  // A type left in its lookup is not applied where it is not offered.
  w->cboItemType->SetKeyValue(2);
  Choose(w, R::kValueByType);
  w->btnNextClick(w);
  EXPECT_FALSE(Printed("Type: Std"));
  Choose(w, R::kValueByItem);
  w->btnNextClick(w);
  EXPECT_TRUE(Printed("Warehouse: Main     Type: Std"));
  // One preview for each of the three runs, none repeated by the return to the list.
  EXPECT_EQ(previews_.size(), 3u);
}

TEST_F(InventoryReportWindowTest, PreviewTakesTheEntryUnderTheCursorOfAnOpenList) {
  AddValuationStock();
  TfrmInvReports* w = Window();
  Choose(w, R::kValueByItem);
  // The popup needs an active window with its events processed before it counts as open, hence the
  // assertion before the cursor is moved.
  uitest::Activate(w);
  QComboBox* combo = w->cboWarehouse->ComboBox();
  combo->showPopup();
  uitest::ProcessEvents();
  ASSERT_TRUE(w->cboWarehouse->ListVisible());
  // Moves only the cursor of the open list. The combo box still holds its old entry, so the
  // preview must accept the marked one and close the list before it builds the selection.
  combo->view()->setCurrentIndex(combo->model()->index(1, 0));  // North
  w->btnNextClick(w);
  EXPECT_FALSE(w->cboWarehouse->ListVisible());
  EXPECT_EQ(w->SelectedWarehouseID(), 2);
  EXPECT_TRUE(Printed("Warehouse: North"));
  EXPECT_TRUE(Printed("Gamma"));
  EXPECT_FALSE(Printed("Beta"));  // none in North
}

TEST_F(InventoryReportWindowTest, PeriodCaptionMovesUpOnlyAboveASelection) {
  TfrmInvReports* w = Window();
  // The fields are set directly, past the boxes and their checks, and MakeReport is called without
  // Next: it goes by the selected list row and the current fields.
  w->ReportPeriod = 10;
  w->ReportYear = 2006;
  w->lboReports->SetRow(static_cast<int>(R::kPerpetualByItem));
  std::unique_ptr<TrptInventoryReport> report = w->MakeReport();
  EXPECT_EQ(report->lblPeriod->Caption(), "Period: 10/2006");
  EXPECT_EQ(report->lblPeriod->Top(), 19);
  w->cboItemType->SetKeyValue(1);
  report = w->MakeReport();
  EXPECT_EQ(report->lblSelection->Caption(), "Type: Parts");
  EXPECT_EQ(report->lblPeriod->Top(), 5);
  w->ReportPeriod = 1;
  w->lboReports->SetRow(static_cast<int>(R::kPerpetualByTypeItemWhse));
  report = w->MakeReport();
  // This report offers neither warehouse nor type and has no selection label at all, so code that
  // fills the label must test it for null. The type chosen above is still in its lookup and must
  // not move the caption up.
  EXPECT_EQ(report->lblSelection, nullptr);
  EXPECT_EQ(report->lblPeriod->Caption(), "Period: 01/2006");
  EXPECT_EQ(report->lblPeriod->Top(), 19);
}

TEST_F(InventoryReportWindowTest, PreviewWithoutAPrinterIsRefused) {
  TfrmInvReports* w = Window();
  Choose(w, R::kValueByItem);
  // An empty system list together with the PDF printer switched off leaves nothing to print on.
  Printers().SetSystemPrinterQuery([] { return SystemPrinterList(); });
  Printers().SetPdfPrinterEnabled(false);
  EXPECT_THROW(w->btnNextClick(w), Exception);
  // The printer settings outlive the test and are put back before the remaining checks.
  // EXPECT_THROW also catches an exception of the wrong type, so these lines are reached in that
  // case too.
  Printers().SetPdfPrinterEnabled(true);
  Printers().SetSystemPrinterQuery({});
  // The refusal comes before the preview and leaves the options on screen, so the user can try
  // again.
  EXPECT_TRUE(w->OptionsShown());
  EXPECT_TRUE(previews_.empty());
}

}  // namespace
}  // namespace kt7::inventorytest

namespace kt7::inventorytest {
namespace {

// Registration is left to the test itself here, because the command must first be seen without the
// window class.
class InventoryReportMenuTest : public InventoryReportTest {
 protected:
  bool WithMainWindow() const override { return true; }
  void TearDown() override {
    UnregisterWindowClass(kInvReportsWindow);
    InventoryReportTest::TearDown();
  }
};

TEST_F(InventoryReportMenuTest, MainCommandOpensTheWindowOnTheCompanysPeriod) {
  TMOVARITable* company = Open("Company");
  // Defaults other than 0 take the place of the current month.
  AppendRow(company, {{"DefaultPeriodPP", 5}, {"DefaultPeriodYYYY", 2007}});
  main_->SetCompanyTable(company);
  main_->EnableModules(true);
  EXPECT_FALSE(main_->mnuInvReports->Enabled());
  RegisterInventoryReportWindows();
  // The command was disabled while no window class was registered. The modules are enabled a
  // second time so that the menu takes notice of the registration.
  main_->EnableModules(true);
  ASSERT_TRUE(main_->mnuInvReports->Enabled());
  main_->mnuInvReports->Click();
  auto* w = dynamic_cast<TfrmInvReports*>(Application->FindForm(kInvReportsWindow));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Visible());
  EXPECT_EQ(w->ReportPeriod, 5);
  EXPECT_EQ(w->ReportYear, 2007);
  // Cancel hides it; the command finds it again.
  w->btnCancelClick(w);
  EXPECT_FALSE(w->Visible());
  main_->mnuInvReports->Click();
  // The same pointer shows that Cancel kept the form and that no second one was made.
  EXPECT_EQ(Application->FindForm(kInvReportsWindow), w);
  EXPECT_TRUE(w->Visible());
}

}  // namespace
}  // namespace kt7::inventorytest
