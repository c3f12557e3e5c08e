// Print runs: the print dialog for a report, and printing a report in
// several copies.
//
// Copies follow one rule wherever a report is printed (the preview's Print
// button, the invoice and cheque runs): with collation on and more than one
// copy, the printer is asked for one copy and the report is printed once
// per copy, each time all its pages in order; otherwise, when the printer
// makes fewer copies by itself than were asked (the PDF printer makes one),
// the report is printed once per copy as well; else it is printed once and
// the printer makes the copies. Each printing renders the report afresh.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/core/dialogs.h"

namespace kt7 {

class TReport;
class TReportPrinter;
struct TPrinterSettings;

// The print dialog as a report's preview opens it: the printers of the
// printer list with `printer` chosen (empty: the default), pages may be
// chosen, all pages (1 to page_count), one copy, collation on for two or
// more pages.
PrintRequest ReportPrintRequest(int page_count, const std::string& printer);

// Takes the dialog's choices into printer settings: the printer (empty
// keeps the default), the page range (all pages: 1 to page_count), the
// copies and the collation.
void ApplyPrintChoice(const PrintRequest& choice, int page_count, TPrinterSettings& settings);

// Prints `report` `copies` times by the rule above, on its PrinterSettings'
// printer and page range. The settings are applied to `printer_object` when
// one is given (a preview's), else to a scratch one. `after_each` runs after
// every printing (the preview repaints and handles pending events there).
void PrintReportCopies(TReport& report, int copies, bool collate,
                       TReportPrinter* printer_object = nullptr,
                       const std::function<void()>& after_each = {});

}  // namespace kt7
