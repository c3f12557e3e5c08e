// The sales history window and its filter dialog driven as a user would.
#include "app/inventory/sales_history_window.h"

#include <fstream>
#include <sstream>

#include "app/shell/lookups.h"
#include "platform/ui/application.h"
#include "sales_fixture.h"

namespace kt7::inventorytest {
namespace {

class SalesHistoryWindowTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    AddSales();
    RegisterSalesHistoryWindows();
    // The lookups read the rows written above.
    for (TMOVARITable* t : {dmLookUps->tblItem, dmLookUps->tblCustomer, dmLookUps->tblSalesman})
      if (t->Active()) t->Refresh();
  }
  void TearDown() override {
    for (const char* name : {kSalesHistoryWindow, kSalesHistoryFilterWindow})
      delete Application->FindForm(name);
    SalesTest::TearDown();
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Column(TDataSet* t, const char* field) {
    std::vector<std::string> values;
    for (t->First(); !t->Eof(); t->Next()) values.push_back(t->FieldByName(field)->DisplayText());
    return values;
  }
};

TEST_F(SalesHistoryWindowTest, FilterOpensTheWindowAndRefusesTypedSQL) {
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  EXPECT_EQ(filter->editYear->Text(), "1997");  // no fiscal year
  EXPECT_EQ(filter->editPeriod->Text(), "<All>");
  filter->editYear->SetText("2008");
  filter->btnOKClick(filter);
  auto* history = dynamic_cast<TfrmSalesHistory*>(Application->FindForm(kSalesHistoryWindow));
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->Caption(), "Sales History (Filtered)");
  EXPECT_EQ(Column(history->qryARInvDet, "InvoiceNo"),
            (std::vector<std::string>{"10003", "10006", "10006", "10001", "10001", "10002"}));
  EXPECT_EQ(Column(history->qryARInvDet, "Domestic")[5], "25.00");
  EXPECT_EQ(Column(history->qryARInvDet, "FullName")[5], "Bo");
  EXPECT_EQ(Column(history->qryARInvDet, "Profit")[2], "(50.00)");

  // Typed SQL in the year box is refused; the query keeps its rows.
  filter->editYear->SetText("2008) OR (1=1");
  EXPECT_EQ(Raised([filter] { filter->btnOKClick(filter); }), "Year must be between 0 and 2050");
  EXPECT_EQ(history->qryARInvDet->RecordCount(), 6);
  filter->editYear->SetText("2008");
  filter->PeriodTyped();
  filter->editPeriod->SetText("13");
  EXPECT_EQ(Raised([filter] { filter->btnOKClick(filter); }), "Period must be between 1 and 12");
  filter->editPeriod->SetText("3");
  filter->editInvoiceNo->SetText("10001' OR '1'='1");
  filter->btnOKClick(filter);
  EXPECT_EQ(history->qryARInvDet->RecordCount(), 0);
  filter->editInvoiceNo->SetText("");
  filter->chkTime->SetChecked(true);
  filter->btnOKClick(filter);
  EXPECT_EQ(Column(history->qryARInvDet, "Description"),
            (std::vector<std::string>{" - "}));  // no lookups rows for the job

  // Reset shows everything of the year again; with both "All" the filter is off.
  filter->btnResetClick(filter);
  filter->chkYearAll->SetChecked(true);
  filter->btnOKClick(filter);
  EXPECT_EQ(history->Caption(), "Sales History");
  EXPECT_EQ(history->qryARInvDet->RecordCount(), 7);
}

TEST_F(SalesHistoryWindowTest, ControlsClearWhatNoLongerApplies) {
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->chkTime->SetChecked(true);
  filter->cboItem->SetKeyValue(2);
  filter->cboItem->OnClick(filter->cboItem);
  EXPECT_EQ(filter->editItem->Text(), "B");
  EXPECT_FALSE(filter->chkTime->Checked());
  filter->chkTime->SetChecked(true);
  EXPECT_EQ(filter->SelectedItemID(), 0);
  EXPECT_EQ(filter->editItem->Text(), "");
  // Typing a period unticks its "All" and clears the dates.
  filter->DateFrom = EncodeDate(2008, 1, 1);
  filter->PeriodTyped();
  EXPECT_FALSE(filter->chkPeriodAll->Checked());
  EXPECT_EQ(filter->DateFrom, 0);
  // "+" steps the date a day on and ticks both "All".
  filter->editDateTo->SetText(DateToStr(EncodeDate(2008, 2, 28)));
  char plus = '+';
  filter->editDateTo->OnKeyPress(filter->editDateTo, plus);
  EXPECT_EQ(plus, 0);
  EXPECT_EQ(filter->DateTo, EncodeDate(2008, 2, 29));
  EXPECT_TRUE(filter->chkYearAll->Checked());
  EXPECT_TRUE(filter->chkPeriodAll->Checked());
  // An unknown item number keeps the dialog open.
  filter->editItem->SetText("ZZ");
  EXPECT_EQ(Raised([filter] { filter->btnOKClick(filter); }), "Item no. 'ZZ' not found");
  EXPECT_EQ(Application->FindForm(kSalesHistoryWindow), nullptr);
}

TEST_F(SalesHistoryWindowTest, ExportsTheRowsShown) {
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->editYear->SetText("2007");
  filter->btnOKClick(filter);
  auto* history = dynamic_cast<TfrmSalesHistory*>(Application->FindForm(kSalesHistoryWindow));
  ASSERT_NE(history, nullptr);
  history->ExportTo(Folder("sales.csv"));
  const std::string text = ReadFile(Folder("sales.csv"));
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "GLYear,Period,Date,Invoice no.,Customer,Item no.,Description,Quantity,Unit Price,"
            "Amount,Domestic,Exchange Rate,Unit Cost,Profit,Salesman");
  EXPECT_NE(text.find(",\"10005\",\"Bolt Co\",\"A\",\"Alpha\",1,100,100,100,0,0,100,\"Bo\"\r\n"),
            std::string::npos)
      << text;
  filter->editYear->SetText("1990");
  filter->btnOKClick(filter);
  history->ExportTo(Folder("empty.xls"));
  const std::string empty = ReadFile(Folder("empty.xls"));
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 1);
  EXPECT_EQ(empty.substr(0, 7), "GLYear\t");
}

}  // namespace
}  // namespace kt7::inventorytest
