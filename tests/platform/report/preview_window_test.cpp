/*
 * Opens report previews and checks paging, zooming, the proposal made to the print dialog, the
 * handler that can take the window's place, and where the window is put. The fixture creates the
 * application before each test and afterwards deletes whatever window the global frmPreview still
 * points to, so that no window leaks into the next test. Windows opened through Show come back at
 * once and are driven directly. A plain Preview call blocks until its window closes, so its clicks
 * have to be queued beforehand.
 */
#include "platform/report/preview_window.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <memory>

#include "platform/core/dialogs.h"
#include "platform/report/preview_control.h"
#include "platform/report/printers.h"
#include "platform/report/report.h"
#include "platform/report/report_printer.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_driver.h"
#include "report_test_support.h"

namespace kt7 {
namespace {

using reporttest::MakeListReport;
using reporttest::PrinterSandbox;

// Tells when it is freed (with the report that owns it).
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, bool* freed) : TComponent(owner), freed_(freed) {}
  ~Probe() override { *freed_ = true; }

 private:
  // Points at a local of the test, which must therefore outlive the report that owns the probe.
  bool* freed_;
};

class PreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { reporttest::EnsureApplication(); }
  void TearDown() override {
    if (frmPreview != nullptr) delete frmPreview;
    uitest::ProcessEvents();
  }
  // A preview window on a report of `rows` rows, shown without waiting.
  TfrmPreview* Show(int rows) {
    // The report is not put in a unique_ptr here: it goes to the window, and closing a preview
    // frees its report, so a second owner would delete it twice.
    auto r = MakeListReport(rows);
    auto* printer = new TReportPrinter;
    printer->SetPages(r.report->Prepare());
    return TfrmPreview::ShowReport(printer, r.report);
  }
  std::string PageDisplay() const { return frmPreview->panelPageNumber->Caption(); }

  PrinterSandbox sandbox_;
  ScriptedDialogs dialogs_;
};

TEST_F(PreviewWindowTest, PreviewWaitsForItsWindowWhichPagesAndThenFreesTheReport) {
  auto r = MakeListReport(120);
  const int n = r.report->Prepare().PageCount();
  // With three pages or more, page 2 differs from the last page, so the Next and Last buttons give
  // different captions.
  ASSERT_GE(n, 3);
  const std::string of = " of " + std::to_string(n);
  bool freed = false;
  new Probe(r.report, &freed);
  std::vector<std::string> seen;
  bool alive_while_shown = false;
  // The zero timer fires only once an event loop runs, which happens inside Preview below. Queued
  // after that call, it would come too late.
  QTimer::singleShot(0, [&] {
    TfrmPreview* f = frmPreview;
    if (f == nullptr) return;
    seen.push_back(f->Caption());
    seen.push_back(PageDisplay());
    // Both ends are tried: Prev on page 1 stays there, Next goes to 2, Last to n, Next on n stays,
    // and First returns to 1.
    for (TSpeedButton* b : {f->btnPrev, f->btnNext, f->btnLast, f->btnNext, f->btnFirst}) {
      uitest::Click(b->Widget());
      seen.push_back(PageDisplay());
    }
    alive_while_shown = !freed && f->QuickReport() == r.report;
    f->Close();
  });
  r.report->Preview();

  EXPECT_EQ(seen, (std::vector<std::string>{"KT7 Reports", "Page 1" + of, "Page 1" + of,
                                            "Page 2" + of, "Page " + std::to_string(n) + of,
                                            "Page " + std::to_string(n) + of, "Page 1" + of}));
  EXPECT_TRUE(alive_while_shown);
  EXPECT_TRUE(freed);  // closing the window freed the report
  uitest::ProcessEvents();
  EXPECT_EQ(frmPreview, nullptr);
}

TEST_F(PreviewWindowTest, ZoomStaysBetweenTwentyAndTwoHundred) {
  TfrmPreview* f = Show(5);
  EXPECT_EQ(f->SpinEdit1->Value(), 100);
  EXPECT_EQ(f->QRPreview1->Zoom(), 100);
  const std::pair<int, int> spins[] = {{10, 20}, {250, 200}, {150, 150}, {20, 20}, {200, 200}};
  for (const auto& [typed, zoom] : spins) {
    f->SpinEdit1->SetValue(typed);
    EXPECT_EQ(f->SpinEdit1->Value(), zoom) << typed;
    EXPECT_EQ(f->QRPreview1->Zoom(), zoom) << typed;
  }
  // Set directly on the control, past the spin edit, the zoom is still held within its limits.
  f->QRPreview1->SetZoom(5);
  EXPECT_EQ(f->QRPreview1->Zoom(), kMinZoom);
  f->QRPreview1->SetZoom(500);
  EXPECT_EQ(f->QRPreview1->Zoom(), kMaxZoom);
  // The page is drawn at the zoom: half size at 50 percent.
  f->SpinEdit1->SetValue(50);
  EXPECT_EQ(f->QRPreview1->PageWidget()->width(),
            static_cast<int>(816 * 0.5 * Screen()->Scale() + 0.5));
  // Showing the window again starts at 100 percent on page 1.
  f->QRPreview1->SetPageNumber(2);
  f->Hide();
  f->Show();
  EXPECT_EQ(f->QRPreview1->Zoom(), 100);
  EXPECT_EQ(f->QRPreview1->PageNumber(), 1);
}

TEST_F(PreviewWindowTest, ThePrintDialogProposesCollationOnlyForSeveralPages) {
  for (int rows : {5, 60}) {
    TfrmPreview* f = Show(rows);
    const int pages = f->QRPreview1->PageCount();
    // Emptied in each round so that entry 0 is the dialog of this window.
    dialogs_.ClearLog();
    dialogs_.AnswerPrint(false);  // cancelled: nothing happens
    uitest::Click(f->btnPrint->Widget());
    ASSERT_EQ(dialogs_.Log().size(), 1u);
    const PrintRequest& asked = dialogs_.Log()[0].print;
    EXPECT_EQ(asked.collate, pages >= 2) << pages;
    EXPECT_FALSE(asked.page_range);
    EXPECT_EQ(asked.from_page, 1);
    EXPECT_EQ(asked.to_page, pages);
    EXPECT_EQ(asked.max_page, pages);
    EXPECT_EQ(asked.copies, 1);
    EXPECT_TRUE(sandbox_.Jobs().empty());
    delete f;
  }
}

TEST_F(PreviewWindowTest, AnOnPreviewHandlerGetsThePrinterObject) {
  auto r = MakeListReport(60);
  // With a handler set, no window takes the report over, so the test has to free it.
  std::unique_ptr<TReport> owner(r.report);
  int pages = 0;
  std::string title;
  r.report->OnPreview = [&](TObject* sender) {
    auto* printer = dynamic_cast<TReportPrinter*>(sender);
    // ASSERT leaves only the handler; pages then stays 0 and the check after Preview fails as
    // well.
    ASSERT_NE(printer, nullptr);
    pages = printer->PageCount();
    title = printer->Title();
  };
  r.report->Preview();  // not handed to a window: returns at once
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(title, "Customer List");
  EXPECT_EQ(frmPreview, nullptr);
  EXPECT_EQ(r.report->PageCount(), 2);  // the report is still there
}

TEST_F(PreviewWindowTest, TheWindowIsCentredOnATallScreenAndFillsAShortOne) {
  PreviewBounds tall = PreviewWindowBounds(1024, 768, 738);
  EXPECT_EQ(tall.width, 827);
  EXPECT_EQ(tall.height, 630);
  EXPECT_EQ(tall.left, (1024 - 827) / 2);
  EXPECT_EQ(tall.top, (768 - 630) / 2);
  PreviewBounds small = PreviewWindowBounds(800, 600, 570);
  EXPECT_EQ(small.left, 0);
  EXPECT_EQ(small.top, 0);
  EXPECT_EQ(small.width, 800);
  EXPECT_EQ(small.height, 570);
  PreviewBounds just = PreviewWindowBounds(1024, 601, 601);
  // One unit above 600 the fixed size already applies: the height is 630, not the 601 passed as
  // the third argument.
  EXPECT_EQ(just.height, 630);
}

}  // namespace
}  // namespace kt7
