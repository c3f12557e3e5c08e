// The valuation and perpetual inventory reports, read on their page model
// line by line and through PDF text.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/inventory/perpetual_reports.h"
#include "app/inventory/valuation_reports.h"
#include "inventory_report_fixture.h"
#include "pdf_text.h"
#include "platform/core/clock.h"
#include "platform/report/page_model.h"
#include "platform/report/printers.h"

namespace kt7::inventorytest {
namespace {

using R = TInvReport;

// The texts of each printed line, top to bottom, joined by " | ".
std::vector<std::string> Lines(TReport& report) {
  const TPageModel model = report.Prepare();
  std::vector<std::string> lines;
  for (const TReportPage& page : model.Pages()) {
    // Texts form one line only if their y is exactly equal, so a label placed slightly off its
    // neighbours comes out as a line of its own. The map orders the rows from the top, and a new
    // map for each page keeps rows at the same height on different pages apart.
    std::map<double, std::vector<std::pair<double, std::string>>> rows;
    for (const PageText* t : page.Texts()) rows[t->y].emplace_back(t->x, t->text);
    for (auto& [y, texts] : rows) {
      // Pairs sort by x first, which gives the order from left to right whatever order the report
      // printed in.
      std::sort(texts.begin(), texts.end());
      std::string line;
      for (const auto& [x, text] : texts)
        if (!text.empty()) line += (line.empty() ? "" : " | ") + text;
      // Empty texts add no separator and a row made only of them is dropped. An expected line
      // therefore shows no gap where a column is blank.
      if (!line.empty()) lines.push_back(line);
    }
  }
  return lines;
}

// Used for failure messages, to show the whole report beside the missing line.
std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// `want` appear as printed lines in this order (others may come between).
void ExpectLines(const std::vector<std::string>& lines, std::initializer_list<const char*> want) {
  // The search goes on behind the last match, so a line that occurs twice must be listed twice. A
  // missing line is reported and leaves the position as it was, so the lines after it are still
  // checked.
  auto at = lines.begin();
  for (const char* line : want) {
    auto found = std::find(at, lines.end(), line);
    EXPECT_NE(found, lines.end()) << line << "\n" << Join(lines);
    if (found != lines.end()) at = found + 1;
  }
}

// Counts lines, not occurrences: a line with the text twice counts once.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find(part) != std::string::npos;
  }));
}

using testsupport::PdfText;

class InventoryPrintTest : public InventoryReportTest {
 protected:
  // Renderings compared with each other print the same "Printed at" time.
  FixedClock clock_{EncodeDate(2005, 4, 2) + 0.5};

  // Returns the report with its query still closed, so that a test can set captions, period and
  // warehouse first. The caller opens qryIBalance before rendering.
  std::unique_ptr<TrptInventoryReport> Report(R kind, const std::string& slot = {}) {
    std::unique_ptr<TrptInventoryReport> report(NewInventoryReport(kind));
    report->SetSlot(slot);
    return report;
  }
  // Does by hand what the window does for a run: the selection goes into the slot, then period,
  // year and warehouse are set, and the query is opened last. The warehouse is given twice, in the
  // statement and as an id, because the movements of other warehouses have to be left out as well
  // as their balances.
  std::unique_ptr<TrptInventoryReport> Perpetual(R kind, int period, int warehouse = 0) {
    const TInvSelection s = InvReportSelection(kind, warehouse, "Main", 0, "");
    std::unique_ptr<TrptInventoryReport> report = Report(kind, s.Slot);
    auto* p = dynamic_cast<TrptPerpetual*>(report.get());
    p->ReportPeriod = period;
    p->ReportYear = 2005;
    p->ReportWarehouseID = warehouse;
    report->lblPeriod->SetCaption(InvPeriodCaption(period, 2005));
    report->qryIBalance->Open();
    return report;
  }
};

TEST_F(InventoryPrintTest, ValueByItemPricesEachItemAndTotals) {
  // The values are 6 x 2.50 = 15.00, -2 x 4.00 = -8.00 and 0.3333333 x 3.00, which rounds to 1.00;
  // together 8.00. Negative amounts print in parentheses, while a negative quantity keeps its
  // minus sign.
  AddValuationStock();
  auto report = Report(R::kValueByItem);
  EXPECT_EQ(report->ClassName(), "TrptValueByItem");
  // The columns fit the narrower of the two papers.
  EXPECT_GE(report->BandOfType(TBandType::rbTitle)->Width(), 700);
  report->qryIBalance->Open();
  const std::vector<std::string> lines = Lines(*report);
  ExpectLines(lines, {"Inventory Value by Item",
                      "Item no. | Description | Quantity On Hand | Unit Cost | Value",
                      "A | Alpha | 6 | 2.50 | 15.00", "B | Beta | -2 | 4.00 | (8.00)",
                      "C | Gamma | 0.3333333 | 3.00 | 1.00", "Report Total: | 8.00"});
  // A second rendering, as from the preview, prints the same.
  EXPECT_EQ(Lines(*report), lines);
}

TEST_F(InventoryPrintTest, SelectionNarrowsValueByItemToAWarehouse) {
  AddValuationStock();
  // In the main warehouse alone, A has 3 of its 6 pieces: 7.50 - 8.00 gives the total of (0.50).
  // Gamma has no stock there and gets no line, not even one with 0.
  const TInvSelection s = InvReportSelection(R::kValueByItem, 1, "Main", 0, "");
  auto report = Report(R::kValueByItem, s.Slot);
  report->lblSelection->SetCaption(s.Text);
  report->qryIBalance->Open();
  const std::vector<std::string> lines = Lines(*report);
  ExpectLines(lines, {"Inventory Value by Item", "Warehouse: Main", "A | Alpha | 3 | 2.50 | 7.50",
                      "B | Beta | -2 | 4.00 | (8.00)", "Report Total: | (0.50)"});
  EXPECT_EQ(CountContaining(lines, "Gamma"), 0u);
}

TEST_F(InventoryPrintTest, ValueByItemWarehouseTotalsOnlyItemsOfTwoLines) {
  AddValuationStock();
  // Only A lies in two warehouses, 3 in each, so it alone gets an item total. For B and C a total
  // would repeat their single line.
  for (R kind : {R::kValueByItemWhse, R::kValueByTypeItemWhse}) {
    auto report = Report(kind);
    report->qryIBalance->Open();
    const std::vector<std::string> lines = Lines(*report);
    ExpectLines(lines, {"A | Alpha | Main | 3 | 2.50 | 7.50", "North | 3 | 2.50 | 7.50",
                        "Item Total: | 6 | 15.00", "Report Total: | 8.00"});
    EXPECT_EQ(CountContaining(lines, "Item Total:"), 1u) << Join(lines);
    // The second line of an item leaves out its number, name and nothing else, so it starts with
    // the warehouse.
    EXPECT_EQ(CountContaining(lines, "Alpha"), 1u);
    // Rendering again must start with the repeated names and the sums reset, or the second run
    // would hide a name or add to the old totals.
    EXPECT_EQ(Lines(*report), lines);
  }
}

TEST_F(InventoryPrintTest, ValueByTypeAndByAccountPrintTheirGroups) {
  AddValuationStock();
  // The line "1.00" is the value of Gamma, which has no type: its blank name is dropped by
  // Lines(), and the group comes before the named ones.
  auto report = Report(R::kValueByType);
  report->qryIBalance->Open();
  std::vector<std::string> lines = Lines(*report);
  ExpectLines(lines,
              {"Type | Value", "1.00", "Parts | (8.00)", "Std | 15.00", "Report Total: | 8.00"});
  EXPECT_EQ(CountContaining(lines, "Alpha"), 0u);

  report = Report(R::kValueByTypeItem);
  report->qryIBalance->Open();
  ExpectLines(Lines(*report), {"Parts", "B | Beta | -2 | 4.00 | (8.00)", "Type Total: | (8.00)",
                               "Std", "A | Alpha | 6 | 2.50 | 15.00", "Type Total: | 15.00"});

  // Items without an account come first in the same way, under no heading, but still with a total
  // of their own.
  report = Report(R::kValueByGLAccountItem);
  report->qryIBalance->Open();
  lines = Lines(*report);
  ExpectLines(lines, {"GL Account | Item no. | Description | Quantity On Hand | Unit Cost | Value",
                      "C | Gamma | 0.3333333 | 3.00 | 1.00", "Account Total: | 1.00", "4001 | A1",
                      "A | Alpha | 6 | 2.50 | 15.00", "Account Total: | 15.00", "4002 | A2",
                      "Account Total: | (8.00)", "Report Total: | 8.00"});
}

TEST_F(InventoryPrintTest, EmptyValuationPrintsAZeroTotal) {
  // No stock is added: the title, the column headings and a total of 0.00 must print even when the
  // query returns no rows.
  auto report = Report(R::kValueByItem);
  report->qryIBalance->Open();
  ExpectLines(Lines(*report), {"Inventory Value by Item",
                               "Item no. | Description | Quantity On Hand | Unit Cost | Value",
                               "Report Total: | 0.00"});
}

TEST_F(InventoryPrintTest, PerpetualSummaryRebuildsThePeriod) {
  // The period is worked out backwards from today's stock. A has 10 now; undoing the later sale of
  // 4 and adjustment of +1 gives 10 + 4 - 1 = 13 at the end of March. Taking off the receipts of
  // 14 and adding back the sale of 1 leaves an opening balance of 0.
  AddPerpetualStock();
  auto report = Perpetual(R::kPerpetualSummaryByItem, 3);
  const std::vector<std::string> lines = Lines(*report);
  ExpectLines(lines, {"Perpetual Inventory Summary by Item", "Period: 03/2005",
                      "Item no. | Description | Opening Balance | Receipts | Adjustments | Sales | "
                      "Closing Balance",
                      "A | Alpha | 0 | 14 | 0 | 1 | 13", "B | Beta | 3 | 0 | 0 | 0 | 3"});
  EXPECT_EQ(CountContaining(lines, "Gamma"), 0u);
  EXPECT_EQ(Lines(*report), lines);
  // April in the main warehouse opens with the 9 that March closed with there, and the sale of 4
  // leaves 5. The adjustment comes later still and must not appear in this period.
  report = Perpetual(R::kPerpetualSummaryByTypeItem, 4, 1);
  ExpectLines(Lines(*report),
              {"Parts", "A | Alpha | 9 | 0 | 0 | 4 | 5", "Std", "B | Beta | 3 | 0 | 0 | 0 | 3"});
}

TEST_F(InventoryPrintTest, PerpetualDetailPrintsOpeningAndEachMovement) {
  AddPerpetualStock();
  // The balance runs on from the opening line: 0 + 10 = 10, + 4 = 14, - 1 = 13. Sales print as
  // positive quantities and are subtracted. B had no movement in March but still gets its opening
  // line.
  auto report = Perpetual(R::kPerpetualByItem, 3);
  std::vector<std::string> lines = Lines(*report);
  ExpectLines(lines, {"Item no. | Description | Date | Type | Description | Quantity | Balance",
                      "A | Alpha | Opening Balance: | 0", "04 Mar 05 | PO Receipt | PO 1 | 10 | 10",
                      "09 Mar 05 | PO Receipt | PO 2 | 4 | 14", "20 Mar 05 | Sale | Inv 1 | 1 | 13",
                      "B | Beta | Opening Balance: | 3"});
  EXPECT_EQ(Lines(*report), lines);
  // One warehouse: its quantity, rows and lines only.
  report = Perpetual(R::kPerpetualByItem, 3, 1);
  lines = Lines(*report);
  ExpectLines(lines, {"A | Alpha | Opening Balance: | 0", "04 Mar 05 | PO Receipt | PO 1 | 10 | 10",
                      "20 Mar 05 | Sale | Inv 1 | 1 | 9"});
  EXPECT_EQ(CountContaining(lines, "PO 2"), 0u);
  // After the last movement: today's quantity, no lines.
  report = Perpetual(R::kPerpetualByTypeItem, 9);
  lines = Lines(*report);
  ExpectLines(lines, {"Parts", "A | Alpha | Opening Balance: | 10"});
  EXPECT_EQ(CountContaining(lines, "Receipt"), 0u);
}

TEST_F(InventoryPrintTest, PerpetualByWarehouseNamesTheItemOnce) {
  AddPerpetualStock();
  // The running balance starts anew in each warehouse: Main ends at 9 and North goes from 0 to 4,
  // which together are the 13 of the report by item.
  for (R kind : {R::kPerpetualByItemWhse, R::kPerpetualByTypeItemWhse}) {
    auto report = Perpetual(kind, 3);
    const std::vector<std::string> lines = Lines(*report);
    ExpectLines(
        lines,
        {"A | Alpha | Main | Opening Balance: | 0", "04 Mar 05 | PO Receipt | PO 1 | 10 | 10",
         "20 Mar 05 | Sale | Inv 1 | 1 | 9", "North | Opening Balance: | 0",
         "09 Mar 05 | PO Receipt | PO 2 | 4 | 4", "B | Beta | Main | Opening Balance: | 3"});
    EXPECT_EQ(CountContaining(lines, "Alpha"), 1u) << Join(lines);
    EXPECT_EQ(Lines(*report), lines);
  }
}

// The receipts and sale of March 2024 and the count of April as their
// postings leave them: A (average cost 6.00) and B (standard cost 5.50).
TEST_F(InventoryPrintTest, ReceiptsSaleAndCountOfASmallCompany) {
  AddItem(1, "1001", "Widget", 1, 0, 6.00, 1);
  AddItem(2, "1002", "Gadget", 2, 5.50, 6.00, 1);
  // The balance of 15 is 10 + 10 - 5. It is stored apart from the movements, and both must agree,
  // because the opening balance is derived from the two.
  for (int item : {1, 2}) {
    AddHistory(item, 1, 2024, 3, 3, 10, 4, "Receipt: 1001");
    AddHistory(item, 1, 2024, 3, 3, 10, 11, "Receipt: 1002   PO: P77");
    AddHistory(item, 1, 2024, 3, 2, 5, 20, "Sale");
    AddBalance(item, 1, 15);
  }
  // Widget is valued at its average cost, 15 x 6.00 = 90.00, and Gadget at its standard cost, 15 x
  // 5.50 = 82.50, although it carries an average of 6.00 too.
  auto value = Report(R::kValueByItem);
  value->qryIBalance->Open();
  ExpectLines(Lines(*value), {"1001 | Widget | 15 | 6.00 | 90.00",
                              "1002 | Gadget | 15 | 5.50 | 82.50", "Report Total: | 172.50"});
  value = Report(R::kValueByItemWhse);
  value->qryIBalance->Open();
  // With one warehouse each item has a single line, so no item total is due.
  EXPECT_EQ(CountContaining(Lines(*value), "Item Total:"), 0u);
  // Builds a new report on each call, so the calls after the count read the changed stock instead
  // of rows fetched earlier. No slot and no warehouse are set, which takes in all stock.
  auto period = [this](R kind, int month) {
    std::unique_ptr<TrptInventoryReport> report = Report(kind);
    auto* p = dynamic_cast<TrptPerpetual*>(report.get());
    p->ReportPeriod = month;
    p->ReportYear = 2024;
    report->qryIBalance->Open();
    return Lines(*report);
  };
  ExpectLines(period(R::kPerpetualSummaryByItem, 3),
              {"1001 | Widget | 0 | 20 | 0 | 5 | 15", "1002 | Gadget | 0 | 20 | 0 | 5 | 15"});
  ExpectLines(
      period(R::kPerpetualByItem, 3),
      {"1001 | Widget | Opening Balance: | 0", "04 Mar 24 | PO Receipt | Receipt: 1001 | 10 | 10",
       "11 Mar 24 | PO Receipt | Receipt: 1002   PO: P77 | 10 | 20",
       "20 Mar 24 | Sale | Sale | 5 | 15"});

  // The count of April: A down 3.
  AddHistory(1, 1, 2024, 4, 1, -3, 8, "Count");
  // The count has to lower the stored balance along with the history row, from 15 to 12, as
  // posting would. The first balance row is the Widget's.
  balances_->First();
  balances_->Edit();
  balances_->FieldByName("QtyOnHand")->SetAsFloat(12);
  balances_->Post();
  value = Report(R::kValueByItem);
  value->qryIBalance->Open();
  // 12 x 6.00 + 82.50 = 154.50.
  ExpectLines(Lines(*value), {"1001 | Widget | 12 | 6.00 | 72.00", "Report Total: | 154.50"});
  ExpectLines(period(R::kPerpetualSummaryByItem, 4), {"1001 | Widget | 15 | 0 | -3 | 0 | 12"});
  // March must come out as before the count: 12 now, plus the 3 taken off in April, is again 15.
  ExpectLines(period(R::kPerpetualSummaryByItem, 3), {"1001 | Widget | 0 | 20 | 0 | 5 | 15"});
}

TEST_F(InventoryPrintTest, PrintedThroughPdf) {
  AddValuationStock();
  const std::string folder = ::testing::TempDir() + "inv_reports_pdf";
  std::filesystem::create_directories(folder);
  Printers().SetPdfFolder(folder);
  auto report = Report(R::kValueByItemWhse);
  report->qryIBalance->Open();
  report->Print();
  // The text is read while the file still exists; the folder is removed two lines further on.
  const std::string pdf = PdfText(Printers().LastPdfJob());
  Printers().SetPdfFolder({});
  std::filesystem::remove_all(folder);
  // The skip stands after the cleanup, since GTEST_SKIP returns at once and would otherwise leave
  // the folder and the printer setting behind.
  if (pdf.empty()) GTEST_SKIP() << "pdftotext is not installed";
  for (const char* part :
       {"Inventory Value by Item /Warehouse", "Item Total:", "15.00", "(8.00)", "Report Total:"})
    EXPECT_NE(pdf.find(part), std::string::npos) << part << "\n" << pdf;
}

}  // namespace
}  // namespace kt7::inventorytest
