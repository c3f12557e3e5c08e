// The rules of a customer payment as the payment window applies them: the
// pay actions that fill a line from its invoice, the discount an invoice
// offers, the checks a line and the header pass before they are stored, the
// two-digit year box, and the window's caption.
//
// Plain functions over plain values: the window reads its fields and the
// lookup tables, calls these, then moves the focus, shows the message or
// asks the question these name. Questions are asked through the callbacks
// the caller passes (the window's message boxes; scripted in tests).
//
// Money is in Currency (ten-thousandths); sums and differences are exact,
// which is what forming them in floating point and rounding to the nearest
// ten-thousandth (halves to even) gives for stored amounts. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/gl_period.h"
#include "platform/core/currency.h"
#include "platform/core/datetime.h"

namespace kt7 {

// The grid columns of the payment lines, in order.
enum TPaymentColumn : int {
  kColInvoiceNo = 0,
  kColInvoiceDate = 1,
  kColOwing = 2,
  kColPayment = 3,
  kColDiscount = 4,
  kColWriteOff = 5,
  kColAccount = 6,
  kColSub1 = 7,
  kColSub2 = 8,
  kColSub3 = 9,
  kColName = 10,
};

// Amounts inside messages: "#,###,##0.00#".
std::string PaymentMoneyText(Currency amount);

// Rounds a floating-point amount to ten-thousandths, halves to even.
Currency RoundToTenThousandths(double amount);

// ---- discount -----------------------------------------------------------------------------------

// The discount an invoice offers: RoundHalfAwayFromZero(amount × percent) /
// 100 (the percentage of the invoice amount, in cents); none at 0 percent.
std::optional<Currency> InvoiceDiscountAmount(Currency invoice_amount, double disc_pc);
// The last day the discount may be taken: invoice date + days; none at 0
// percent.
std::optional<TDateTime> InvoiceDiscountDate(TDateTime invoice_date, int disc_days, double disc_pc);

// ---- pay actions --------------------------------------------------------------------------------

enum class TPayAction {
  kNoDiscount,    // "Pay + no discount"
  kTakeDiscount,  // "Pay + take discount"
  kDiscountIf,    // "Pay + discount if eligible"
  kWriteOff,      // "Write-off"
};

// The three amounts an action puts on a line (nullopt: empty field).
struct TPayAmounts {
  std::optional<Currency> Payment;
  std::optional<Currency> Discount;
  std::optional<Currency> WriteOff;
  bool operator==(const TPayAmounts&) const = default;
};

// `discount` and `discount_date` as the line shows them (empty without a
// discount); an empty payment date or discount date means no discount for
// "if eligible".
TPayAmounts ApplyPayAction(TPayAction action, Currency owing, std::optional<Currency> discount,
                           std::optional<TDateTime> discount_date,
                           std::optional<TDateTime> payment_date);

// ---- choosing an invoice ------------------------------------------------------------------------

// Why an invoice cannot go on the line, empty when it can. `other_line`:
// the invoice already stands on another line of the payment.
std::string InvoiceChoiceRefusal(std::string_view invoice_no, bool posted, bool other_line);

// ---- line checks --------------------------------------------------------------------------------

// A line as its checks read it. Empty amounts count 0 where they are added.
struct TPaymentLineValues {
  bool HasInvoice = false;
  Currency Owing;
  std::optional<Currency> Payment;
  std::optional<Currency> Discount;
  std::optional<Currency> WriteOff;
  bool HasAccount = false;   // WriteOffGLAccountID set
  bool AccountFound = true;  // ... and in the account table
  bool HasSub[3] = {};       // WriteOffSubAccountNID set
  bool SubFound[3] = {true, true, true};
};

enum class TCheckOutcome {
  kStore,    // every check passed
  kRefused,  // Message is the error to raise; the record stays in edit
  kAbandon,  // stop silently (a question sent the user back)
};

struct TLineCheck {
  TCheckOutcome Outcome = TCheckOutcome::kStore;
  int Column = -1;  // the column to focus, -1 for none
  std::string Message;
  std::optional<Currency> SetWriteOff;  // the write-off the user accepted
};

// The two questions of the line checks. `ask_write_off` (Yes/No): true for
// Yes. `warn_mismatch` (OK/Cancel, Cancel the default): true for OK.
struct TLineQuestions {
  std::function<bool(const std::string& message)> ask_write_off;
  std::function<bool(const std::string& message)> warn_mismatch;
};

// The checks before a line is stored, in their order (the window handles
// the Cancel button and the numbering of the line itself).
TLineCheck CheckPaymentLine(const TPaymentLineValues& line, const TLineQuestions& questions);

// ---- header checks ------------------------------------------------------------------------------

// What the header checks focus on a refusal.
enum class THeaderFocus { kNone, kBank, kCustomerNo, kDate, kYear, kPeriod, kGrid, kAmount };

struct TPaymentHeaderValues {
  bool Posted = false;
  bool HasBank = false;
  bool HasCustomer = false;
  bool BankFound = true;
  int BankCurrencyID = 0;
  int CustomerCurrencyID = 0;
  bool HasDate = false;
  std::optional<int> GLYear;
  std::optional<int> GLPeriod;
  bool HasLines = false;
  std::optional<Currency> ChequeAmount;
  Currency LinesTotal;  // the lines' payments
};

struct THeaderCheck {
  TCheckOutcome Outcome = TCheckOutcome::kStore;
  THeaderFocus Focus = THeaderFocus::kNone;
  std::string Message;
  std::optional<Currency> SetChequeAmount;  // the total the user accepted
};

struct THeaderQuestions {
  // The expected-range warning: true for OK.
  std::function<bool(const std::string& message)> confirm_period;
  // "Cheque amount is ...": true for Yes.
  std::function<bool(const std::string& message)> confirm_amount;
};

THeaderCheck CheckPaymentHeader(const TPaymentHeaderValues& header, const TGLPeriodWindows& periods,
                                const THeaderQuestions& questions);

// ---- the header's other boxes -------------------------------------------------------------------

// The year box's refusal (read with TwoDigitYear of setup_rules.h).
inline constexpr char kPeriodYearInvalid[] = "Period invalid...\rEnter year as 2 digits";

// "New Payment" while inserting without a cheque number, else
// "Payment Cheque <no>".
std::string PaymentCaption(bool inserting, std::string_view cheque_no);

// The refusal of a customer change while the payment has lines.
inline constexpr char kCustomerChangeRefused[] =
    "Customer cannot be changed unless invoices are removed first";

// The refusal to edit a posted payment (an information box, then a silent
// abort).
inline constexpr char kPostedPaymentRefusal[] =
    "Posted payments cannot be changed...\r\rTo undo a payment after posting, you must "
    "\"reverse\" it (enter it again with the opposite amount).";

}  // namespace kt7
