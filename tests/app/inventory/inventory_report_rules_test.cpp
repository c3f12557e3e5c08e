// The inventory report window's rules without a window: the reports and
// their options, the selection, the period and year boxes, the period
// caption and where the option rows sit.
#include "app/inventory/inventory_report_rules.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

using R = TInvReport;

// Gives back the message of the exception that read throws, or an empty string when it accepts the
// text. A check against a message therefore also fails when nothing was refused. An exception of
// another type is not caught here and fails the test by itself.
std::string Refusal(int (*read)(std::string_view), std::string_view text) {
  try {
    read(text);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

TEST(InvReportRules, TwelveReportsInListOrderWithTheirSlots) {
  const char* names[] = {"Value by Item",
                         "Value by Item /Warehouse",
                         "Value by Type",
                         "Value by Type /Item",
                         "Value by Type /Item /Warehouse",
                         "Value by GL Account /Item",
                         "Perpetual by Item",
                         "Perpetual by Item /Warehouse",
                         "Perpetual by Type /Item",
                         "Perpetual by Type /Item /Warehouse",
                         "Perpetual Summary by Item",
                         "Perpetual Summary by Type /Item"};
  for (int i = 0; i < kInvReportCount; ++i) {
    // The enum values have to run in list order from 0: this loop turns an index into a report,
    // and the window test selects a list row by casting the report to its number. Inserting a
    // report in the middle shifts the names expected here.
    const auto report = static_cast<R>(i);
    const TInvReportEntry& e = InvReportEntry(report);
    EXPECT_STREQ(e.Name, names[i]);
    const std::vector<std::string> lines = InvReportStatement(report);
    // SlotLine counts from 1, and 0 means the statement has no place for a selection. Where there
    // is one, the stored statement must hold an empty line there, because the WHERE text replaces
    // that line. Slot 9 of the account report is index 8.
    if (e.SlotLine > 0) {
      ASSERT_LE(e.SlotLine, static_cast<int>(lines.size())) << e.Name;
      EXPECT_EQ(lines[e.SlotLine - 1], "") << e.Name;
    }
    // Only the perpetual reports take a period.
    EXPECT_EQ(e.Period, IsPerpetual(report)) << e.Name;
  }
  // Eleven lines with the slot in the ninth leave two lines after it, the GROUP BY and the ORDER
  // BY.
  EXPECT_EQ(InvReportStatement(R::kValueByGLAccountItem).size(), 11u);
  EXPECT_EQ(InvReportEntry(R::kValueByGLAccountItem).SlotLine, 9);
  EXPECT_EQ(InvReportEntry(R::kValueByTypeItemWhse).SlotLine, 0);
  EXPECT_EQ(InvReportEntry(R::kPerpetualByTypeItemWhse).SlotLine, 0);
}

TEST(InvReportRules, SelectionAppliesOnlyTheOptionsOffered) {
  // An id of 0 stands for no choice in that lookup. The slot is the WHERE line for the statement
  // and the text is the caption printed on the report; both must drop an option together, or the
  // report would name a selection it did not apply.
  struct Case {
    R report;
    int warehouse, type;
    const char* slot;
    const char* text;
  } cases[] = {
      {R::kValueByItem, 3, 2, "WHERE (WarehouseID = 3) AND (ItemTypeID = 2)",
       "Warehouse: Main     Type: Parts"},
      {R::kValueByItem, 0, 2, "WHERE (ItemTypeID = 2)", "Type: Parts"},
      {R::kValueByItem, 3, 0, "WHERE (WarehouseID = 3)", "Warehouse: Main"},
      {R::kValueByItem, 0, 0, "", ""},
      // A type left in its lookup is not applied to a report grouped by type.
      {R::kValueByType, 0, 2, "", ""},
      {R::kValueByType, 3, 2, "WHERE (WarehouseID = 3)", "Warehouse: Main"},
      // A warehouse is not offered where each warehouse has its own line.
      {R::kValueByItemWhse, 3, 2, "WHERE (ItemTypeID = 2)", "Type: Parts"},
      {R::kValueByTypeItemWhse, 3, 2, "", ""},
      {R::kPerpetualByTypeItemWhse, 3, 2, "", ""},
      {R::kPerpetualSummaryByItem, 3, 2, "WHERE (WarehouseID = 3) AND (ItemTypeID = 2)",
       "Warehouse: Main     Type: Parts"},
  };
  for (const Case& c : cases) {
    // Both names are passed in every case, even with id 0, so a caption that looked at the name
    // instead of the id would show up here.
    const TInvSelection s = InvReportSelection(c.report, c.warehouse, "Main", c.type, "Parts");
    EXPECT_EQ(s.Slot, c.slot) << InvReportEntry(c.report).Name;
    EXPECT_EQ(s.Text, c.text) << InvReportEntry(c.report).Name;
  }
}

TEST(InvReportRules, AccountReportTakesTheWarehouseInItsNinthLineOnly) {
  const std::vector<std::string> stored = InvReportStatement(R::kValueByGLAccountItem);
  const std::vector<std::string> lines =
      InvReportSQL(R::kValueByGLAccountItem, "WHERE (WarehouseID = 4)");
  // Asserted rather than expected, because the loop below indexes both vectors by the length of
  // the first. It also proves that the selection replaces the empty line and does not push the
  // others down.
  ASSERT_EQ(lines.size(), stored.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], i == 8 ? "WHERE (WarehouseID = 4)" : stored[i]) << i;
  EXPECT_EQ(lines[9].rfind("GROUP BY", 0), 0u);
  EXPECT_EQ(lines[10], "ORDER BY G.GLAccount, G.AccountName, I.ItemNo");
}

TEST(InvReportRules, YearBoxReadsTwoDigits) {
  // Numbers from 0 to 49 fall in the 2000s and 50 to 99 in the 1900s, so 49 gives 2049 and 50
  // gives 1950. Text that is no number, and an empty box, count as 0 and give 2000 instead of
  // being refused.
  struct Case {
    const char* text;
    int year;
  } cases[] = {{"49", 2049}, {"50", 1950}, {"05", 2005}, {"5", 2005},
               {"99", 1999}, {"0", 2000},  {"ab", 2000}, {"", 2000}};
  for (const Case& c : cases) EXPECT_EQ(ReadInvYearBox(c.text), c.year) << c.text;
  // Numbers outside 0 to 99 are refused, a full four-digit year among them.
  for (const char* text : {"2005", "100", "-1"})
    EXPECT_EQ(Refusal(ReadInvYearBox, text), "Period invalid...\rEnter year as 2 digits") << text;
}

TEST(InvReportRules, PeriodBoxTakesOneToTwelve) {
  EXPECT_EQ(ReadInvPeriodBox("1"), 1);
  EXPECT_EQ(ReadInvPeriodBox("12"), 12);
  // Unlike the year box, this one refuses letters and an empty text, since its range starts at 1.
  for (const char* text : {"0", "13", "x", "", "-3"})
    EXPECT_EQ(Refusal(ReadInvPeriodBox, text), "Period must be between 1 and 12") << text;
}

TEST(InvReportRules, PeriodCaptionHasTwoDigitPeriod) {
  EXPECT_EQ(InvPeriodCaption(3, 2005), "Period: 03/2005");
  EXPECT_EQ(InvPeriodCaption(10, 2006), "Period: 10/2006");
  EXPECT_EQ(InvPeriodCaption(1, 2006), "Period: 01/2006");
  // True means that a selection line is printed as well: the caption then moves up from 19 to 5 to
  // leave room for it.
  EXPECT_EQ(InvPeriodCaptionTop(true), 5);
  EXPECT_EQ(InvPeriodCaptionTop(false), 19);
  // A stored default of 0 counts as not set and yields the second value.
  EXPECT_EQ(InvDefaultOr(0, 7), 7);
  EXPECT_EQ(InvDefaultOr(3, 7), 3);
}

TEST(InvReportRules, OptionRowsStackByCount) {
  // A top of -1 marks an option that the report does not offer. Rows lie 28 apart, and the first
  // one starts higher the more rows there are: 56, 84, 112 for three, and 64, 92 for two with a
  // period. Without a period, two rows start at 70 and a single one sits at 78.
  struct Case {
    R report;
    int period, warehouse, type;
  } cases[] = {
      {R::kValueByTypeItemWhse, -1, -1, -1}, {R::kValueByType, -1, 78, -1},
      {R::kValueByItemWhse, -1, -1, 78},     {R::kValueByItem, -1, 70, 98},
      {R::kPerpetualByTypeItem, 64, 92, -1}, {R::kPerpetualByItemWhse, 64, -1, 92},
      {R::kPerpetualByItem, 56, 84, 112},    {R::kPerpetualByTypeItemWhse, 72, -1, -1},
  };
  for (const Case& c : cases) {
    const TInvOptionPlaces p = InvOptionPlaces(c.report);
    EXPECT_EQ(p.PeriodTop, c.period) << InvReportEntry(c.report).Name;
    EXPECT_EQ(p.WarehouseTop, c.warehouse) << InvReportEntry(c.report).Name;
    EXPECT_EQ(p.ItemTypeTop, c.type) << InvReportEntry(c.report).Name;
  }
  // A period row on its own is moved to the right, as no lookups stand below it to line up with.
  // The year box keeps its distance of 27 from the period box in both layouts: 151 - 124 and 109 -
  // 82.
  const TInvOptionPlaces alone = InvOptionPlaces(R::kPerpetualByTypeItemWhse);
  EXPECT_EQ(alone.PeriodLabelLeft, 76);
  EXPECT_EQ(alone.PeriodBoxLeft, 124);
  EXPECT_EQ(alone.YearBoxLeft, 151);
  const TInvOptionPlaces three = InvOptionPlaces(R::kPerpetualByItem);
  EXPECT_EQ(three.PeriodLabelLeft, 20);
  EXPECT_EQ(three.PeriodBoxLeft, 82);
  EXPECT_EQ(three.YearBoxLeft, 109);
}

}  // namespace
}  // namespace kt7
