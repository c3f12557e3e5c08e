#include "platform/report/report_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/currency.h"
#include "platform/data/data_source.h"
#include "platform/data/memory_dataset.h"
#include "platform/report/pdf_printer.h"
#include "platform/report/report.h"
#include "platform/report/text_measure.h"
#include "report_fit.h"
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

// Prints `model` to a PDF in `folder` and reads its text back, one string
// a page.
std::vector<std::string> PdfPages(const std::string& folder, const std::string& name,
                                  const TPageModel& model) {
  const std::string file = PdfPrinter::WriteJob(folder, name, model, 1, model.PageCount());
  const std::string paper = reporttest::PdfText(file);
  std::vector<std::string> pages;
  for (size_t start = 0, end; start < paper.size(); start = end + 1) {
    end = paper.find('\f', start);
    if (end == std::string::npos) end = paper.size();
    pages.push_back(paper.substr(start, end - start));
  }
  return pages;
}

// What is wrong on paper: a page missing, a word of `words_on[p]` not on
// page p in its order, or a page without its own "Page p".
std::vector<std::string> PaperFaults(const std::vector<std::string>& pages, const TPageModel& model,
                                     const std::vector<std::vector<std::string>>& words_on) {
  if (pages.size() < static_cast<size_t>(model.PageCount()))
    return {std::to_string(pages.size()) + " pages on paper of " +
            std::to_string(model.PageCount())};
  std::vector<std::string> faults;
  for (int p = 1; p <= model.PageCount(); ++p) {
    const std::string& text = pages[p - 1];
    size_t at = 0;
    for (const std::string& word : words_on[p]) {
      at = text.find(word, at);
      if (at == std::string::npos) {
        faults.push_back(word + " not in order on page " + std::to_string(p) + ":\n" + text);
        break;
      }
    }
    if (text.find("Page " + std::to_string(p)) == std::string::npos)
      faults.push_back("no \"Page " + std::to_string(p) + "\" on page " + std::to_string(p));
  }
  return faults;
}

// Where a text of the model printed: its page and its top.
struct Placed {
  int page = 0;
  double y = 0, bottom = 0;
  bool operator<(const Placed& o) const { return page != o.page ? page < o.page : y < o.y; }
};

// A band never runs past the page's free space: one that does not fit the
// rest of the page moves to the next, one taller than a whole page goes on
// over the next pages between two lines of its text, and what lies under a
// text that grew moves down with it. Read back from the PDF, every line
// prints whole, once, in order, on the page the model gave it.
TEST_F(ReportLayoutTest, BandsMoveOrGoOnOverPagesAndNothingPrintsPastTheFreeSpace) {
  if (!reporttest::HavePdfToText()) GTEST_SKIP() << "pdftotext is not installed";
  reporttest::PrinterSandbox sandbox;
  const TReportFont font;
  const TextMetrics m = TextMeasure::Metrics(font);
  const TPageSetup setup;
  constexpr double kFooter = 24;
  const double free_top = setup.TopMargin;
  const double free_bottom = setup.PageHeight() - setup.BottomMargin - kFooter;
  const double room = free_bottom - free_top;
  // The note starts 2 below its band's top, placed one line high; the item
  // under it starts 2 below its frame.
  auto band_height = [&](int lines, bool under) {
    return 2 + (lines - 1) * m.line_spacing + m.height + (under ? 2 + 16 : 0);
  };
  const int per_page = static_cast<int>((room - 2 - m.height) / m.line_spacing) + 1;
  struct Case {
    const char* what;
    double filler;   // height of the band before the note's
    int lines;       // lines of the note
    bool under;      // an item placed under the note
    int first_page;  // where the note starts
    int last_page;   // where it ends; 0: not fixed here
  };
  const Case cases[] = {
      {"band fits", room - band_height(5, false) - 4, 5, false, 1, 1},
      {"band fills the page exactly", room - band_height(5, false), 5, false, 1, 1},
      {"band just over the remaining space", room - band_height(5, false) + 1, 5, false, 2, 2},
      {"band taller than a page", 40, 2 * per_page + per_page / 2, false, 2, 0},
      {"text growing above another item", 40, 12, true, 1, 1},
      {"grown text over pages with an item under it", 40, 3 * per_page - 1, true, 2, 0},
      {"band taller than a page on a page of its own", 0, 2 * per_page, false, 1, 0},
  };
  // One case at a time: a failed assertion ends its case, not the table.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    auto report = std::make_unique<TReport>();
    // The note's band follows the filler's, or is the first band.
    auto* band =
        new TReportBand(report.get(), c.filler > 0 ? TBandType::rbChild : TBandType::rbSummary);
    if (c.filler > 0) {
      auto* filler = new TReportBand(report.get(), TBandType::rbSummary);
      filler->SetHeight(c.filler);
      new TReportLabel(filler);
      static_cast<TReportLabel*>(filler->Items().back())->SetCaption("Filler");
      filler->SetChildBand(band);
    }
    band->SetHeight(band_height(1, c.under));
    band->Frame().DrawTop = band->Frame().DrawBottom = band->Frame().DrawLeft = true;
    auto* note = new TReportLabel(band);
    note->SetAutoSize(false);
    note->SetBounds(20, 2, TextMeasure::Width(font, "Line-000") + 4, m.height);
    std::vector<std::string> words;
    std::string caption;
    for (int i = 1; i <= c.lines; ++i) {
      char word[16];
      std::snprintf(word, sizeof word, "Line-%03d", i);
      words.push_back(word);
      caption += (caption.empty() ? "" : " ") + words.back();
    }
    note->SetCaption(caption);
    auto* beside = new TReportLabel(band);
    beside->SetBounds(300, 2, 100, 16);
    beside->SetCaption("Beside the note");
    if (c.under) {
      auto* under = new TReportLabel(band);
      under->SetBounds(20, 2 + m.height + 2, 200, 16);
      under->SetCaption("Under the note");
    }
    auto* closing = new TReportBand(report.get(), TBandType::rbChild);
    band->SetChildBand(closing);
    new TReportLabel(closing);
    static_cast<TReportLabel*>(closing->Items().back())->SetCaption("Closing mark");
    auto* footer = new TReportBand(report.get(), TBandType::rbPageFooter);
    footer->SetHeight(kFooter);
    auto* page_number = new TReportSysData(footer);
    page_number->SetText("Page ");
    page_number->SetTop(4);

    const TPageModel model = report->Prepare();
    EXPECT_EQ(testsupport::ReportFitFaults(c.what, *report, model), std::vector<std::string>());
    std::vector<Placed> lines;
    Placed beside_at, under_at, closing_at;
    std::vector<std::vector<std::string>> words_on(model.PageCount() + 1);
    for (int p = 1; p <= model.PageCount(); ++p) {
      const TReportPage& page = model.Page(p);
      for (const PageText* t : page.Texts()) {
        const Placed at{p, t->y, t->y + t->height};
        if (t->text.starts_with("Page ")) {
          EXPECT_EQ(t->text, "Page " + std::to_string(p));
          continue;
        }
        // Nothing of the bands reaches into the page footer.
        EXPECT_LE(at.bottom, free_bottom + 1e-6) << t->text << " on page " << p;
        if (t->text.starts_with("Line-")) {
          lines.push_back(at);
          words_on[p].push_back(t->text);
        }
        if (t->text == "Beside the note") beside_at = at;
        if (t->text == "Under the note") under_at = at;
        if (t->text == "Closing mark") closing_at = at;
      }
      for (const PageLine* l : [&] {
             std::vector<const PageLine*> out;
             for (const PageItem& item : page.items)
               if (auto* l = std::get_if<PageLine>(&item)) out.push_back(l);
             return out;
           }()) {
        EXPECT_GE(std::min(l->y1, l->y2), free_top - 1e-6) << "frame on page " << p;
        EXPECT_LE(std::max(l->y1, l->y2), free_bottom + 1e-6) << "frame on page " << p;
      }
    }
    // Every line once, in order, whole on its page.
    std::vector<std::string> printed;
    for (const auto& on_page : words_on)
      printed.insert(printed.end(), on_page.begin(), on_page.end());
    ASSERT_EQ(printed, words);
    ASSERT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.front().page, c.first_page);
    if (c.last_page != 0) {
      EXPECT_EQ(lines.back().page, c.last_page);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].page == lines[i - 1].page) {
        EXPECT_NEAR(lines[i].y - lines[i - 1].y, m.line_spacing, 1e-6) << words[i];
      } else {
        // A page the note goes on from holds as many lines as it has room for.
        EXPECT_EQ(lines[i].page, lines[i - 1].page + 1) << words[i];
        EXPECT_GT(lines[i - 1].bottom + m.line_spacing, free_bottom) << words[i - 1];
        EXPECT_NEAR(lines[i].y, free_top, 1e-6) << words[i];
      }
    }
    // The item beside the note stays beside its first line; the item under
    // it follows its last line; the next band follows the whole band.
    EXPECT_EQ(beside_at.page, lines.front().page);
    EXPECT_NEAR(beside_at.y, lines.front().y, 1e-6);
    if (c.under) {
      ASSERT_NE(under_at.page, 0);
      const Placed below_last{lines.back().page, lines.back().bottom + 2 - 1e-6};
      EXPECT_FALSE(under_at < below_last);
    }
    const Placed band_end = c.under ? Placed{under_at.page, under_at.bottom}
                                    : Placed{lines.back().page, lines.back().bottom};
    const Placed after_band{band_end.page, band_end.y - 1e-6};
    EXPECT_FALSE(closing_at < after_band);

    // On paper: each page holds its own lines, in order.
    const std::vector<std::string> pages = PdfPages(sandbox.Folder(), c.what, model);
    EXPECT_EQ(PaperFaults(pages, model, words_on), std::vector<std::string>());
  };
  for (const Case& c : cases) check(c);
}

// A picture or shape that no page holds whole is made to fit the free space
// of a page of its own rather than run off it or over the page footer; what
// follows it prints after it.
TEST_F(ReportLayoutTest, AnItemTallerThanAPageIsFittedToAPageOfItsOwn) {
  QImage tall(50, 2000, QImage::Format_RGB32);
  tall.fill(Qt::gray);
  const TPageSetup setup;
  constexpr double kFooter = 24;
  const double free_bottom = setup.PageHeight() - setup.BottomMargin - kFooter;
  for (const bool picture : {true, false}) {
    SCOPED_TRACE(picture ? "picture" : "shape");
    auto report = std::make_unique<TReport>();
    auto* first = new TReportBand(report.get(), TBandType::rbSummary);
    new TReportLabel(first);
    static_cast<TReportLabel*>(first->Items().back())->SetCaption("Before");
    auto* band = new TReportBand(report.get(), TBandType::rbChild);
    first->SetChildBand(band);
    band->SetHeight(2040);
    if (picture) {
      auto* image = new TReportImage(band);
      image->SetPicture(tall);
      image->SetStretch(true);
      image->SetBounds(10, 5, 50, 2000);
    } else {
      auto* shape = new TReportShape(band);
      shape->SetBounds(10, 5, 50, 2000);
    }
    auto* after = new TReportLabel(band);
    after->SetBounds(10, 2006, 100, 16);
    after->SetCaption("After");
    // A shape below keeps its size.
    auto* box = new TReportShape(band);
    box->SetBounds(200, 2030, 40, 10);
    box->SetPenColor(0x0000FF);
    auto* footer = new TReportBand(report.get(), TBandType::rbPageFooter);
    footer->SetHeight(kFooter);
    new TReportSysData(footer);

    const TPageModel model = report->Prepare();
    ASSERT_GE(model.PageCount(), 2);
    EXPECT_NE(model.Page(1).FindText("Before"), nullptr);
    const TReportPage& own = model.Page(2);
    double top = 0, height = 0, width = 0;
    for (const PageItem& item : own.items) {
      if (auto* i = std::get_if<PageImage>(&item)) top = i->y, height = i->height, width = i->width;
      auto* s = std::get_if<PageShape>(&item);
      if (s != nullptr && s->pen_color != 0x0000FF)
        top = s->y, height = s->height, width = s->width;
    }
    EXPECT_NEAR(top, setup.TopMargin + 5, 1e-6);
    EXPECT_NEAR(top + height, free_bottom, 1e-6);
    // A picture keeps its proportions.
    EXPECT_NEAR(width, picture ? 50 * height / 2000 : 50, 1e-6);
    const PageText* after_text = nullptr;
    int after_page = 0;
    for (int p = 1; p <= model.PageCount(); ++p) {
      if (const PageText* t = model.Page(p).FindText("After")) after_text = t, after_page = p;
    }
    ASSERT_NE(after_text, nullptr);
    EXPECT_EQ(after_page, 3);
    EXPECT_LE(after_text->y + after_text->height, free_bottom);
    const PageShape* below = nullptr;
    for (const PageItem& item : model.Page(after_page).items) {
      if (auto* s = std::get_if<PageShape>(&item); s != nullptr && s->pen_color == 0x0000FF)
        below = s;
    }
    ASSERT_NE(below, nullptr);
    EXPECT_NEAR(below->y - after_text->y, 2030 - 2006, 1e-6);
    EXPECT_DOUBLE_EQ(below->height, 10);
    EXPECT_DOUBLE_EQ(below->width, 40);
  }
}

// A page header or footer prints once on every page, so one taller than
// the room it has is cut at its edge instead of going on over other pages:
// the header ends where the page footer's room begins, the footer keeps to
// its own room however its text grew, and the rows print between them.
// Read back from the PDF, every page holds the lines that fit, in order,
// and none of those left out.
TEST_F(ReportLayoutTest, APageHeaderOrFooterTallerThanItsRoomIsCutAtItsEdge) {
  if (!reporttest::HavePdfToText()) GTEST_SKIP() << "pdftotext is not installed";
  reporttest::PrinterSandbox sandbox;
  const TReportFont font;
  const TextMetrics m = TextMeasure::Metrics(font);
  const TPageSetup setup;
  constexpr double kFooter = 24;
  constexpr double kRow = 18;
  const double page_bottom = setup.PageHeight() - setup.BottomMargin;
  const double free_bottom = page_bottom - kFooter;
  const double room = free_bottom - setup.TopMargin;
  // A note starts 2 below its band's top; how many of its lines end within
  // `height`.
  auto lines_within = [&](double height) {
    return height < 2 + m.height ? 0
                                 : static_cast<int>((height - 2 - m.height) / m.line_spacing) + 1;
  };
  const int header_room = lines_within(room);
  const int footer_room = lines_within(kFooter);
  ASSERT_GE(footer_room, 1);
  struct Case {
    const char* what;
    int header_lines;  // lines of the page header's note (0: no page header)
    int footer_lines;  // lines of the page footer's note (0: none)
    int rows;
  };
  const Case cases[] = {
      {"header and footer that fit", 3, footer_room, 90},
      {"header taller than the page", 2 * header_room, footer_room, 2},
      {"footer grown past its room", 0, footer_room + 5, 90},
      {"header over the page and footer grown", header_room + 4, footer_room + 3, 2},
  };
  auto words = [](const char* stem, int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
      char word[16];
      std::snprintf(word, sizeof word, "%s-%03d", stem, i);
      out.push_back(word);
    }
    return out;
  };
  auto note = [&](TReportBand* band, double left, const std::vector<std::string>& lines) {
    auto* label = new TReportLabel(band);
    label->SetAutoSize(false);
    const double widest =
        std::max(TextMeasure::Width(font, "Head-000"), TextMeasure::Width(font, "Foot-000"));
    label->SetBounds(left, 2, widest + 4, m.height);
    std::string caption;
    for (const std::string& w : lines) caption += (caption.empty() ? "" : " ") + w;
    label->SetCaption(caption);
  };
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    auto report = std::make_unique<TReport>();
    auto* data = new TMemoryDataSet(report.get());
    data->FieldDefs().Add("Name", ftString, 20);
    data->Open();
    const std::vector<std::string> rows = words("Row", c.rows);
    for (const std::string& row : rows) data->AppendRecord({Variant(row)});
    report->SetDataSet(data);
    auto* detail = new TReportBand(report.get(), TBandType::rbDetail);
    detail->SetHeight(kRow);
    auto* name = new TReportDBText(detail);
    name->SetDataSet(data);
    name->SetDataField("Name");
    const std::vector<std::string> head = words("Head", c.header_lines);
    if (c.header_lines > 0) {
      auto* header = new TReportBand(report.get(), TBandType::rbPageHeader);
      header->SetHeight(2 + m.height);
      header->Frame().DrawLeft = header->Frame().DrawBottom = true;
      note(header, 20, head);
    }
    const std::vector<std::string> foot = words("Foot", c.footer_lines);
    auto* footer = new TReportBand(report.get(), TBandType::rbPageFooter);
    footer->SetHeight(kFooter);
    auto* page_number = new TReportSysData(footer);
    page_number->SetText("Page ");
    page_number->SetLeft(300);
    page_number->SetTop(4);
    if (c.footer_lines > 0) note(footer, 20, foot);
    const int head_fit = std::min(c.header_lines, header_room);
    const int foot_fit = std::min(c.footer_lines, footer_room);
    // Where the header leaves room, the rows print between it and the footer.
    const bool body_room = c.header_lines <= header_room;
    const double body_top =
        setup.TopMargin + (c.header_lines > 0 ? 2 + m.height + (head_fit - 1) * m.line_spacing : 0);

    const TPageModel model = report->Prepare();
    // Where the header leaves the body no room, the rows can only print in
    // the footer's room, over its note.
    if (body_room) {
      EXPECT_EQ(testsupport::ReportFitFaults(c.what, *report, model), std::vector<std::string>());
    }
    std::vector<std::string> printed_rows;
    std::vector<std::vector<std::string>> on_page(model.PageCount() + 1);
    for (int p = 1; p <= model.PageCount(); ++p) {
      const TReportPage& page = model.Page(p);
      std::vector<std::string> heads, foots;
      bool numbered = false;
      for (const PageText* t : page.Texts()) {
        const double bottom = t->y + t->height;
        if (t->text.starts_with("Head-")) {
          heads.push_back(t->text);
          EXPECT_LE(bottom, free_bottom + 1e-6) << t->text << " on page " << p;
        } else if (t->text.starts_with("Foot-") || t->text.starts_with("Page ")) {
          if (t->text.starts_with("Foot-")) foots.push_back(t->text);
          if (t->text.starts_with("Page ")) {
            EXPECT_EQ(t->text, "Page " + std::to_string(p));
            EXPECT_NEAR(t->y, free_bottom + 4, 1e-6);
            numbered = true;
          }
          EXPECT_GE(t->y, free_bottom - 1e-6) << t->text << " on page " << p;
          EXPECT_LE(bottom, page_bottom + 1e-6) << t->text << " on page " << p;
        } else if (t->text.starts_with("Row-")) {
          printed_rows.push_back(t->text);
          if (body_room) {
            EXPECT_GE(t->y, body_top - 1e-6) << t->text << " on page " << p;
            EXPECT_LE(bottom, free_bottom + 1e-6) << t->text << " on page " << p;
          }
        }
      }
      EXPECT_TRUE(numbered) << "page " << p;
      // The lines that fit, the same on every page; none of the rest.
      EXPECT_EQ(heads, std::vector<std::string>(head.begin(), head.begin() + head_fit))
          << "page " << p;
      EXPECT_EQ(foots, std::vector<std::string>(foot.begin(), foot.begin() + foot_fit))
          << "page " << p;
      on_page[p] = heads;
      on_page[p].insert(on_page[p].end(), foots.begin(), foots.end());
      for (const PageItem& item : page.items) {
        if (auto* l = std::get_if<PageLine>(&item)) {
          EXPECT_LE(std::max(l->y1, l->y2), free_bottom + 1e-6) << "frame on page " << p;
        }
      }
    }
    EXPECT_EQ(printed_rows, rows);
    if (body_room) {
      EXPECT_GT(model.PageCount(), 1);
    }

    // On paper: each page holds its header's and footer's lines that fit,
    // its own number, and nothing that was left out.
    const std::vector<std::string> pages = PdfPages(sandbox.Folder(), c.what, model);
    ASSERT_EQ(PaperFaults(pages, model, on_page), std::vector<std::string>());
    for (int p = 1; p <= model.PageCount(); ++p) {
      const std::string& text = pages[p - 1];
      for (size_t i = head_fit; i < head.size(); ++i)
        EXPECT_EQ(text.find(head[i]), std::string::npos) << head[i] << " on page " << p;
      for (size_t i = foot_fit; i < foot.size(); ++i)
        EXPECT_EQ(text.find(foot[i]), std::string::npos) << foot[i] << " on page " << p;
    }
  };
  for (const Case& c : cases) check(c);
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
