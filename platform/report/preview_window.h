// TfrmPreview: the report preview window. It shows the pages of a report's
// printer object in the preview control QRPreview1, pages through them,
// zooms (SpinEdit1, 20 to 200 percent in steps of 10) and prints the report
// through the print dialog. Its caption is the application title followed
// by " Reports".
//
// Hand-over: a report's preview makes a new window owned by the
// application (ShowReport), remembered in frmPreview, gives QRPreview1 the
// printer object and the window the report, and shows it modeless. Closing
// the window frees it, the printer object (a failure there is ignored) and
// the report; the report's Preview call returns then.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "platform/ui/form.h"

namespace kt7 {

class TLabel;
class TPanel;
class TReport;
class TReportPreview;
class TReportPrinter;
class TSpeedButton;
class TSpinEdit;

class TfrmPreview : public TForm {
 public:
  explicit TfrmPreview(TComponent* owner);
  ~TfrmPreview() override;
  std::string ClassName() const override { return "TfrmPreview"; }

  // The standard hand-over of a report's preview (see above).
  static TfrmPreview* ShowReport(TReportPrinter* printer, TReport* report);

  // The report whose pages are shown; freed with the window.
  TReport* QuickReport() const { return quick_report_; }
  void SetQuickReport(TReport* report) { quick_report_ = report; }

  TReportPreview* QRPreview1;
  TPanel* panelPreview;
  TSpeedButton* btnPrint;
  TSpeedButton* btnFirst;
  TSpeedButton* btnPrev;
  TSpeedButton* btnNext;
  TSpeedButton* btnLast;
  TLabel* lblZoom;
  TSpinEdit* SpinEdit1;
  TPanel* panelPageNumber;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void QRPreview1PageAvailable(TObject* Sender, int PageNum);
  void SpinEdit1Change(TObject* Sender);
  void btnFirstClick(TObject* Sender);
  void btnPrevClick(TObject* Sender);
  void btnNextClick(TObject* Sender);
  void btnLastClick(TObject* Sender);
  void btnPrintClick(TObject* Sender);
  // Writes "Page n of m" into the page display.
  void ShowPageNumber();

 private:
  void FreeHandedOver();
  TReport* quick_report_ = nullptr;
};

// The preview window made last (nullptr once it is gone).
extern TfrmPreview* frmPreview;

// Where the preview window goes on a screen of that height with that work
// area: 827 x 630 centred on the screen when the screen is taller than 600
// pixels, else the whole work area from the screen's top-left corner, as
// wide as the screen and down to the work area's bottom.
struct PreviewBounds {
  int left = 0, top = 0, width = 0, height = 0;
};
PreviewBounds PreviewWindowBounds(int screen_width, int screen_height, int work_area_bottom);

}  // namespace kt7
