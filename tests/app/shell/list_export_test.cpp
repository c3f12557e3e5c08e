/*
 * Checks how a list is exported: the file name and separator chosen from the path, and the text
 * the writer builds up field by field until EndLine closes the row.
 */
#include "app/shell/list_export.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

// An extension is added only when the last part of the path has none, so the dot in
// "/tmp/a.b/GLHistory" does not count. Tabs go with .xls in either case, commas with the other
// extensions tried.
TEST(ListExportTest, FileNameAndSeparator) {
  EXPECT_EQ(ExportFileName("/tmp/GLHistory"), "/tmp/GLHistory.xls");
  EXPECT_EQ(ExportFileName("/tmp/a.b/GLHistory"), "/tmp/a.b/GLHistory.xls");
  EXPECT_EQ(ExportFileName("/tmp/out.txt"), "/tmp/out.txt");
  EXPECT_EQ(ExportSeparator("/tmp/out.xls"), '\t');
  EXPECT_EQ(ExportSeparator("/tmp/OUT.XLS"), '\t');
  EXPECT_EQ(ExportSeparator("/tmp/out.txt"), ',');
  EXPECT_EQ(ExportSeparator("/tmp/out.csv"), ',');
}

TEST(ListExportTest, WritesEachKindOfValue) {
  TListExportWriter w(',');
  w.Header({"Name", "Amount", "No"});
  w.Text("Say \"hi\"");
  // Empty text leaves the field blank without quotes, just as Null does, while a zero amount is
  // written as 0.
  w.Text("");
  w.Amount(Currency::FromDouble(1000.50));
  w.Amount(Currency::FromDouble(-25.50));
  w.Amount(Currency());
  w.Integer(-12);
  w.Boolean(true);
  w.Boolean(false);
  w.Null();
  w.Bare("Asset");
  w.Date(46091);  // 10 Mar 2026
  w.EndLine();
  EXPECT_EQ(w.Data(),
            "Name,Amount,No\r\n"
            "\"Say \"\"hi\"\"\",,1000.5,-25.5,0,-12,Yes,No,,Asset,3/10/2026\r\n");
}

// With a decimal comma, 1000.5 becomes "1000,5", which needs quotes in a comma file and none in a
// tab file.
TEST(ListExportTest, ANumberHoldingTheSeparatorIsQuoted) {
  TFormatSettings comma_decimal;
  comma_decimal.DecimalSeparator = ',';
  comma_decimal.ThousandSeparator = '.';
  TListExportWriter csv(',', comma_decimal);
  csv.Amount(Currency::FromDouble(1000.5));
  csv.Integer(7);
  csv.EndLine();
  EXPECT_EQ(csv.Data(), "\"1000,5\",7\r\n");
  TListExportWriter tabs('\t', comma_decimal);
  tabs.Amount(Currency::FromDouble(1000.5));
  tabs.Integer(7);
  tabs.EndLine();
  EXPECT_EQ(tabs.Data(), "1000,5\t7\r\n");
}

}  // namespace
}  // namespace kt7
