// The payable invoice rules that need no window: the defaults an invoice
// takes from its vendor and dates, the discount and amount owing, the check
// that the distribution lines add up, the invoice counter (APInvCtl), the
// delete of an invoice with its lines, and the list's filter, caption, find
// and export texts.
//
// Plain C++ over the data-access components; no Qt. Threads: the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/ap_invoice_common.h"
#include "app/common/company_names.h"
#include "app/shell/control_numbers.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/variant.h"

namespace kt7 {

class TDataSet;
class TListExportWriter;
class TMOVARITable;

inline constexpr char kAPInvoiceWindow[] = "frmAPInvoice";
inline constexpr char kAPInvoicesWindow[] = "frmAPInvoices";
inline constexpr char kAPInvoicesFilterWindow[] = "frmAPInvoicesFilter";
inline constexpr char kAPInvoicesFindWindow[] = "frmAPInvoicesFind";
inline constexpr char kAPInvoicesPostWindow[] = "frmAPInvoicesPost";
inline constexpr char kAPInvoiceChequesWindow[] = "frmAPInvoiceCheques";

inline constexpr char kAPInvoiceEditorConflict[] =
    "A conflicting program is running...\rPlease close 'AP Invoice' form";
inline constexpr char kPostedAPInvoiceRefused[] =
    "Posted invoices cannot be changed...\r\rTo undo an invoice after posting, you must "
    "\"reverse\" it (enter it again with the opposite amount). You can then remove the invoice "
    "and credit if desired by entering a \"dummy\" cheque for zero amount.";
inline constexpr char kNoGLAmounts[] = "GL Amounts have not been entered";
inline constexpr char kAPInvoiceNoExists[] = "Invoice no. already exists for this vendor";
inline constexpr char kAPInvoiceVendorMissing[] = "Field 'Vendor' must have a value";
inline constexpr char kAPInvoiceVendorGone[] = "Vendor no longer exists";
inline constexpr char kDiscountDateReadOnly[] =
    "Discount Date is read-only...\r\rThe discount date is calculated based on the invoice "
    "date and the vendor\x92s terms (discount days).";
inline constexpr char kDiscountAmountReadOnly[] =
    "Discount Amount is read-only...\r\rThe discount amount is calculated based on the invoice "
    "amount and discount percentage.";
inline constexpr char kPaidAmountReadOnly[] =
    "Amount Paid is read-only...\r\rThe amount paid is calculated based on any payments already "
    "entered for this invoice.";
inline constexpr char kOwingReadOnly[] =
    "Amount Owing is read-only...\r\rThe amount owing is calculated as the original invoice "
    "amount minus any payments and discount taken.";
inline constexpr char kDiscPCReadOnly[] =
    "Discount Percentage is read-only...\r\rThis is because no discount is specified on the "
    "vendor.";

// ---- one invoice --------------------------------------------------------------------------------

// The due date: the invoice date plus the vendor's delay days.
TDateTime APInvoiceDueDate(TDateTime invoice_date, int delay_days);
// The discount date: the invoice date plus the vendor's discount days when
// those are at least 1; none otherwise.
std::optional<TDateTime> APInvoiceDiscountDate(TDateTime invoice_date, int disc_days);
// The discount: the amount times the percentage, in cents rounded half away
// from zero; none (an empty field) for a zero amount or a percentage not
// above 0.
std::optional<Currency> APInvoiceDiscountAmount(Currency amount, double disc_pc);
// Owing: the amount less what was paid, less the discount once taken.
Currency APInvoiceOwing(Currency amount, Currency paid, Currency discount, bool discount_taken);

// Why the lines do not add up to the invoice's amount, or empty when they
// do: the mismatch message with the total, the amount and the difference.
std::string APInvoiceLinesMismatch(Currency lines_total, Currency invoice_amount);

// The editor's caption: "Invoice <no>", or "New Invoice" while a new
// invoice has no number yet.
std::string APInvoiceCaption(std::string_view invoice_no, bool inserting);

// The vendor refused by the editor: "Vendor '<no>: <name>' has been suspended".
std::string APInvoiceVendorSuspended(std::string_view vendor_no, std::string_view vendor_name);

// Takes the next invoice identifier: opens APInvCtl exclusively (no retry:
// another holder makes this raise the engine's error), adds its row when
// the table is empty (the first invoice gets 0), advances it, and flushes
// and closes it whatever happens.
int32_t TakeAPInvoiceID(const std::string& session_name = kCompanySessionName,
                        const std::string& database_name = kCompanyDatabaseName);

// What a copy hands the editor for the new invoice's header, which the
// user completes and saves there; its lines are already stored under the
// new identifier.
struct TAPInvoiceCopy {
  int32_t APInvoiceID = 0;
  Variant VendorID, Description, InvoiceAmount, DiscPC;  // as the source has them
  int32_t NextSeq = 1;                                   // the last copied Seq + 1
};

// Copies invoice `invoice_id` (posted or not): takes a new identifier and
// writes the lines with their Seq under it, in one transaction on APInv,
// APInvDet and APInvCtl. A vendor suspended or gone since is refused with
// the editor's message; any failure leaves no line and the counter as it
// was. `on_step` is a test seam called after "numbered" and "lines".
TAPInvoiceCopy CopyAPInvoice(int32_t invoice_id,
                             const std::function<void(const char*)>& on_step = {},
                             const std::string& session_name = kCompanySessionName,
                             const std::string& database_name = kCompanyDatabaseName);

// ---- the list -----------------------------------------------------------------------------------

std::string APInvoiceDeleteQuestion(std::string_view invoice_no);
std::string APInvoiceDeleteRefused(std::string_view invoice_no);

// Deletes the invoice on which `invoices` stands, with its lines, in one
// engine transaction over APInv and APInvDet: the row is locked and
// re-read, a posted invoice is refused (nothing changes), then the lines go
// under a range and the row after them. `lines` is opened when closed.
// Any failure rolls back and passes on; the tables are flushed after.
void DeleteAPInvoice(TMOVARITable& invoices, TMOVARITable& lines);

// The filter dialog's choice of posted invoices.
enum class TAPPostedChoice { Yes, No, All };

// The list's filter parts in order, joined with " AND ": vendor, currency
// (0: none), the posted choice, and "(Owing <> 0)" for the outstanding view.
std::string APInvoicesFilterText(int vendor_id, int currency_id, TAPPostedChoice posted,
                                 bool outstanding);
// "AP Invoices" with " (Outstanding, Filtered)", " (Outstanding)" or " (Filtered)".
std::string APInvoicesCaption(bool outstanding, bool filtered);
// The vendor list's drill: "(VendorID = n)" with " AND (Owing <> 0)" when
// the invoice list shows its outstanding view.
std::string VendorInvoicesFilterText(int vendor_id, bool outstanding);

// The find dialog's refusals.
std::string APInvoiceNotFoundForVendor(std::string_view invoice_no, std::string_view vendor_name);
std::string APInvoiceNotFound(std::string_view invoice_no);
std::string NoAPInvoicesForVendor(std::string_view vendor_name);
std::string APVendorNoNotFound(std::string_view vendor_no);

// "No payments exist for invoice '<no>'."
std::string NoAPInvoicePayments(std::string_view invoice_no);
// "Cheque(s) for invoice <no>"
std::string APInvoiceChequesCaption(std::string_view invoice_no);

// The export's header names, in their order.
inline constexpr const char* kAPInvoicesExportColumns[] = {
    "GLYear", "Period",      "Date",        "Age",    "Due",   "Vendor no.",
    "Name",   "Invoice no.", "Description", "Amount", "Owing", "Posted"};

// One export line of the current row of `rows` (the list's table with its
// VendorNo and VendorName lookups); the age is counted to `today`.
void WriteAPInvoiceExportRow(TListExportWriter& writer, TDataSet& rows, TDateTime today);

}  // namespace kt7
