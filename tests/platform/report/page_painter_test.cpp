#include "platform/report/page_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/report/report.h"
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

}  // namespace
}  // namespace kt7
