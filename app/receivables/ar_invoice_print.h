// The printing of receivable invoices without windows: the calculated
// fields of the printed invoice, the query that selects the invoices of a
// run, the run's messages, and the locking and marking of the invoices
// printed (the Printed flag that makes an invoice postable).
//
// Plain C++ over the company's tables; the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/currency.h"

namespace kt7 {

class TMOVARITable;

// ---- calculated fields --------------------------------------------------------------------------

// The address lines after the first: with a second line it comes first,
// then the city line (as the cheque prints it: "Springfield, IL     62701")
// and the country; otherwise the city line and the
// country, and the fourth line stays empty.
struct TInvoiceAddressLines {
  std::string Line2, Line3, Line4;
};
TInvoiceAddressLines InvoiceAddressLines(std::string_view line2, std::string_view city,
                                         std::string_view state, std::string_view zip,
                                         std::string_view country);

// The printed terms: as the editor's, but no net days read "Payable on
// Receipt" in place of "Net 0".
std::string PrintedInvoiceTerms(bool cod, double disc_pc, std::string_view disc_days, int net_days);

// "GST @ 5%"; the description alone for a Quebec tax or a rate not above 0.
std::string TaxDescriptionRate(std::string_view tax_name, std::string_view description,
                               double rate);

// Those of the first three letters of a line's tax codes that are one of the
// invoice's two tax codes, in their order ("GXP" with G and P: "GP").
std::string ApplicableTaxCodes(std::string_view line_codes, std::string_view tax1_code,
                               std::string_view tax2_code);

// "Tax Invoice" under the Australian locale, else "Invoice", or "Credit
// Note" for a negative amount.
std::string InvoiceTitle(std::string_view locale_country, Currency invoice_amount);

// The heading and page footer texts: the address lines joined by ", ",
// "Tel: " and the phone (empty without one), the name and the tax number.
std::string CompanyAddressText(std::string_view line1, std::string_view line2,
                               std::string_view line3);
std::string CompanyPhoneText(std::string_view phone);
std::string CompanyNameLine(std::string_view name, std::string_view tax_no);
std::string CompanyFooterAddressLine(std::string_view address_text, std::string_view phone_text);

// ---- the run's query and messages ---------------------------------------------------------------

// The run's query, one line each; line 14 (index 13) selects the invoices.
std::vector<std::string> ARInvoicePrintSQL();
inline constexpr size_t kARInvoicePrintWhereLine = 13;
// Line 14 for one invoice, built from its integer identifier.
std::string SingleInvoicePrintWhere(int32_t invoice_id);
// "Reprint AR Invoice <no>" for a printed invoice, else "Print AR Invoice <no>".
std::string PrintInvoiceCaption(std::string_view invoice_no, bool printed);
inline constexpr char kReprintCaptionStart[] = "Reprint";

inline constexpr char kLockInvoiceRefused[] =
    "Unable to lock Invoice... this invoice is being updated by another job.";
inline constexpr char kLockInvoicesRefused[] =
    "Unable to lock Invoices table... this table is being updated by another job.";
inline constexpr char kDidInvoicesPrint[] = "Did invoice(s) print OK?";
inline constexpr char kUpdatingInvoices[] = "Updating invoice(s)";
std::string InvoicesToBePrinted(int count);
std::string InvoicesToBeUpdated(int count);
std::string InvoiceDeletedByOther(std::string_view invoice_no);
std::string InvoiceNotMarked(std::string_view invoice_no);
std::string InvoiceNotMarkedDeleted(std::string_view invoice_no);

// ---- locking and marking ------------------------------------------------------------------------

struct TInvoiceToPrint {
  int32_t ARInvoiceID = 0;
  std::string InvoiceNo;
};

// The invoices of the run's query in its order.
std::vector<TInvoiceToPrint> InvoicesToPrint(const std::string& session_name,
                                             const std::string& database_name,
                                             const std::string& where_line);

// Holds the run's lock while it prints: the single invoice's record lock
// (the record in edit), or the whole open `ARInv` table for two or more.
// `Refusal` is empty when locked, else the message to show; the lock ends at
// Release or destruction.
class TInvoicePrintLock {
 public:
  TInvoicePrintLock(TMOVARITable& arinv, const std::vector<TInvoiceToPrint>& invoices);
  ~TInvoicePrintLock();
  TInvoicePrintLock(const TInvoicePrintLock&) = delete;
  TInvoicePrintLock& operator=(const TInvoicePrintLock&) = delete;

  const std::string& Refusal() const { return refusal_; }
  // True when the refusal is an error (a lock) rather than a deleted invoice.
  bool LockRefused() const { return lock_refused_; }
  void Release();

 private:
  TMOVARITable& arinv_;
  std::string refusal_;
  bool lock_refused_ = false;
  bool record_ = false, table_ = false;
};

// Sets Printed on each invoice found in the open `arinv`, record by record;
// one that cannot be marked or is gone is told through `inform`, and the
// others are still marked. `step` follows each invoice. Returns how many
// were marked.
int MarkInvoicesPrinted(TMOVARITable& arinv, const std::vector<TInvoiceToPrint>& invoices,
                        const std::function<void(const std::string&)>& inform,
                        const std::function<void()>& step = {});

}  // namespace kt7
