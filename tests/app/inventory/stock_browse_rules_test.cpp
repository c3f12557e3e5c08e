/*
 * Checks the text rules behind the stock browsers without opening a window or a table. Choices go
 * in as plain values, and out come WHERE and ORDER BY lines, a filter expression, messages or
 * export rows, all compared as exact strings. The filter rules refuse bad input with an exception
 * that tells which box is at fault.
 */
#include "app/inventory/stock_browse_rules.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

TEST(StockBrowseRulesTest, TotalsSelectionAndOrderLines) {
  EXPECT_EQ(InvTotalsSelection(0, 3), "WHERE (B.WarehouseID = 3)");
  EXPECT_EQ(InvTotalsSelection(10002, 3), "WHERE (B.ItemID = 10002) AND (B.WarehouseID = 3)");
  EXPECT_EQ(InvTotalsSelection(10000, 0), "WHERE (B.ItemID = 10000)");
  EXPECT_EQ(InvTotalsSelection(0, 0), "");
  const auto sql = InvTotalsSQL("WHERE (B.WarehouseID = 3)", true);
  ASSERT_EQ(sql.size(), 6u);
  EXPECT_EQ(sql[1], "FROM IBalance B");
  EXPECT_EQ(sql[4], "WHERE (B.WarehouseID = 3)");
  EXPECT_EQ(sql[5], "ORDER BY I.ItemDescription, W.WarehouseName");
  EXPECT_EQ(InvTotalsOrder(false), "ORDER BY I.ItemNo, W.WarehouseName");
  EXPECT_EQ(InvHistoryOfTotalsRow(10000, 1), "(ItemID = 10000) AND (WarehouseID = 1)");
}

TEST(StockBrowseRulesTest, HistoryFilterReadsYearAndPeriodAsNumbers) {
  TInvHistoryChoice c;
  EXPECT_EQ(InvHistoryFilterText(c), "");
  // The list index counts from zero and the transaction types from one, so index 1 becomes
  // TransType = 2.
  c.TypeIndex = 1;
  c.AllYears = false;
  c.YearText = "2005";
  c.AllPeriods = false;
  c.PeriodText = "3";
  EXPECT_EQ(InvHistoryFilterText(c), "(TransType = 2) AND (GLYear = 2005) AND (GLPeriod = 3)");
  c.ItemID = 7;
  c.WarehouseID = 2;
  c.AllPeriods = true;
  EXPECT_EQ(InvHistoryFilterText(c),
            "(ItemID = 7) AND (WarehouseID = 2) AND (TransType = 2) AND (GLYear = 2005)");
  struct Bad {
    const char* year;
    const char* period;
    EInvHistoryFilter::TBox box;
  };
  for (const Bad& b :
       {Bad{"2005) OR (1=1", "3", EInvHistoryFilter::Year},
        Bad{"2051", "3", EInvHistoryFilter::Year}, Bad{"", "3", EInvHistoryFilter::Year},
        Bad{"2005", "13", EInvHistoryFilter::Period},
        Bad{"2005", "x", EInvHistoryFilter::Period}}) {
    // Both flags are cleared because the step above left AllPeriods set, and a box marked as all
    // is left out of the filter. The bad texts cover trailing characters after a number, 2051 just
    // above the limit, an empty box, 13 and a letter.
    c.AllYears = c.AllPeriods = false;
    c.YearText = b.year;
    c.PeriodText = b.period;
    try {
      InvHistoryFilterText(c);
      ADD_FAILURE() << b.year << " / " << b.period << " accepted";
    } catch (const EInvHistoryFilter& e) {
      EXPECT_EQ(e.Box, b.box);
      EXPECT_EQ(e.Message, b.box == EInvHistoryFilter::Year ? "Year must be between 0 and 2050"
                                                            : "Period must be between 1 and 12");
    }
  }
  // Without a fiscal year (zero) the box starts at 1997.
  EXPECT_EQ(HistoryYearWhenNotAll(0), "1997");
  EXPECT_EQ(HistoryYearWhenNotAll(2024), "2024");
}

TEST(StockBrowseRulesTest, SourcesMessagesAndTheExportRow) {
  EXPECT_EQ(SourceOfTransType(1), TStockSource::Adjustment);
  EXPECT_EQ(SourceOfTransType(2), TStockSource::Invoice);
  EXPECT_EQ(SourceOfTransType(3), TStockSource::Receipt);
  EXPECT_EQ(SourceOfTransType(4), TStockSource::None);
  EXPECT_EQ(SourceOfTransType(5), TStockSource::None);
  EXPECT_EQ(SourceNotFoundText("Receipt: 1001"),
            "Source not found for 'Receipt: 1001'...\rIt may have been purged.");
  EXPECT_EQ(ItemNoNotFoundText("X9"), "Item no. 'X9' not found");
  EXPECT_EQ(NotFoundInListText("1002", "Gadget"), "'1002: Gadget' not found in list");

  // Fixed separators and date order keep the expected text the same whatever the machine's
  // regional settings are.
  TFormatSettings fs = FormatSettings;
  fs.DecimalSeparator = '.';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  for (char separator : {',', '\t'}) {
    TListExportWriter writer(separator, fs);
    writer.Header(InvHistoryExportHeader());
    TInvHistoryRow row;
    row.GLYear = 2024;
    row.GLPeriod = 3;
    row.TransDate = EncodeDate(2024, 3, 4);
    row.ItemNo = "1001";
    row.ItemDescription = "Widget \"large\"";
    row.TransType = 3;
    row.Quantity = 10;
    row.UnitCost = Currency::FromDouble(5.5);
    row.WarehouseName = "Our Warehouse";
    row.TransDescription = "";
    WriteInvHistoryRow(writer, row);
    // An unknown type and a missing cost both give an empty field, but their separators are still
    // written, so later columns stay in place. Item texts are quoted with inner quotes doubled,
    // while an empty description is written as nothing at all.
    row.TransType = 9;
    row.UnitCost.reset();
    WriteInvHistoryRow(writer, row);
    const std::string s(1, separator);
    EXPECT_EQ(writer.Data(),
              "GLYear" + s + "Period" + s + "Date" + s + "Item no." + s + "Description" + s +
                  "Type" + s + "Quantity" + s + "Unit Cost" + s + "Warehouse" + s +
                  "Transaction Description\r\n" + "2024" + s + "3" + s + "04/03/2024" + s +
                  "\"1001\"" + s + "\"Widget \"\"large\"\"\"" + s + "PO Receipt" + s + "10" + s +
                  "5.5" + s + "\"Our Warehouse\"" + s + "\r\n" + "2024" + s + "3" + s +
                  "04/03/2024" + s + "\"1001\"" + s + "\"Widget \"\"large\"\"\"" + s + s + "10" +
                  s + s + "\"Our Warehouse\"" + s + "\r\n");
  }
}

}  // namespace
}  // namespace kt7
