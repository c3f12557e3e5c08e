// The printer object: settings resolved against the printer list, and print
// jobs on the PDF printer or a system printer.
//
// Relies on printers.h for the list and the PDF folder, on pdf_printer.h
// for the pages, and on Qt's QPrinter for system printers. A job is the
// pages of one range, painted once; copies beyond what the printer makes
// by itself are the caller's (print_run.h).
#include "platform/report/report_printer.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/report/pdf_printer.h"
#include "platform/report/printers.h"
#include "platform/report/report.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

TReportPrinter::TReportPrinter() = default;

TReportPrinter::~TReportPrinter() {
  if (OnDestroyed) {
    auto notify = std::move(OnDestroyed);
    notify();
  }
}

void TReportPrinter::ApplySettings(const TPrinterSettings& settings) {
  printer_name_ = settings.PrinterName.empty() ? Printers().DefaultPrinter() : settings.PrinterName;
  first_page_ = settings.FirstPage;
  last_page_ = settings.LastPage;
  copies_ = Printers().DeviceCopies(printer_name_, std::max(1, settings.Copies));
  collate_ = settings.Collate;
}

std::string TReportPrinter::PrintPages(const TPageModel* model) {
  const TPageModel& pages = model != nullptr ? *model : pages_;
  const int count = pages.PageCount();
  const int first = std::max(1, first_page_);
  const int last = last_page_ <= 0 ? count : std::min(last_page_, count);
  if (printer_name_.empty() || !Printers().Exists(printer_name_)) {
    if (printer_name_.empty()) throw Exception(kNoDefaultPrinterMessage);
    throw Exception("Printer '" + printer_name_ + "' is not available");
  }
  if (first > last) return std::string();

  if (Printers().IsPdfPrinter(printer_name_)) {
    std::string file = PdfPrinter::WriteJob(Printers().PdfFolder(), title_, pages, first, last);
    Printers().SetLastPdfJob(file);
    PdfJobWritten(file);
    return file;
  }

  QPrinter printer(QPrinterInfo::printerInfo(ToQString(printer_name_)), QPrinter::HighResolution);
  printer.setFullPage(true);
  printer.setDocName(ToQString(title_));
  printer.setCopyCount(copies_);
  printer.setCollateCopies(collate_);
  PdfPrinter::PaintPages(printer, pages, first, last);
  return std::string();
}

}  // namespace kt7
