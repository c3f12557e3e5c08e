/*
 * Builds the captions, period text, messages and filter text of the receivable invoice list as
 * plain strings, and writes one export line from the row a table stands on. The functions keep no
 * state between calls and hand back finished text, so the caller decides whether to show it, throw
 * it or use it as a filter. The export fields go out in a fixed order that has to match
 * kARInvoicesExportColumns.
 */
#include "app/receivables/ar_invoice_list.h"

#include "app/common/ap_invoice_common.h"
#include "app/shell/list_export.h"
#include "app/shell/setup_rules.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {

namespace {

// Quotes are put around the text but quotes inside it are not doubled, so this is for messages;
// InvoiceTimeSheetsFilter does its own quoting.
std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::string ARInvoicesCaption(bool outstanding, bool filtered) {
  return MarkedListCaption("AR Invoices", outstanding, filtered);
}

std::string ARInvoicePeriodText(int gl_period, int gl_year) {
  return std::to_string(gl_period) + "/" + std::to_string(gl_year);
}

void WriteARInvoiceExportRow(TListExportWriter& writer, TDataSet& rows, TDateTime today) {
  writer.Field(rows.FieldByName("GLYear"));
  writer.Field(rows.FieldByName("GLPeriod"));
  const TField* date = rows.FieldByName("InvoiceDate");
  writer.Field(date);
  // Without an invoice date there is no age to count, yet a null is still written: leaving the
  // field out would shift the eight that follow under the wrong headers.
  if (date->IsNull())
    writer.Null();
  else
    writer.Integer(APInvoiceAge(date->AsDateTime(), today));
  for (const char* name : {"CustomerNo", "CustomerName", "InvoiceNo", "Description",
                           "InvoiceAmount", "Owing", "Printed", "Posted"})
    writer.Field(rows.FieldByName(name));
  writer.EndLine();
}

std::string ARInvoiceCopyRefused(std::string_view invoice_no) {
  return "Unable to copy invoice " + Quoted(invoice_no) +
         "...\rInvoices AutoCreated from time sheets cannot be copied";
}

std::string ARInvoiceDeleteQuestion(std::string_view invoice_no) {
  return "Delete invoice " + Quoted(invoice_no) + "?";
}

std::string ARInvoiceDeleteTimeRefused(std::string_view invoice_no) {
  return "Unable to delete invoice " + Quoted(invoice_no) +
         "...\rInvoices AutoCreated from time sheets cannot be deleted";
}

std::string ARInvoiceDeletePostedRefused(std::string_view invoice_no) {
  return "Unable to delete invoice " + Quoted(invoice_no) + "...\rIt has already been posted";
}

std::string ARInvoiceDefaultPriceQuestion(std::string_view item_description) {
  return Quoted(item_description) +
         " default price is not same as original invoice price.\rUse default price?";
}

std::string ARInvoiceNotFoundForCustomer(std::string_view invoice_no,
                                         std::string_view customer_name) {
  return "Invoice " + Quoted(invoice_no) + " not found for " + Quoted(customer_name);
}

std::string ARInvoiceNotFound(std::string_view invoice_no) {
  return "Invoice " + Quoted(invoice_no) + " not found";
}

std::string NoARInvoicesForCustomer(std::string_view customer_name) {
  return "No invoices found for " + Quoted(customer_name);
}

std::string ARCustomerNoNotFound(std::string_view customer_no) {
  return "Customer no. " + Quoted(customer_no) + " not found";
}

std::string NoARInvoicePayments(std::string_view invoice_no) {
  return "No payments exist for invoice " + Quoted(invoice_no) + ".";
}

std::string ARInvoicePaymentsCaption(std::string_view invoice_no) {
  return "Payment(s) for invoice " + std::string(invoice_no);
}

// A quote inside the number is doubled so that it cannot end the literal early: A'1 gives
// (InvoiceNo = 'A''1').
std::string InvoiceTimeSheetsFilter(std::string_view invoice_no) {
  std::string text = "(InvoiceNo = '";
  for (char c : invoice_no) {
    if (c == '\'') text += '\'';
    text += c;
  }
  return text + "')";
}

}  // namespace kt7
