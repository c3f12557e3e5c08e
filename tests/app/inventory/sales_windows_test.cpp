// The sales report window driven as a user would: the list, the selection
// rows of each report, the boxes, and the report each run previews.
#include "app/inventory/sales_windows.h"

#include <algorithm>
#include <cmath>

#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "platform/core/clock.h"
#include "platform/report/page_model.h"
#include "platform/ui/keys.h"
#include "sales_fixture.h"

namespace kt7::inventorytest {
namespace {

using R = TSalesReport;

// Runs the window's own button handlers and catches each report at the preview hook, so a test can
// check both which report class was run and what text it printed. The window class has to be
// registered before Window() can look it up by name, and is unregistered again before the base
// fixture is torn down.
class SalesWindowTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    RegisterSalesWindows();
  }
  void TearDown() override {
    UnregisterWindowClass(kSalesReportsWindow);
    SalesTest::TearDown();
  }
  TfrmSalesReports* Window() {
    auto* window = dynamic_cast<TfrmSalesReports*>(FindOrCreateWindow(kSalesReportsWindow));
    window->Show();
    // The hook takes ownership of the report and frees it on return, so only strings are kept.
    // previews_ grows by one for each run, while texts_ is cleared first and so holds the text of
    // the latest run only.
    window->OnPreviewReport = [this](TReport* report) {
      std::unique_ptr<TReport> owned(report);
      previews_.push_back(owned->ClassName());
      texts_.clear();
      const TPageModel model = owned->Prepare();
      for (const TReportPage& page : model.Pages())
        for (const PageText* t : page.Texts()) texts_.push_back(t->text);
    };
    return window;
  }
  // Goes back to the list first, so it also works when the options of another report are showing.
  // The enum value is used as the row number, so the order of TSalesReport must match the order of
  // the list.
  static void Choose(TfrmSalesReports* w, R report) {
    w->btnBackClick(w);
    w->lboReports->SetRow(static_cast<int>(report));
    w->btnNextClick(w);
  }
  static int Scaled(int value) { return static_cast<int>(value * ProgramScreenScale()); }
  bool Printed(const std::string& text) const {
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }
  std::vector<std::string> previews_, texts_;
};

TEST_F(SalesWindowTest, ListRowsAndPlaces) {
  // Set before the window is created, because the window takes its starting period 3 and year 2008
  // from the clock.
  FixedClock clock(EncodeDate(2008, 3, 17) + 0.4);
  TfrmSalesReports* w = Window();
  EXPECT_EQ(w->Caption(), "Sales Reports");
  ASSERT_EQ(w->lboReports->RowCount(), kSalesReportCount);
  EXPECT_EQ(w->lboReports->Cells(0, 0), "Sales Invoice Register");
  EXPECT_EQ(w->lboReports->Cells(0, 8), "Sales by Customer Type /Customer");
  EXPECT_EQ(w->ReportPeriod, 3);
  EXPECT_EQ(w->ReportYear, 2008);

  Choose(w, R::kInvoiceRegister);
  EXPECT_EQ(w->btnNext->Caption(), "&Preview");
  EXPECT_FALSE(w->cboSalesman->Visible());
  EXPECT_EQ(w->editGLPeriod->Left(), Scaled(124));
  EXPECT_EQ(w->editGLPeriod->Top(), Scaled(72));
  // The boxes are spaced by how many the report shows: here rows 28 apart (56, 84, 112), and for
  // the next report rows 24 apart (48, 72, 96, 120).
  Choose(w, R::kBySalesman);
  EXPECT_FALSE(w->cboSalesman->Visible());
  EXPECT_EQ(w->editGLPeriod->Top(), Scaled(56));
  EXPECT_EQ(w->cboItemType->Top(), Scaled(84));
  EXPECT_EQ(w->cboItem->Top(), Scaled(112));
  Choose(w, R::kByTypeItem);
  EXPECT_EQ(w->editGLPeriod->Top(), Scaled(48));
  EXPECT_EQ(w->cboSalesman->Top(), Scaled(72));
  EXPECT_EQ(w->cboCustomer->Top(), Scaled(96));
  EXPECT_EQ(w->cboItemType->Top(), Scaled(120));
  EXPECT_FALSE(w->cboItem->Visible());
  EXPECT_EQ(w->lblReportTitle->Caption(), "Sales by Type /Item");
}

TEST_F(SalesWindowTest, RunsWithSelectionsAndRefusesABadPeriod) {
  AddSales();
  FixedClock clock(EncodeDate(2008, 3, 17) + 0.4);
  TfrmSalesReports* w = Window();
  Choose(w, R::kByType);
  w->cboSalesman->SetKeyValue(2);
  w->btnNextClick(w);
  ASSERT_EQ(previews_, (std::vector<std::string>{"TrptSalesByType"}));
  EXPECT_TRUE(Printed("Salesman: Ann Lee"));
  EXPECT_TRUE(Printed("------- Period 03/2008 ------"));
  EXPECT_TRUE(Printed("79.99"));
  EXPECT_FALSE(Printed("Period: 03/2008"));  // rows matched
  EXPECT_FALSE(w->OptionsShown());

  // A customer chosen for "Sales by Type" is ignored by "Sales by Salesman".
  Choose(w, R::kByType);
  w->cboSalesman->SetKeyValue(Variant::Null());
  w->cboCustomer->SetKeyValue(8);
  // Choosing another report does not clear the customer box, so the report itself has to leave
  // customer 8 out.
  Choose(w, R::kBySalesman);
  w->btnNextClick(w);
  EXPECT_TRUE(Printed("Ann Lee"));
  EXPECT_FALSE(Printed("Customer: Bolt Co"));

  Choose(w, R::kInvoiceRegister);
  w->editGLPeriod->SetFocus();
  w->editGLPeriod->SetText("13");
  // The refusal comes before any report is built, so the count stays at the two earlier runs.
  EXPECT_EQ(Raised([w] { w->btnNextClick(w); }), "Period must be between 1 and 12");
  EXPECT_EQ(previews_.size(), 2u);
  w->editGLPeriod->SetText("3");
  w->btnNextClick(w);
  EXPECT_EQ(previews_.back(), "TrptSalesInvoiceRegister");
  EXPECT_TRUE(Printed("Period: 03/2008"));

  // The year box: two digits only.
  Choose(w, R::kByType);
  // Entering the box shortens 2008 to 08; leaving it with four digits raises.
  w->editGLYearEnter(w);
  EXPECT_EQ(w->editGLYear->Text(), "08");
  w->editGLYear->SetText("2008");
  EXPECT_EQ(Raised([w] { w->editGLYearExit(w); }), "Period invalid...\rEnter year as 2 digits");
}

}  // namespace
}  // namespace kt7::inventorytest
