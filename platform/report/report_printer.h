// TReportPrinter: the printer object of a report. It carries the pages of
// one rendering to the preview (which shows them) and puts pages on paper
// as print jobs: on a system printer through Qt, or, on the built-in PDF
// printer, into a new numbered PDF file (printers.h).
//
// The settings applied from a report (printer, page range, copies,
// collation) are resolved here: an empty printer name means the default
// printer, and Copies() is what the printer makes by itself in one job,
// which may be fewer than were asked (print_run.h prints the rest).
//
// A preview that takes the object over Claims it and frees it when it
// closes; OnDestroyed runs as it goes (TReport::Preview waits for that).
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/component.h"
#include "platform/report/page_model.h"

namespace kt7 {

struct TPrinterSettings;

class TReportPrinter : public TObject {
 public:
  TReportPrinter();
  ~TReportPrinter() override;

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }
  const TPageModel& Pages() const { return pages_; }
  void SetPages(TPageModel pages) { pages_ = std::move(pages); }
  int PageCount() const { return pages_.PageCount(); }

  // Takes a report's printer settings.
  void ApplySettings(const TPrinterSettings& settings);
  const std::string& PrinterName() const { return printer_name_; }
  int FirstPage() const { return first_page_; }
  int LastPage() const { return last_page_; }
  // Copies the printer makes in one job (at least 1).
  int Copies() const { return copies_; }
  bool Collate() const { return collate_; }

  // Prints the pages FirstPage..LastPage of `model` (of the object's own
  // pages when nullptr) as one job of Copies() copies. Returns the PDF
  // file written on the PDF printer, else "". Nothing is printed for an
  // empty range. Raises Exception when the printer is unknown or the job
  // cannot be written.
  std::string PrintPages(const TPageModel* model = nullptr);

  bool Claimed() const { return claimed_; }
  void Claim() { claimed_ = true; }
  std::function<void()> OnDestroyed;

 private:
  std::string title_;
  TPageModel pages_;
  std::string printer_name_;
  int first_page_ = 0, last_page_ = 0;
  int copies_ = 1;
  bool collate_ = false;
  bool claimed_ = false;
};

}  // namespace kt7
