// The cheque rules that need no window: the checks of a cheque and its
// payment lines as the editor applies them, the delete of a cheque with its
// lines, the first number of a print, and the cheque list's filter,
// caption, find and display texts.
//
// Plain C++ over the data-access components; no Qt. Threads: the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/currency.h"
#include "platform/core/datetime.h"
#include "platform/core/variant.h"

namespace kt7 {

class TMOVARITable;

inline constexpr char kAPChequeWindow[] = "frmAPCheque";
inline constexpr char kAPChequesWindow[] = "frmAPCheques";
inline constexpr char kAPChequesFilterWindow[] = "frmAPChequesFilter";
inline constexpr char kAPChequesFindWindow[] = "frmAPChequesFind";
inline constexpr char kAPChequesPostWindow[] = "frmAPChequesPost";
inline constexpr char kAPChequeNewWindow[] = "frmAPChequeNew";

inline constexpr char kChequeAmountNegative[] = "Cheque Amount cannot be less than zero";
inline constexpr char kNoInvoicesOnCheque[] = "Invoices have not been entered";
inline constexpr char kPaymentExceedsDue[] =
    "Payment exceeds amount due.\rMake changes or press Esc to undo";
inline constexpr char kChequeVendorChangeRefused[] =
    "Vendor cannot be changed unless invoices are removed first";
inline constexpr char kChequeBankMissing[] = "Field 'Bank' must have a value";
inline constexpr char kChequeBankGone[] = "Bank no longer exists";
inline constexpr char kChequeBankCurrency[] = "Bank must be same currency as vendor";
inline constexpr char kPostedChequeRefused[] =
    "Posted cheques cannot be changed...\r\rTo undo a cheque after posting, you must re-enter "
    "the invoice(s), and adjust the bank and expense accounts by GL Journal Voucher.";

// ---- one cheque ---------------------------------------------------------------------------------

// What a void cheque may not have, in the order checked; the first that
// fails gives its message ("... if "Void" selected"), else none.
struct TVoidChequeState {
  bool HasLines = false;
  bool HasVendor = false;
  int ChequeNo = 0;  // 0: none
  bool HasDate = false;
  bool HasPeriod = false;  // a year or a period
};
std::optional<std::string> CheckVoidCheque(const TVoidChequeState& cheque);

// Whether `payment` is more than an invoice owing `owing` is due on a
// cheque dated `cheque_date`: the amount due is `owing` less the discount
// while its date (0: none) is on or after the cheque's, else `owing`. Due
// at least 0: the payment may not exceed it; a negative due: the payment
// may not be below it.
bool PaymentExceedsDue(Currency owing, Currency discount, TDateTime discount_date,
                       TDateTime cheque_date, Currency payment);

std::string APInvoiceNotPosted(std::string_view invoice_no);
std::string APInvoiceAlreadyOnCheque(std::string_view invoice_no);

// The editor's caption: "New Cheque" while a new cheque has neither vendor
// nor number, "Cheque <no>" when numbered, else "Cheque (Not Printed)".
std::string APChequeCaption(bool inserting, bool has_vendor, int cheque_no);

// The list's text of a cheque number: "Not Printed " when there is none.
std::string APChequeNoText(const Variant& cheque_no);

// The first number of a print as typed: a whole number of 0 or more.
// Raises the conversion error for anything else but a number, and
// "'<text>' is not a valid cheque no" for a negative one.
int ReadFirstChequeNo(const std::string& text);

// ---- the list -----------------------------------------------------------------------------------

std::string APChequeDeleteQuestion(int cheque_no, std::string_view vendor_name);
std::string APChequeDeleteRefused(int cheque_no);

// Deletes the cheque on which `cheques` stands, with its payment lines, in
// one engine transaction over APCheq and APInvChq: the row is locked and
// re-read, a posted cheque is refused (nothing changes), then the lines go
// and the row after them. `lines` is opened when closed. Any failure rolls
// back and passes on; the tables are flushed after.
void DeleteAPCheque(TMOVARITable& cheques, TMOVARITable& lines);

// Inverts the Reconciled mark of the cheque on which `cheques` stands
// (posted or not) and flushes.
void ToggleChequeReconciled(TMOVARITable& cheques);

enum class TYesNoAllChoice { Yes, No, All };

// The list's filter parts in order, joined with " AND ": the vendor (0:
// none), printed, posted, and "(Reconciled <> true)" for the Outstanding
// view. The currency is a record filter of its own.
std::string APChequesFilterText(int vendor_id, TYesNoAllChoice printed, TYesNoAllChoice posted,
                                bool outstanding);
std::string APChequesCaption(bool outstanding, bool filtered);
// The vendor list's drill: "(VendorID = n)", with " AND (Reconciled <> true)"
// under the Outstanding view.
std::string VendorChequesFilterText(int vendor_id, bool outstanding);

std::string APChequeNotFoundForVendor(std::string_view cheque_no, std::string_view vendor_name);
std::string APChequeNotFound(std::string_view cheque_no);
std::string NoAPChequesForVendor(std::string_view vendor_name);

}  // namespace kt7
