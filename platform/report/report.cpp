// The report object: its bands, its page set-up and the three ways out of
// it (Prepare, Preview, Print).
//
// Relies on TReportLayout for the rendering, on the printer list for the
// default printer, on TReportPrinter for jobs and on TfrmPreview for the
// standard preview. This file never touches records or fields (the layout
// does), and never draws.
#include "platform/report/report.h"

#include <QEventLoop>
#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/report/preview_window.h"
#include "platform/report/printers.h"
#include "platform/report/report_layout.h"
#include "platform/report/report_printer.h"

namespace kt7 {

double TPageSetup::PageWidth() const {
  double w = PaperWidth, h = PaperHeight;
  if (PaperSize == TPaperSize::Letter) {
    w = Inches(8.5);
    h = Inches(11);
  } else if (PaperSize == TPaperSize::A4) {
    w = Mm(210);
    h = Mm(297);
  }
  return Orientation == TPageOrientation::poLandscape ? std::max(w, h) : std::min(w, h);
}

double TPageSetup::PageHeight() const {
  double w = PaperWidth, h = PaperHeight;
  if (PaperSize == TPaperSize::Letter) {
    w = Inches(8.5);
    h = Inches(11);
  } else if (PaperSize == TPaperSize::A4) {
    w = Mm(210);
    h = Mm(297);
  }
  return Orientation == TPageOrientation::poLandscape ? std::min(w, h) : std::max(w, h);
}

TReport::TReport(TComponent* owner) : TComponent(owner) {}

TReport::~TReport() {
  Destroying();
  *alive_ = false;
  // Bands leave this list as they go; free them while it still exists.
  while (!bands_.empty()) delete bands_.back();
}

void TReport::SetDataSet(TDataSet* dataset) {
  // Free notification clears the pointer when the dataset goes.
  if (dataset_ != nullptr) RemoveFreeNotification(DataSetComponent(dataset_));
  dataset_ = dataset;
  if (dataset_ != nullptr) FreeNotification(DataSetComponent(dataset_));
}

void TReport::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && dataset_ != nullptr &&
      component == DataSetComponent(dataset_)) {
    dataset_ = nullptr;
  }
}

void TReport::AddBand(TReportBand* band) {
  bands_.push_back(band);
}

void TReport::RemoveBand(TReportBand* band) {
  bands_.erase(std::remove(bands_.begin(), bands_.end(), band), bands_.end());
}

TReportBand* TReport::BandOfType(TBandType type) const {
  for (TReportBand* band : bands_) {
    if (band->BandType() == type) return band;
  }
  return nullptr;
}

int TReport::PageNumber() const {
  return layout_ != nullptr ? layout_->PageNumber() : 0;
}

int TReport::RecordNumber() const {
  return layout_ != nullptr ? layout_->RecordNumber() : 0;
}

void TReport::NewPage() {
  if (layout_ != nullptr) layout_->NewPage();
}

TPageModel TReport::Prepare() {
  if (layout_ != nullptr) throw Exception("The report is already being printed");
  TReportLayout layout(*this);
  layout_ = &layout;
  print_time_ = ClockNow();
  TPageModel pages;
  try {
    pages = layout.Run();
  } catch (...) {
    layout_ = nullptr;
    throw;
  }
  layout_ = nullptr;
  page_count_ = pages.PageCount();
  return pages;
}

void TReport::Preview() {
  CheckDefaultPrinter();
  auto printer = std::make_unique<TReportPrinter>();
  printer->SetTitle(ReportTitle);
  printer->SetPages(Prepare());
  printer->ApplySettings(PrinterSettings);

  // The preview (or the handler) frees the printer object, and with the
  // standard preview this report too: nothing below may touch `this`.
  bool gone = false;
  printer->OnDestroyed = [&gone] { gone = true; };
  TReportPrinter* handed = printer.get();
  if (OnPreview) {
    OnPreview(handed);
  } else {
    TfrmPreview::ShowReport(handed, this);
  }
  printer.release();
  if (gone) return;
  if (!handed->Claimed()) {
    delete handed;
    return;
  }
  QEventLoop loop;
  handed->OnDestroyed = [&gone, &loop] {
    gone = true;
    loop.quit();
  };
  loop.exec();
}

void TReport::Print() {
  CheckDefaultPrinter();
  TPageModel pages = Prepare();
  TReportPrinter printer;
  printer.SetTitle(ReportTitle);
  printer.ApplySettings(PrinterSettings);
  printer.PrintPages(&pages);
}

}  // namespace kt7
