/*
 * Places report items on bands, prepares the report and reads the resulting page back as texts,
 * lines, shapes and images with their positions. Most tests share the fixture's single title band:
 * they add items to it, call Render and compare against the band's corner plus the item's own
 * bounds. Tests that need records or something printed after the title add a dataset or a summary
 * band to the same report. Items have to be set up before Render, since the page it returns does
 * not follow later changes. Text widths and heights are taken from TextMeasure, not written as
 * fixed numbers.
 */
#include "platform/report/report_items.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/memory_dataset.h"
#include "platform/report/pdf_printer.h"
#include "platform/report/report.h"
#include "platform/report/text_measure.h"
#include "report_fit.h"
#include "report_test_support.h"

namespace kt7 {
namespace {

// One band (a title) on an otherwise empty report: items are placed on it
// and the page is read back.
class ReportItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporttest::EnsureApplication();
    report_ = std::make_unique<TReport>();
    // The report owns the band and the band its items, so the tests delete neither.
    band_ = new TReportBand(report_.get(), TBandType::rbTitle);
    band_->SetHeight(100);
  }
  // Prepares the report afresh at each call, so a test can change an item and render again. The
  // page is returned by value and so outlives the temporary model it is taken from.
  TReportPage Render() { return report_->Prepare().Page(1); }
  // The title band starts at the page's margins, so BandX and BandY turn an item's bounds into
  // page positions.
  double BandX() const { return report_->Page.LeftMargin; }
  double BandY() const { return report_->Page.TopMargin; }

  std::unique_ptr<TReport> report_;
  TReportBand* band_ = nullptr;
};

TEST_F(ReportItemsTest, TextsSitInTheirFrameByAlignment) {
  auto label = [&](const char* caption, TReportAlignment alignment) {
    auto* l = new TReportLabel(band_);
    l->SetCaption(caption);
    l->SetBounds(100, 10, 200, 16);
    l->SetAlignment(alignment);
    return l;
  };
  label("left", TReportAlignment::taLeftJustify);
  label("right", TReportAlignment::taRightJustify);
  label("centre", TReportAlignment::taCenter);
  auto* wide = label("a caption far wider than its small frame", TReportAlignment::taRightJustify);
  // Only the width changes. The left edge stays at 100, so the right edge the text must keep to is
  // now at 140.
  wide->SetWidth(40);
  auto* cut = label("a caption far wider than its small frame", TReportAlignment::taLeftJustify);
  cut->SetAutoSize(false);
  cut->SetWordWrap(false);
  cut->SetBounds(100, 40, 40, 16);

  const TReportPage page = Render();
  const double left = BandX() + 100, right = left + 200;
  EXPECT_DOUBLE_EQ(page.FindText("left")->x, left);
  EXPECT_DOUBLE_EQ(page.FindText("left")->y, BandY() + 10);
  EXPECT_NEAR(page.FindText("right")->Right(), right, 1e-9);
  const PageText* centre = page.FindText("centre");
  EXPECT_NEAR(centre->x + centre->width / 2, left + 100, 1e-9);
  // AutoSize: the text overruns its frame on the side away from its edge.
  const PageText* overrun = page.FindText("a caption far wider than its small frame");
  ASSERT_NE(overrun, nullptr);
  EXPECT_NEAR(overrun->Right(), left + 40, 1e-9);
  EXPECT_LT(overrun->x, left);
  // Without AutoSize it goes on to more lines inside its frame's width,
  // each line starting at the frame's left, and nothing of it is lost.
  std::string joined;
  double y = -1;
  for (const PageText* t : page.Texts()) {
    // Two labels have a frame 40 wide and the same caption; the alignment tells the wrapped one
    // from the right-aligned one.
    if (t->frame_width != 40 || t->alignment != TReportAlignment::taLeftJustify) continue;
    EXPECT_DOUBLE_EQ(t->x, left) << t->text;
    EXPECT_LE(t->width, 40 + 1e-9) << t->text;
    EXPECT_GT(t->y, y) << t->text;
    EXPECT_TRUE(t->cut_from.empty()) << t->text;
    y = t->y;
    joined += t->text;
  }
  // A word wider than the frame breaks between its characters.
  std::string wanted = "a caption far wider than its small frame";
  // Blanks are dropped on both sides, because a line broken at a blank prints without it.
  std::erase(wanted, ' ');
  std::erase(joined, ' ');
  EXPECT_EQ(joined, wanted);
}

// A frame too narrow never cuts a figure or a right-aligned text: it prints
// whole, overrunning the frame away from its edge; other texts go on to more
// lines inside the frame, so that none is cut.
TEST_F(ReportItemsTest, FiguresAndRightAlignedTextsPrintWholeInANarrowFrame) {
  struct Case {
    const char* text;
    TReportAlignment alignment;
    bool word_wrap;
    bool whole;
  };
  // The last field says whether the text must stay in one piece. Figures and dates do in each
  // alignment and with wrapping on or off, and right-aligned words do too. A left-aligned text
  // that merely contains digits, such as the address, is wrapped like other words.
  const Case cases[] = {
      {"1,234,567.89CR", TReportAlignment::taRightJustify, false, true},
      {"1,234,567.89CR", TReportAlignment::taLeftJustify, false, true},
      {"(999,999,999.99)", TReportAlignment::taCenter, true, true},  // not broken either
      {"-1,234.5%", TReportAlignment::taLeftJustify, true, true},
      {"12/31/2027", TReportAlignment::taLeftJustify, false, true},
      {"Opening Balance:", TReportAlignment::taRightJustify, false, true},
      {"Accounts Receivable", TReportAlignment::taLeftJustify, false, false},
      {"Unit 5, 1234 Main", TReportAlignment::taLeftJustify, false, false},
  };
  double top = 0;
  for (const Case& c : cases) {
    auto* l = new TReportLabel(band_);
    l->SetCaption(c.text);
    l->SetAlignment(c.alignment);
    l->SetAutoSize(false);
    l->SetWordWrap(c.word_wrap);
    l->SetBounds(200, top, 30, 16);
    top += 16;
  }
  const TReportPage page = Render();
  // The page's texts in order, gathered by the case they print.
  std::vector<std::vector<const PageText*>> printed;
  for (const PageText* t : page.Texts()) {
    const size_t at = printed.size();
    // A text continues the previous case if that case may wrap, the text lies lower than its last
    // line, and its words occur in the caption. "Receivable" below "Accounts" therefore joins the
    // same group, while "Unit" starts a new one. The at > 0 test comes first because back() on an
    // empty vector is undefined.
    const bool continues = at > 0 && !cases[at - 1].whole && t->y > printed.back().back()->y &&
                           std::string(cases[at - 1].text).find(t->text) != std::string::npos;
    if (continues)
      printed.back().push_back(t);
    else
      printed.push_back({t});
  }
  // One group for each case; without this the loop below would pair texts with the wrong case.
  ASSERT_EQ(printed.size(), std::size(cases));
  for (size_t i = 0; i < printed.size(); ++i) {
    const Case& c = cases[i];
    if (c.whole) {
      ASSERT_EQ(printed[i].size(), 1u) << c.text;
      const PageText& t = *printed[i].front();
      EXPECT_EQ(t.text, c.text);
      EXPECT_TRUE(t.cut_from.empty()) << c.text;
      if (c.alignment == TReportAlignment::taRightJustify) {
        // The frame starts at 200 and is 30 wide, so its right edge is at 230.
        EXPECT_NEAR(t.Right(), BandX() + 230, 1e-9) << c.text;
      }
    } else {
      EXPECT_GT(printed[i].size(), 1u) << c.text;
      std::string joined;
      for (const PageText* t : printed[i]) {
        EXPECT_TRUE(t->cut_from.empty()) << c.text;
        EXPECT_LE(t->width, 30 + 1e-9) << c.text;
        joined += t->text;
      }
      std::string wanted = c.text;
      std::erase(wanted, ' ');
      std::erase(joined, ' ');
      EXPECT_EQ(joined, wanted);
    }
  }
}

TEST_F(ReportItemsTest, LinesOfACaptionAndTheLinesThatFitTheFrame) {
  auto* two = new TReportLabel(band_);
  two->SetCaption("first\r\nsecond");
  two->SetTop(20);
  auto* boxed = new TReportLabel(band_);
  boxed->SetAutoSize(false);
  boxed->SetBounds(300, 20, 60, 20);  // room for one line only
  boxed->SetCaption("alpha beta gamma delta epsilon");

  const TReportPage page = Render();
  const TextMetrics m = TextMeasure::Metrics(report_->Font);
  ASSERT_NE(page.FindText("second"), nullptr);
  // The line break in the caption starts a new line one line_spacing lower, although the label's
  // height was never set.
  EXPECT_NEAR(page.FindText("second")->y - page.FindText("first")->y, m.line_spacing, 1e-9);
  // The wrapped lines the frame has no room for still print, under it.
  std::string boxed_text;
  // Only the boxed label has its frame at 300, so this picks out its lines wherever they were
  // printed. Joining them with a blank restores the caption if each break fell between words.
  for (const PageText* t : page.Texts())
    if (t->frame_left == BandX() + 300) boxed_text += (boxed_text.empty() ? "" : " ") + t->text;
  EXPECT_EQ(boxed_text, "alpha beta gamma delta epsilon");
}

// A word-wrapped text with more lines than its frame holds prints every
// line: its frame and band grow, and what follows the band moves down
// below the last line instead of being printed over or the lines dropped.
TEST_F(ReportItemsTest, WrappedTextsPrintEveryLineGrowingTheirBand) {
  if (!reporttest::HavePdfToText()) GTEST_SKIP() << "pdftotext is not installed";
  reporttest::PrinterSandbox sandbox;
  // Each word is nearly as wide as the frame, so it takes a line of its own.
  const double width = TextMeasure::Width(report_->Font, "Remark-00") + 4;
  // Builds numbered words of equal length, so a lost, repeated or misplaced line shows in the
  // comparison: words(3) is "Remark-01 Remark-02 Remark-03".
  auto words = [](int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
      text += std::string(text.empty() ? "" : " ") + "Remark-" + (i < 10 ? "0" : "") +
              std::to_string(i);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"one line", words(1)},
      {"exactly full", words(3)},
      {"one line over", words(4)},
      {"many lines over", words(40)},
      {"a word longer than the frame", "Unbreakable" + std::string(60, 'w') + "End"},
  };
  const TextMetrics m = TextMeasure::Metrics(report_->Font);
  // Two steps from line to line plus the height of the last line, which needs no spacing below it.
  // Three words fill this exactly and a fourth is the first to overflow.
  const double three_lines = 2 * m.line_spacing + m.height;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A report of its own for each case, so that a band that grew in one case does not affect the
    // next.
    auto report = std::make_unique<TReport>();
    auto* band = new TReportBand(report.get(), TBandType::rbTitle);
    // The label starts at 10, so its frame ends exactly at the band's bottom and each extra line
    // has to make the band grow.
    band->SetHeight(three_lines + 10);
    auto* note = new TReportLabel(band);
    note->SetAutoSize(false);
    note->SetWordWrap(true);
    note->SetBounds(40, 10, width, three_lines);
    note->SetCaption(c.text);
    auto* after = new TReportBand(report.get(), TBandType::rbSummary);
    after->SetHeight(20);
    auto* mark = new TReportLabel(after);
    mark->SetCaption("Closing mark");

    const TPageModel model = report->Prepare();
    // Even the forty lines stay on one page, so reading page 1 covers the whole text.
    ASSERT_EQ(model.PageCount(), 1);
    const TReportPage& page = model.Page(1);
    std::string printed;
    double last_bottom = 0;
    for (const PageText* t : page.Texts()) {
      // The mark belongs to the next band; counted here, it would spoil both the joined text and
      // the lowest edge.
      if (t->text == "Closing mark") continue;
      printed += t->text;
      last_bottom = std::max(last_bottom, t->y + t->height);
    }
    std::string whole = c.text;
    std::erase(whole, ' ');
    EXPECT_EQ(printed, whole);
    ASSERT_NE(page.FindText("Closing mark"), nullptr);
    // The summary must start below the lowest printed line. The small tolerance takes up rounding
    // in the added heights.
    EXPECT_GE(page.FindText("Closing mark")->y, last_bottom - 1e-9);
    EXPECT_EQ(testsupport::ReportFitFaults(c.what, *report, model), std::vector<std::string>());

    // And on paper: every word, in order.
    const std::string file = PdfPrinter::WriteJob(sandbox.Folder(), c.what, model, 1, 1);
    std::string paper = reporttest::PdfText(file);
    // pdftotext returns line breaks and blanks of its own, so all white space goes before
    // comparing. The cast is needed because isspace is undefined for negative char values.
    std::erase_if(paper, [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); });
    EXPECT_NE(paper.find(whole), std::string::npos) << paper;
    EXPECT_NE(paper.find("Closingmark"), std::string::npos) << paper;
  }
}

TEST_F(ReportItemsTest, FontsComeFromTheReportTheBandOrTheItem) {
  report_->Font.Name = "Times New Roman";
  report_->Font.Size = 12;
  auto* inherits = new TReportLabel(band_);
  inherits->SetCaption("inherits");
  auto* own = new TReportLabel(band_);
  own->SetCaption("own");
  // Changing one property of the item's own font leaves the rest inherited: the size is still the
  // report's 12 below.
  own->Font().Bold = true;
  own->SetTop(30);
  const TReportPage page = Render();
  EXPECT_EQ(page.FindText("inherits")->font.Name, "Times New Roman");
  EXPECT_EQ(page.FindText("inherits")->font.Size, 12);
  EXPECT_TRUE(page.FindText("own")->font.Bold);
  EXPECT_EQ(page.FindText("own")->font.Size, 12);

  // The band's font comes before the report's for items without one of their own, so 8 replaces 12
  // at the next Render.
  band_->Font().Size = 8;
  EXPECT_EQ(Render().FindText("inherits")->font.Size, 8);
}

TEST_F(ReportItemsTest, FieldTextsByDisplayTextOrMask) {
  auto* data = new TMemoryDataSet(report_.get());
  data->FieldDefs().Add("Amount", ftCurrency);
  data->FieldDefs().Add("Due", ftDate);
  data->FieldDefs().Add("Hours", ftFloat);
  data->FieldDefs().Add("Name", ftString, 20);
  data->FieldDefs().Add("Notes", ftMemo);
  data->Open();
  // The raw currency value counts ten-thousandths, so -12345000 is -1234.50. The mask's second
  // section, for negative values, prints it as (1,234.50).
  data->AppendRecord({Currency::FromRaw(-12345000), EncodeDate(2008, 3, 5), 7.5, Variant(),
                      "line one\r\nline two"});
  auto field = [&](const char* name, const char* mask, double top) {
    auto* t = new TReportDBText(band_);
    t->SetDataSet(data);
    t->SetDataField(name);
    t->SetMask(mask);
    t->SetTop(top);
    return t;
  };
  field("Amount", "#,##0.00;(#,##0.00)", 0);
  field("Due", "dd mmm yy", 20);
  // The two zeros force decimals and the # adds a third only if there is one, so 7.5 prints as
  // 7.50.
  field("Hours", "0.00#", 40);
  field("Name", "", 60);  // null: prints nothing
  field("Notes", "", 70);
  auto* shown = field("Hours", "", 90);
  // The handler receives the finished text by reference, and what it leaves there is printed.
  shown->OnPrint = [](TObject*, std::string& text) { text = "[" + text + "]"; };

  const TReportPage page = Render();
  EXPECT_NE(page.FindText("(1,234.50)"), nullptr);
  EXPECT_NE(page.FindText("05 Mar 08"), nullptr);
  EXPECT_NE(page.FindText("7.50"), nullptr);
  EXPECT_NE(page.FindText("line one"), nullptr);
  EXPECT_NE(page.FindText("line two"), nullptr);
  EXPECT_NE(page.FindText("[7.5]"), nullptr);
  // The null name would have printed at 60; no text at that height means that no empty item was
  // put on the page either.
  for (const PageText* t : page.Texts()) EXPECT_NE(t->y, BandY() + 60) << t->text;

  data->Close();  // a closed dataset prints nothing rather than failing
  // The fields now give empty texts, which are not printed, but the handler turns its own into
  // "[]", so exactly one text is left.
  EXPECT_TRUE(Render().Texts().size() == 1u);  // only OnPrint's brackets
}

TEST_F(ReportItemsTest, ExpressionsParseTheirFormsAndRefuseOthers) {
  auto* e = new TReportExpr(band_);
  // Function names match in either case, blanks inside the brackets are allowed, and AVG is the
  // same as AVERAGE. COUNT may stand without a field, while any other bare word is taken as a
  // field name with no aggregate.
  const std::pair<const char*, TReportAggregate> forms[] = {
      {"Sum(TotalHours)", TReportAggregate::Sum}, {"count", TReportAggregate::Count},
      {"COUNT(Name)", TReportAggregate::Count},   {"min( Due )", TReportAggregate::Min},
      {"MAX(Due)", TReportAggregate::Max},        {"Average(Hours)", TReportAggregate::Average},
      {"AVG(Hours)", TReportAggregate::Average},  {"CustomerName", TReportAggregate::None}};
  for (const auto& [text, aggregate] : forms) {
    e->SetExpression(text);
    EXPECT_EQ(e->Aggregate(), aggregate) << text;
  }
  // Besides checking that the blanks are trimmed, this sets the field that the refused expressions
  // below must leave alone.
  e->SetExpression("min( Due )");
  EXPECT_EQ(e->FieldName(), "Due");
  for (const char* bad : {"SUM()", "TOTAL(x)", "a + b", "Sum(x", "SUM(a,b)"}) {
    EXPECT_THROW(e->SetExpression(bad), Exception) << bad;
  }
  EXPECT_EQ(e->FieldName(), "Due");  // a refused expression changes nothing
}

TEST_F(ReportItemsTest, AggregatesOverTheRecordsTheyHaveSeen) {
  auto* data = new TMemoryDataSet(report_.get());
  data->FieldDefs().Add("Amount", ftCurrency);
  data->FieldDefs().Add("Hours", ftFloat);
  data->Open();
  // Raw 1000 is 0.1, a value binary floating point cannot hold exactly. Hours stays null in these
  // ten records, so the counts below can tell records from values.
  for (int i = 0; i < 10; ++i) data->AppendRecord({Currency::FromRaw(1000), Variant()});
  data->AppendRecord({Currency::FromRaw(-500), 2.0});
  data->AppendRecord({Variant(), 4.0});
  // The report walks this dataset when prepared, and the expressions collect their values from the
  // records it passes. They sit in the summary, which prints after the last record.
  report_->SetDataSet(data);
  auto* summary = new TReportBand(report_.get(), TBandType::rbSummary);
  auto add = [&](const char* expression, const char* mask, double top) {
    auto* e = new TReportExpr(summary);
    e->SetExpression(expression);
    e->SetMask(mask);
    e->SetTop(top);
    return e;
  };
  auto* sum = add("SUM(Amount)", "0.0000", 0);  // ten times 0.1, less 0.05: exactly 0.95
  add("COUNT(Hours)", "", 20);
  add("COUNT", "", 40);
  add("MIN(Amount)", "0.00", 60);
  add("MAX(Hours)", "", 80);
  add("AVERAGE(Hours)", "0.0", 100);
  auto* evaluated = add("", "", 120);
  // With a handler and no expression, the handler's result is the value that prints.
  evaluated->OnEvaluate = [] { return Variant("computed"); };

  const TReportPage page = Render();
  std::vector<std::string> texts;
  for (const PageText* t : page.Texts()) texts.push_back(t->text);
  // COUNT(Hours) sees only the two values that are not null, while COUNT takes all 12 records. The
  // null amount does not count as a minimum, leaving -0.05, and the average divides by the two
  // hours seen: (2 + 4) / 2 = 3.0.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"0.9500", "2", "12", "-0.05", "4", "3.0", "computed"}));
  // The sum keeps the currency type and so stays exact: 10 * 1000 - 500 = 9500 raw, which is 0.95.
  EXPECT_EQ(sum->Value().Type(), varCurrency);
  EXPECT_EQ(sum->Value().AsCurrency(), Currency::FromRaw(9500));
  sum->Reset();
  // After Reset the sum is zero, not null, and the mask still applies to it.
  EXPECT_EQ(sum->GetText(), "0.0000");
}

TEST_F(ReportItemsTest, SystemDataOfThePrinting) {
  // Holds the time still until the end of the test, so the printed date and time can be compared
  // exactly.
  FixedClock clock(EncodeDate(2008, 3, 17) + EncodeTime(14, 5, 9, 0));
  report_->ReportTitle = "Trial Balance";
  auto sys = [&](TReportSysDataType data, const char* prefix, double top) {
    auto* s = new TReportSysData(band_);
    s->SetData(data);
    s->SetText(prefix);
    s->SetTop(top);
  };
  sys(TReportSysDataType::ReportTitle, "", 0);
  sys(TReportSysDataType::DateTime, "Printed at ", 20);
  sys(TReportSysDataType::Date, "", 40);
  sys(TReportSysDataType::Time, "", 60);
  sys(TReportSysDataType::PageNumber, "Page ", 80);
  sys(TReportSysDataType::PageCount, "of ", 90);
  const TReportPage page = Render();
  const TDateTime moment = EncodeDate(2008, 3, 17) + EncodeTime(14, 5, 9, 0);
  EXPECT_NE(page.FindText("Trial Balance"), nullptr);
  EXPECT_NE(page.FindText("Printed at " + DateToStr(moment) + " " + TimeToStr(moment)), nullptr);
  EXPECT_NE(page.FindText(DateToStr(moment)), nullptr);
  EXPECT_NE(page.FindText(TimeToStr(moment)), nullptr);
  EXPECT_NE(page.FindText("Page 1"), nullptr);
  const PageText* of = page.FindText("of 1");
  ASSERT_NE(of, nullptr);
  // The number of pages is known only after the last page is laid out, so this text is completed
  // afterwards. The flag must then be off and the width measured again for the final text, or its
  // alignment would rest on the unfinished one.
  EXPECT_FALSE(of->page_count_pending);
  EXPECT_DOUBLE_EQ(of->width, TextMeasure::Width(of->font, "of 1"));
}

TEST_F(ReportItemsTest, ShapesAndBandFramesBecomeLinesAndShapes) {
  auto shape = [&](TReportShapeType type) {
    auto* s = new TReportShape(band_);
    s->SetShape(type);
    // All shapes share this frame and a pen 2 wide, so each expected position below follows from
    // the same numbers.
    s->SetBounds(10, 20, 100, 40);
    s->SetPenWidth(2);
    return s;
  };
  shape(TReportShapeType::HorizontalLine);
  shape(TReportShapeType::VerticalLine);
  shape(TReportShapeType::TopAndBottom);
  auto* box = shape(TReportShapeType::Rectangle);
  box->SetFilled(true);
  box->SetBrushColor(0xC0C0C0);
  shape(TReportShapeType::Circle);
  band_->Frame().DrawBottom = true;

  const TReportPage page = Render();
  std::vector<PageLine> lines;
  std::vector<PageShape> shapes;
  // Sorted by kind but kept in page order, which lets the checks below address lines and shapes by
  // the order in which they were created.
  for (const PageItem& item : page.items) {
    if (auto* l = std::get_if<PageLine>(&item)) lines.push_back(*l);
    if (auto* s = std::get_if<PageShape>(&item)) shapes.push_back(*s);
  }
  const double x = BandX() + 10, y = BandY() + 20;
  // One line each for the horizontal and vertical shapes, two for top and bottom, and one for the
  // band's frame. The two edge lines lie half the pen's width inside the frame, at 0 + 1 and 40 -
  // 1.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_DOUBLE_EQ(lines[0].y1, y + 20);  // across the middle
  EXPECT_DOUBLE_EQ(lines[0].x2 - lines[0].x1, 100);
  EXPECT_DOUBLE_EQ(lines[1].x1, x + 50);               // down the middle
  EXPECT_DOUBLE_EQ(lines[2].y1, y + 1);                // top edge, inside the frame
  EXPECT_DOUBLE_EQ(lines[3].y1, y + 39);               // bottom edge
  EXPECT_DOUBLE_EQ(lines[4].y1, BandY() + 100 - 0.5);  // the band's frame
  EXPECT_DOUBLE_EQ(lines[4].x2 - lines[4].x1, band_->Width());
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, TPageShapeKind::Rectangle);
  EXPECT_TRUE(shapes[0].filled);
  EXPECT_EQ(shapes[0].fill_color, 0xC0C0C0);
  EXPECT_DOUBLE_EQ(shapes[0].x, x);
  EXPECT_DOUBLE_EQ(shapes[0].height, 40);
  // There is no circle among the page's shapes as such; it arrives as an ellipse.
  EXPECT_EQ(shapes[1].kind, TPageShapeKind::Ellipse);
}

TEST_F(ReportItemsTest, PicturesStretchKeepTheirAspectOrClipToTheFrame) {
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(Qt::red);
  auto* stretched = new TReportImage(band_);
  stretched->SetPicture(picture);
  stretched->SetBounds(0, 0, 100, 100);
  // The 200 x 100 picture must fit a 100 x 100 frame, so keeping its aspect halves it to 100 x 50.
  // The 50 left over is split by centring, which puts the top at 25.
  stretched->SetStretch(true);
  stretched->SetKeepAspect(true);
  stretched->SetCenter(true);
  auto* natural = new TReportImage(band_);
  natural->SetPicture(picture);
  // Neither stretched nor scaled, the picture is larger than this frame both ways, so only a 50 x
  // 60 part of it remains.
  natural->SetBounds(300, 0, 50, 60);

  // The picture of a graphic field, as a logo is kept.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  auto* data = new TMemoryDataSet(report_.get());
  data->FieldDefs().Add("Logo", ftGraphic);
  data->Open();
  data->Append();
  // The length is passed explicitly because PNG data contains zero bytes, at which a string made
  // from the pointer alone would end.
  data->FieldByName("Logo")->SetAsString(std::string(png.constData(), png.size()));
  data->Post();
  auto* logo = new TReportDBImage(band_);
  logo->SetDataSet(data);
  logo->SetDataField("Logo");
  logo->SetBounds(500, 0, 40, 20);
  logo->SetStretch(true);

  const TReportPage page = Render();
  std::vector<PageImage> images;
  for (const PageItem& item : page.items) {
    if (auto* i = std::get_if<PageImage>(&item)) images.push_back(*i);
  }
  ASSERT_EQ(images.size(), 3u);
  EXPECT_DOUBLE_EQ(images[0].width, 100);
  EXPECT_DOUBLE_EQ(images[0].height, 50);
  EXPECT_DOUBLE_EQ(images[0].y, BandY() + 25);  // centred in the frame
  EXPECT_DOUBLE_EQ(images[1].width, 50);        // clipped to the frame
  EXPECT_DOUBLE_EQ(images[1].height, 60);
  EXPECT_EQ(images[1].image.width(), 50);
  EXPECT_DOUBLE_EQ(images[2].x, BandX() + 500);
  // A stretched picture keeps all its 200 x 100 pixels and only its place on the page is 40 x 20;
  // the clipped one above was really cut to 50 pixels.
  EXPECT_EQ(images[2].image.size(), picture.size());
}

TEST_F(ReportItemsTest, RichTextKeepsItsFormatsAndStretches) {
  auto* rich = new TReportRichText(band_);
  rich->SetBounds(50, 10, 300, 16);
  // The frame is 16 high, too low for three paragraphs, so it has to grow and push the summary's
  // marker down.
  rich->SetAutoStretch(true);
  rich->SetText(
      "<html><body><p>Plain <b>bold</b> <u>under</u></p><p>second</p><p>third</p>"
      "</body></html>");
  auto* after = new TReportBand(report_.get(), TBandType::rbSummary);
  auto* marker = new TReportLabel(after);
  marker->SetCaption("after");

  const TReportPage page = Render();
  // Each stretch of one format becomes a text of its own, so the words of the first paragraph are
  // found separately and share one y.
  const PageText* plain = page.FindText("Plain");
  const PageText* bold = page.FindText("bold");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(bold, nullptr);
  EXPECT_FALSE(plain->font.Bold);
  EXPECT_TRUE(bold->font.Bold);
  EXPECT_TRUE(page.FindText("under")->font.Underline);
  EXPECT_DOUBLE_EQ(plain->y, bold->y);
  // Strictly greater, so the blank between the two words is kept as a gap.
  EXPECT_GT(bold->x, plain->Right());
  EXPECT_DOUBLE_EQ(plain->x, BandX() + 50);
  EXPECT_GT(page.FindText("third")->y, page.FindText("second")->y);
  EXPECT_GE(page.FindText("after")->y, page.FindText("third")->y + page.FindText("third")->height);

  // The plain form drops the tags and separates paragraphs with a carriage return and line feed;
  // text without markup comes back unchanged.
  EXPECT_EQ(TextMeasure::RichTextToPlainText("<p>Plain <b>bold</b></p><p>second</p>"),
            "Plain bold\r\nsecond");
  EXPECT_EQ(TextMeasure::RichTextToPlainText("no markup"), "no markup");
}

TEST_F(ReportItemsTest, WrappingBreaksAtBlanksAndInsideLongWords) {
  const TReportFont font;
  const double w = TextMeasure::Width(font, "alpha beta");
  // The limit is exactly the width of the first two words: a line that just fits is not broken,
  // and the blank at the break belongs to neither line.
  EXPECT_EQ(TextMeasure::WrapLines(font, "alpha beta gamma", w),
            (std::vector<std::string>{"alpha beta", "gamma"}));
  // A width of 0 turns wrapping off and leaves only the breaks in the text. A carriage return
  // followed by a line feed counts as one break, so two such pairs give one empty line, and either
  // character alone breaks too.
  EXPECT_EQ(TextMeasure::WrapLines(font, "a\r\n\r\nb\rc\nd", 0),
            (std::vector<std::string>{"a", "", "b", "c", "d"}));
  // There is no blank to break at, so the word has to be split between characters to stay within
  // the width.
  std::vector<std::string> broken = TextMeasure::WrapLines(font, "abcdefghijklmnop", w / 3);
  ASSERT_GT(broken.size(), 1u);
  std::string joined;
  for (const std::string& line : broken) {
    EXPECT_LE(TextMeasure::Width(font, line), w / 3 + 1e-9);
    joined += line;
  }
  EXPECT_EQ(joined, "abcdefghijklmnop");
  // An empty text still makes one empty line, so callers get at least one line for it.
  EXPECT_EQ(TextMeasure::WrapLines(font, "", 50), std::vector<std::string>{""});
  EXPECT_LT(TextMeasure::Width(font, "ii"), TextMeasure::Width(font, "WW"));
  // Measured on the fixed device, not the screen: a point is a point.
  TReportFont big = font;
  big.Size = 20;
  // Twice the point size gives twice the width, the default size being 10. The tolerance allows
  // for glyph widths that do not scale exactly.
  EXPECT_NEAR(TextMeasure::Width(big, "WW") / TextMeasure::Width(font, "WW"), 2, 0.05);
}

}  // namespace
}  // namespace kt7
