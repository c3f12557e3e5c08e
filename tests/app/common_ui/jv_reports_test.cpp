/*
 * Prepares the voucher reports and checks the texts on their pages instead of their layout. The
 * fixture adds two vouchers: a plain one for March and an auto-reversing one for December with a
 * subaccount line. Each report is built from a voucher ID, or from a filter and an order, and
 * Texts flattens its pages into one list to search. The rules for joining subaccounts to numbers
 * and names are tested without tables.
 */
#include "app/common_ui/jv_reports.h"

#include <algorithm>

#include "../ledger/ledger_window_fixture.h"
#include "platform/report/page_model.h"

namespace kt7::ledgertest {
namespace {

constexpr int kPayables = 2, kRent = 4, kEast = 1, kCash = 1, kSales = 3;

class JVReportsTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    AddAccounts({{1, "1000", "Cash", 1},
                 {2, "2000", "Payables", 2},
                 {3, "4000", "Sales", 3},
                 {4, "5000", "Rent", 4}});
    AddSubAccounts();
    AddVoucher(1, 1001, 2026, 3, {{kCash, 0, 500}, {kSales, 0, -500}});
    AddVoucher(2, 1002, 2026, 12, {{kRent, kEast, 1200}, {kPayables, 0, -1200}}, true);
  }
  static std::vector<std::string> Texts(TReport& report) {
    // The model is kept in a local variable because the loops read text objects through pointers
    // into its pages.
    const TPageModel model = report.Prepare();
    std::vector<std::string> texts;
    for (const TReportPage& page : model.Pages())
      for (const PageText* t : page.Texts()) texts.push_back(t->text);
    return texts;
  }
  static bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(JVReportsTest, VoucherReportShowsItsLinesTotalsAndAutoReverse) {
  TrptJV b(nullptr, 2);
  auto texts = Texts(b);
  EXPECT_EQ(b.ReportTitle, "JV:  1002");
  for (const char* t : {"JV:  1002", "Auto-Reverse", "Totals:", "5000-01", "Rent - East", "2000",
                        "12/2026", "GL JV", "Page 1"})
    EXPECT_TRUE(Has(texts, t)) << t;
  // The amount 1200 appears once as a debit and once as a credit, and again in the total of each.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "1,200.00"), 4);  // two lines, two totals
  TrptJV a(nullptr, 1);
  EXPECT_FALSE(Has(Texts(a), "Auto-Reverse"));
}

TEST_F(JVReportsTest, ListReportFollowsTheListsFilterAndOrder) {
  TrptJVs all(nullptr, "", "GLYear, GLPeriod, JVNumber");
  auto texts = Texts(all);
  for (const char* t : {"Journal Vouchers", "3/2026", "12/2026", "500.00", "No", "Posted"})
    EXPECT_TRUE(Has(texts, t)) << t;
  TrptJVs filtered(nullptr, "(Source = 'GL') AND (AutoReverse = true)", "JVNumber");
  // Only voucher 1002 was added with auto-reverse, so the filter must drop 1001.
  texts = Texts(filtered);
  EXPECT_TRUE(Has(texts, "1002"));
  EXPECT_FALSE(Has(texts, "1001"));
}

TEST(JVReportRulesTest, AccountAndNameWithSubaccounts) {
  const std::string none[3] = {"", "", ""};
  const std::string second[3] = {"", "07", ""};
  const std::string names[3] = {"East", "", "Cars"};
  EXPECT_EQ(GLAccountWithSubs("1000", none), "1000");
  // An empty subaccount before a used one keeps its place as a blank, so 07 can still be read as
  // the second. Trailing empty ones are left off, and names skip empty parts altogether.
  EXPECT_EQ(GLAccountWithSubs("1000", second), "1000- -07");
  EXPECT_EQ(AccountNameWithSubs("Rent", names), "Rent - East - Cars");
}

}  // namespace
}  // namespace kt7::ledgertest
