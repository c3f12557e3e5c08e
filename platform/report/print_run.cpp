// The print dialog's settings for a report, and the copies rule.
//
// Relies on the printer list for the printers to offer and on the printer
// object for the copies a printer makes by itself. The dialog itself is the
// dialogs service's; nothing here shows a window.
#include "platform/report/print_run.h"

#include <algorithm>

#include "platform/report/printers.h"
#include "platform/report/report.h"
#include "platform/report/report_printer.h"

namespace kt7 {

PrintRequest ReportPrintRequest(int page_count, const std::string& printer) {
  PrintRequest request;
  request.printers = Printers().Names();
  request.printer = printer.empty() ? Printers().DefaultPrinter() : printer;
  request.allow_page_range = true;
  request.page_range = false;
  request.min_page = 1;
  request.max_page = std::max(1, page_count);
  request.from_page = 1;
  request.to_page = std::max(1, page_count);
  request.copies = 1;
  request.collate = page_count >= 2;
  return request;
}

void ApplyPrintChoice(const PrintRequest& choice, int page_count, TPrinterSettings& settings) {
  if (!choice.printer.empty()) settings.PrinterName = choice.printer;
  if (choice.page_range) {
    settings.FirstPage = std::max(1, choice.from_page);
    settings.LastPage = std::max(settings.FirstPage, choice.to_page);
  } else {
    settings.FirstPage = 1;
    settings.LastPage = page_count;
  }
  settings.Copies = std::max(1, choice.copies);
  settings.Collate = choice.collate;
}

void PrintReportCopies(TReport& report, int copies, bool collate, TReportPrinter* printer_object,
                       const std::function<void()>& after_each) {
  copies = std::max(1, copies);
  TReportPrinter scratch;
  TReportPrinter& printer = printer_object != nullptr ? *printer_object : scratch;
  report.PrinterSettings.Copies = copies;
  report.PrinterSettings.Collate = collate;
  printer.ApplySettings(report.PrinterSettings);

  // The copies' files are told in one message.
  TPdfJobNotice notice;
  int runs = 1;
  if (collate && copies > 1) {
    report.PrinterSettings.Copies = 1;
    printer.ApplySettings(report.PrinterSettings);
    runs = copies;
  } else if (printer.Copies() < copies) {
    runs = copies;
  }
  for (int i = 0; i < runs; ++i) {
    report.Print();
    if (after_each) after_each();
  }
}

}  // namespace kt7
