#include "platform/report/report_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/currency.h"
#include "platform/data/data_source.h"
#include "platform/data/memory_dataset.h"
#include "platform/report/report.h"
#include "report_test_support.h"

namespace kt7 {
namespace {

using reporttest::EnsureApplication;
using reporttest::MakeListReport;

// Every text of the model, page after page, in drawing order.
std::vector<std::string> AllTexts(const TPageModel& model) {
  std::vector<std::string> out;
  for (const TReportPage& page : model.Pages()) {
    for (const PageText* t : page.Texts()) out.push_back(t->text);
  }
  return out;
}

class ReportLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
};

// A report over (Region, Kind, Name, Amount) rows, already in group order.
struct SalesReport {
  std::unique_ptr<TReport> report = std::make_unique<TReport>();
  TMemoryDataSet* data = nullptr;
  TReportBand* detail = nullptr;

  explicit SalesReport(const std::vector<std::vector<Variant>>& rows) {
    data = new TMemoryDataSet(report.get());
    data->FieldDefs().Add("Region", ftString, 10);
    data->FieldDefs().Add("Kind", ftString, 10);
    data->FieldDefs().Add("Name", ftString, 20);
    data->FieldDefs().Add("Amount", ftCurrency);
    data->Open();
    for (const auto& row : rows) data->AppendRecord(row);
    report->SetDataSet(data);
    detail = new TReportBand(report.get(), TBandType::rbDetail);
    Text(detail, "Name");
  }
  TReportDBText* Text(TReportBand* band, const char* field) {
    auto* t = new TReportDBText(band);
    t->SetDataSet(data);
    t->SetDataField(field);
    return t;
  }
  TReportExpr* Sum(TReportBand* band, bool reset) {
    auto* e = new TReportExpr(band);
    e->SetExpression("Sum(Amount)");
    e->SetMask("0.00");
    e->SetLeft(200);
    e->SetResetAfterPrint(reset);
    return e;
  }
};

TEST_F(ReportLayoutTest, ListReportRunsOverPagesWithPageOfCountAndEveryRowOnce) {
  auto r = MakeListReport(120);
  std::unique_ptr<TReport> owner(r.report);
  TPageModel model = r.report->Prepare();
  const int n = model.PageCount();
  ASSERT_GT(n, 1);
  EXPECT_EQ(r.report->PageCount(), n);
  const std::string count = std::to_string(n);

  EXPECT_NE(model.Page(1).FindText("Page 1 of " + count), nullptr);
  EXPECT_NE(model.Page(n).FindText("Page " + count + " of " + count), nullptr);

  std::vector<std::string> names;
  for (int p = 1; p <= n; ++p) {
    const TReportPage& page = model.Page(p);
    EXPECT_EQ(page.FindText("Customer List") != nullptr, p == 1) << "title on page " << p;
    EXPECT_NE(page.FindText("Name"), nullptr) << "column header on page " << p;
    // The page footer sits at the bottom margin; no line reaches into it.
    const PageText* footer = page.FindText("Page " + std::to_string(p) + " of " + count);
    ASSERT_NE(footer, nullptr);
    const double footer_top = page.height - r.report->Page.BottomMargin - 24;
    EXPECT_DOUBLE_EQ(footer->y, footer_top + 4);
    for (const PageText* t : page.TextsContaining("Customer 0")) {
      names.push_back(t->text);
      EXPECT_LE(t->y + 18, footer_top + 1e-9);
    }
    for (const PageText* t : page.TextsContaining("Customer 1")) names.push_back(t->text);
  }
  // Every row once, in order, whatever the pages they fell on.
  ASSERT_EQ(names.size(), 120u);
  std::sort(names.begin(), names.end());
  for (int i = 0; i < 120; ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "Customer %03d", i + 1);
    EXPECT_EQ(names[i], expected);
  }
  EXPECT_NE(model.Page(n).FindText("9,075.00"), nullptr);  // 1.25 x (1 + ... + 120)
}

TEST_F(ReportLayoutTest, RowsFollowEachOtherDownThePageBelowTheHeaders) {
  auto r = MakeListReport(3);
  std::unique_ptr<TReport> owner(r.report);
  TPageModel model = r.report->Prepare();
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  const double top = r.report->Page.TopMargin;
  EXPECT_DOUBLE_EQ(page.FindText("Customer List")->y, top + 4);
  EXPECT_DOUBLE_EQ(page.FindText("No.")->y, top + 40 + 3);
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Customer %03d", i + 1);
    EXPECT_DOUBLE_EQ(page.FindText(name)->y, top + 40 + 22 + 18 * i + 1);
  }
  EXPECT_DOUBLE_EQ(page.FindText("Total")->y, top + 40 + 22 + 3 * 18 + 4);
  // The column header's frame: a rule at its top and at its bottom.
  int rules = 0;
  for (const PageItem& item : page.items) {
    if (const auto* l = std::get_if<PageLine>(&item)) {
      if (l->y1 > top + 40 - 1 && l->y1 < top + 62 + 1) ++rules;
    }
  }
  EXPECT_EQ(rules, 2);
  // A rendering is repeatable to the last position.
  TPageModel again = r.report->Prepare();
  ASSERT_EQ(again.PageCount(), 1);
  auto a = model.Page(1).Texts(), b = again.Page(1).Texts();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->text.rfind("Printed at", 0) == 0) continue;
    EXPECT_EQ(a[i]->text, b[i]->text);
    EXPECT_DOUBLE_EQ(a[i]->x, b[i]->x);
    EXPECT_DOUBLE_EQ(a[i]->y, b[i]->y);
  }
}

TEST_F(ReportLayoutTest, GroupFootersSumTheirGroupAndShowTheirOwnRecord) {
  SalesReport s({{"East", "a", "E1", Currency::FromRaw(100000)},
                 {"East", "a", "E2", Currency::FromRaw(205000)},
                 {"East", "a", "E3", Currency::FromRaw(2500)},
                 {"North", "a", "N1", Currency::FromRaw(50000)},
                 {"West", "a", "W1", Currency::FromRaw(1000000)},
                 {"West", "a", "W2", Currency::FromRaw(2000000)}});
  auto* group = new TReportGroup(s.report.get());
  group->SetExpression("Region");
  s.Text(group, "Region");
  auto* footer = new TReportBand(s.report.get(), TBandType::rbGroupFooter);
  group->SetFooterBand(footer);
  s.Text(footer, "Region");  // the group's own region, not the next group's
  TReportExpr* group_sum = s.Sum(footer, true);
  auto* summary = new TReportBand(s.report.get(), TBandType::rbSummary);
  s.Sum(summary, false);
  std::vector<uint16_t> types;
  footer->BeforePrint = [&](TReportBand*, bool&) { types.push_back(group_sum->Value().Type()); };

  TPageModel model = s.report->Prepare();
  EXPECT_EQ(AllTexts(model), (std::vector<std::string>{"East", "E1", "E2", "E3", "East", "30.75",
                                                       "North", "N1", "North", "5.00", "West", "W1",
                                                       "W2", "West", "300.00", "335.75"}));
  // Sums of currency fields stay exact.
  EXPECT_EQ(types, std::vector<uint16_t>(3, varCurrency));

  // A second rendering starts every sum afresh.
  EXPECT_EQ(AllTexts(s.report->Prepare()), AllTexts(model));
}

TEST_F(ReportLayoutTest, NestedGroupsCloseInnerFirst) {
  SalesReport s({{"A", "x", "r1", Currency()},
                 {"A", "x", "r2", Currency()},
                 {"A", "y", "r3", Currency()},
                 {"B", "y", "r4", Currency()}});
  auto* outer = new TReportGroup(s.report.get());
  outer->SetExpression("Region");
  s.Text(outer, "Region");
  auto* inner = new TReportGroup(s.report.get());
  inner->SetExpression("Region;Kind");
  s.Text(inner, "Kind");
  auto* outer_footer = new TReportBand(s.report.get(), TBandType::rbGroupFooter);
  auto* inner_footer = new TReportBand(s.report.get(), TBandType::rbGroupFooter);
  outer->SetFooterBand(outer_footer);
  inner->SetFooterBand(inner_footer);
  auto* count = new TReportExpr(inner_footer);
  count->SetExpression("COUNT");
  count->SetResetAfterPrint(true);
  auto* end_outer = new TReportLabel(outer_footer);
  end_outer->SetCaption("end");
  end_outer->OnPrint = [&](TObject*, std::string& text) {
    text += " " + s.data->FieldByName("Region")->AsString();
  };

  EXPECT_EQ(AllTexts(s.report->Prepare()),
            (std::vector<std::string>{"A", "x", "r1", "r2", "2", "y", "r3", "1", "end A", "B", "y",
                                      "r4", "1", "end B"}));
}

TEST_F(ReportLayoutTest, BandsSkippedByTheirEventAreAbsentButTheirRecordsStillCount) {
  auto r = MakeListReport(10);
  std::unique_ptr<TReport> owner(r.report);
  auto* child = new TReportBand(r.report, TBandType::rbChild);
  child->SetHeight(12);
  auto* note = new TReportLabel(child);
  note->SetCaption("note");
  r.detail->SetChildBand(child);
  std::vector<std::pair<int, bool>> after;
  r.detail->BeforePrint = [&](TReportBand*, bool& print) {
    print = r.report->RecordNumber() % 2 == 1;
  };
  r.detail->AfterPrint = [&](TReportBand*, bool printed) {
    after.emplace_back(r.report->RecordNumber(), printed);
  };
  auto* count = new TReportExpr(r.summary);
  count->SetExpression("count");
  count->SetLeft(200);

  TPageModel model = r.report->Prepare();
  const TReportPage& page = model.Page(1);
  for (int i = 1; i <= 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Customer %03d", i);
    EXPECT_EQ(page.FindText(name) != nullptr, i % 2 == 1) << name;
  }
  EXPECT_EQ(page.TextsContaining("note").size(), 5u);  // a skipped band takes its child along
  ASSERT_EQ(after.size(), 10u);
  EXPECT_FALSE(after[1].second);
  EXPECT_NE(page.FindText("10"), nullptr);     // every record counted
  EXPECT_NE(page.FindText("68.75"), nullptr);  // and summed

  // A disabled band runs no event at all.
  after.clear();
  r.detail->SetEnabled(false);
  EXPECT_TRUE(r.report->Prepare().Page(1).TextsContaining("Customer 0").empty());
  EXPECT_TRUE(after.empty());
}

TEST_F(ReportLayoutTest, TheReportsEventAndPrintIfEmptyDecideWhetherThereArePages) {
  auto r = MakeListReport(0);
  std::unique_ptr<TReport> owner(r.report);
  TPageModel empty = r.report->Prepare();
  ASSERT_EQ(empty.PageCount(), 1);  // printed even when empty
  EXPECT_NE(empty.Page(1).FindText("Customer List"), nullptr);
  EXPECT_NE(empty.Page(1).FindText("0.00"), nullptr);
  EXPECT_NE(empty.Page(1).FindText("Page 1 of 1"), nullptr);

  r.report->PrintIfEmpty = false;
  EXPECT_EQ(r.report->Prepare().PageCount(), 0);

  auto full = MakeListReport(5);
  std::unique_ptr<TReport> owner2(full.report);
  bool detail_ran = false;
  full.detail->BeforePrint = [&](TReportBand*, bool&) { detail_ran = true; };
  full.report->BeforePrint = [](TReport*, bool& print) { print = false; };
  EXPECT_EQ(full.report->Prepare().PageCount(), 0);
  EXPECT_FALSE(detail_ran);
}

TEST_F(ReportLayoutTest, EventsChangeBandsAndItemsAsTheyPrint) {
  auto r = MakeListReport(4);
  std::unique_ptr<TReport> owner(r.report);
  auto* flag = new TReportLabel(r.detail);
  flag->SetCaption("BIG");
  flag->SetLeft(520);
  r.detail->BeforePrint = [&](TReportBand* band, bool&) {
    const bool big = r.report->RecordNumber() == 2;
    band->SetHeight(big ? 40 : 18);
    flag->SetEnabled(big);
  };
  const TReportPage page = r.report->Prepare().Page(1);
  const double y1 = page.FindText("Customer 001")->y, y2 = page.FindText("Customer 002")->y,
               y3 = page.FindText("Customer 003")->y;
  EXPECT_DOUBLE_EQ(y2 - y1, 18);
  EXPECT_DOUBLE_EQ(y3 - y2, 40);
  ASSERT_EQ(page.TextsContaining("BIG").size(), 1u);
  EXPECT_DOUBLE_EQ(page.FindText("BIG")->y, y2 - 1);  // top 0 against the fields' 1
}

TEST_F(ReportLayoutTest, SubDetailPrintsEachMastersLinesBetweenItsHeaderAndFooter) {
  std::unique_ptr<TReport> report = std::make_unique<TReport>();
  auto* cheques = new TMemoryDataSet(report.get());
  cheques->FieldDefs().Add("ChequeID", ftInteger);
  cheques->FieldDefs().Add("Vendor", ftString, 20);
  cheques->Open();
  cheques->AppendRecord({1, "Acme"});
  cheques->AppendRecord({2, "Brown"});
  cheques->AppendRecord({3, "Carter"});
  auto* source = new TDataSource(report.get());
  source->SetDataSet(cheques);
  auto* lines = new TMemoryDataSet(report.get());
  lines->FieldDefs().Add("ChequeID", ftInteger);
  lines->FieldDefs().Add("InvoiceNo", ftString, 10);
  lines->FieldDefs().Add("Amount", ftCurrency);
  lines->Open();
  lines->AppendRecord({1, "I-11", Currency::FromInt(10)});
  lines->AppendRecord({3, "I-31", Currency::FromInt(5)});
  lines->AppendRecord({1, "I-12", Currency::FromInt(7)});
  lines->AppendRecord({3, "I-32", Currency::FromInt(1)});
  lines->SetMasterSource(source);
  lines->SetMasterFields("ChequeID");
  report->SetDataSet(cheques);

  auto* master = new TReportBand(report.get(), TBandType::rbDetail);
  auto* vendor = new TReportDBText(master);
  vendor->SetDataSet(cheques);
  vendor->SetDataField("Vendor");
  auto* sub = new TReportSubDetail(report.get());
  sub->SetDataSet(lines);
  sub->SetPrintIfEmpty(false);
  auto* invoice = new TReportDBText(sub);
  invoice->SetDataSet(lines);
  invoice->SetDataField("InvoiceNo");
  auto* sub_header = new TReportBand(report.get(), TBandType::rbGroupHeader);
  sub->SetHeaderBand(sub_header);
  auto* heading = new TReportLabel(sub_header);
  heading->SetCaption("Invoices");
  auto* sub_footer = new TReportBand(report.get(), TBandType::rbGroupFooter);
  sub->SetFooterBand(sub_footer);
  auto* paid = new TReportExpr(sub_footer);
  paid->SetExpression("SUM(Amount)");
  paid->SetMask("0.00");
  paid->SetResetAfterPrint(true);
  auto* summary = new TReportBand(report.get(), TBandType::rbSummary);
  auto* all = new TReportExpr(summary);
  all->SetExpression("SUM(Amount)");
  all->SetMask("0.00");
  all->SetMaster(sub);
  auto* masters = new TReportExpr(summary);
  masters->SetExpression("COUNT");
  masters->SetLeft(200);

  EXPECT_EQ(AllTexts(report->Prepare()),
            (std::vector<std::string>{"Acme", "Invoices", "I-11", "I-12", "17.00", "Brown",
                                      "Carter", "Invoices", "I-31", "I-32", "6.00", "23.00", "3"}));
  // Printed when empty, the header and footer show for the cheque without
  // lines as well.
  sub->SetPrintIfEmpty(true);
  std::vector<std::string> texts = AllTexts(report->Prepare());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Invoices"), 3);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "0.00"), 1);
}

TEST_F(ReportLayoutTest, PagesBreakWhereAsked) {
  // A group that starts each region on a new page, without an empty first
  // page; a detail event that asks for a new page; header and footer only
  // where the options allow them.
  SalesReport s({{"East", "a", "E1", Currency()},
                 {"East", "a", "E2", Currency()},
                 {"North", "a", "N1", Currency()},
                 {"West", "a", "W1", Currency()}});
  auto* group = new TReportGroup(s.report.get());
  group->SetExpression("Region");
  group->SetForceNewPage(true);
  s.Text(group, "Region");
  auto* header = new TReportBand(s.report.get(), TBandType::rbPageHeader);
  auto* header_text = new TReportSysData(header);
  header_text->SetText("Header ");
  auto* footer = new TReportBand(s.report.get(), TBandType::rbPageFooter);
  auto* footer_text = new TReportSysData(footer);
  footer_text->SetText("Footer ");
  s.report->FirstPageHeader = false;
  s.report->LastPageFooter = false;
  s.detail->BeforePrint = [&](TReportBand*, bool&) {
    if (s.data->FieldByName("Name")->AsString() == "E2") s.report->NewPage();
  };

  TPageModel model = s.report->Prepare();
  ASSERT_EQ(model.PageCount(), 4);
  EXPECT_EQ(AllTexts(model), (std::vector<std::string>{"East", "E1", "Footer 1", "Header 2", "E2",
                                                       "Footer 2", "Header 3", "North", "N1",
                                                       "Footer 3", "Header 4", "West", "W1"}));
  // The band that asked prints at the top of the new page, below its header.
  EXPECT_DOUBLE_EQ(model.Page(2).FindText("E2")->y, s.report->Page.TopMargin + header->Height());
}

TEST_F(ReportLayoutTest, StretchingTextGrowsItsBandAndAlignToBottomSitsAboveTheFooter) {
  auto r = MakeListReport(2);
  std::unique_ptr<TReport> owner(r.report);
  auto* notes = new TReportLabel(r.detail);
  notes->SetBounds(100, 1, 60, 16);
  notes->SetAutoStretch(true);
  notes->SetCaption("one two three four five six seven eight");
  auto* closing = new TReportBand(r.report, TBandType::rbChild);
  closing->SetHeight(30);
  closing->SetAlignToBottom(true);
  auto* message = new TReportLabel(closing);
  message->SetCaption("Thank you");
  r.summary->SetChildBand(closing);

  const TReportPage page = r.report->Prepare().Page(1);
  std::vector<const PageText*> wrapped;
  for (const PageText* t : page.Texts()) {
    if (t->frame_width == 60) wrapped.push_back(t);
  }
  ASSERT_GT(wrapped.size(), 4u);  // two records, each wrapped to several lines
  const size_t per_record = wrapped.size() / 2;
  for (size_t i = 0; i < per_record; ++i) EXPECT_LE(wrapped[i]->width, 60 + 1e-9);
  const double first = page.FindText("Customer 001")->y, second = page.FindText("Customer 002")->y;
  const double last_line = wrapped[per_record - 1]->y + wrapped[per_record - 1]->height;
  EXPECT_NEAR(second - first, last_line - first + 1, 1e-9);  // the band grew to its text
  const double footer_top = page.height - r.report->Page.BottomMargin - 24;
  EXPECT_DOUBLE_EQ(page.FindText("Thank you")->y, footer_top - 30);
}

TEST_F(ReportLayoutTest, PaperSizesAndOrientation) {
  TPageSetup page;
  EXPECT_DOUBLE_EQ(page.PageWidth(), 816);  // Letter, 8.5 x 11 inches
  EXPECT_DOUBLE_EQ(page.PageHeight(), 1056);
  page.Orientation = TPageOrientation::poLandscape;
  EXPECT_DOUBLE_EQ(page.PageWidth(), 1056);
  EXPECT_DOUBLE_EQ(page.PageHeight(), 816);
  page.PaperSize = TPaperSize::A4;
  EXPECT_NEAR(page.PageWidth(), 297 / 25.4 * 96, 1e-9);
  EXPECT_NEAR(page.PageHeight(), 210 / 25.4 * 96, 1e-9);
  page.PaperSize = TPaperSize::Custom;
  page.PaperWidth = Mm(100);
  page.PaperHeight = Mm(50);
  page.Orientation = TPageOrientation::poPortrait;
  EXPECT_NEAR(page.PageWidth(), Mm(50), 1e-9);

  auto r = MakeListReport(1);
  std::unique_ptr<TReport> owner(r.report);
  r.report->UseA4Paper(true);
  TPageModel model = r.report->Prepare();
  EXPECT_NEAR(model.Page(1).width, Mm(210), 1e-9);
  EXPECT_NEAR(model.Page(1).height, Mm(297), 1e-9);
  // The band is as wide as the paper inside the margins.
  EXPECT_NEAR(r.detail->Width(), Mm(210) - 96, 1e-9);
}

}  // namespace
}  // namespace kt7
