// TReport: a band report over a dataset. It holds the bands (report_band.h)
// with their printable items, the page set-up, the printer settings and the
// report's events, and turns them into a page model (page_model.h) that the
// preview window, the printers and PDF draw alike.
//
// A rendering (Prepare, and every Preview and Print) runs BeforePrint (which
// may cancel the report), then reads the dataset from its first record to
// the end: the page header, title and column header open the first page;
// group headers, the detail band and the sub-details print for each record;
// group footers close their groups; the summary follows the last record; a
// page footer closes each page, at the bottom of the paper. A band that
// does not fit in what is left of a page goes to the next. Bands' and
// items' properties are read as each band prints, so events can change them.
//
// Paper: Letter unless A4 (or a custom size) is chosen, in either
// orientation, with margins. Positions are in report units (1/96 inch);
// they do not scale with the screen.
//
// Preview and Print need a default printer (printers.h): without one they
// raise the no-printer message and render nothing. Preview hands the
// rendered pages, as a printer object, to OnPreview, or to a new preview
// window (TfrmPreview) when no handler is set, and returns only when that
// printer object has been freed (the preview window frees it, and this
// report, when it closes); the program keeps handling events meanwhile. A
// report given to a preview window must therefore have been made with new,
// and its caller must not use it after Preview returns.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/datetime.h"
#include "platform/report/page_model.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"

namespace kt7 {

class TDataSet;
class TReportLayout;
class TReportPrinter;

enum class TPaperSize { Letter, A4, Custom };
enum class TPageOrientation { poPortrait, poLandscape };

struct TPageSetup {
  TPaperSize PaperSize = TPaperSize::Letter;
  // The paper of TPaperSize::Custom, upright, in units.
  double PaperWidth = Inches(8.5);
  double PaperHeight = Inches(11);
  TPageOrientation Orientation = TPageOrientation::poPortrait;
  double TopMargin = Inches(0.5);
  double BottomMargin = Inches(0.5);
  double LeftMargin = Inches(0.5);
  double RightMargin = Inches(0.5);

  // The paper as it lies (landscape swaps the sides).
  double PageWidth() const;
  double PageHeight() const;
};

// Where and how a report prints.
struct TPrinterSettings {
  std::string PrinterName;  // empty: the default printer
  int FirstPage = 0;        // 0: from the first page
  int LastPage = 0;         // 0: to the last page
  int Copies = 1;
  bool Collate = false;
};

using TReportBeforePrintEvent = std::function<void(TReport* Sender, bool& PrintReport)>;

class TReport : public TComponent {
 public:
  explicit TReport(TComponent* owner = nullptr);
  ~TReport() override;
  std::string ClassName() const override { return "TReport"; }

  // The records the detail band prints; nullptr: none (title, headers,
  // footers and summary still print).
  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);

  std::string ReportTitle;
  TPageSetup Page;
  // The default font of every band and item.
  TReportFont Font;
  // Print the report when its dataset has no records.
  bool PrintIfEmpty = true;
  // The page header on the first page, the page footer on the last.
  bool FirstPageHeader = true;
  bool LastPageFooter = true;
  TPrinterSettings PrinterSettings;

  // Selects A4 paper when `a4` is set (the program's A4 flag), else Letter.
  void UseA4Paper(bool a4) { Page.PaperSize = a4 ? TPaperSize::A4 : TPaperSize::Letter; }

  const std::vector<TReportBand*>& Bands() const { return bands_; }
  // The first enabled or disabled band of that kind, or nullptr.
  TReportBand* BandOfType(TBandType type) const;

  // Renders the report into pages (the events run).
  TPageModel Prepare();
  // Pages of the last rendering.
  int PageCount() const { return page_count_; }
  // Renders and shows the pages (see the top of this file).
  void Preview();
  // Renders and prints one job on PrinterSettings' printer: the pages from
  // FirstPage to LastPage, in as many copies as the printer makes by itself
  // (the built-in PDF printer makes one; see print_run.h for more).
  void Print();

  // ---- during a rendering (from the events) ----
  bool Printing() const { return layout_ != nullptr; }
  // The page being filled, from 1.
  int PageNumber() const;
  // The current record of the report's dataset, from 1.
  int RecordNumber() const;
  // The moment the rendering began (the printed date and time).
  TDateTime PrintTime() const { return print_time_; }
  // Ends the page being filled and starts the next; the band whose event
  // asks for it prints at the top of the new page.
  void NewPage();

  TReportBeforePrintEvent BeforePrint;
  TNotifyEvent AfterPrint;
  // Sender: the printer object (TReportPrinter) holding the rendered pages.
  TNotifyEvent OnPreview;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TReportBand;
  friend class TReportLayout;
  void AddBand(TReportBand* band);
  void RemoveBand(TReportBand* band);

  TDataSet* dataset_ = nullptr;
  std::vector<TReportBand*> bands_;
  TReportLayout* layout_ = nullptr;
  int page_count_ = 0;
  TDateTime print_time_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kt7
