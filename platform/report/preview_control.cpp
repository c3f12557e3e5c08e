// The preview control over a QScrollArea holding one page widget.
//
// Relies on the page painter, so the screen shows exactly what the printers
// get, and on the screen's density for the size of 100 percent. Never
// frees the printer object it shows.
#include "platform/report/preview_control.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "platform/report/page_painter.h"
#include "platform/report/report_printer.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// Holds no page or zoom of its own: each paint asks the preview for both, so a change there needs
// just a resize and an update here.
class PreviewPage : public QWidget {
 public:
  explicit PreviewPage(TReportPreview* preview) : preview_(preview) {}

  // Device pixels per report unit at the preview's zoom.
  double Scale() const { return preview_->Zoom() / 100.0 * Screen()->Scale(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    TReportPrinter* printer = preview_->Printer();
    // Page number 0 means there are no pages; the widget then stays plain white.
    if (printer == nullptr || preview_->PageNumber() < 1) return;
    PagePainter::Paint(painter, printer->Pages().Page(preview_->PageNumber()), Scale());
  }

 private:
  TReportPreview* preview_;
};

}  // namespace

TReportPreview::TReportPreview(TComponent* owner) : TWinControl(owner, new QScrollArea) {
  QScrollArea* area = ScrollArea();
  area->setBackgroundRole(QPalette::Dark);
  area->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  area->horizontalScrollBar()->setTracking(true);
  area->verticalScrollBar()->setTracking(true);
  auto* page = new PreviewPage(this);
  page_widget_ = page;
  // The scroll area takes ownership of the page widget; page_widget_ is a plain reference to it.
  area->setWidget(page);
  area->setWidgetResizable(false);
  UpdatePageSize();
}

TReportPreview::~TReportPreview() = default;

QScrollArea* TReportPreview::ScrollArea() const {
  return static_cast<QScrollArea*>(widget_.data());
}

int TReportPreview::PageCount() const {
  return printer_ != nullptr ? printer_->PageCount() : 0;
}

// The former printer object is neither freed nor returned, so a caller who must free it fetches it
// through Printer() first. Page number and size are settled before the events fire, because
// handlers may read them.
void TReportPreview::SetPrinter(TReportPrinter* printer) {
  printer_ = printer;
  if (printer_ != nullptr) printer_->Claim();
  page_number_ = PageCount() > 0 ? 1 : 0;
  UpdatePageSize();
  for (int n = 1; n <= PageCount(); ++n) {
    if (OnPageAvailable) OnPageAvailable(this, n);
  }
}

void TReportPreview::SetPageNumber(int value) {
  const int count = PageCount();
  // Zero pages are handled apart, since std::clamp needs its lower bound not to exceed the upper.
  // With 5 pages, 9 becomes 5 and -2 becomes 1.
  const int page = count == 0 ? 0 : std::clamp(value, 1, count);
  if (page == page_number_) return;
  page_number_ = page;
  UpdatePageSize();
}

void TReportPreview::SetZoom(int percent) {
  const int zoom = std::clamp(percent, kMinZoom, kMaxZoom);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  UpdatePageSize();
}

// Must run after each change of printer, page or zoom. Sizes are rounded to the nearest pixel, so
// 816.6 becomes 817, and kept at 1 x 1 or more when there is no page.
void TReportPreview::UpdatePageSize() {
  if (page_widget_ == nullptr) return;
  auto* page = static_cast<PreviewPage*>(page_widget_);
  double width = 0, height = 0;
  if (printer_ != nullptr && page_number_ >= 1) {
    const TReportPage& p = printer_->Pages().Page(page_number_);
    width = p.width;
    height = p.height;
  }
  page->resize(std::max(1, static_cast<int>(width * page->Scale() + 0.5)),
               std::max(1, static_cast<int>(height * page->Scale() + 0.5)));
  // Turning to a page of equal size leaves the widget's size unchanged, so the resize alone would
  // not repaint it.
  page->update();
}

}  // namespace kt7
