// TReportPreview: the control that shows a report's pages on screen, one
// page at a time, at a zoom from kMinZoom to kMaxZoom percent (100: the
// paper's real size on a screen of the screen's density), in a scrolling
// view whose scroll bars track while dragged.
//
// It shows the pages of a printer object (report_printer.h), which it
// claims when given; who frees the object is its window's business (the
// preview window does on close). OnPageAvailable fires once for every page
// of a newly given printer object, in page order.
//
// Threads: the main thread only.
#pragma once

#include <functional>

#include "platform/ui/control.h"

class QScrollArea;

namespace kt7 {

class TReportPrinter;

inline constexpr int kMinZoom = 20;
inline constexpr int kMaxZoom = 200;

using TPageAvailableEvent = std::function<void(TObject* Sender, int PageNum)>;

class TReportPreview : public TWinControl {
 public:
  explicit TReportPreview(TComponent* owner);
  ~TReportPreview() override;
  std::string ClassName() const override { return "TReportPreview"; }

  TReportPrinter* Printer() const { return printer_; }
  // Shows the object's pages from page 1; nullptr shows nothing.
  void SetPrinter(TReportPrinter* printer);
  int PageCount() const;
  // The page shown, from 1 (0 while there are no pages).
  int PageNumber() const { return page_number_; }
  // Clamped to the pages there are.
  void SetPageNumber(int value);
  int Zoom() const { return zoom_; }
  // Clamped to kMinZoom..kMaxZoom.
  void SetZoom(int percent);

  QScrollArea* ScrollArea() const;
  // The widget the page is painted on.
  QWidget* PageWidget() const { return page_widget_; }

  TPageAvailableEvent OnPageAvailable;

 private:
  void UpdatePageSize();

  TReportPrinter* printer_ = nullptr;
  int page_number_ = 0;
  int zoom_ = 100;
  QWidget* page_widget_ = nullptr;
};

}  // namespace kt7
