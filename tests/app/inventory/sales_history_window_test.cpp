// The sales history window and its filter dialog driven as a user would.
#include "app/inventory/sales_history_window.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <fstream>
#include <sstream>

#include "app/shell/calendar.h"
#include "app/shell/lookups.h"
#include "platform/core/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/mask_edit.h"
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
  static void Press(TUpDown* arrows, bool up) {
    uitest::ClickAt(arrows->Widget(), QPoint(8, up ? 3 : arrows->Height() - 3));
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
  filter->DateTo = EncodeDate(2008, 2, 28);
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

// The item box and the drop-downs as typed: a key released in the item box
// shows the item of that exact number at once (or none), and Delete in any
// drop-down empties it, the item's also emptying the item box.
TEST_F(SalesHistoryWindowTest, TypedItemNumbersAndDeleteInTheDropDowns) {
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->Show();
  uitest::Activate(filter);
  filter->FocusControl(filter->editItem);
  uitest::TypeText("B");
  EXPECT_EQ(filter->SelectedItemID(), 2);  // before the box is left
  EXPECT_TRUE(filter->editItem->Focused());
  uitest::PressKey(Qt::Key_Backspace);
  EXPECT_EQ(filter->SelectedItemID(), 0);
  uitest::TypeText("b");  // exact: no item "b"
  EXPECT_EQ(filter->SelectedItemID(), 0);
  uitest::PressKey(Qt::Key_Backspace);
  uitest::TypeText("A");
  EXPECT_EQ(filter->SelectedItemID(), 1);
  uitest::TypeText("Z");
  EXPECT_EQ(filter->SelectedItemID(), 0);
  uitest::PressKey(Qt::Key_Backspace);
  EXPECT_EQ(filter->SelectedItemID(), 1);

  // Delete in each drop-down.
  filter->cboSalesman->SetKeyValue(2);
  filter->cboCustomer->SetKeyValue(7);
  filter->cboItemType->SetKeyValue(1);
  for (TDBLookupComboBox* box :
       {filter->cboSalesman, filter->cboCustomer, filter->cboItemType, filter->cboItem}) {
    SCOPED_TRACE(box->Name());
    ASSERT_FALSE(box->KeyValue().IsNull());
    filter->FocusControl(box);
    uitest::PressKey(VK_DELETE);
    EXPECT_TRUE(box->KeyValue().IsNull() || box->KeyValue().IsEmpty());
  }
  EXPECT_EQ(filter->editItem->Text(), "");
}

TEST_F(SalesHistoryWindowTest, ArrowsUntickAllAndClearTheDatesThatDatesTickedBack) {
  FixedClock clock(EncodeDate(2008, 3, 10));
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->Show();
  uitest::Activate(filter);
  EXPECT_GE(filter->chkYearAll->Left(), filter->UpDownYear->BoundsRight());
  EXPECT_GE(filter->chkPeriodAll->Left(), filter->UpDownPeriod->BoundsRight());
  ASSERT_EQ(filter->editYear->Text(), "1997");

  // "+" in an empty date box: tomorrow, both "All" ticked; the box is
  // masked while it has the focus and shows "dd mmm yy" once left.
  filter->FocusControl(filter->editDateFrom);
  EXPECT_TRUE(filter->editDateFrom->IsMasked());
  uitest::PressKey(Qt::Key_Plus, Qt::NoModifier, nullptr, "+");
  EXPECT_EQ(filter->DateFrom, EncodeDate(2008, 3, 11));
  EXPECT_TRUE(filter->chkYearAll->Checked());
  EXPECT_EQ(filter->editYear->Text(), "<All>");
  EXPECT_EQ(filter->editPeriod->Text(), "<All>");
  filter->FocusControl(filter->editInvoiceNo);
  EXPECT_FALSE(filter->editDateFrom->IsMasked());
  EXPECT_EQ(filter->editDateFrom->Text(), "11 Mar 08");

  // An arrow unticks its "All", focuses and selects its box and clears the
  // dates; from "<All>" the period goes to 1, the year (no fiscal year) on
  // from 1997.
  Press(filter->UpDownPeriod, true);
  EXPECT_EQ(filter->editPeriod->Text(), "1");
  EXPECT_FALSE(filter->chkPeriodAll->Checked());
  EXPECT_TRUE(filter->editPeriod->Focused());
  EXPECT_EQ(filter->editPeriod->SelLength(), 1);
  EXPECT_EQ(filter->DateFrom, 0);
  EXPECT_EQ(filter->editDateFrom->Text(), "");
  EXPECT_TRUE(filter->chkYearAll->Checked());
  Press(filter->UpDownPeriod, true);
  Press(filter->UpDownPeriod, true);
  EXPECT_EQ(filter->editPeriod->Text(), "3");
  Press(filter->UpDownYear, false);
  EXPECT_EQ(filter->editYear->Text(), "1996");
  EXPECT_FALSE(filter->chkYearAll->Checked());
  filter->editYear->SetText("2007");
  Press(filter->UpDownYear, true);
  EXPECT_EQ(filter->editYear->Text(), "2008");

  filter->btnOKClick(filter);
  auto* history = dynamic_cast<TfrmSalesHistory*>(Application->FindForm(kSalesHistoryWindow));
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->qryARInvDet->SQL().Strings(5),
            "WHERE (I.Posted = true) AND (GLYear = 2008) AND (GLPeriod = 3)");
}

TEST_F(SalesHistoryWindowTest, CalendarButtonsCtrlEnterAndLeavingTheDialog) {
  FixedClock clock(EncodeDate(2008, 3, 10));
  std::unique_ptr<TfrmCalendar> calendar(CreateForm<TfrmCalendar>(Application));
  frmCalendar = calendar.get();
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->Show();
  uitest::Activate(filter);
  ASSERT_FALSE(filter->chkYearAll->Checked());

  // The button: today at first, just below the box; the date picked ticks
  // both "All" and the box is entered.
  auto seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      "frmCalendar",
      [filter](TForm* f) {
        auto* c = static_cast<TfrmCalendar*>(f);
        EXPECT_EQ(c->Caption(), "Date To");
        EXPECT_EQ(c->GetDate(), EncodeDate(2008, 3, 10));
        TMaskEdit* box = filter->editDateTo;
        EXPECT_EQ(c->Top(), filter->Top() + filter->Height() - filter->ClientHeight() + box->Top() +
                                box->Height() - 2);
        EXPECT_EQ(c->Left(), filter->Left() + box->Left() + 3);
        c->SetDate(EncodeDate(2008, 2, 29));
        c->btnOK->Click();
      },
      seen);
  uitest::Click(filter->btnDateTo);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(filter->DateTo, EncodeDate(2008, 2, 29));
  EXPECT_TRUE(filter->chkYearAll->Checked());
  EXPECT_EQ(filter->editYear->Text(), "<All>");
  EXPECT_TRUE(filter->editDateTo->Focused());
  EXPECT_TRUE(filter->editDateTo->IsMasked());

  // Ctrl+Enter opens it on the box's date.
  seen = std::make_shared<bool>(false);
  shelltest::WhenModal(
      "frmCalendar",
      [](TForm* f) {
        auto* c = static_cast<TfrmCalendar*>(f);
        EXPECT_EQ(c->GetDate(), EncodeDate(2008, 2, 29));
        c->btnCancel->Click();
      },
      seen);
  uitest::PressKey(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(filter->DateTo, EncodeDate(2008, 2, 29));
  frmCalendar = nullptr;

  // The job list follows the customer while the dialog is active only.
  filter->cboCustomer->SetKeyValue(dmLookUps->tblCustomer->FieldByName("CustomerID")->AsInteger());
  filter->cboJob->OnDropDown(filter->cboJob);
  EXPECT_TRUE(dmLookUps->tblJob->Filtered());
  std::unique_ptr<TForm> other(CreateForm<TForm>(nullptr));
  other->Show();
  uitest::Activate(other.get());
  EXPECT_FALSE(dmLookUps->tblJob->Filtered());
}

TEST_F(SalesHistoryWindowTest, WindowOpensElevenRowsHighAndTheBarRestoresThatSize) {
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->btnOKClick(filter);
  auto* history = dynamic_cast<TfrmSalesHistory*>(Application->FindForm(kSalesHistoryWindow));
  ASSERT_NE(history, nullptr);
  uitest::Activate(history);
  const int row = history->DBGrid1->DefaultRowHeight() + history->DBGrid1->GridLineWidth();
  EXPECT_EQ(history->DBGrid1->ClientHeight(), 11 * row);
  EXPECT_TRUE(history->DBGrid1->View()->horizontalScrollBar()->isVisible());
  const int width = history->ClientWidth(), height = history->ClientHeight();
  history->SetClientSize(width - 100, height + 80);
  uitest::DoubleClickAt(history->Panel1->Widget(), QPoint(history->Panel1->Width() - 20, 10));
  EXPECT_EQ(history->ClientWidth(), width);
  EXPECT_EQ(history->ClientHeight(), height);
  // The bar's Filter button and the grid's pop-up run the commands.
  EXPECT_EQ(history->btnFilter->Caption(), "Filter");
  ASSERT_NE(history->DBGrid1->PopupMenu(), nullptr);
  EXPECT_EQ(history->DBGrid1->PopupMenu()->Items()->Items(0)->Caption(), "Invoice");
}

// A period of any month shows whole in its column, at the widest digits of
// a year, measured with the grid's font.
TEST_F(SalesHistoryWindowTest, EveryPeriodShowsWhole) {
  auto* filter = CreateForm<TfrmSalesHistoryFilter>(Application);
  filter->btnOKClick(filter);
  auto* history = dynamic_cast<TfrmSalesHistory*>(Application->FindForm(kSalesHistoryWindow));
  ASSERT_NE(history, nullptr);
  uitest::Activate(history);
  QTableView* view = history->DBGrid1->View();
  const QFontMetrics cells = view->fontMetrics();
  const int column = view->horizontalHeader()->sectionSize(0);
  std::vector<std::string> cut;
  for (int month = 1; month <= 12; ++month)
    for (const char* year : {"2000", "2088", "2026", "1999"}) {
      const QString period = QString::asprintf("%02d/%s", month, year);
      if (cells.horizontalAdvance(period) + 4 > column) cut.push_back(period.toStdString());
    }
  EXPECT_EQ(cut, std::vector<std::string>{});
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
