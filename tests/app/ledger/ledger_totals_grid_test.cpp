// The look of the totals browser's grid as the user sees it painted.
#include "app/ledger/ledger_totals_grid.h"

#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <cstdlib>

#include "app/ledger/ledger_totals_window.h"
#include "app/shell/window_registry.h"
#include "ledger_window_fixture.h"

namespace kt7::ledgertest {
namespace {

class LedgerTotalsGridTest : public LedgerWindowTest {
 protected:
  void SetUp() override {
    LedgerWindowTest::SetUp();
    AddAccounts({{1, "1000", "Cash", 1}});
    RegisterGLBalancesWindows();
    totals_ = dynamic_cast<TfrmGLBalances*>(FindOrCreateWindow(kGLBalancesWindow));
    ASSERT_NE(totals_, nullptr);
    totals_->Show();
    uitest::ProcessEvents();
  }
  void TearDown() override {
    delete totals_;
    LedgerWindowTest::TearDown();
  }

  // The room left and right of the title text painted in `section`: the
  // pixel columns inside the section before its first and after its last
  // dark pixel.
  static std::pair<int, int> TitleMargins(QHeaderView* header, const QImage& image, int section) {
    const int from = header->sectionViewportPosition(section) + 2;
    const int to = from + header->sectionSize(section) - 5;  // short of the dividing line
    int first = -1, last = -1;
    for (int x = from; x < to; ++x)
      for (int y = 3; y < image.height() - 3; ++y)
        if (image.pixelColor(x, y).lightness() < 110) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    if (first < 0) return {-1, -1};
    return {first - from, to - 1 - last};
  }

  TfrmGLBalances* totals_ = nullptr;
};

TEST_F(LedgerTotalsGridTest, TitlesReadFromTheLeftButTheYearsIsCentred) {
  QHeaderView* header = totals_->DBGrid1->View()->horizontalHeader();
  const QImage image = header->grab().toImage();
  ASSERT_FALSE(image.isNull());
  if (const char* dir = std::getenv("KT7_SCREENSHOT_DIR"))
    image.save(QString::fromLocal8Bit(dir) + "/totals-titles.png", "PNG");
  for (int section : {1, 2, 5, 6}) {  // account, name, periods 1 and 2
    const auto [left, right] = TitleMargins(header, image, section);
    ASSERT_GE(left, 0) << section;
    EXPECT_LE(left, 6) << section;
    EXPECT_GT(right, left + 6) << section;
  }
  const auto [left, right] = TitleMargins(header, image, 3);
  ASSERT_GE(left, 0);
  EXPECT_LE(std::abs(left - right), 3) << left << " " << right;
}

}  // namespace
}  // namespace kt7::ledgertest
