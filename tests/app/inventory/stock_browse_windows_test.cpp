/*
 * Drives the history and totals browsers and their filter dialogs over stock that was really
 * posted. A filter dialog turns its boxes into a condition and hands it to the open browser, which
 * shows it in its caption, its rows and its exports; the tests read the result back from the
 * browser's table or query. The browsers also lead to each other, to the source documents and to
 * the item search.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/common_ui/item_search.h"
#include "app/inventory/receipt_editor.h"
#include "app/inventory/receipt_posting.h"
#include "app/inventory/stock_browse_windows.h"
#include "platform/report/page_model.h"
#include "platform/ui/application.h"
#include "receipt_fixture.h"

namespace kt7 {
namespace {

// Every test starts with six history rows: four from receipts, one from the adjustment and one
// appended by hand.
class StockBrowseTest : public inventorytest::ReceiptTest {
 protected:
  void SetUp() override {
    ReceiptTest::SetUp();
    AddStep1();
    AddAdjustment(0, "Shrinkage", EncodeDate(2024, 4, 2), 1, {{kA, -3}});
    TReceiptPostingRun receipts;
    receipts.LockTables({});
    // Each run locks its tables before it posts. The history rows come from these runs, so they
    // carry what real posting writes.
    receipts.Post();
    TAdjustmentPostingRun adjustments;
    adjustments.LockTables({});
    adjustments.Post();
    // An imported row of type 4 in warehouse 2.
    history_->Append();
    for (auto [field, value] :
         {std::pair{"ItemID", kB}, std::pair{"WarehouseID", 2}, std::pair{"GLYear", 2023},
          std::pair{"GLPeriod", 12}, std::pair{"TransType", 4}})
      history_->FieldByName(field)->SetAsInteger(value);
    history_->FieldByName("TransDate")->SetAsDateTime(EncodeDate(2023, 12, 1));
    history_->FieldByName("Quantity")->SetAsFloat(1);
    history_->FieldByName("TransDescription")->SetAsString("Made \"in house\"");
    history_->Post();
  }
  void TearDown() override {
    // The forms belong to Application and not to the fixture, so they would live on into the next
    // test. Deleting a form that was not found is harmless, as delete ignores null.
    for (const char* name :
         {kInvHistoryWindow, kInvHistoryFilterWindow, kInvTotalsWindow, kInvTotalsFilterWindow})
      delete Application->FindForm(name);
    ReceiptTest::TearDown();
  }
  // Walks the whole table and leaves the cursor at the end, so a caller must position it again
  // before reading a field. It takes the display text, which gives a type as its name and not its
  // number.
  static std::vector<std::string> Column(TDataSet* t, const char* field) {
    std::vector<std::string> values;
    for (t->First(); !t->Eof(); t->Next()) values.push_back(t->FieldByName(field)->DisplayText());
    return values;
  }
  static std::string ReadFile(const std::string& name) {
    // Binary mode keeps the carriage returns, which the callers look for at the ends of lines.
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(StockBrowseTest, HistoryShowsNewestFirstFiltersAndRefusesABadYear) {
  auto* history = CreateForm<TfrmInvHistory>(Application);
  history->Show();
  TMOVARITable* t = history->tblIHist;
  EXPECT_EQ(Column(t, "TransType"),
            (std::vector<std::string>{"Adjust", "PO Receipt", "PO Receipt", "PO Receipt",
                                      "PO Receipt", "Mfg Receipt"}));
  t->First();
  EXPECT_EQ(t->FieldByName("Periodppyyyy")->AsString(), "4/2024");
  EXPECT_EQ(t->FieldByName("ItemNo")->AsString(), "1001");
  EXPECT_EQ(t->FieldByName("ItemDescription")->AsString(), "Widget");
  EXPECT_EQ(t->FieldByName("WarehouseName")->AsString(), "Our Warehouse");
  EXPECT_EQ(t->FieldByName("TransDate")->DisplayText(), "02 Apr 24");

  auto* filter = CreateForm<TfrmInvHistoryFilter>(Application);
  // The dialog is not shown in this test, so its show handler is called by hand.
  filter->FormShow(nullptr);
  // Index 2 in the list stands for TransType = 3, as the filter text below shows.
  filter->cboTransType->SetItemIndex(2);  // PO Receipts
  filter->chkYearAll->SetChecked(false);
  EXPECT_EQ(filter->editYear->Text(), "2024");  // the company's fiscal year
  filter->editYear->SetText("2024");
  filter->chkPeriodAll->SetChecked(false);
  EXPECT_EQ(filter->editPeriod->Text(), "1");
  filter->editPeriod->SetText("3");
  filter->SetSelectedItemID(kA);
  filter->btnOKClick(nullptr);
  EXPECT_EQ(t->Filter(), "(ItemID = 1) AND (TransType = 3) AND (GLYear = 2024) AND (GLPeriod = 3)");
  EXPECT_EQ(history->Caption(), "Inventory History (Filtered)");
  // Of the four receipt rows, two are for this item.
  EXPECT_EQ(Column(t, "Quantity").size(), 2u);

  // This begins with a valid year but is not a number as a whole, so OK raises before the browser
  // is touched, and the filter from the previous OK stays in force.
  filter->editYear->SetText("2005) OR (1=1");
  EXPECT_EQ(Raised([&] { filter->btnOKClick(nullptr); }), "Year must be between 0 and 2050");
  EXPECT_EQ(t->Filter(), "(ItemID = 1) AND (TransType = 3) AND (GLYear = 2024) AND (GLPeriod = 3)");
  // Reset works on the dialog; the OK that follows takes the filter off the browser.
  filter->btnResetClick(nullptr);
  filter->btnOKClick(nullptr);
  EXPECT_FALSE(t->Filtered());
  EXPECT_EQ(history->Caption(), "Inventory History");
  // A typed item number is looked up when OK is pressed, so an unknown one is refused there.
  filter->editItem->SetText("X9");
  EXPECT_EQ(Raised([&] { filter->btnOKClick(nullptr); }), "Item no. 'X9' not found");
}

TEST_F(StockBrowseTest, HistoryFilterArrowsUntickAllAndStartAtTheFiscalYearOrOne) {
  auto* history = CreateForm<TfrmInvHistory>(Application);
  history->Show();
  auto* filter = CreateForm<TfrmInvHistoryFilter>(Application);
  filter->Show();
  uitest::Activate(filter);
  // Clicks 3 pixels from the top edge for up and 3 from the bottom edge for down, so that the real
  // mouse handling of the arrows is tested.
  const auto press = [](TUpDown* arrows, bool up) {
    uitest::ClickAt(arrows->Widget(), QPoint(8, up ? 3 : arrows->Height() - 3));
  };
  ASSERT_EQ(filter->editYear->Text(), "<All>");
  ASSERT_EQ(filter->editPeriod->Text(), "<All>");
  // The tick box must start to the right of the arrows, or it could cover them and take their
  // clicks.
  EXPECT_GE(filter->chkYearAll->Left(), filter->UpDownYear->BoundsRight());

  // From "<All>" either arrow goes to the fiscal year, or to period 1.
  press(filter->UpDownYear, true);
  EXPECT_EQ(filter->editYear->Text(), "2024");
  EXPECT_FALSE(filter->chkYearAll->Checked());
  EXPECT_TRUE(filter->editYear->Focused());
  EXPECT_EQ(filter->editYear->SelLength(), 4);
  press(filter->UpDownPeriod, false);
  EXPECT_EQ(filter->editPeriod->Text(), "1");
  EXPECT_FALSE(filter->chkPeriodAll->Checked());
  EXPECT_TRUE(filter->editPeriod->Focused());
  EXPECT_EQ(filter->editYear->Text(), "2024");
  // Then they step, and stop at the ends.
  press(filter->UpDownPeriod, false);
  EXPECT_EQ(filter->editPeriod->Text(), "1");
  // From 11 the first press gives 12 and the second changes nothing, as there is no wrap to 1.
  filter->editPeriod->SetText("11");
  press(filter->UpDownPeriod, true);
  press(filter->UpDownPeriod, true);
  EXPECT_EQ(filter->editPeriod->Text(), "12");
  press(filter->UpDownYear, false);
  EXPECT_EQ(filter->editYear->Text(), "2023");

  // Only the row appended in SetUp lies in period 12 of 2023, so it alone is left.
  filter->btnOKClick(nullptr);
  EXPECT_EQ(history->tblIHist->Filter(), "(GLYear = 2023) AND (GLPeriod = 12)");
  EXPECT_EQ(Column(history->tblIHist, "TransType"), std::vector<std::string>{"Mfg Receipt"});
}

TEST_F(StockBrowseTest, SourceOpensTheDocumentOrSaysItIsGone) {
  auto* history = CreateForm<TfrmInvHistory>(Application);
  history->Show();
  TMOVARITable* t = history->tblIHist;
  // Counts the open document editors of either kind through their common base class, so a test can
  // also show that none was opened.
  auto editors = [] {
    int n = 0;
    for (int i = 0; i < Application->FormCount(); ++i)
      if (dynamic_cast<TStockDocumentEditor*>(Application->Forms(i))) ++n;
    return n;
  };
  t->First();  // the adjustment
  history->mnuSourceClick(nullptr);
  ASSERT_EQ(editors(), 1);
  for (int i = 0; i < Application->FormCount(); ++i)
    if (auto* e = dynamic_cast<TfrmInvAdjustment*>(Application->Forms(i))) {
      EXPECT_EQ(e->Caption(), "Shrinkage");
      // Deleting the form changes the list being walked, so the loop has to stop right after it.
      delete e;
      break;
    }
  t->Last();  // type 4: nothing, quietly
  history->mnuSourceClick(nullptr);
  EXPECT_EQ(editors(), 0);
  EXPECT_TRUE(MessageTexts().empty());
  // A receipt row whose receipt was purged.
  ASSERT_TRUE(receipts_->FindKey({0}));
  receipts_->Delete();
  ASSERT_TRUE(t->Locate("ReceiptID", 0, {}));
  history->mnuSourceClick(nullptr);
  EXPECT_EQ(editors(), 0);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{
                "Source not found for 'Receipt: 1001'...\rIt may have been purged."}));
}

TEST_F(StockBrowseTest, ExportWritesTheRowsShownWithCommasOrTabs) {
  auto* history = CreateForm<TfrmInvHistory>(Application);
  history->Show();
  // The export follows the filter of the browser: only the row in warehouse 2 passes, so the file
  // has two line ends, one for the heading and one for the row.
  history->ApplyFilter("(WarehouseID = 2)");
  const std::string txt = Folder("history.txt");
  history->ExportTo(txt);
  const std::string text = ReadFile(txt);
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "GLYear,Period,Date,Item no.,Description,Type,Quantity,Unit Cost,Warehouse,"
            "Transaction Description");
  EXPECT_NE(text.find(",\"1002\",\"Gadget\",Mfg Receipt,1,,\"North\",\"Made \"\"in "
                      "house\"\"\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // The name is answered without an extension, and the file turns up as .xls with tabs, where the
  // .txt file had commas.
  dialogs_.AnswerFile(true, Folder("history"));
  history->mnuExportClick(nullptr);
  const std::string xls = ReadFile(Folder("history.xls"));
  EXPECT_EQ(xls.substr(0, 7), "GLYear\t");
}

// The history command asks the user's right: the main window is there.
class StockBrowseMainTest : public StockBrowseTest {
 protected:
  bool WithMainWindow() const override { return true; }
};

// Opening a browser on one item resets its filter dialog first: choices
// left from an earlier filter go, and the item shows as chosen and typed.
TEST_F(StockBrowseMainTest, OpeningOnAnItemStartsItsFilterDialogAfresh) {
  // Both dialogs exist and hold choices for the other item before the browsers are opened, so the
  // calls below have to clear them and cannot rely on new, empty ones.
  auto* history_filter = CreateForm<TfrmInvHistoryFilter>(Application);
  history_filter->SetSelectedItemID(kB);
  history_filter->editItem->SetText("1002");
  history_filter->cboTransType->SetItemIndex(2);
  history_filter->chkYearAll->SetChecked(false);
  history_filter->editYear->SetText("2024");
  auto* totals_filter = CreateForm<TfrmInvTotalsFilter>(Application);
  totals_filter->SetSelectedItemID(kB);
  totals_filter->editItem->SetText("1002");
  totals_filter->SetSelectedWarehouseID(1);

  // History is opened for an item in one warehouse, totals for an item in all of them. The totals
  // dialog must therefore drop warehouse 1, chosen above, and go back to 0.
  ShowInvHistoryOf(kA, "1001", 1);
  ShowInvTotalsOf(kA, "1001");

  struct Case {
    const char* dialog;
    TStockItemFilterForm* filter;
    int32_t warehouse;
  };
  for (const Case& c : {Case{"history", history_filter, 1}, Case{"totals", totals_filter, 0}}) {
    SCOPED_TRACE(c.dialog);
    EXPECT_EQ(c.filter->SelectedItemID(), kA);
    EXPECT_EQ(c.filter->editItem->Text(), "1001");
    EXPECT_EQ(c.filter->SelectedWarehouseID(), c.warehouse);
  }
  // An index of -1 means that no type is chosen.
  EXPECT_EQ(history_filter->cboTransType->ItemIndex(), -1);
  EXPECT_TRUE(history_filter->chkYearAll->Checked());
  EXPECT_EQ(history_filter->editYear->Text(), "<All>");
}

TEST_F(StockBrowseMainTest, TotalsFilterSortHistoryAndFind) {
  auto* totals = CreateForm<TfrmInvTotals>(Application);
  totals->Show();
  TMOVARIQuery* q = totals->qryIBalance;
  EXPECT_EQ(Column(q, "ItemNo"), (std::vector<std::string>{"1001", "1002"}));
  auto* filter = CreateForm<TfrmInvTotalsFilter>(Application);
  filter->cboWarehouse->SetKeyValue(1);
  filter->btnOKClick(nullptr);
  EXPECT_EQ(q->SQL()[4], "WHERE (B.WarehouseID = 1)");
  EXPECT_EQ(totals->Caption(), "Inventory Totals (Filtered)");
  // Typing the number is enough: OK finds item 2 for "1002", and the warehouse chosen before still
  // applies.
  filter->editItem->SetText("1002");
  filter->btnOKClick(nullptr);
  EXPECT_EQ(q->SQL()[4], "WHERE (B.ItemID = 2) AND (B.WarehouseID = 1)");
  totals->SortBy(true);
  EXPECT_EQ(q->SQL()[4], "WHERE (B.ItemID = 2) AND (B.WarehouseID = 1)");
  EXPECT_EQ(q->SQL()[5], "ORDER BY I.ItemDescription, W.WarehouseName");
  EXPECT_EQ(Column(q, "QtyOnHand"), (std::vector<std::string>{"20"}));
  // Item 1 exists but is filtered out, so the browser says it is not in the list and names it by
  // number and description.
  EXPECT_EQ(Raised([&] { totals->LocateFound(kA); }), "'1001: Widget' not found in list");
  // A letter typed in the grid opens the search over the filtered item.
  auto seen = std::make_shared<bool>(false);
  // The handler is set up before the key press, because the press does not return until the modal
  // search closes. The flag shows afterwards that the search really opened.
  shelltest::WhenModal(
      kItemSearchWindow,
      [](TForm* f) {
        auto* search = static_cast<TfrmItemSearch*>(f);
        EXPECT_EQ(search->Caption(), "Find Item");
        // The search gets the browser's item condition without its warehouse part, and the typed
        // letter as its opening key.
        EXPECT_EQ(search->BaseFilter, "(ItemID = 2)");
        EXPECT_EQ(search->OpeningKey, 'G');
        search->btnOK->Click();
      },
      seen);
  char key = 'G';
  totals->DBGrid1->OnKeyPress(totals->DBGrid1, key);
  EXPECT_TRUE(*seen);
  filter->editItem->SetText("X9");
  // Empties the item list box too, so that only the unknown typed number is left to go by.
  filter->cboItem->SetKeyValue(Variant::Null());
  EXPECT_EQ(Raised([&] { filter->btnOKClick(nullptr); }), "Item no. 'X9' not found");
  filter->btnResetClick(nullptr);
  filter->btnOKClick(nullptr);
  // The selection becomes an empty line and is not removed, so the order line keeps its place at
  // index 5.
  EXPECT_EQ(q->SQL()[4], "");
  EXPECT_EQ(totals->Caption(), "Inventory Totals");

  // The history of a row filters on its item and warehouse.
  q->First();
  totals->LocateFound(kA);
  totals->mnuHistoryClick(nullptr);
  auto* history = dynamic_cast<TfrmInvHistory*>(Application->FindForm(kInvHistoryWindow));
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->tblIHist->Filter(), "(ItemID = 1) AND (WarehouseID = 1)");
  EXPECT_TRUE(history->mnuFilter->Checked());
  // Two receipt rows and the shrinkage row belong to item 1 in warehouse 1.
  EXPECT_EQ(Column(history->tblIHist, "Quantity").size(), 3u);

  // The report takes the same six lines as the browser. Only the selection is replaced here, so
  // finding Gadget without Widget shows that the report follows the statement it is given.
  TrptInvTotals report(nullptr, {q->SQL()[0], q->SQL()[1], q->SQL()[2], q->SQL()[3],
                                 "WHERE (B.ItemID = 2)", q->SQL()[5]});
  const TPageModel model = report.Prepare();
  std::vector<std::string> texts;
  for (const TReportPage& page : model.Pages())
    for (const PageText* text : page.Texts()) texts.push_back(text->text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Gadget"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Widget"), texts.end());
}

}  // namespace
}  // namespace kt7

namespace kt7 {
namespace {

// Both browsers keep their tables open while the posting run locks what it needs, so this fails if
// an open browser stands in the way of the locks. The new row is counted after a refresh: six from
// SetUp and one from this receipt.
TEST_F(StockBrowseTest, PostingRunsWhileTheBrowsersAreOpen) {
  auto* history = CreateForm<TfrmInvHistory>(Application);
  history->Show();
  auto* totals = CreateForm<TfrmInvTotals>(Application);
  totals->Show();
  AddReceipt(7, "1007", EncodeDate(2024, 3, 20), kV1, 2, {{kA, 1, 1}});
  TReceiptPostingRun run;
  run.LockTables({});
  EXPECT_EQ(run.Post().Posted, 1);
  history->mnuRefreshClick(nullptr);
  EXPECT_EQ(history->tblIHist->RecordCount(), 7);
}

}  // namespace
}  // namespace kt7
