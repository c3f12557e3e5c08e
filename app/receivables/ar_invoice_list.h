// The receivable invoice list without windows: its caption, the calculated
// Age and period columns, the export lines, and the messages of its
// commands (copy, delete, find, payments).
//
// Plain C++; the caller's thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/datetime.h"

namespace kt7 {

class TDataSet;
class TListExportWriter;

// "AR Invoices" with " (Outstanding, Filtered)", " (Outstanding)" or " (Filtered)".
std::string ARInvoicesCaption(bool outstanding, bool filtered);
// The print list's title.
inline constexpr char kARInvoicesOutstandingTitle[] = "AR Invoices (Outstanding)";
// The outstanding view without a filter keeps credit invoices in view.
inline constexpr char kARInvoicesOutstandingFilter[] = "Owing <> 0";

// The Age column counts whole days as the payable list's (APInvoiceAge).
// "3/2008".
std::string ARInvoicePeriodText(int gl_period, int gl_year);

// The export's header names, in their order.
inline constexpr const char* kARInvoicesExportColumns[] = {
    "GLYear",      "Period",      "Date",   "Age",   "Customer no.", "Name",
    "Invoice no.", "Description", "Amount", "Owing", "Printed",      "Posted"};
inline constexpr char kARInvoicesExportName[] = "ARInvoices";
// One export line of the current row of `rows` (the list's table with its
// CustomerNo and CustomerName lookups); the age is counted to `today`.
void WriteARInvoiceExportRow(TListExportWriter& writer, TDataSet& rows, TDateTime today);

// The refusals and messages of the list's commands.
std::string ARInvoiceCopyRefused(std::string_view invoice_no);
std::string ARInvoiceDeleteQuestion(std::string_view invoice_no);
std::string ARInvoiceDeleteTimeRefused(std::string_view invoice_no);
std::string ARInvoiceDeletePostedRefused(std::string_view invoice_no);
std::string ARInvoiceDefaultPriceQuestion(std::string_view item_description);
inline constexpr char kCopiedInvoiceCaption[] = "New (copied) Invoice";
std::string ARInvoiceNotFoundForCustomer(std::string_view invoice_no,
                                         std::string_view customer_name);
std::string ARInvoiceNotFound(std::string_view invoice_no);
std::string NoARInvoicesForCustomer(std::string_view customer_name);
std::string ARCustomerNoNotFound(std::string_view customer_no);
std::string NoARInvoicePayments(std::string_view invoice_no);
std::string ARInvoicePaymentsCaption(std::string_view invoice_no);
// The time sheet list's filter for the invoice's time: "(InvoiceNo = '10001')".
std::string InvoiceTimeSheetsFilter(std::string_view invoice_no);

}  // namespace kt7
