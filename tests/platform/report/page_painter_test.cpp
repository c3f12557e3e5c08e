#include "platform/report/page_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/report/report.h"
#include "platform/report/text_measure.h"
#include "report_test_support.h"

namespace kt7 {
namespace {

// Whether any pixel of the rectangle is darker than light grey.
bool HasInk(const QImage& image, QRect area) {
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 160) return true;
    }
  }
  return false;
}

TEST(PagePainterTest, APagePicturePutsTheInkWhereTheModelSaysAndNowhereElse) {
  reporttest::EnsureApplication();
  auto r = reporttest::MakeListReport(30);
  std::unique_ptr<TReport> owner(r.report);
  TPageModel model = r.report->Prepare();
  const TReportPage& page = model.Page(1);

  const QImage image = PagePainter::Render(page, 96);
  EXPECT_EQ(image.size(), QSize(816, 1056));
  // Ink inside each text's box; none in the blank margin.
  for (const PageText* t : page.Texts()) {
    QRect box(static_cast<int>(t->x), static_cast<int>(t->y), static_cast<int>(t->width) + 1,
              static_cast<int>(t->height) + 1);
    EXPECT_TRUE(HasInk(image, box)) << t->text;
  }
  EXPECT_FALSE(HasInk(image, QRect(0, 0, 816, 40)));
  EXPECT_FALSE(HasInk(image, QRect(770, 0, 46, 1056)));  // the right margin
  // The same page at twice the resolution has its ink at twice the place.
  const QImage fine = PagePainter::Render(page, 192);
  const PageText* title = page.FindText("Customer List");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(
      HasInk(fine, QRect(static_cast<int>(title->x * 2), static_cast<int>(title->y * 2),
                         static_cast<int>(title->width * 2), static_cast<int>(title->height * 2))));
}

TEST(PagePainterTest, TheSamplePageDrawsItsGroupsRulesAndShading) {
  reporttest::EnsureApplication();
  FixedClock clock(EncodeDate(2008, 3, 31) + EncodeTime(16, 20, 0, 0));
  std::unique_ptr<TReport> report(reporttest::MakeSampleReport());
  TPageModel model = report->Prepare();
  ASSERT_EQ(model.PageCount(), 1);
  const TReportPage& page = model.Page(1);
  for (const char* text : {"Sales by Region", "Central", "East", "West", "Region Total:",
                           "Report Total:", "Printed at 3/31/2008 4:20:00 PM", "Page 1 of 1"}) {
    EXPECT_FALSE(page.TextsContaining(text).empty()) << text;
  }
  const QImage image = PagePainter::Render(page, 96);
  // The shaded group headings are painted under their texts.
  const PageText* east = page.FindText("East");
  ASSERT_NE(east, nullptr);
  const QRgb shade = image.pixel(static_cast<int>(east->x) - 3, static_cast<int>(east->y) + 2);
  EXPECT_EQ(qRed(shade), 0xDA);
  EXPECT_EQ(qBlue(shade), 0xEE);
}

// A page's texts share fonts and colours with each other and with the rules
// and boxes between them: each text still prints in its own colour and size,
// whatever was drawn just before it.
TEST(PagePainterTest, EachTextPrintsInItsOwnColourAndSizeWhateverCameBefore) {
  reporttest::EnsureApplication();
  constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00C000, kBlack = 0x000000;
  TReportPage page;
  page.width = 400;
  page.height = 400;
  struct Expected {
    const char* text;
    TColor color;
    double size;
  };
  std::vector<Expected> expected;
  double y = 10;
  const auto text = [&](const char* words, TColor color, double size) {
    PageText t;
    t.text = words;
    t.font.Size = size;
    t.font.Bold = true;
    t.font.Color = color;
    const TextMetrics m = TextMeasure::Metrics(t.font);
    t.x = 10;
    t.y = y;
    t.width = TextMeasure::Width(t.font, t.text);
    t.height = m.height;
    t.ascent = m.ascent;
    page.items.emplace_back(t);
    expected.push_back({words, color, size});
    y += m.height + 10;
  };
  text("HHHH", kRed, 20);
  page.items.emplace_back(PageLine{0, y, 400, y, 3, kBlue});
  y += 10;
  text("HHHH", kRed, 20);  // the same face and colour after a blue rule
  page.items.emplace_back(
      PageShape{TPageShapeKind::Rectangle, 300, y, 50, 20, 2, kGreen, true, kGreen});
  text("HHHH", kBlack, 10);
  text("HHHH", kRed, 20);  // back to the first face
  text("HHHH", kGreen, 20);

  const QImage image = PagePainter::Render(page, 96);
  const auto& texts = page.Texts();
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const PageText& t = *texts[i];
    // The darkest pixel of the text's box carries its colour.
    int best = 255 * 3 + 1;
    QRgb ink = qRgb(255, 255, 255);
    for (int py = static_cast<int>(t.y); py < static_cast<int>(t.y + t.height); ++py) {
      for (int px = static_cast<int>(t.x); px < static_cast<int>(t.x + t.width); ++px) {
        const QRgb c = image.pixel(px, py);
        const int sum = qRed(c) + qGreen(c) + qBlue(c);
        if (sum < best) {
          best = sum;
          ink = c;
        }
      }
    }
    const TColor want = expected[i].color;
    EXPECT_NEAR(qRed(ink), static_cast<int>(want & 0xFF), 40) << i;
    EXPECT_NEAR(qGreen(ink), static_cast<int>((want >> 8) & 0xFF), 40) << i;
    EXPECT_NEAR(qBlue(ink), static_cast<int>((want >> 16) & 0xFF), 40) << i;
    // The ink reaches the top of a 20-point text's capitals, not of a 10-point one's.
    int top = -1;
    for (int py = static_cast<int>(t.y); py < static_cast<int>(t.y + t.height) && top < 0; ++py)
      for (int px = static_cast<int>(t.x); px < static_cast<int>(t.x + t.width); ++px)
        if (qGray(image.pixel(px, py)) < 200) {
          top = py;
          break;
        }
    ASSERT_GE(top, 0) << i;
    const double cap_from_baseline = t.y + t.ascent - top;
    if (expected[i].size == 20) {
      EXPECT_GT(cap_from_baseline, 15) << i;
    } else {
      EXPECT_LT(cap_from_baseline, 12) << i;
    }
  }
}

}  // namespace
}  // namespace kt7
